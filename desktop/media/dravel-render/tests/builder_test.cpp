#include <gtest/gtest.h>

#include <dravel_render/builder.hpp>

#include <dravel_test_log/capture.hpp>

namespace ds = dravel_store;
namespace rtl = dravel_render::timeline;
namespace rb = dravel_render::builder;

namespace {

ds::SceneTimelineSegment clip(std::string id, double start, double duration, std::string take, std::string clip_id,
                              double clip_start, std::optional<ds::VideoContentKind> content, bool mirrored = false)
{
    ds::SceneTimelineSegment s;
    s.id = std::move(id);
    s.start = start;
    s.duration = duration;
    s.kind = ds::SceneTimelineSegmentKind::VideoClip{"s1", std::move(take), std::move(clip_id), clip_start,
                                                     std::nullopt, content, mirrored};
    return s;
}

ds::SceneTimelineSegment audio_clip(std::string id, double start, double duration)
{
    ds::SceneTimelineSegment s;
    s.id = std::move(id);
    s.start = start;
    s.duration = duration;
    ds::SceneTimelineSegmentKind::AudioClip k;
    k.scene_id = "s1";
    k.take_id = "t1";
    k.clip_id = "c1";
    k.noise_cancelling_mode = ds::NoiseCancellingMode::Speed;
    k.content_kind = ds::AudioContentKind::Microphone;
    s.kind = k;
    return s;
}

ds::SceneTimelineSegment other(std::string id, double start, double duration, ds::SceneTimelineSegmentKind kind)
{
    ds::SceneTimelineSegment s;
    s.id = std::move(id);
    s.start = start;
    s.duration = duration;
    s.kind = std::move(kind);
    return s;
}

// One scene, one take with clip c1 (media m1 at offset 2.5 s, with a cursor
// track) and clip c2 (media m2 without a location).
ds::Project project()
{
    ds::Project p;
    p.id = "p";
    ds::Media m1;
    m1.id = "m1";
    m1.location = "/rec/screen.mp4";
    m1.cursor_tracking_location = "/rec/screen.cursor";
    m1.hidden_cursor = true;
    m1.status = ds::MediaStatus{};
    p.medias["m1"] = m1;
    ds::Media m2;
    m2.id = "m2";
    p.medias["m2"] = m2;
    ds::Take take;
    take.id = "t1";
    take.clips["c1"] = ds::Clip{"c1", "m1", "src", 2.5, std::nullopt};
    take.clips["c2"] = ds::Clip{"c2", "m2", "src", 0.0, std::nullopt};
    ds::Scene scene;
    scene.id = "s1";
    scene.seq = dravel_store_core::sequence::LSeq("a");
    scene.takes["t1"] = take;
    auto add = [&](ds::SceneTimelineSegment s) { scene.timeline.segments[s.id] = std::move(s); };
    add(clip("v1", 0, 4, "t1", "c1", 1.25, ds::VideoContentKind::Screen, true));
    add(clip("v2", 2, 4, "t1", "c2", 0, ds::VideoContentKind::Screen));
    add(clip("v3", 1, 1, "gone", "c1", 0, ds::VideoContentKind::Camera));
    add(audio_clip("a1", 0, 6));
    add(other("l1", 1, 2, ds::SceneTimelineSegmentKind::Layout{ds::LayoutKind{ds::LayoutKind::ScreenFullscreen{}}}));
    add(other("z1", 0.5, 1, ds::SceneTimelineSegmentKind::ScreenZoom{ds::ScreenZoom{std::nullopt, ds::ScreenZoomFocusPoint{ds::ScreenZoomFocusPoint::Cursor{}}}}));
    add(other("z2", 3, 1, ds::SceneTimelineSegmentKind::ScreenZoom{std::nullopt}));
    p.scenes["s1"] = scene;
    p.timeline.background.main_kind = ds::BackgroundKind::Solid{ds::RgbColor{300, 0, -1}};
    p.timeline_selection.push_back({"s1", "l1"});
    return p;
}

} // namespace

TEST(RenderTimelineBuilder, ProjectWithoutScenesIsEmpty)
{
    auto built = rb::generate_layers(ds::Project{}, false);
    ASSERT_TRUE(built);
    EXPECT_TRUE(built->first.video.empty());
    EXPECT_TRUE(built->first.audio.empty());
    EXPECT_TRUE(built->first.layout->segments.empty());
    EXPECT_TRUE(built->first.background->segments.empty());
    EXPECT_TRUE(built->first.screen_zoom->segments.empty());
    EXPECT_EQ(built->second, 0.0);
}

TEST(RenderTimelineBuilder, LayersSegmentsAndLookups)
{
    auto& log = dravel_test::LogCapture::instance();
    log.clear();
    auto built = rb::generate_layers(project(), false);
    ASSERT_TRUE(built);
    const auto& t = built->first;
    EXPECT_EQ(built->second, 6.0);

    auto screen0 = t.video_layer("Screen:0");
    auto screen1 = t.video_layer("Screen:1");
    ASSERT_TRUE(screen0 && screen1);
    ASSERT_EQ(screen0->segments.size(), 1u);
    const auto& v1 = *screen0->segments[0];
    auto* kind = std::get_if<rtl::video_kind::Video>(&v1.kind);
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->path, rtl::Path("/rec/screen.mp4"));
    EXPECT_EQ(kind->cursor_path, rtl::Path("/rec/screen.cursor"));
    EXPECT_TRUE(kind->requires_synthetic_cursor);
    EXPECT_DOUBLE_EQ(v1.media_start_time, 3.75);
    EXPECT_EQ(v1.segment_end_time, 4.0);
    EXPECT_TRUE(v1.mirrored);
    EXPECT_EQ(screen0->content_kind, rtl::ContentKind::Screen);
    // A media without a location gives a segment without a path.
    ASSERT_EQ(screen1->segments.size(), 1u);
    EXPECT_FALSE(std::get<rtl::video_kind::Video>(screen1->segments[0]->kind).path);
    // The camera clip's take is gone: logged, and its layer stays empty.
    auto camera = t.video_layer("Camera:0");
    ASSERT_TRUE(camera);
    EXPECT_TRUE(camera->segments.empty());
    EXPECT_EQ(log.count("Take 'gone' not found in scene 's1'. Skipping segment."), 1u);

    ASSERT_EQ(t.audio.size(), 1u);
    EXPECT_EQ(t.audio[0]->id, "Microphone:0");
    const auto& a = *t.audio[0]->segments.at(0);
    EXPECT_EQ(a.filters.volume, 0.0f);
    EXPECT_EQ(a.filters.noise_cancelling_strength, 0.0f);
    EXPECT_EQ(a.filters.noise_cancelling_mode, rtl::NoiseCancellingMode::Speed);

    ASSERT_EQ(t.background->segments.size(), 1u);
    EXPECT_EQ(std::get<rtl::background_kind::Solid>(t.background->segments[0]->kind).color, (rtl::Color{44, 0, 255}));

    // Only the zoom with a value gives a segment: factor 1.0, following the cursor.
    ASSERT_EQ(t.screen_zoom->segments.size(), 1u);
    EXPECT_EQ(t.screen_zoom->segments[0]->zoom_factor, 1.0f);
    EXPECT_FALSE(t.screen_zoom->segments[0]->manual_focus_point);

    // The user's full-screen layout without a source names Screen:0.
    auto l = t.layout_at(1.5);
    ASSERT_TRUE(l && l->kind);
    auto* fs = std::get_if<rtl::layout::ScreenFullscreen>(&*l->kind);
    ASSERT_TRUE(fs);
    EXPECT_EQ(fs->layer, "Screen:0");
    EXPECT_TRUE(l->transition);
}

TEST(RenderTimelineBuilder, SelectedLayoutSkipsItsTransitionOnlyInPlayback)
{
    ds::Store store;
    store.root.projects["p"] = project();
    auto provider = std::make_shared<rb::StoreProjectProvider>(store, "p");
    auto playback = rb::build_render_timeline(provider, true);
    ASSERT_TRUE(playback);
    EXPECT_FALSE(playback->timeline.layout_at(1.5)->transition);
    auto exported = rb::build_render_timeline(std::make_shared<rb::OwnedProjectProvider>(project()), false);
    ASSERT_TRUE(exported);
    EXPECT_TRUE(exported->timeline.layout_at(1.5)->transition);
}

TEST(RenderTimelineBuilder, RefreshFollowsTheReplica)
{
    ds::Store store;
    store.root.projects["p"] = project();
    auto provider = std::make_shared<rb::StoreProjectProvider>(store, "p");
    auto adapter = rb::build_render_timeline(provider, true);
    ASSERT_TRUE(adapter);
    EXPECT_EQ(adapter->duration, 6.0);
    provider->modify([](ds::Store& s, const std::string& id) {
        s.root.projects[id].scenes["s1"].timeline.segments["a1"].duration = 8;
    });
    ASSERT_TRUE(adapter->refresh());
    EXPECT_EQ(adapter->duration, 8.0);
    // The project leaves the replica: the adapter keeps its timeline.
    provider->modify([](ds::Store& s, const std::string& id) { s.root.projects.erase(id); });
    ASSERT_TRUE(adapter->refresh());
    EXPECT_EQ(adapter->duration, 8.0);
    auto empty = rb::build_render_timeline(provider, true);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->duration, 0.0);
    EXPECT_TRUE(empty->timeline.video.empty());
}

TEST(RenderTimelineBuilder, StoreLayoutKinds)
{
    ds::LayoutSource camera1{ds::VideoContentKind::Camera, 1};
    auto corner = rb::layout_kind_from_store(ds::LayoutKind{ds::LayoutKind::ScreenWithCameraCorner{std::nullopt, camera1}});
    ASSERT_TRUE(corner);
    auto& c = std::get<rtl::layout::CornerOverlay>(*corner);
    EXPECT_EQ(c.main_layer, "Screen:0");
    EXPECT_EQ(c.overlay_layer, "Camera:1");
    EXPECT_EQ(c.corner, rtl::Corner::BottomRight);
    auto side = rb::layout_kind_from_store(ds::LayoutKind{ds::LayoutKind::ScreenWithCameraSide{}});
    ASSERT_TRUE(side);
    EXPECT_EQ(std::get<rtl::layout::Side>(*side).side_position, rtl::SidePosition::After);
    EXPECT_EQ(rb::layout_kind_from_store(std::nullopt), std::nullopt);
    EXPECT_EQ(rb::source_label(3, std::nullopt), "Unknown:3");
}
