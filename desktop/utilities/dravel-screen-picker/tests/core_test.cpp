#include <gtest/gtest.h>

#include <map>

#include <dravel_json/codec.hpp>

#include "core.hpp"

using namespace dravel_screen_picker;

namespace {

struct FakeHost final : PickerHost {
    std::vector<PickerLoopEvent> posted;
    bool loop_ended = false;
    std::vector<bool> exists;
    std::vector<double> scales;
    std::map<std::size_t, std::vector<std::string>> scripts;
    std::optional<std::size_t> failing_window;

    dravel_error::Result<void> post(PickerLoopEvent event) override
    {
        if (loop_ended) return dravel_error::fail("Tried to wake up a closed `EventLoop`");
        posted.push_back(std::move(event));
        return {};
    }
    bool window_exists(std::size_t i) const override { return i < exists.size() && exists[i]; }
    dravel_error::Result<void> evaluate_script(std::size_t i, const std::string& script) override
    {
        if (failing_window == i) return dravel_error::fail("script refused");
        scripts[i].push_back(script);
        return {};
    }
    double scale_factor(std::size_t i) const override { return scales.at(i); }

    // The states a page received, read back from the scripts.
    std::vector<ScreenPickerState> states(std::size_t i) const
    {
        std::vector<ScreenPickerState> out;
        auto it = scripts.find(i);
        if (it == scripts.end()) return out;
        for (const std::string& s : it->second) {
            const std::string prefix = "window.stateManager.updateState(";
            EXPECT_EQ(s.rfind(prefix, 0), 0u) << s;
            EXPECT_EQ(s.back(), ')');
            auto literal = dravel_json::from_text<std::string>(s.substr(prefix.size(), s.size() - prefix.size() - 1));
            EXPECT_TRUE(literal) << s;
            auto state = dravel_json::from_text<ScreenPickerState>(*literal);
            EXPECT_TRUE(state) << *literal;
            if (state) out.push_back(*state);
        }
        return out;
    }
    std::size_t total_scripts() const
    {
        std::size_t n = 0;
        for (const auto& [i, list] : scripts) n += list.size();
        return n;
    }
};

// Two monitors: the main one, and a second at physical (1920, 0).
struct TwoMonitors : ::testing::Test {
    FakeHost host;
    std::unique_ptr<PickerCore> core;
    void start(ScreenPickerMode mode = ScreenPickerMode::Region, double second_scale = 1.5)
    {
        host.exists = {true, true};
        host.scales = {1.0, second_scale};
        core = std::make_unique<PickerCore>(mode, host);
        ASSERT_TRUE(core->add_window({0, "DISPLAY1", 0, 0, 1920, 1080}));
        ASSERT_TRUE(core->add_window({1, "DISPLAY2", 1920, 0, 2880, 1620}));
        host.scripts.clear();
    }
    void message(const std::string& text) { core->handle_ipc_message(text); }
    // The loop handles what the pages posted, in order.
    PickerCore::Control drain()
    {
        auto control = PickerCore::Control::Wait;
        for (const auto& e : host.posted)
            if ((control = core->handle_loop_event(e)) == PickerCore::Control::Exit) break;
        host.posted.clear();
        return control;
    }
};

} // namespace

TEST(PickerStartUp, EachPageGetsTheWindowsRegisteredSoFar)
{
    FakeHost host;
    host.exists = {true, true, true};
    PickerCore core(ScreenPickerMode::Region, host);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(core.add_window({i, "D" + std::to_string(i), 1920 * i, 0, 1920, 1080}));
    const auto page0 = host.states(0);
    ASSERT_EQ(page0.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(page0[k].windows.size(), k + 1);
    EXPECT_EQ(host.states(1).size(), 2u);
    ASSERT_EQ(host.states(2).size(), 1u);
    EXPECT_EQ(host.states(2)[0].windows.back().display_id, "D2");
    EXPECT_EQ(host.states(2)[0].mode, ScreenPickerMode::Region);
    EXPECT_FALSE(host.states(2)[0].current_region);
}

TEST(PickerStartUp, AFailingPageStopsTheWalk)
{
    FakeHost host;
    host.exists = {true, true, true};
    host.failing_window = 1;
    PickerCore core(ScreenPickerMode::Region, host);
    ASSERT_TRUE(core.add_window({0, "a", 0, 0, 10, 10}));
    auto r = core.add_window({1, "b", 10, 0, 10, 10});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "script refused");
    EXPECT_EQ(host.scripts[0].size(), 2u);
    EXPECT_EQ(host.scripts.count(2), 0u);
}

TEST_F(TwoMonitors, ConfirmedRegionOnTheScaledSecondMonitor)
{
    start();
    message(R"({"kind":"UpdateRegion","region":{"window_id":1,"x":2020,"y":100,"width":400,"height":300}})");
    message(R"({"kind":"Confirm"})");
    // The confirm is followed by one more state to every page.
    EXPECT_EQ(host.states(0).size(), 2u);
    EXPECT_EQ(host.states(1).size(), 2u);
    EXPECT_EQ(drain(), PickerCore::Control::Exit);
    auto outcome = core->outcome();
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ(write_result(ScreenPickerResult{ScreenPickerResult::Success{**outcome}}),
              R"({"Success":{"Region":{"display_id":"DISPLAY2","logical_x":100,"logical_y":100,"logical_width":400,)"
              R"("logical_height":300,"logical_absolute_x":2020,"logical_absolute_y":100,"physical_x":150,)"
              R"("physical_y":150,"physical_width":600,"physical_height":450,"physical_absolute_x":3030,)"
              R"("physical_absolute_y":150}}})");
}

TEST(PickerSelection, TruncatesAndSaturates)
{
    struct Case {
        ScreenPickerStateWindow window;
        ScreenPickerStateRegion region;
        double scale;
        std::int32_t px, ax;
        std::uint32_t pw;
        std::int32_t lx;
    };
    const Case cases[] = {
        {{0, "a", 0, 0, 100, 100}, {0, 0, 0, 101, 1}, 1.25, 0, 0, 126, 0},
        // A monitor left of the main one.
        {{0, "a", -1920, 0, 1920, 1080}, {0, -1800, 0, 10, 10}, 1.0, 120, -1800, 10, 120},
        {{0, "a", -1920, 0, 1920, 1080}, {0, -1801, 0, 10, 10}, 1.5, 178, -2701, 15, 119},
        {{0, "a", 0, 0, 1, 1}, {0, 2000000000, 0, 4000000000u, 1}, 2.0, 2147483647, 2147483647, 4294967295u,
         2000000000},
        {{0, "a", 2147483647, 0, 1, 1}, {0, -2147483647 - 1, 0, 1, 1}, 1.0, 1, -2147483647 - 1, 1, 1},
        {{0, "a", 0, 0, 1, 1}, {0, 5, 0, 5, 1}, std::nan(""), 0, 0, 0, 5},
    };
    for (const Case& c : cases) {
        const auto s = region_selection(c.window, c.region, c.scale);
        EXPECT_EQ(s.logical_x, c.lx);
        EXPECT_EQ(s.physical_x, c.px);
        EXPECT_EQ(s.physical_absolute_x, c.ax);
        EXPECT_EQ(s.physical_width, c.pw);
        EXPECT_EQ(s.logical_width, c.region.width);
    }
}

TEST_F(TwoMonitors, EndsOfARun)
{
    struct Case {
        const char* name;
        ScreenPickerMode mode;
        std::vector<std::string> messages;
        PickerCore::Control control;
        std::string error;  // empty: success
        bool selected;
    };
    const Case cases[] = {
        {"cancel", ScreenPickerMode::Region, {R"({"kind":"Cancel"})"}, PickerCore::Control::Exit, "", false},
        {"enter without a region", ScreenPickerMode::Region, {R"({"kind":"Confirm"})"}, PickerCore::Control::Exit, "",
         false},
        {"page error", ScreenPickerMode::Region, {R"({"kind":"Error","error":"boom"})"}, PickerCore::Control::Exit,
         "UI Error: boom", false},
        {"screen mode confirm", ScreenPickerMode::Screen,
         {R"({"kind":"UpdateRegion","region":{"window_id":0,"x":1,"y":1,"width":200,"height":200}})",
          R"({"kind":"Confirm"})"},
         PickerCore::Control::Exit, "not yet implemented", false},
        {"window mode cancel", ScreenPickerMode::Window, {R"({"kind":"Cancel"})"}, PickerCore::Control::Exit, "",
         false},
        {"unknown window", ScreenPickerMode::Region,
         {R"({"kind":"UpdateRegion","region":{"window_id":7,"x":1,"y":1,"width":200,"height":200}})",
          R"({"kind":"Confirm"})"},
         PickerCore::Control::Wait, "", false},
        {"region on the first monitor", ScreenPickerMode::Region,
         {R"({"kind":"UpdateRegion","region":{"window_id":0,"x":10,"y":20,"width":200,"height":100}})",
          R"({"kind":"Confirm"})"},
         PickerCore::Control::Exit, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host = FakeHost{};
        start(c.mode);
        for (const auto& m : c.messages) message(m);
        EXPECT_EQ(drain(), c.control);
        auto outcome = core->outcome();
        if (!c.error.empty()) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().message(), c.error);
        } else {
            ASSERT_TRUE(outcome) << outcome.error().message();
            EXPECT_EQ(outcome->has_value(), c.selected);
        }
        // Every event, ending ones included, is followed by a state to every page.
        EXPECT_EQ(host.states(0).size(), c.messages.size());
        EXPECT_EQ(host.states(1).size(), c.messages.size());
    }
}

TEST_F(TwoMonitors, StateFollowsThePages)
{
    start();
    message(R"({"kind":"UpdateRegion","region":{"window_id":0,"x":-1200,"y":5,"width":4294967295,"height":0}})");
    message(R"({"kind":"UpdateRegionAspectRatioLock","aspect_ratio_lock":2})");
    auto last = host.states(1).back();
    ASSERT_TRUE(last.current_region);
    EXPECT_EQ(last.current_region->x, -1200);
    EXPECT_EQ(last.region_aspect_ratio_lock, 2.0f);
    EXPECT_NE(host.scripts[1].back().find(R"(\"region_aspect_ratio_lock\":2.0})"), std::string::npos)
        << host.scripts[1].back();

    // A lock event without a value removes the lock.
    message(R"({"kind":"UpdateRegionAspectRatioLock"})");
    EXPECT_FALSE(host.states(0).back().region_aspect_ratio_lock);

    // Malformed messages change nothing and send nothing.
    const std::size_t before = host.total_scripts();
    for (const char* bad : {R"({"region":{}})", R"({"kind":"Error"})", "not json",
                            R"({"kind":"UpdateRegion","region":{"window_id":0,"x":0,"y":0,"width":-1,"height":1}})"})
        message(bad);
    EXPECT_EQ(host.total_scripts(), before);
    EXPECT_EQ(core->state().current_region->x, -1200);
    EXPECT_TRUE(host.posted.empty());
}

TEST_F(TwoMonitors, PostingIntoAnEndedLoopFailsAndKeepsTheState)
{
    start();
    host.loop_ended = true;
    struct Case {
        const char* event;
        const char* error;
    };
    const Case cases[] = {
        {R"({"kind":"Cancel"})", "Error sending cancel event: Tried to wake up a closed `EventLoop`"},
        {R"({"kind":"Confirm"})", "Error sending confirm region event: Tried to wake up a closed `EventLoop`"},
        {R"({"kind":"Error","error":"x"})", "Error sending error event: Tried to wake up a closed `EventLoop`"},
    };
    for (const Case& c : cases) {
        auto r = core->handle_ui_event(*read_ui_event(c.event));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(host.total_scripts(), 0u);
    // A region still lands in the state.
    ASSERT_TRUE(core->handle_ui_event(*read_ui_event(
        R"({"kind":"UpdateRegion","region":{"window_id":1,"x":1,"y":2,"width":3,"height":4}})")));
    EXPECT_EQ(core->state().current_region->width, 3u);
}

TEST_F(TwoMonitors, AClosedWindowIsLeftOutAndEndsTheRun)
{
    start();
    host.exists[0] = false;
    message(R"({"kind":"UpdateRegionAspectRatioLock","aspect_ratio_lock":1})");
    EXPECT_EQ(host.scripts.count(0), 0u);
    EXPECT_EQ(host.states(1).size(), 1u);
    EXPECT_EQ(core->handle_window_closed(), PickerCore::Control::Exit);
    auto outcome = core->outcome();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->has_value());
}

TEST(PickerScript, StringLiterals)
{
    struct Case {
        std::string text;
        std::string literal;
    };
    const Case cases[] = {
        {R"({"a":"b\\c"})", R"("{\"a\":\"b\\\\c\"}")"},
        {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
        {std::string("nul\0x", 5), R"("nul\0x")"},
        {std::string("nul\0" "1", 5), R"("nul\u{0}1")"},
        {"bell\x07 del\x7f", R"("bell\u{7} del\u{7f}")"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x80\xa8 \xc2\x85", "\"\xc3\xa9t\xc3\xa9 \\u{2028} \\u{85}\""},
        {"bad \xff byte", R"("bad \u{ff} byte")"},
    };
    for (const Case& c : cases) EXPECT_EQ(js_string_literal(c.text), c.literal);
}
