#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <dravel_screen_picker_messages/messages.hpp>

using namespace dravel_screen_picker;

namespace {

ScreenPickerState two_windows()
{
    ScreenPickerState s;
    s.mode = ScreenPickerMode::Region;
    s.windows = {{0, "left", -1920, 0, 1920, 1080}, {1, "right", 0, 0, 2560, 1440}};
    return s;
}

} // namespace

TEST(PickerState, WrittenCompactInDeclarationOrder)
{
    ScreenPickerState s = two_windows();
    EXPECT_EQ(write_state(s),
              R"({"mode":{"kind":"Region"},"windows":[{"id":0,"display_id":"left","x":-1920,"y":0,"width":1920,)"
              R"("height":1080},{"id":1,"display_id":"right","x":0,"y":0,"width":2560,"height":1440}],)"
              R"("current_region":null,"region_aspect_ratio_lock":null})");

    s.mode = ScreenPickerMode::Screen;
    s.windows.clear();
    s.current_region = ScreenPickerStateRegion{1, -1200, 5, 4294967295u, 0};
    struct Case {
        float lock;
        const char* text;
    };
    const Case cases[] = {
        {2.0f, "2.0"},
        {static_cast<float>(1.7777777777777777), "1.7777778"},
        {0.5625f, "0.5625"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const Case& c : cases) {
        s.region_aspect_ratio_lock = c.lock;
        EXPECT_EQ(write_state(s), std::string(R"({"mode":{"kind":"Screen"},"windows":[],"current_region":)"
                                              R"({"window_id":1,"x":-1200,"y":5,"width":4294967295,"height":0},)"
                                              R"("region_aspect_ratio_lock":)") +
                                      c.text + "}");
    }
}

TEST(PickerUiEvent, AcceptedForms)
{
    struct Case {
        const char* text;
        ScreenPickerUIEvent expected;
    };
    const ScreenPickerStateRegion region{1, -1200, 100, 4294967295u, 300};
    const Case cases[] = {
        {R"({"kind":"Cancel"})", ScreenPickerUIEvent::Cancel{}},
        {R"({"kind":"Confirm","anything":[1,{"x":2}],"more":null})", ScreenPickerUIEvent::Confirm{}},
        {"[\"Confirm\"]\n", ScreenPickerUIEvent::Confirm{}},
        {R"({"kind":"UpdateRegion","region":{"window_id":1,"x":-1200,"y":100,"width":4294967295,"height":300}})",
         ScreenPickerUIEvent::UpdateRegion{region}},
        // kind after the payload, a further member of any name in the region
        {R"({"region":{"height":300,"width":4294967295,"y":100,"x":-1200,"window_id":1,"extra":"x"},"kind":"UpdateRegion"})",
         ScreenPickerUIEvent::UpdateRegion{region}},
        {R"(["UpdateRegion",[1,-1200,100,4294967295,300]])", ScreenPickerUIEvent::UpdateRegion{region}},
        {R"({"kind":"UpdateRegionAspectRatioLock"})", ScreenPickerUIEvent::UpdateRegionAspectRatioLock{std::nullopt}},
        {R"({"kind":"UpdateRegionAspectRatioLock","aspect_ratio_lock":null})",
         ScreenPickerUIEvent::UpdateRegionAspectRatioLock{std::nullopt}},
        {R"({"kind":"UpdateRegionAspectRatioLock","aspect_ratio_lock":2})",
         ScreenPickerUIEvent::UpdateRegionAspectRatioLock{2.0f}},
        {R"({"kind":"UpdateRegionAspectRatioLock","aspect_ratio_lock":1.7777777777777777})",
         ScreenPickerUIEvent::UpdateRegionAspectRatioLock{static_cast<float>(16.0 / 9.0)}},
        {R"({"kind":"UpdateRegionAspectRatioLock","aspect_ratio_lock":5e-1})",
         ScreenPickerUIEvent::UpdateRegionAspectRatioLock{0.5f}},
        {R"({"kind":"Error","error":"boom \"x\""})", ScreenPickerUIEvent::Error{"boom \"x\""}},
    };
    for (const Case& c : cases) {
        auto e = read_ui_event(c.text);
        ASSERT_TRUE(e) << c.text << ": " << e.error().message();
        EXPECT_EQ(*e, c.expected) << c.text;
    }
}

TEST(PickerUiEvent, RefusedForms)
{
    struct Case {
        const char* text;
        const char* message_part;
    };
    const Case cases[] = {
        {R"({"kind":"confirm"})", "unknown variant `confirm`, expected one of `Cancel`, `Confirm`, `UpdateRegion`, "
                                  "`UpdateRegionAspectRatioLock`, `Error`"},
        {R"({"region":{}})", "missing field `kind`"},
        {R"({"kind":"Cancel","kind":"Cancel"})", "duplicate field `kind`"},
        {R"({"kind":5})", "expected variant identifier"},
        {R"("Cancel")", "expected internally tagged enum ScreenPickerUIEvent"},
        {R"({"kind":"Error"})", "missing field `error`"},
        {R"({"kind":"Error","error":3})", "expected a string"},
        {R"({"kind":"UpdateRegionAspectRatioLock","aspect_ratio_lock":"2"})", "expected f32"},
        {R"({"kind":"UpdateRegion"})", "missing field `region`"},
        {R"({"kind":"UpdateRegion","region":{"window_id":0,"x":0,"y":0,"width":1}})", "missing field `height`"},
        {R"({"kind":"UpdateRegion","region":{"window_id":0,"x":0,"y":0,"width":4294967296,"height":1}})", "expected u32"},
        {R"({"kind":"UpdateRegion","region":{"window_id":0,"x":0,"y":0,"width":-1,"height":1}})", "expected u32"},
        {R"({"kind":"UpdateRegion","region":{"window_id":0,"x":0,"y":0,"width":10.0,"height":1}})",
         "floating point `10.0`"},
        {R"({"kind":"UpdateRegion","region":{"window_id":0,"x":0,"y":0,"width":1e3,"height":1}})", "expected u32"},
        {R"({"kind":"UpdateRegion","region":{"window_id":0,"x":2147483648,"y":0,"width":1,"height":1}})",
         "expected i32"},
        {R"({"kind":"UpdateRegion","region":{"window_id":0,"window_id":0,"x":0,"y":0,"width":1,"height":1}})",
         "duplicate field `window_id`"},
        {R"(["Confirm",1])", "invalid length"},
        {R"({"kind":"Cancel"} {"kind":"Cancel"})", "trailing characters"},
        {"", "end of input"},
    };
    for (const Case& c : cases) {
        auto e = read_ui_event(c.text);
        ASSERT_FALSE(e) << c.text;
        EXPECT_NE(e.error().message().find(c.message_part), std::string::npos) << c.text << " -> " << e.error().message();
        EXPECT_NE(e.error().message().find(" at line "), std::string::npos) << e.error().message();
    }
}

TEST(PickerResult, Forms)
{
    ScreenPickerRegionSelection region{"DISPLAY \"2\"", 100, 100, 400, 300, 2020, 100, 150, 150, 600, 450, 3030, 150};
    struct Case {
        ScreenPickerResult result;
        std::string text;
    };
    const Case cases[] = {
        {ScreenPickerResult::Canceled{}, "\"Canceled\""},
        {ScreenPickerResult::Error{"UI Error: boom\n"}, R"({"Error":"UI Error: boom\n"})"},
        {ScreenPickerResult::Success{ScreenPickerSelection{ScreenPickerSelection::Screen{}}}, R"({"Success":{"Screen":{}}})"},
        {ScreenPickerResult::Success{ScreenPickerSelection{ScreenPickerSelection::Window{}}}, R"({"Success":{"Window":{}}})"},
        {ScreenPickerResult::Success{ScreenPickerSelection{region}},
         R"({"Success":{"Region":{"display_id":"DISPLAY \"2\"","logical_x":100,"logical_y":100,"logical_width":400,)"
         R"("logical_height":300,"logical_absolute_x":2020,"logical_absolute_y":100,"physical_x":150,"physical_y":150,)"
         R"("physical_width":600,"physical_height":450,"physical_absolute_x":3030,"physical_absolute_y":150}}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write_result(c.result), c.text);
        auto back = read_result(c.text);
        ASSERT_TRUE(back) << c.text << ": " << back.error().message();
        EXPECT_EQ(*back, c.result) << c.text;
    }
    EXPECT_EQ(write_result(ScreenPickerResult::Error{std::string("a\x01") + "b"}), R"({"Error":"a\u0001b"})");
    // The reader of the result wants every member of a region once.
    EXPECT_FALSE(read_result(R"({"Success":{"Region":{"display_id":"x"}}})"));
}
