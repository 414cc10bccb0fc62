#include <dravel_cursor_analyzer/analyzer.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include <unistd.h>

#include <dravel_cursor_serde/serde.hpp>

#include <gtest/gtest.h>

namespace {

using namespace dravel_cursor_analyzer;
using dravel_cursor_serde::CursorEvent;
using dravel_cursor_serde::CursorEventKind;
namespace fs = std::filesystem;

constexpr auto kDown = CursorEventKind::ButtonDown;
constexpr auto kUp = CursorEventKind::ButtonUp;
constexpr auto kMove = CursorEventKind::Move;

// An event at `seconds` at the normalised position (nx, ny) of a 1000 by 500
// area.
CursorEvent ev(double seconds, CursorEventKind kind, float nx = 0.5f, float ny = 0.5f,
               CursorKind cursor = CursorKind::Arrow)
{
    return CursorEvent{{std::llround(seconds * 1e9), 1'000'000'000}, nx * 1000, ny * 500, 1000, 500, cursor, kind};
}

class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("dravel-cursor-analyzer-" + std::to_string(rd()) + std::to_string(::getpid()));
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path file(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

fs::path write_track(const TempDir& dir, const std::vector<CursorEvent>& events)
{
    auto path = dir.file("take.cursor");
    auto writer = dravel_cursor_serde::CursorWriter::write_version(path);
    EXPECT_TRUE(writer);
    for (const auto& e : events) EXPECT_TRUE(writer->write_event(e));
    return path;
}

TEST(CursorAnalyzer, AHeaderOnlyTrackAnswersNothing)
{
    TempDir dir;
    auto analysis = CursorAnalyzer::open(write_track(dir, {}));
    ASSERT_TRUE(analysis) << analysis.error().message();
    for (double t : {-1.0, 0.0, 5.0}) {
        EXPECT_FALSE(analysis->smoothed_position_at(t));
        EXPECT_FALSE(analysis->raw_position_at(t));
        EXPECT_FALSE(analysis->cursor_kind_at(t));
        EXPECT_FALSE(analysis->is_clicking_at(t));
    }
    EXPECT_TRUE(analysis->pressed_segments().empty());
}

TEST(CursorAnalyzer, OpenFailsAsAWholeOnABadRecord)
{
    TempDir dir;
    auto path = write_track(dir, {ev(0, kMove), ev(0.1, kDown), ev(0.2, kUp), ev(0.3, kMove)});
    // Kind id 4 in the third record.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(4 + 2 * 34 + 4);
    f.put(4);
    f.close();
    auto analysis = CursorAnalyzer::open(path);
    ASSERT_FALSE(analysis);
    EXPECT_EQ(analysis.error().message(),
              "Failed to parse serialized event: Parse error: Could not match enum variant id = 4 on enum "
              "`SerializedCursorEventKind`");
}

TEST(CursorAnalyzer, OpenPassesOnTheReaderAndSystemErrors)
{
    TempDir dir;
    auto missing = CursorAnalyzer::open(dir.file("none.cursor"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), dravel_error::Error::from_errno(ENOENT).message());

    auto path = dir.file("v2.cursor");
    std::ofstream(path, std::ios::binary).write("\x00\x00\x00\x02", 4);
    auto foreign = CursorAnalyzer::open(path);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().message(), "Unsupported version: 2");
}

TEST(CursorAnalyzer, ATrackCutShortHoldsTheEventsBeforeTheCut)
{
    TempDir dir;
    auto path = write_track(dir, {ev(1.0, kDown), ev(1.2, kUp)});
    fs::resize_file(path, fs::file_size(path) - 10);
    auto analysis = CursorAnalyzer::open(path);
    ASSERT_TRUE(analysis) << analysis.error().message();
    EXPECT_TRUE(analysis->is_clicking_at(5.0)) << "the release was cut off";
    ASSERT_EQ(analysis->pressed_segments().size(), 1u);
    EXPECT_EQ(analysis->pressed_segments()[0], (PressedSegment{1.0, 0.0}));
}

TEST(CursorAnalysis, AClickCountsFromThePressTillJustAfterTheRelease)
{
    auto a = CursorAnalysis::from_events({ev(1.0, kDown), ev(1.2, kUp)});
    const std::pair<double, bool> cases[] = {{0.9, false}, {1.0, true}, {1.1, true}, {1.2, true},
                                             {1.24, true}, {1.26, false}, {3.0, false}};
    for (auto [t, clicking] : cases) EXPECT_EQ(a.is_clicking_at(t), clicking) << "t = " << t;
    ASSERT_EQ(a.pressed_segments().size(), 1u);
    EXPECT_EQ(a.pressed_segments()[0].start, 1.0);
    EXPECT_NEAR(a.pressed_segments()[0].duration, 0.2, 1e-12);
}

TEST(CursorAnalysis, PressedSegments)
{
    struct Case {
        const char* name;
        std::vector<CursorEvent> events;
        std::vector<PressedSegment> segments;
        std::size_t button_states;
    } cases[] = {
        {"a press as the last event lasts 0", {ev(0.5, kMove), ev(1, kDown)}, {{1, 0}}, 1},
        {"an unreleased press lasts till the last event", {ev(1, kDown), ev(3, kMove)}, {{1, 2}}, 1},
        {"a second press replaces the first", {ev(1, kDown), ev(2, kDown), ev(3, kUp)}, {{2, 1}}, 2},
        {"a release without a press", {ev(1, kUp)}, {}, 1},
        {"released presses come before the open one",
         {ev(1, kDown), ev(2, kUp), ev(4, kDown), ev(5, kMove)},
         {{1, 1}, {4, 1}},
         3},
    };
    for (const auto& c : cases) {
        auto a = CursorAnalysis::from_events(c.events);
        EXPECT_EQ(a.pressed_segments(), c.segments) << c.name;
        EXPECT_EQ(a.button_states().size(), c.button_states) << c.name;
    }
    auto lone_release = CursorAnalysis::from_events({ev(1, kUp)});
    EXPECT_FALSE(lone_release.button_states()[0].pressed);
    EXPECT_TRUE(lone_release.is_clicking_at(1.01));
    EXPECT_FALSE(lone_release.is_clicking_at(1.06));
}

TEST(CursorAnalysis, LookupsTakeTheLastEntryAtOrBeforeTheTime)
{
    auto a = CursorAnalysis::from_events({ev(1.0, kMove, 0.1f, 0.1f), ev(2.0, kMove, 0.2f, 0.2f),
                                          ev(2.0, kMove, 0.3f, 0.3f), ev(3.0, kMove, 0.4f, 0.4f)});
    struct Case {
        double t;
        std::optional<float> x;
    } cases[] = {
        {0.999, std::nullopt}, {1.0, 0.1f}, {1.5, 0.1f}, {2.0, 0.3f}, {2.999, 0.3f},
        {3.0, 0.4f}, {1e9, 0.4f}, {-std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = a.raw_position_at(c.t);
        ASSERT_EQ(p.has_value(), c.x.has_value()) << "t = " << c.t;
        if (p) {
            EXPECT_FLOAT_EQ(p->x, *c.x) << "t = " << c.t;
        }
    }
    EXPECT_EQ(a.cursor_kind_at(0.5), std::nullopt);
    EXPECT_EQ(a.cursor_kind_at(1.0), CursorKind::Arrow);
}

TEST(CursorAnalysis, SettledPositionsFollowTheRestWindow)
{
    auto a = CursorAnalysis::from_events({ev(0.0, kMove, 0.10f, 0.10f), ev(0.1, kMove, 0.12f, 0.10f),
                                          ev(0.2, kMove, 0.30f, 0.10f), ev(0.3, kMove, 0.31f, 0.10f)});
    // (0.1 s, (0.10, 0.10)) and (0.2 s, (0.11, 0.10)) were settled; they merge.
    ASSERT_EQ(a.smoothed_positions().size(), 1u);
    EXPECT_EQ(a.smoothed_positions()[0].time, 0.1);
    EXPECT_NEAR(a.smoothed_positions()[0].position.x, 0.11f, 1e-6);
    EXPECT_NEAR(a.smoothed_positions()[0].position.y, 0.10f, 1e-6);
    EXPECT_FALSE(a.smoothed_position_at(0.05));
    EXPECT_NEAR(a.smoothed_position_at(0.35)->x, 0.11f, 1e-6);
}

TEST(CursorAnalysis, AMoveAfterAPauseIsCheckedAgainstTheWindowBeforeIt)
{
    auto a = CursorAnalysis::from_events(
        {ev(0.0, kMove, 0.50f, 0.50f), ev(0.1, kMove, 0.52f, 0.50f), ev(10.0, kMove, 0.90f, 0.90f)});
    // The move at 10 s finds the window of 0 s and 0.1 s at rest and settles
    // at its mean (0.51, 0.50), which merges into the entry at 0.1 s.
    ASSERT_EQ(a.smoothed_positions().size(), 1u);
    EXPECT_EQ(a.smoothed_positions()[0].time, 0.1);
    EXPECT_NEAR(a.smoothed_positions()[0].position.x, 0.51f, 1e-6);
}

TEST(CursorAnalysis, OldEventsLeaveTheRestWindow)
{
    // At 0.5 s the entry of 0 s is 0.4 s or more old and is dropped, so the
    // move at 0.6 s sees only the still cursor at (0.8, 0.8).
    auto a = CursorAnalysis::from_events(
        {ev(0.0, kMove, 0.10f, 0.10f), ev(0.5, kMove, 0.80f, 0.80f), ev(0.6, kMove, 0.85f, 0.80f)});
    ASSERT_EQ(a.smoothed_positions().size(), 2u);
    EXPECT_EQ(a.smoothed_positions()[1].time, 0.6);
    EXPECT_NEAR(a.smoothed_positions()[1].position.x, 0.80f, 1e-6);
}

TEST(CursorAnalysis, NearbySettledEntriesMerge)
{
    auto a = CursorAnalysis::from_events(
        {ev(1, kDown, 0.50f, 0.50f), ev(2, kUp, 0.52f, 0.51f), ev(3, kDown, 0.60f, 0.50f)});
    const auto& s = a.smoothed_positions();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].time, 1.0);
    EXPECT_EQ(s[0].position, (Position{0.52f, 0.51f}));
    EXPECT_EQ(s[1].time, 3.0);
    EXPECT_EQ(s[1].position, (Position{0.60f, 0.50f}));
}

TEST(CursorAnalysis, ABriefCursorShapeBetweenTwoEqualOnesIsDropped)
{
    using K = CursorKind;
    struct Case {
        const char* name;
        std::vector<std::pair<double, K>> in;
        std::vector<std::pair<double, K>> out;
    } cases[] = {
        {"flicker", {{0, K::Arrow}, {1.0, K::IBeam}, {1.2, K::Arrow}, {3.0, K::PointingHand}},
         {{0, K::Arrow}, {1.2, K::Arrow}, {3.0, K::PointingHand}}},
        {"long enough", {{0, K::Arrow}, {1.0, K::IBeam}, {1.5, K::Arrow}, {3.0, K::PointingHand}},
         {{0, K::Arrow}, {1.0, K::IBeam}, {1.5, K::Arrow}, {3.0, K::PointingHand}}},
        {"between different shapes", {{0, K::Arrow}, {1.0, K::IBeam}, {1.1, K::Wait}},
         {{0, K::Arrow}, {1.0, K::IBeam}, {1.1, K::Wait}}},
        {"two entries", {{0, K::Arrow}, {0.1, K::IBeam}}, {{0, K::Arrow}, {0.1, K::IBeam}}},
        {"decided on the list as read", {{0, K::Arrow}, {1.0, K::IBeam}, {1.1, K::Arrow}, {1.2, K::IBeam}, {5, K::Help}},
         {{0, K::Arrow}, {1.2, K::IBeam}, {5, K::Help}}},
    };
    for (const auto& c : cases) {
        std::vector<CursorEvent> events;
        for (auto [t, k] : c.in) events.push_back(ev(t, kMove, 0.5f, 0.5f, k));
        auto a = CursorAnalysis::from_events(events);
        std::vector<std::pair<double, K>> got;
        for (const auto& e : a.cursor_kinds()) got.emplace_back(e.time, e.kind);
        EXPECT_EQ(got, c.out) << c.name;
    }
    auto a = CursorAnalysis::from_events({ev(0, kMove, 0.5f, 0.5f, K::Arrow), ev(0.5, kMove, 0.5f, 0.5f, K::Arrow),
                                          ev(1.0, kMove, 0.5f, 0.5f, K::IBeam), ev(1.2, kMove, 0.5f, 0.5f, K::Arrow)});
    // The repeated arrow adds no entry; the brief text cursor is dropped.
    EXPECT_EQ(a.cursor_kinds().size(), 2u);
    EXPECT_EQ(a.cursor_kind_at(1.1), K::Arrow);
    EXPECT_EQ(a.cursor_kind_at(1.2), K::Arrow);
}

TEST(CursorAnalysis, AnEventWithoutAnAreaIsNoRawPositionButStillCounts)
{
    CursorEvent down = ev(1.0, kDown, 0.5f, 0.5f);
    down.width = 0;
    auto a = CursorAnalysis::from_events({down, ev(1.1, kMove, 0.5f, 0.5f), ev(1.2, kMove, 0.5f, 0.5f)});
    ASSERT_EQ(a.raw_positions().size(), 2u);
    EXPECT_EQ(a.raw_positions()[0].time, 1.1);
    // The press is a smoothed entry with its non-finite position; the moves
    // that still see it in their window are not at rest.
    ASSERT_EQ(a.smoothed_positions().size(), 1u);
    EXPECT_FALSE(std::isfinite(a.smoothed_positions()[0].position.x));
    EXPECT_TRUE(a.is_clicking_at(1.2));
}

} // namespace
