// The main process's road from a page and back, through the headless window
// manager of a real `dravel-headless` process: a one-field page command (a
// scene rename, undoable) to the StorePatch that leaves the window, and the
// snapshot a newly opened window receives, on a project of 50 scenes and
// 2,000 timeline segments. Beside them, for scale: the snapshot's JSON
// written in this process.
//
// Reported per benchmark: the mean (Google Benchmark's time), and the median
// and p99 of the samples as counters (microseconds).

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include <benchmark/benchmark.h>

#include <dravel_json/codec.hpp>
#include <dravel_project_reducer/reducer.hpp>
#include <dravel_store_engine/manager.hpp>
#include <dravel_store/store.hpp>
#include <dravel_store_core/sequence.hpp>
#include <dravel_window/generated/page.hpp>

#include "headless_page.hpp"

namespace {

using namespace std::chrono_literals;
using dravel_store::GenericCommand;
using K = dravel_store::CommandKind;
using headless_test::MainProcess;
using headless_test::Page;

constexpr int kScenes = 50;
constexpr int kSegmentsPerScene = 40;

// 50 scenes, each with one take of a video and an audio clip over two
// medias and 40 segments alternating between the two clips.
dravel_store::Project big_project()
{
    dravel_store::Project project = dravel_store::new_project();
    project.id = "p";
    project.name = "Benchmark";
    auto seq = dravel_store_core::sequence::LSeq::initial();
    for (int s = 0; s < kScenes; ++s) {
        const std::string sid = "scene-" + std::to_string(s);
        dravel_store::Scene scene;
        scene.id = sid;
        scene.seq = seq;
        seq = dravel_store_core::sequence::LSeq::between(&seq, nullptr).value();
        scene.name = "Scene " + std::to_string(s);
        dravel_store::Take take;
        take.id = sid + "-take";
        take.started_at = 1000.0 * s;
        take.ended_at = 1000.0 * s + 60;
        for (const char* kind : {"video", "audio"}) {
            const std::string media_id = sid + "-" + kind;
            dravel_store::Media media;
            media.id = media_id;
            media.kind = std::string(kind) == "video" ? dravel_store::MediaKind::Video : dravel_store::MediaKind::Audio;
            media.status = dravel_store::MediaStatus{dravel_store::MediaStatus::Ready{}};
            media.source = std::string("source-") + kind;
            media.project_source = std::string("project-source-") + kind;
            media.duration = 60.0;
            media.location = "/home/user/Dravel Projects/Benchmark.dvprojbundle/medias/" + media_id + ".mp4";
            project.medias.emplace(media_id, media);
            dravel_store::Clip clip;
            clip.id = media_id + "-clip";
            clip.media = media_id;
            clip.source = media.source;
            clip.duration = 60.0;
            take.clips.emplace(clip.id, clip);
        }
        scene.takes.emplace(take.id, take);
        for (int g = 0; g < kSegmentsPerScene; ++g) {
            dravel_store::SceneTimelineSegment segment;
            segment.id = sid + "-segment-" + std::to_string(g);
            segment.start = 1.5 * (g / 2);
            segment.duration = 1.5;
            segment.order = g;
            segment.created_at = 1.7e9 + g;
            const bool video = g % 2 == 0;
            const std::string clip_id = sid + (video ? "-video-clip" : "-audio-clip");
            if (video) {
                segment.kind = dravel_store::SceneTimelineSegmentKind{dravel_store::SceneTimelineSegmentKind::VideoClip{
                    sid, take.id, clip_id, segment.start, std::nullopt, std::nullopt, std::nullopt}};
            } else {
                dravel_store::SceneTimelineSegmentKind::AudioClip audio;
                audio.scene_id = sid;
                audio.take_id = take.id;
                audio.clip_id = clip_id;
                audio.clip_start = segment.start;
                audio.volume_filter = 1.0;
                segment.kind = dravel_store::SceneTimelineSegmentKind{audio};
            }
            scene.timeline.segments.emplace(segment.id, segment);
        }
        project.scenes.emplace(sid, std::move(scene));
    }
    return project;
}

GenericCommand command(dravel_store::CommandKind kind, std::optional<dravel_store::Scope> scope = std::nullopt,
                       std::optional<std::uint32_t> interaction = std::nullopt)
{
    GenericCommand c;
    c.kind = std::move(kind);
    c.scope = std::move(scope);
    c.interaction = interaction;
    return c;
}

// One running main process with the project loaded, shared by the
// benchmarks of this file.
struct Session {
    dravel_test::TempHome home;
    std::unique_ptr<MainProcess> main;
    std::unique_ptr<Page> page;
    std::uint32_t next_window = 2;
    std::uint32_t interaction = 1;

    Session()
    {
        main = std::make_unique<MainProcess>(home);
        page = std::make_unique<Page>(main->windows() / "window-1.sock");
        if (!page->connected() || Page::kind_of(page->next()) != "StoreSnapshot") {
            std::fprintf(stderr, "main process did not start:\n%s\n", main->output().c_str());
            std::abort();
        }
        page->command(command(K::ProjectCreate{big_project()}));
        if (Page::kind_of(page->next(60s)) != "StorePatch") std::abort();
    }
    static Session& get()
    {
        static Session session;
        return session;
    }
};

// Skips lines until one that begins with `prefix` (members of the value
// tree come in name order, so "kind" is first); the reader does not parse
// what it waits for.
bool next_line_starting(Page& page, std::string_view prefix)
{
    for (;;) {
        auto line = page.next_line();
        if (line.empty()) return false;
        if (line.rfind(prefix, 0) == 0) return true;
    }
}

void report(benchmark::State& state, std::vector<double> micros)
{
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_PageCommandToStorePatch(benchmark::State& state)
{
    auto& session = Session::get();
    const dravel_store::Scope scene{dravel_store::SceneScope{"p", "scene-17"}};
    std::vector<double> samples;
    for (auto _ : state) {
        const std::string envelope = R"({"type":"ipc","message":)" +
                                     dravel_json::to_text(command(K::ProjectSceneNameUpdate{"Renamed " + std::to_string(session.interaction)},
                                                                  scene, session.interaction++)) + "}";
        const auto start = std::chrono::steady_clock::now();
        session.page->post(envelope);
        // HistoryUpdate comes first, then the patch.
        if (!next_line_starting(*session.page, R"({"kind":"StorePatch")")) {
            state.SkipWithError("no StorePatch");
            break;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        samples.push_back(took.count() * 1e6);
    }
    report(state, std::move(samples));
}
BENCHMARK(BM_PageCommandToStorePatch)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_SnapshotToNewWindow(benchmark::State& state)
{
    auto& session = Session::get();
    std::vector<double> samples;
    for (auto _ : state) {
        const auto socket = session.main->windows() / ("window-" + std::to_string(session.next_window++) + ".sock");
        const auto start = std::chrono::steady_clock::now();
        session.page->command(command(K::RequestTeleprompterWindowOpen{}));
        Page window(socket, 20s, 100us);
        const bool got = next_line_starting(window, R"({"kind":"StoreSnapshot")");
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!got) {
            std::fprintf(stderr, "%s\n", session.main->output().c_str());
            state.SkipWithError("no snapshot");
            break;
        }
        state.SetIterationTime(took.count());
        samples.push_back(took.count() * 1e6);
        state.PauseTiming();
        session.page->command(command(K::RequestTeleprompterWindowClose{}));
        window.next_line_of(R"({"headless":"closed"})");
        // The window actor forgets the teleprompter on the Closed event,
        // which follows the page's "closed" line; an open before it would
        // answer with the closing window.
        std::this_thread::sleep_for(50ms);
        state.ResumeTiming();
    }
    report(state, std::move(samples));
}
BENCHMARK(BM_SnapshotToNewWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// The snapshot's JSON as the window actor writes it, without the process
// around it.
void BM_SnapshotJsonInProcess(benchmark::State& state)
{
    dravel_store::Store store;
    store.root.projects.emplace("p", big_project());
    std::size_t bytes = 0;
    for (auto _ : state) {
        dravel_window::MainEventPayload payload{dravel_window::MainEventPayload::StoreSnapshot{store}};
        auto text = dravel_json::to_tree_text(payload);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotJsonInProcess)->Unit(benchmark::kMillisecond);

// The store's part of the command: reduce, number, apply, record for undo,
// publish, on the same project (no receiver of the broadcast).
void BM_ApplyCommandInProcess(benchmark::State& state)
{
    dravel_store::engine::Reducers reducers;
    dravel_project_reducer::install(reducers);
    dravel_store::manager::StoreManager store(std::move(reducers));
    if (!store.apply_command(command(K::ProjectCreate{big_project()}))) std::abort();
    const dravel_store::Scope scene{dravel_store::SceneScope{"p", "scene-17"}};
    std::uint32_t interaction = 1;
    for (auto _ : state) {
        auto c = command(K::ProjectSceneNameUpdate{"Renamed " + std::to_string(interaction)}, scene, interaction);
        ++interaction;
        auto r = store.apply_command(c);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ApplyCommandInProcess)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
