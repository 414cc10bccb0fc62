// Times at the ends of the tick range, where a stored value or a position
// from a page saturates on its way to ticks: resolution and the edits keep
// to the range instead of wrapping around.

#include <gtest/gtest.h>

#include <limits>

#include <dravel_timeline_ops/ops.hpp>
#include <dravel_timeline_ops/resolve.hpp>

#include "fixtures.hpp"

namespace {

using namespace fixtures;
using dravel_timeline_ops::ChangeKind;
using dravel_timeline_ops::Tick;
namespace ops = dravel_timeline_ops::ops;
namespace rv = dravel_store::store::project::timeline::resolve;

constexpr Tick kMax = std::numeric_limits<Tick>::max();
constexpr Tick kMin = std::numeric_limits<Tick>::min();

TEST(ExtremeTicks, ResolutionOfHugeStoredTimesStaysInRange)
{
    Project p;
    add(p, scene("a", "a", {video("far", 1e300, 1e300), layout("before", -1e300, 1e300), zoom("long", 0, 1e308)}));
    add(p, scene("b", "b", {audio("late", 9.2e14, 9.2e14), video("v", 1, 2)}));
    add(p, scene("c", "c", {video("v2", 0, 2)}));
    const auto r = rv::resolve(p);
    ASSERT_EQ(r.scene_spans.size(), 3u);
    EXPECT_EQ(r.scene_spans[0].start, 0);
    EXPECT_EQ(r.scene_spans[0].end, kMax);
    for (const auto& span : r.scene_spans) EXPECT_LE(span.start, span.end);
    EXPECT_EQ(r.scene_spans[2].start, kMax);
    EXPECT_EQ(r.total_duration, kMax);
    ASSERT_EQ(r.screen_zooms.size(), 1u);
    EXPECT_EQ(r.screen_zooms[0].end, kMax);
    for (const auto& [key, tracks] : r.video_tracks) {
        for (const auto& track : tracks) {
            for (const auto& item : track) EXPECT_LE(item.start, item.end) << item.segment->id;
        }
    }
    // A position far past a scene's start ends at the end of the timeline.
    EXPECT_EQ(*rv::absolute_time(r, rel_pos("c", 1e15)), kMax);
    EXPECT_EQ(*rv::absolute_time(r, rel_pos("c", -1e300)), kMin + kMax);
    EXPECT_EQ(rv::locate(r, abs_pos(1e300), rv::SpanBounds::Closed).offset, kMax);
}

TEST(ExtremeTicks, CutOverTheWholeRangeRemovesEverything)
{
    Board b;
    b.add("A", 0, 10, 1, 0);
    b.add("B", kMax - 10, 10, 1, 0);
    b.add("C", 0, kMax, 2, 100);
    for (bool collapse : {false, true}) {
        auto changes = ops::cut_range({}, b.map, kMin, kMax, collapse);
        ASSERT_EQ(changes.size(), 3u) << collapse;
        for (const auto& c : changes) EXPECT_EQ(c.kind, ChangeKind::Remove) << c.segment.id;
    }
    // A cut inside a segment that reaches the end of the range.
    auto changes = ops::cut_range({"C"}, b.map, 5, kMax - 5, true);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].segment.duration, 5);
    EXPECT_EQ(changes[1].kind, ChangeKind::Insert);
    EXPECT_EQ(changes[1].segment.start, 5);  // the tail moved back over the cut
    EXPECT_EQ(changes[1].segment.duration, 5);
    EXPECT_EQ(changes[1].segment.clip_start, kMax);  // 100 + (kMax - 5) saturates
}

TEST(ExtremeTicks, ExtendAndSplitAtTheEndsOfTheRange)
{
    Board b;
    b.add("V", 0, 10000, 1, 0, 80000);
    b.add("L", 0, 10000, 2, std::nullopt, std::nullopt, std::nullopt, true);
    b.add("W", 10000, 10000, 1, 5000, kMax);
    // Left edge from far before: a clip at the start of its material cannot grow.
    auto left = ops::extend_range({"V"}, b.map, kMin, 0, ops::Edge::Left, false);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].segment.start, 0);
    EXPECT_EQ(left[0].segment.duration, 10000);
    // A layout has no material limit: it grows as far as the range goes.
    auto layout = ops::extend_range({"L"}, b.map, kMin, 0, ops::Edge::Left, false);
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_EQ(layout[0].segment.start, -kMax);
    EXPECT_EQ(layout[0].segment.duration, kMax);
    // Right edge to the end of the range, with the later segment pushed along.
    auto right = ops::extend_range({"L"}, b.map, 10000, kMax, ops::Edge::Right, true);
    ASSERT_EQ(right.size(), 1u);
    EXPECT_EQ(right[0].segment.duration, kMax);
    auto material = ops::extend_range({"W"}, b.map, 20000, kMax, ops::Edge::Right, true);
    ASSERT_EQ(material.size(), 1u);
    EXPECT_EQ(material[0].segment.duration, kMax - 10000);

    Board far;
    far.add("F", kMax - 100, 100, 1, kMax - 10);
    auto split = ops::split({}, far.map, kMax - 40);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].segment.duration, 60);
    EXPECT_EQ(split[1].segment.start, kMax - 40);
    EXPECT_EQ(split[1].segment.duration, 40);
    EXPECT_EQ(split[1].segment.clip_start, kMax);
}

} // namespace
