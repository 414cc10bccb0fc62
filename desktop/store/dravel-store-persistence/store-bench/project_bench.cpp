// Save and load of a large project: 50 scenes, 500 takes (1,000 clips),
// 2,000 timeline segments of every kind, 1,000 medias. A save rewrites every
// row in one transaction; a load reads them all in one.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <dravel_store/store.hpp>
#include <dravel_store_core/sequence.hpp>

#include "dravel_store_persistence/project.hpp"

namespace ds = dravel_store;
namespace project = dravel_store_persistence::project;

namespace {

std::string id(const char* prefix, int n) { return std::string(prefix) + "-" + std::to_string(n); }

ds::SceneTimelineSegmentKind kind_for(int n, const std::string& scene, const std::string& take,
                                      const std::string& clip)
{
    switch (n % 4) {
    case 0: {
        ds::SceneTimelineSegmentKind::VideoClip v;
        v.scene_id = scene;
        v.take_id = take;
        v.clip_id = clip;
        v.clip_start = 0.5 * n;
        v.content_kind = ds::VideoContentKind::Screen;
        return v;
    }
    case 1: {
        ds::SceneTimelineSegmentKind::AudioClip a;
        a.scene_id = scene;
        a.take_id = take;
        a.clip_id = clip;
        a.clip_start = 0.25 * n;
        a.volume_filter = 0.8;
        a.content_kind = ds::AudioContentKind::Microphone;
        return a;
    }
    case 2:
        return ds::SceneTimelineSegmentKind::Layout{ds::LayoutKind::ScreenWithCameraCorner{
            ds::LayoutSource{ds::VideoContentKind::Screen, 0}, ds::LayoutSource{ds::VideoContentKind::Camera, 1}}};
    default: {
        ds::ScreenZoom zoom;
        zoom.zoom_factor = 2.0;
        zoom.focus_point = ds::ScreenZoomFocusPoint::Cursor{};
        return ds::SceneTimelineSegmentKind::ScreenZoom{zoom};
    }
    }
}

ds::Project big_project()
{
    ds::Project p = ds::new_project();
    p.id = "bench-project";
    p.name = "Benchmark";
    int segment = 0;
    for (int s = 0; s < 50; ++s) {
        ds::Scene scene;
        scene.id = id("scene", s);
        scene.seq = dravel_store_core::sequence::LSeq("O" + std::to_string(1000 + s));
        scene.name = "Scene " + std::to_string(s);
        for (int t = 0; t < 10; ++t) {
            ds::Take take;
            take.id = id("take", s * 10 + t);
            take.started_at = 10.0 * t;
            take.ended_at = 10.0 * t + 9.5;
            for (int c = 0; c < 2; ++c) {
                ds::Clip clip;
                clip.id = id("clip", (s * 10 + t) * 2 + c);
                clip.media = id("media", (s * 10 + t) * 2 + c);
                clip.source = c == 0 ? "screen" : "microphone";
                clip.duration = 9.5;
                take.clips[clip.id] = clip;

                ds::Media media;
                media.id = clip.media;
                media.kind = c == 0 ? ds::MediaKind::Video : ds::MediaKind::Audio;
                media.status = ds::MediaStatus::Ready{};
                media.source = clip.source;
                media.project_source = c == 0 ? "ps-screen" : "ps-mic";
                media.duration = 9.5;
                p.medias[media.id] = media;
            }
            scene.takes[take.id] = take;
        }
        for (int k = 0; k < 40; ++k, ++segment) {
            ds::SceneTimelineSegment seg;
            seg.id = id("segment", segment);
            seg.start = 1.25 * k;
            seg.duration = 1.25;
            const std::string take = id("take", s * 10 + k % 10);
            seg.kind = kind_for(segment, scene.id, take, id("clip", (s * 10 + k % 10) * 2));
            seg.order = k;
            seg.created_at = 1700000000.0 + segment;
            scene.timeline.segments[seg.id] = seg;
        }
        p.scenes[scene.id] = scene;
    }
    ds::ProjectSource screen;
    screen.id = "ps-screen";
    screen.seq = dravel_store_core::sequence::LSeq("O");
    screen.name = "Screen";
    screen.kind = ds::SourceKind::Screen{false};
    screen.enabled = true;
    p.sources[screen.id] = screen;
    ds::ProjectSource mic = screen;
    mic.id = "ps-mic";
    mic.seq = dravel_store_core::sequence::LSeq("f");
    mic.kind = ds::SourceKind::Microphone{};
    p.sources[mic.id] = mic;
    return p;
}

struct Fixture {
    Fixture()
    {
        char tmpl[] = "/tmp/dravel-persist-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        db = *project::open(dir / "project.dvproj");
        if (!project::save(*db, data)) std::abort();
    }
    ~Fixture()
    {
        db.reset();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    ds::Project data = big_project();
    std::optional<project::ProjectDatabase> db;
};

void BM_SaveProject(benchmark::State& state)
{
    Fixture f;
    for (auto _ : state) {
        auto r = project::save(*f.db, f.data);
        if (!r) state.SkipWithError(r.error().display().c_str());
    }
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadProject(benchmark::State& state)
{
    Fixture f;
    for (auto _ : state) {
        auto loaded = project::load(*f.db);
        if (!loaded) state.SkipWithError(loaded.error().display().c_str());
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
