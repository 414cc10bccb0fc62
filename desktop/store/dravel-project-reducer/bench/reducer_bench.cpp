// What a user waits for on a large project (50 scenes, 2,000 segments): the
// timeline resolution, and a range cut with collapse reduced from the command
// to its patches.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <dravel_project_reducer/reducer.hpp>
#include <dravel_store/store.hpp>
#include <dravel_timeline_ops/resolve.hpp>

namespace {

using namespace dravel_store;

// Each scene: 10 stretches of 2 s, each with a screen clip, a camera clip
// and a microphone clip of one group, plus a layout or a zoom.
Project large_project()
{
    Project project = new_project();
    project.id = "p";
    for (int s = 0; s < 50; ++s) {
        Scene scene;
        scene.id = fmt::format("scene-{:02}", s);
        scene.seq = dravel_store_core::sequence::LSeq(fmt::format("{:04}", s));
        for (int i = 0; i < 40; ++i) {
            SceneTimelineSegment seg;
            seg.id = fmt::format("{}-{}", scene.id, i);
            seg.start = (i / 4) * 2.0;
            seg.duration = 2.0;
            switch (i % 4) {
            case 0:
            case 1: {
                SceneTimelineSegmentKind::VideoClip video;
                video.scene_id = scene.id;
                video.clip_start = seg.start;
                video.content_kind = i % 4 == 0 ? VideoContentKind::Screen : VideoContentKind::Camera;
                seg.kind = video;
                break;
            }
            case 2: {
                SceneTimelineSegmentKind::AudioClip audio;
                audio.scene_id = scene.id;
                audio.clip_start = seg.start;
                audio.content_kind = AudioContentKind::Microphone;
                seg.kind = audio;
                break;
            }
            default:
                seg.kind = (i % 8 == 3) ? SceneTimelineSegmentKind{SceneTimelineSegmentKind::Layout{}}
                                        : SceneTimelineSegmentKind{SceneTimelineSegmentKind::ScreenZoom{}};
            }
            seg.group = fmt::format("{}-g{}", scene.id, i / 4);
            scene.timeline.segments[seg.id] = seg;
        }
        project.scenes[scene.id] = scene;
    }
    return project;
}

void BM_Resolve50Scenes2000Segments(benchmark::State& state)
{
    const Project project = large_project();
    for (auto _ : state) benchmark::DoNotOptimize(store::project::timeline::resolve::resolve(project));
}
BENCHMARK(BM_Resolve50Scenes2000Segments)->Unit(benchmark::kMillisecond);

// The cut of 3 s in the middle of scene 25, its clips selected, with collapse.
void BM_CutRangeWithCollapseCommand(benchmark::State& state)
{
    const Project project = large_project();
    Root root = default_root();
    root.projects.emplace("p", project);
    std::vector<TimelineSelection> selection;
    for (const auto& [id, seg] : project.scenes.at("scene-25").timeline.segments) selection.push_back({"scene-25", id});
    GenericCommand command;
    command.kind = CommandKind::ProjectTimelineCutRange{
        TimelineRange{TimelinePosition(TimelinePosition::Relative{"scene-25", 6.0}),
                      TimelinePosition(TimelinePosition::Relative{"scene-25", 9.0}), std::nullopt},
        selection, true};
    command.scope = Scope(ProjectScope{"p"});
    const auto env = engine::Env::seeded(1, 1'700'000'000.0);
    for (auto _ : state) {
        engine::Patches patches;
        auto ok = store::project::reduce_command(root.projects.at("p"), root, "p", command, patches, env);
        if (!ok || patches.empty()) state.SkipWithError("the cut recorded nothing");
        benchmark::DoNotOptimize(patches);
    }
}
BENCHMARK(BM_CutRangeWithCollapseCommand)->Unit(benchmark::kMillisecond);

} // namespace
