#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <dravel_timeline_ops/ops.hpp>

#include "fixtures.hpp"

namespace {

using namespace dravel_timeline_ops;
using fixtures::Board;

struct Seen {
    ChangeKind kind;
    Tick start;
    Tick duration;
    std::optional<Tick> clip_start;
};

// The last change per id, plus the tails that got new ids under "new:<source>".
std::map<std::string, Seen> by_id(const std::vector<SegmentChange>& changes)
{
    std::map<std::string, Seen> out;
    for (const auto& c : changes) {
        out[c.segment.id] = {c.kind, c.segment.start, c.segment.duration, c.segment.clip_start};
    }
    return out;
}

const SegmentChange* insert_from(const std::vector<SegmentChange>& changes, const std::string& source)
{
    for (const auto& c : changes) {
        if (c.kind == ChangeKind::Insert && c.segment.segment->id == source) return &c;
    }
    return nullptr;
}

Board abc()
{
    Board b;
    b.add("A", 0, 10, 1, 0);
    b.add("B", 10, 10, 1, 0);
    b.add("C", 0, 20, 2, 100);
    return b;
}

TEST(CutRange, WithoutCollapseTrimsAndSplits)
{
    Board b = abc();
    auto changes = ops::cut_range({"A", "B", "C"}, b.map, 5, 15, false);
    auto seen = by_id(changes);
    EXPECT_EQ(seen["A"].duration, 5);
    EXPECT_EQ(seen["B"].start, 15);
    EXPECT_EQ(seen["B"].duration, 5);
    EXPECT_EQ(seen["C"].duration, 5);
    const SegmentChange* tail = insert_from(changes, "C");
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(tail->segment.start, 15);
    EXPECT_EQ(tail->segment.duration, 5);
    EXPECT_EQ(tail->segment.clip_start, 115);
    EXPECT_NE(tail->segment.id, "C");
}

TEST(CutRange, WithCollapseClosesTheHole)
{
    Board b = abc();
    auto changes = ops::cut_range({"A", "B", "C"}, b.map, 5, 15, true);
    auto seen = by_id(changes);
    EXPECT_EQ(seen["A"].duration, 5);
    EXPECT_EQ(seen["B"].start, 5);
    EXPECT_EQ(seen["B"].duration, 5);
    EXPECT_EQ(seen["C"].duration, 5);
    const SegmentChange* tail = insert_from(changes, "C");
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(tail->segment.start, 5);
    EXPECT_EQ(tail->segment.clip_start, 115);
}

TEST(CutRange, TableOfRanges)
{
    struct Case {
        const char* name;
        Tick start, end;
        bool collapse;
        std::map<std::string, ChangeKind> kinds; // ids expected among the changes (tails excluded)
        std::size_t changes;
    };
    const Case cases[] = {
        {"touching end of A", 10, 20, false, {{"B", ChangeKind::Remove}, {"C", ChangeKind::Update}}, 2},
        {"touching end of A, collapse", 10, 20, true, {{"B", ChangeKind::Remove}, {"C", ChangeKind::Update}}, 2},
        {"everything", 0, 20, false, {{"A", ChangeKind::Remove}, {"B", ChangeKind::Remove}, {"C", ChangeKind::Remove}}, 3},
        {"negative start clamps", -50, 20, false, {{"A", ChangeKind::Remove}, {"B", ChangeKind::Remove}, {"C", ChangeKind::Remove}}, 3},
        {"empty range splits", 7, 7, false, {{"A", ChangeKind::Update}, {"C", ChangeKind::Update}}, 4},
        {"empty range, collapse keeps places", 7, 7, true, {{"A", ChangeKind::Update}, {"B", ChangeKind::Update}, {"C", ChangeKind::Update}}, 5},
        {"inverted range", 15, 5, true, {}, 0},
    };
    for (const Case& c : cases) {
        Board b = abc();
        auto changes = ops::cut_range({}, b.map, c.start, c.end, c.collapse);
        EXPECT_EQ(changes.size(), c.changes) << c.name;
        auto seen = by_id(changes);
        for (const auto& [id, kind] : c.kinds) {
            ASSERT_TRUE(seen.count(id)) << c.name << " " << id;
            EXPECT_EQ(seen[id].kind, kind) << c.name << " " << id;
        }
    }
    // The empty range: B's extra update keeps its start; C's tail keeps 7 with clip_start 107.
    Board b = abc();
    auto changes = ops::cut_range({}, b.map, 7, 7, true);
    EXPECT_EQ(by_id(changes)["B"].start, 10);
    EXPECT_EQ(insert_from(changes, "C")->segment.clip_start, 107);
    EXPECT_EQ(insert_from(changes, "C")->segment.start, 7);
}

TEST(CutRange, LayoutShrinksWholeOnlyWhenCollapsing)
{
    for (bool collapse : {true, false}) {
        Board b;
        b.add("L", 0, 20, 4, std::nullopt, std::nullopt, std::nullopt, true);
        auto changes = ops::cut_range({}, b.map, 5, 15, collapse);
        if (collapse) {
            ASSERT_EQ(changes.size(), 1u);
            EXPECT_EQ(changes[0].segment.duration, 10);
        } else {
            ASSERT_EQ(changes.size(), 2u);
            EXPECT_EQ(changes[0].segment.duration, 5);
            EXPECT_EQ(changes[1].segment.start, 15);
            EXPECT_FALSE(changes[1].segment.clip_start.has_value());
        }
    }
}

TEST(CutRange, SelectedSegmentOnlyMovesBySelectedLoss)
{
    Board b = abc();
    auto changes = ops::cut_range({"B"}, b.map, 5, 15, true);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].segment.id, "B");
    EXPECT_EQ(changes[0].segment.start, 10);
    EXPECT_EQ(changes[0].segment.duration, 5);
}

TEST(CutRange, GapsOfCutTracksCountAndForeignSelectionDoesNothing)
{
    Board b;
    b.add("D", 0, 5, 1);
    b.add("E", 30, 10, 1);
    auto changes = ops::cut_range({}, b.map, 10, 20, true);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].segment.id, "E");
    EXPECT_EQ(changes[0].segment.start, 20);
    EXPECT_TRUE(ops::cut_range({"elsewhere"}, b.map, 0, 40, true).empty());
}

TEST(CutRange, GroupPartnersOnOtherTracksMoveAlong)
{
    Board b;
    b.add("A", 0, 10, 1);
    b.add("B", 20, 10, 1, 0, std::nullopt, std::string("g"));
    b.add("P", 25, 5, 2, 0, std::nullopt, std::string("g"));
    b.add("Q", 40, 5, 2);
    auto changes = ops::cut_range({"A"}, b.map, 5, 10, true);
    auto seen = by_id(changes);
    EXPECT_EQ(seen["B"].start, 15);
    EXPECT_EQ(seen["P"].start, 20);
    EXPECT_FALSE(seen.count("Q"));
}

TEST(Split, WorkedExampleAndEdges)
{
    Board b;
    b.add("V", 20000, 50000, 1, 30000);
    b.add("W", 35000, 1000, 2, 0);
    auto changes = ops::split({}, b.map, 35000);
    ASSERT_EQ(changes.size(), 2u); // W starts at t: untouched
    EXPECT_EQ(changes[0].kind, ChangeKind::Update);
    EXPECT_EQ(changes[0].segment.id, "V");
    EXPECT_EQ(changes[0].segment.duration, 15000);
    EXPECT_EQ(changes[1].kind, ChangeKind::Insert);
    EXPECT_EQ(changes[1].segment.start, 35000);
    EXPECT_EQ(changes[1].segment.duration, 35000);
    EXPECT_EQ(changes[1].segment.clip_start, 45000);
    EXPECT_EQ(changes[1].segment.id.size(), 36u);

    EXPECT_TRUE(ops::split({}, b.map, 70000).empty());
    EXPECT_TRUE(ops::split({"other"}, b.map, 30000).empty());
    EXPECT_EQ(ops::split({"V"}, b.map, 35500).size(), 2u);
    EXPECT_EQ(ops::split({}, b.map, 35500).size(), 4u);
}

TEST(ExtendRange, RoomLimitsTheExtension)
{
    struct Case {
        const char* name;
        Tick seg_start;
        Tick s, e;
        ops::Edge edge;
        Tick start, duration, clip_start;
    };
    const Case cases[] = {
        {"right edge by room", 0, 50000, 80000, ops::Edge::Right, 0, 70000, 10000},
        {"left edge by range", 100000, 95000, 100000, ops::Edge::Left, 95000, 55000, 5000},
        {"inverted range shrinks", 0, 50000, 45000, ops::Edge::Right, 0, 45000, 10000},
    };
    for (const Case& c : cases) {
        Board b;
        b.add("V", c.seg_start, 50000, 1, 10000, 80000);
        auto changes = ops::extend_range({}, b.map, c.s, c.e, c.edge, false);
        ASSERT_EQ(changes.size(), 1u) << c.name;
        EXPECT_EQ(changes[0].segment.start, c.start) << c.name;
        EXPECT_EQ(changes[0].segment.duration, c.duration) << c.name;
        EXPECT_EQ(changes[0].segment.clip_start, c.clip_start) << c.name;
    }
}

TEST(ExtendRange, SmallestRoomWinsAndLayoutsHaveNoLimit)
{
    Board b;
    b.add("A", 0, 10000, 1, 0, 13000);
    b.add("B", 0, 10000, 2, 0, 18000);
    b.add("L", 0, 10000, 3, std::nullopt, std::nullopt, std::nullopt, true);
    auto both = ops::extend_range({"A", "B"}, b.map, 10000, 20000, ops::Edge::Right, false);
    ASSERT_EQ(both.size(), 2u);
    for (const auto& c : both) EXPECT_EQ(c.segment.duration, 13000);
    auto layout = ops::extend_range({"L"}, b.map, 10000, 20000, ops::Edge::Right, false);
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_EQ(layout[0].segment.duration, 20000);
}

TEST(ExtendRange, ShiftMovesLaterSegmentsOfTheTrackAndTheirGroups)
{
    Board b;
    b.add("A", 0, 10000, 1, 0, 100000);
    b.add("N", 10000, 5000, 1, 0, std::nullopt, std::string("g"));
    b.add("P", 12000, 5000, 2, 0, std::nullopt, std::string("g"));
    b.add("O", 30000, 5000, 2, 0);
    auto changes = ops::extend_range({"A"}, b.map, 10000, 12000, ops::Edge::Right, true);
    auto seen = by_id(changes);
    EXPECT_EQ(seen["A"].duration, 12000);
    EXPECT_EQ(seen["N"].start, 12000);
    EXPECT_EQ(seen["P"].start, 14000);
    EXPECT_FALSE(seen.count("O"));

    auto still = by_id(ops::extend_range({"A"}, b.map, 10000, 12000, ops::Edge::Right, false));
    EXPECT_FALSE(still.count("N"));

    // Left edge: the extended segment keeps its start and shows earlier material.
    Board l;
    l.add("A", 10000, 10000, 1, 5000);
    l.add("N", 20000, 5000, 1, 0);
    auto left = by_id(ops::extend_range({}, l.map, 8000, 10000, ops::Edge::Left, true));
    EXPECT_EQ(left["A"].start, 10000);
    EXPECT_EQ(left["A"].duration, 12000);
    EXPECT_EQ(left["A"].clip_start, 3000);
    EXPECT_EQ(left["N"].start, 22000);
}

TEST(EditSegments, ApplyChangesLeavesInputAlone)
{
    Board b;
    b.add("a", 0, 10, 1);
    b.add("b", 10, 10, 1);
    EditSegment a5 = b.map["a"];
    a5.start = 5;
    EditSegment c = b.map["a"];
    c.id = "c";
    EditSegment unknown;
    unknown.id = "zz";
    auto out = apply_changes(b.map, {{ChangeKind::Update, a5}, {ChangeKind::Remove, b.map["b"]},
                                     {ChangeKind::Insert, c}, {ChangeKind::Remove, unknown}});
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(out["a"].start, 5);
    EXPECT_TRUE(out.count("c"));
    EXPECT_EQ(b.map.size(), 2u);
    EXPECT_EQ(b.map["a"].start, 0);
}

TEST(EditSegments, NewIdsAreVersionFourUuids)
{
    Board b;
    b.add("a", 0, 10, 1);
    auto x = with_new_id(b.map["a"]);
    auto y = with_new_id(b.map["a"]);
    EXPECT_NE(x.id, y.id);
    for (const auto& id : {x.id, y.id}) {
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
        EXPECT_EQ(id[8], '-');
        EXPECT_EQ(id[23], '-');
    }
}

TEST(EditSegments, BuiltFromTheProject)
{
    using namespace dravel_store;
    Project p;
    Scene s = fixtures::scene("S", "a", {fixtures::video("v", 1.0, 2.0, 0.5), fixtures::video("w", 0, 1.0, 0),
                                         fixtures::layout("l", 0, 1)});
    auto& vk = std::get<SceneTimelineSegmentKind::VideoClip>(s.timeline.segments["v"].kind.value);
    vk.scene_id = "S";
    vk.take_id = "T";
    vk.clip_id = "C";
    Take take;
    take.id = "T";
    Clip clip;
    clip.id = "C";
    clip.media = "M";
    take.clips["C"] = clip;
    s.takes["T"] = take;
    Media media;
    media.id = "M";
    media.duration = 12.5;
    p.medias["M"] = media;
    fixtures::add(p, s);
    auto resolved = dravel_store::store::project::timeline::resolve::resolve(p);
    auto map = build_edit_segments(p, resolved, p.scenes["S"]);
    EXPECT_EQ(map["v"].source_duration, 125000);
    EXPECT_EQ(map["v"].clip_start, 5000);
    EXPECT_EQ(map["v"].start, 10000);
    EXPECT_FALSE(map["w"].source_duration.has_value());
    EXPECT_EQ(map["w"].clip_start, 0);
    EXPECT_FALSE(map["l"].clip_start.has_value());
    EXPECT_EQ(map["v"].track, map["w"].track);
    EXPECT_NE(map["l"].track, 0u);
}

} // namespace
