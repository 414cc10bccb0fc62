#include <benchmark/benchmark.h>

#include <string>

#include <dravel_timeline_ops/ops.hpp>
#include <dravel_timeline_ops/resolve.hpp>

namespace {

using namespace dravel_store;
namespace rv = dravel_store::store::project::timeline::resolve;

// 50 scenes of 40 segments each: screen, camera and microphone clips laid
// one after another, with a user layout and a zoom now and then.
Project large_project()
{
    Project project;
    for (int s = 0; s < 50; ++s) {
        Scene scene;
        scene.id = "scene-" + std::to_string(s);
        scene.seq = dravel_store_core::sequence::LSeq(fmt::format("{:04}", s));
        for (int i = 0; i < 40; ++i) {
            SceneTimelineSegment seg;
            seg.id = fmt::format("{}-{}", scene.id, i);
            seg.start = (i / 4) * 2.0;
            seg.duration = 2.0;
            switch (i % 4) {
            case 0: seg.kind = SceneTimelineSegmentKind::VideoClip{"", "", "", 0.0, std::nullopt, VideoContentKind::Screen, std::nullopt}; break;
            case 1: seg.kind = SceneTimelineSegmentKind::VideoClip{"", "", "", 0.0, std::nullopt, VideoContentKind::Camera, std::nullopt}; break;
            case 2: {
                SceneTimelineSegmentKind::AudioClip audio;
                audio.content_kind = AudioContentKind::Microphone;
                seg.kind = audio;
                break;
            }
            default:
                seg.kind = (i % 8 == 3) ? SceneTimelineSegmentKind{SceneTimelineSegmentKind::Layout{}}
                                        : SceneTimelineSegmentKind{SceneTimelineSegmentKind::ScreenZoom{}};
            }
            seg.group = fmt::format("g-{}", i / 4);
            scene.timeline.segments[seg.id] = seg;
        }
        project.scenes[scene.id] = scene;
    }
    return project;
}

void BM_Resolve(benchmark::State& state)
{
    const Project project = large_project();
    for (auto _ : state) benchmark::DoNotOptimize(rv::resolve(project));
}
BENCHMARK(BM_Resolve)->Unit(benchmark::kMillisecond);

void BM_CutWithCollapse(benchmark::State& state)
{
    const Project project = large_project();
    const auto resolved = rv::resolve(project);
    const Scene& scene = project.scenes.at("scene-25");
    for (auto _ : state) {
        auto map = dravel_timeline_ops::build_edit_segments(project, resolved, scene);
        benchmark::DoNotOptimize(dravel_timeline_ops::ops::cut_range({}, map, 30000, 90000, true));
    }
}
BENCHMARK(BM_CutWithCollapse)->Unit(benchmark::kMillisecond);

} // namespace
