// Command-to-broadcast latency on a project of 50 scenes and 2,000 segments:
// each sample runs from handing the command to the manager until the
// subscriber holds its patch records. The counters median_us and p99_us are
// the ones to read; the mean that Google Benchmark prints hides the tail.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <dravel_store/store.hpp>
#include <dravel_store_core/sequence.hpp>
#include <dravel_store_engine/manager.hpp>

#ifdef DRAVEL_BENCH_PROJECT_REDUCER
#include <dravel_project_reducer/reducer.hpp>
#endif

namespace {

using namespace dravel_store;
using K = CommandKind;

constexpr int kScenes = 50;
constexpr int kSegmentsPerScene = 40;

std::string scene_id(int s) { return "scene-" + std::to_string(s); }

Project big_project()
{
    Project project = new_project();
    project.id = "p";
    dravel_store_core::sequence::LSeq last = dravel_store_core::sequence::LSeq::initial();
    for (int s = 0; s < kScenes; ++s) {
        Scene scene;
        scene.id = scene_id(s);
        scene.name = "Scene " + std::to_string(s + 1);
        scene.seq = s == 0 ? last : dravel_store_core::sequence::LSeq::next_after(last);
        for (int g = 0; g < kSegmentsPerScene; ++g) {
            SceneTimelineSegment segment;
            segment.id = scene.id + "-seg-" + std::to_string(g);
            segment.group = scene.id + "-group-" + std::to_string(g / 2);
            segment.start = g * 1.0;
            segment.duration = 1.0;
            segment.kind = SceneTimelineSegmentKind::Layout{};
            scene.timeline.segments.emplace(segment.id, segment);
        }
        project.scenes.emplace(scene.id, std::move(scene));
    }
    return project;
}

GenericCommand command(CommandKind kind, Scope scope, std::uint32_t interaction)
{
    GenericCommand c;
    c.kind = std::move(kind);
    c.scope = std::move(scope);
    c.interaction = interaction;
    return c;
}

engine::Reducers reducers()
{
    engine::Reducers r;
    r.env = engine::Env::seeded(1, 1'700'000'000.0);
#ifdef DRAVEL_BENCH_PROJECT_REDUCER
    dravel_project_reducer::install(r);
#else
    // Without the project command reducer in the build, scene creation is
    // stood in for by its arm's work: a key between two scenes, the scene
    // inserted and focused, then the project's nested dispatch.
    r.project = [](const Project& project, const Root& root, const std::string& project_id,
                   const GenericCommand& c, engine::Patches& patches, const engine::Env& env) -> engine::Step {
        if (const auto* create = c.kind.get_if<K::ProjectSceneCreate>()) {
            auto key = dravel_store_core::sequence::generate_lseq(project.scenes, create->after, create->before);
            if (!key) return dravel_error::fail(std::move(key.error()));
            Scene scene = create->scene;
            scene.seq = *key;
            ProjectPatchBuilder builder(project, ProjectScope{project_id});
            const std::string id = scene.id;
            builder.insert_scenes(id, std::move(scene));
            builder.set_active_scene(id);
            builder.commit(patches);
        }
        return store::project::dispatch_nested_command(project, root, project_id, c, patches, env);
    };
#endif
    return r;
}

bool wait_for_records(dravel_async::BroadcastReceiver<manager::StoreUpdate>& rx)
{
    while (auto update = rx.try_recv())
        if (std::holds_alternative<manager::PatchUpdate>(*update)) return true;
    return false;
}

void drain(dravel_async::BroadcastReceiver<manager::StoreUpdate>& rx)
{
    while (rx.try_recv()) {
    }
}

void report(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

manager::StoreManager loaded_manager(benchmark::State& state)
{
    manager::StoreManager manager(reducers());
    GenericCommand create;
    create.kind = K::ProjectCreate{big_project()};
    if (!manager.apply_command(create)) state.SkipWithError("project.create failed");
    return manager;
}

void BM_OneFieldUpdate(benchmark::State& state)
{
    auto manager = loaded_manager(state);
    auto rx = manager.subscribe();
    std::vector<double> micros;
    std::uint32_t i = 0;
    for (auto _ : state) {
        const auto c = command(K::ProjectSceneNameUpdate{"Scene " + std::to_string(i)},
                               Scope(SceneScope{"p", scene_id(7)}), i);
        ++i;
        const auto start = std::chrono::steady_clock::now();
        if (!manager.apply_command(c) || !wait_for_records(rx)) state.SkipWithError("command failed");
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    report(state, micros);
}
BENCHMARK(BM_OneFieldUpdate);

void BM_SceneCreation(benchmark::State& state)
{
    auto manager = loaded_manager(state);
    auto rx = manager.subscribe();
    std::vector<double> micros;
    std::uint32_t i = 0;
    for (auto _ : state) {
        Scene scene;
        scene.id = "new-scene-" + std::to_string(i);
        scene.name = "New scene";
        const auto c = command(K::ProjectSceneCreate{scene, scene_id(20), scene_id(21), std::nullopt},
                               Scope(ProjectScope{"p"}), i);
        ++i;
        const auto start = std::chrono::steady_clock::now();
        if (!manager.apply_command(c) || !wait_for_records(rx)) state.SkipWithError("command failed");
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        // Undone outside the timing, so every sample sees 50 scenes.
        state.PauseTiming();
        if (!manager.undo("p")) state.SkipWithError("undo failed");
        drain(rx);
        state.ResumeTiming();
    }
    report(state, micros);
}
BENCHMARK(BM_SceneCreation);

} // namespace
