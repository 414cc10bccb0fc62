// Applies batches of timeline patches, as editing produces them, to a project
// of 50 scenes and 2,000 segments, keeping the reverse patches.

#include <random>

#include <benchmark/benchmark.h>

#include <dravel_store/store.hpp>

namespace dravel_store {
namespace {

constexpr int kScenes = 50;
constexpr int kSegmentsPerScene = 40;
constexpr int kPatches = 10'000;

std::string scene_id(int i) { return "scene-" + std::to_string(i); }
std::string segment_id(int i) { return "segment-" + std::to_string(i); }

Store big_store()
{
    Store store = default_store();
    Project project = new_project();
    project.id = "project";
    for (int s = 0; s < kScenes; ++s) {
        Scene scene;
        scene.id = scene_id(s);
        scene.seq = dravel_store_core::sequence::LSeq(std::to_string(s));
        for (int g = 0; g < kSegmentsPerScene; ++g) {
            SceneTimelineSegment seg;
            seg.id = segment_id(g);
            seg.start = g * 2.0;
            seg.duration = 2.0;
            seg.kind = SceneTimelineSegmentKind::VideoClip{scene.id, "take", "clip", g * 2.0, std::nullopt,
                                                           VideoContentKind::Camera, std::nullopt};
            scene.timeline.segments.emplace(seg.id, seg);
        }
        project.scenes.emplace(scene.id, std::move(scene));
    }
    store.root.projects.emplace("project", std::move(project));
    return store;
}

// A mix of segment updates (trims and moves), segment inserts and removes
// (splits and deletes) and selection changes.
std::vector<GenericPatch> timeline_patches()
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> scene(0, kScenes - 1), segment(0, kSegmentsPerScene - 1), pick(0, 9);
    std::vector<GenericPatch> out;
    out.reserve(kPatches);
    int fresh = 0;
    for (int i = 0; i < kPatches; ++i) {
        const std::string s = scene_id(scene(rng));
        GenericPatch p;
        const int k = pick(rng);
        if (k < 6) {
            SceneTimelineSegmentPatch seg;
            seg.start = i * 0.5;
            seg.duration = 1.5;
            p.kind = PatchKind(std::move(seg));
            p.scope = SceneTimelineSegmentScope{"project", s, segment_id(segment(rng))};
        } else if (k < 9) {
            SceneTimelinePatch tl;
            SceneTimelineSegment added;
            added.id = "split-" + std::to_string(fresh++);
            added.start = 1.0;
            added.duration = 0.5;
            tl.segments_minsert.emplace(added.id, added);
            tl.segments_mremove.push_back(segment_id(segment(rng)));
            p.kind = PatchKind(std::move(tl));
            p.scope = SceneTimelineScope{"project", s};
        } else {
            ProjectPatch pp;
            pp.timeline_selection = std::vector<TimelineSelection>{{s, segment_id(segment(rng))}};
            p.kind = PatchKind(std::move(pp));
            p.scope = ProjectScope{"project"};
        }
        out.push_back(std::move(p));
    }
    return out;
}

void BM_ApplyTimelinePatches(benchmark::State& state)
{
    const std::vector<GenericPatch> patches = timeline_patches();
    for (auto _ : state) {
        state.PauseTiming();
        Store store = big_store();
        std::vector<GenericPatchRecord> records;
        records.reserve(patches.size());
        for (std::size_t i = 0; i < patches.size(); ++i)
            records.push_back(GenericPatchRecord{static_cast<std::uint32_t>(i + 1), patches[i]});
        state.ResumeTiming();
        auto reverses = store::apply_patch_records(store, records);
        if (!reverses) state.SkipWithError(reverses.error().display().c_str());
        benchmark::DoNotOptimize(reverses);
    }
    state.SetItemsProcessed(state.iterations() * kPatches);
}
BENCHMARK(BM_ApplyTimelinePatches)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace dravel_store
