#include <gtest/gtest.h>

#include <dravel_render/heuristics.hpp>

#include <dravel_test_log/capture.hpp>

namespace ds = dravel_store;
namespace hz = dravel_render::heuristics::screen_zoom;
namespace ct = dravel_render::cursor_track;

namespace {

// Cursor tracks by file name: "<media>.cursor" with the presses given here.
std::map<std::string, std::vector<ct::PressedSegment>>& presses()
{
    static std::map<std::string, std::vector<ct::PressedSegment>> p;
    return p;
}

class Presses final : public ct::CursorTrack {
public:
    explicit Presses(std::vector<ct::PressedSegment> p) : p_(std::move(p)) {}
    std::optional<std::pair<float, float>> smoothed_position_at(double) const override { return std::nullopt; }
    std::optional<std::pair<float, float>> raw_position_at(double) const override { return std::nullopt; }
    std::uint8_t cursor_kind_at(double) const override { return 19; }
    bool is_clicking_at(double) const override { return false; }
    std::vector<ct::PressedSegment> pressed_segments() const override { return p_; }

private:
    std::vector<ct::PressedSegment> p_;
};

void install()
{
    ct::set_opener([](const std::filesystem::path& path) -> dravel_error::Result<std::shared_ptr<const ct::CursorTrack>> {
        auto it = presses().find(path.stem().string());
        if (it == presses().end()) return dravel_error::fail("unreadable");
        return std::shared_ptr<const ct::CursorTrack>(std::make_shared<Presses>(it->second));
    });
}

struct ClipSpec {
    std::string media;
    double start, duration, clip_start, offset;
    ds::VideoContentKind kind = ds::VideoContentKind::Screen;
};

ds::Project project(const std::vector<ClipSpec>& clips)
{
    ds::Project p;
    ds::Scene scene;
    scene.id = "s";
    scene.seq = dravel_store_core::sequence::LSeq("a");
    ds::Take take;
    take.id = "t";
    int n = 0;
    for (const auto& c : clips) {
        std::string id = "c" + std::to_string(n++);
        take.clips[id] = ds::Clip{id, c.media, "src", c.offset, std::nullopt};
        ds::Media m;
        m.id = c.media;
        m.cursor_tracking_location = "/rec/" + c.media + ".cursor";
        p.medias[c.media] = m;
        ds::SceneTimelineSegment s;
        s.id = "seg" + id;
        s.start = c.start;
        s.duration = c.duration;
        s.kind = ds::SceneTimelineSegmentKind::VideoClip{"s", "t", id, c.clip_start, std::nullopt, c.kind, false};
        scene.timeline.segments[s.id] = s;
    }
    scene.takes["t"] = take;
    p.scenes["s"] = scene;
    return p;
}

std::vector<std::pair<double, double>> ranges(const std::vector<ds::ScreenZoomHint>& hints)
{
    std::vector<std::pair<double, double>> out;
    for (const auto& h : hints) {
        EXPECT_EQ(h.screen_zoom.zoom_factor, 1.5);
        EXPECT_FALSE(h.screen_zoom.focus_point);
        out.emplace_back(std::get<ds::TimelinePosition_Absolute>(h.range.start.value).project_time,
                         std::get<ds::TimelinePosition_Absolute>(h.range.end.value).project_time);
    }
    return out;
}

using Ranges = std::vector<std::pair<double, double>>;

} // namespace

TEST(ScreenZoomHints, PressesBecomeWidenedRanges)
{
    install();
    presses() = {{"m1", {{10.0, 0.2}}}, {"m2", {{0.3, 0.1}}}, {"m3", {{7.0, 2.0}}}};
    // A clip at 5.0 showing m1 from 8.0: the press at 10.0 sits at 7.0, widened to 6.0 - 9.0.
    auto a = hz::calculate_hints(project({{"m1", 5.0, 10.0, 3.0, 5.0}}), std::nullopt);
    ASSERT_TRUE(a);
    EXPECT_EQ(ranges(*a), (Ranges{{6.0, 9.0}}));
    // A press near the project's start is not widened below 0.
    auto b = hz::calculate_hints(project({{"m2", 0.0, 5.0, 0.0, 0.0}}), std::nullopt);
    ASSERT_TRUE(b);
    EXPECT_EQ(ranges(*b), (Ranges{{0.0, 3.0}}));
    // A press that began before the clip's window counts from the window's start (8.0 -> 0.0).
    auto c = hz::calculate_hints(project({{"m3", 0.0, 5.0, 8.0, 0.0}}), std::nullopt);
    ASSERT_TRUE(c);
    EXPECT_EQ(ranges(*c), (Ranges{{0.0, 3.0}}));
}

TEST(ScreenZoomHints, MergeAndClip)
{
    auto merged = hz::merge_candidates({{7.0, 7.2}, {11.0, 11.1}, {20.0, 20.1}, {24.5, 25}});
    EXPECT_EQ(merged, (std::vector<hz::ScreenZoomCandidate>{{6.0, 13.0}, {19.0, 22.0}, {23.5, 26.5}}));
    auto clipped = hz::clip_ranges({{18.0, 24.0}, {31.0, 34.0}}, 20.0, 30.0);
    EXPECT_EQ(clipped, (std::vector<hz::ScreenZoomCandidate>{{20.0, 24.0}}));
    EXPECT_EQ((hz::ScreenZoomCandidate{6.0, 9.0}).debug_text(),
              "ScreenZoomCandidate { absolute_start_time: 6.0, absolute_end_time: 9.0 }");

    install();
    presses() = {{"m1", {{19.0, 0.5}}}};
    ds::TimelineRange window;
    window.start = ds::TimelinePosition::Absolute{20.0};
    window.end = ds::TimelinePosition::Absolute{30.0};
    auto hints = hz::calculate_hints(project({{"m1", 0.0, 40.0, 0.0, 0.0}}), window);
    ASSERT_TRUE(hints);
    EXPECT_EQ(ranges(*hints), (Ranges{{20.0, 21.0}}));
}

TEST(ScreenZoomHints, OnlyTheFirstScreenTrackCounts)
{
    install();
    auto& log = dravel_test::LogCapture::instance();
    log.clear();
    presses() = {{"m1", {}}, {"m2", {{2.0, 0.5}}}, {"cam", {{1.0, 0.5}}}};
    // m2 overlaps m1 and lands on Screen:1.
    auto two = hz::calculate_hints(project({{"m1", 0.0, 10.0, 0.0, 0.0}, {"m2", 0.0, 10.0, 0.0, 0.0}}), std::nullopt);
    ASSERT_TRUE(two);
    EXPECT_TRUE(two->empty());
    auto camera = hz::calculate_hints(project({{"cam", 0.0, 10.0, 0.0, 0.0, ds::VideoContentKind::Camera}}), std::nullopt);
    ASSERT_TRUE(camera);
    EXPECT_TRUE(camera->empty());
    EXPECT_TRUE(log.contains("No screen layers found, skipping cursor segments"));
    // An unreadable cursor track is logged and passed over.
    presses().clear();
    auto none = hz::calculate_hints(project({{"m1", 0.0, 10.0, 0.0, 0.0}}), std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_TRUE(log.contains("Failed to load cursor pressed segments for media m1, skipping: unreadable"));
}
