#include <gtest/gtest.h>

#include <dravel_timeline_ops/resolve.hpp>

#include "fixtures.hpp"

namespace {

using namespace fixtures;
namespace rv = dravel_store::store::project::timeline::resolve;

std::vector<std::pair<rv::Tick, rv::Tick>> layout_times(const rv::ResolvedTimeline& r)
{
    std::vector<std::pair<rv::Tick, rv::Tick>> out;
    for (const auto& l : r.layouts) out.emplace_back(l.layout.absolute_start_time, l.layout.absolute_end_time);
    return out;
}

TEST(Resolve, EmptyProjectHasNothing)
{
    Project p;
    auto r = rv::resolve(p);
    EXPECT_TRUE(r.scene_spans.empty());
    EXPECT_TRUE(r.video_tracks.empty());
    EXPECT_TRUE(r.layouts.empty());
    EXPECT_TRUE(r.backgrounds.empty());
    EXPECT_EQ(r.total_duration, 0);
    EXPECT_EQ(*rv::absolute_time(r, abs_pos(5.0)), 0);
}

TEST(Resolve, ScenesLaidEndToEndAndEmptySceneLastsThreeSeconds)
{
    Project p;
    add(p, scene("c", "c", {layout("l", 0, 9), zoom("z", 0, 9)}));
    add(p, scene("a", "a", {video("v1", 0, 2)}));
    add(p, scene("b", "b", {audio("a1", 1, 2)}));
    auto r = rv::resolve(p);
    ASSERT_EQ(r.scene_spans.size(), 3u);
    EXPECT_EQ(r.scene_spans[0].scene->id, "a");
    EXPECT_EQ(r.scene_spans[0].start, 0);
    EXPECT_EQ(r.scene_spans[0].end, 20000);
    EXPECT_EQ(r.scene_spans[1].end, 50000);
    EXPECT_EQ(r.scene_spans[2].start, 50000);
    EXPECT_EQ(r.scene_spans[2].end, 80000);
    EXPECT_EQ(r.total_duration, 80000);
    ASSERT_EQ(r.backgrounds.size(), 1u);
    EXPECT_EQ(r.backgrounds[0].end, 80000);
    // A layout or zoom longer than its scene keeps its whole length.
    ASSERT_EQ(r.screen_zooms.size(), 1u);
    EXPECT_EQ(r.screen_zooms[0].end, 50000 + 90000);
}

TEST(Resolve, WorkedExampleOfTwoScenes)
{
    Project p;
    add(p, scene("A", "a", {video("sa", 0, 5, 0, VideoContentKind::Screen),
                            video("ca", 1, 2, 0, VideoContentKind::Camera)}));
    add(p, scene("B", "b", {video("sb", 0, 2, 0, VideoContentKind::Screen),
                            layout("lb", 0.5, 1.0, LayoutKind{LayoutKind::CameraFullscreen{}})}));
    auto r = rv::resolve(p);
    EXPECT_EQ(r.total_duration, 70000);
    ASSERT_EQ(r.video_tracks.at(VideoContentKind::Camera).size(), 1u);
    ASSERT_EQ(r.video_tracks.at(VideoContentKind::Screen).size(), 1u);
    EXPECT_EQ(r.video_tracks.at(VideoContentKind::Screen)[0].size(), 2u);

    using P = std::pair<rv::Tick, rv::Tick>;
    EXPECT_EQ(layout_times(r), (std::vector<P>{{0, 10000}, {10000, 30000}, {30000, 50000},
                                               {50000, 55000}, {55000, 65000}, {65000, 70000}}));
    EXPECT_EQ(r.layouts[4].layout.model->id, "lb");
    EXPECT_EQ(r.layouts[4].scene->id, "B");
    EXPECT_EQ(r.layouts[2].scene->id, "A");
    const auto& corner = std::get<LayoutKind::ScreenWithCameraCorner>(r.layouts[1].layout.kind->value);
    EXPECT_EQ(corner.camera_source->content_kind, VideoContentKind::Camera);
    EXPECT_EQ(corner.screen_source->layer_index, 0);
    EXPECT_TRUE(std::holds_alternative<LayoutKind::ScreenFullscreen>(r.layouts[0].layout.kind->value));

    EXPECT_EQ(r.segment_tracks.at("ca"), 1u);
    EXPECT_EQ(r.segment_tracks.at("sa"), 2u);
    EXPECT_EQ(r.segment_tracks.at("sb"), 2u);
    EXPECT_EQ(r.segment_tracks.at("lb"), 3u);
}

TEST(Resolve, OverlappingScreensGoToSecondTrackWhichTheLayoutUses)
{
    Project p;
    add(p, scene("A", "a", {video("s0", 0, 4), video("s1", 1, 2), audio("m", 0, 4), zoom("z", 0, 1),
                            layout("l", 0, 1, LayoutKind{LayoutKind::CameraFullscreen{}})}));
    auto r = rv::resolve(p);
    ASSERT_EQ(r.video_tracks.at(VideoContentKind::Screen).size(), 2u);
    const auto& middle = r.layouts[1].layout;
    EXPECT_EQ(middle.absolute_start_time, 10000);
    EXPECT_EQ(std::get<LayoutKind::ScreenFullscreen>(middle.kind->value).screen_source->layer_index, 1);
    EXPECT_EQ(r.segment_tracks.at("s0"), 1u);
    EXPECT_EQ(r.segment_tracks.at("s1"), 2u);
    EXPECT_EQ(r.segment_tracks.at("m"), 3u);
    EXPECT_EQ(r.segment_tracks.at("l"), 4u);
    EXPECT_EQ(r.segment_tracks.at("z"), 5u);
}

TEST(Resolve, GapBetweenClipsHasNoLayoutKind)
{
    Project p;
    add(p, scene("A", "a", {video("s0", 0, 1), video("c0", 2, 1, 0, VideoContentKind::Camera)}));
    auto r = rv::resolve(p);
    ASSERT_EQ(r.layouts.size(), 3u);
    EXPECT_FALSE(r.layouts[1].layout.kind.has_value());
    EXPECT_TRUE(std::holds_alternative<LayoutKind::CameraFullscreen>(r.layouts[2].layout.kind->value));
}

TEST(Resolve, ShortLayoutPiecesMeltIntoTheOneBefore)
{
    struct Case {
        double user_duration;
        std::size_t expected_layouts;
    };
    for (const Case& c : {Case{0.2, 2u}, Case{0.2001, 3u}}) {
        Project p;
        add(p, scene("A", "a", {video("s", 0, 10), layout("u", 1.0, c.user_duration)}));
        auto r = rv::resolve(p);
        EXPECT_EQ(r.layouts.size(), c.expected_layouts) << c.user_duration;
    }
    // A short first piece stays.
    Project p;
    add(p, scene("A", "a", {video("s", 0, 10), layout("u", 0, 0.1)}));
    auto r = rv::resolve(p);
    ASSERT_EQ(r.layouts.size(), 2u);
    EXPECT_EQ(r.layouts[0].layout.absolute_end_time, 1000);
}

TEST(Resolve, ClipEndsAtItsSceneEnd)
{
    Project p;
    // Start and duration each round up, their sum rounds down: one tick past the span.
    add(p, scene("A", "a", {video("v", 0.00006, 0.99996)}));
    add(p, scene("B", "b", {video("w", 0, 1)}));
    auto r = rv::resolve(p);
    EXPECT_EQ(r.scene_spans[0].end, 10000);
    EXPECT_EQ(r.video_tracks.at(VideoContentKind::Screen)[0][0].end, 10000);
}

TEST(Resolve, ClipsBeyondThirtyTracksAreLeftOut)
{
    Project p;
    Scene s = scene("A", "a");
    for (int i = 0; i < 31; ++i) {
        auto v = video("v" + std::to_string(100 + i), 0, 1);
        s.timeline.segments[v.id] = v;
    }
    add(p, std::move(s));
    auto r = rv::resolve(p);
    EXPECT_EQ(r.video_tracks.at(VideoContentKind::Screen).size(), 30u);
    EXPECT_EQ(r.segment_tracks.size(), 30u);
    EXPECT_FALSE(r.segment_tracks.count("v130"));
}

TEST(Resolve, AbsoluteTimeClampsAndRelativeNeedsItsScene)
{
    Project p;
    add(p, scene("A", "a", {video("v", 0, 10)}));
    auto r = rv::resolve(p);
    EXPECT_EQ(*rv::absolute_time(r, abs_pos(1000.0)), 100000);
    EXPECT_EQ(*rv::absolute_time(r, rel_pos("A", 2.5)), 25000);
    auto missing = rv::absolute_time(r, rel_pos("nope", 1.0));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Scene not found nope");
}

TEST(Resolve, LocateAtASceneBoundary)
{
    Project p;
    add(p, scene("A", "a", {video("v", 0, 2)}));
    add(p, scene("B", "b", {video("w", 0, 2)}));
    auto r = rv::resolve(p);
    struct Case {
        rv::SpanBounds bounds;
        const char* scene;
        rv::Tick offset;
    };
    for (const Case& c : {Case{rv::SpanBounds::ClosedOpen, "B", 0}, Case{rv::SpanBounds::OpenClosed, "A", 20000},
                          Case{rv::SpanBounds::Closed, "A", 20000}, Case{rv::SpanBounds::Open, nullptr, 20000}}) {
        auto found = rv::locate(r, abs_pos(2.0), c.bounds);
        if (!c.scene) {
            EXPECT_EQ(found.span, nullptr);
            continue;
        }
        ASSERT_NE(found.span, nullptr);
        EXPECT_EQ(found.span->scene->id, c.scene);
        EXPECT_EQ(found.offset, c.offset);
    }
    auto relative = rv::locate(r, rel_pos("B", 99.0), rv::SpanBounds::Open);
    ASSERT_NE(relative.span, nullptr);
    EXPECT_EQ(relative.offset, 990000);
    EXPECT_EQ(rv::locate(r, rel_pos("X", 1.0), rv::SpanBounds::Open).span, nullptr);
}

TEST(Resolve, ScenesInRangeByOverlapOrByName)
{
    Project p;
    add(p, scene("A", "a", {video("v", 0, 2)}));
    add(p, scene("B", "b", {video("w", 0, 2)}));
    add(p, scene("C", "c", {video("x", 0, 2)}));
    auto r = rv::resolve(p);
    TimelineRange range{abs_pos(1.0), abs_pos(2.0), std::nullopt};
    auto only = rv::scenes_in_range(r, range, {});
    ASSERT_EQ(only->size(), 1u);
    EXPECT_EQ((*only)[0]->scene->id, "A");
    auto named = rv::scenes_in_range(r, range, {"C"});
    ASSERT_EQ(named->size(), 2u);
    EXPECT_EQ((*named)[1]->scene->id, "C");
}

} // namespace
