#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <dravel_json/codec.hpp>
#include <dravel_window/handle.hpp>

namespace {

using namespace dravel_window;

struct EnvelopeCase {
    const char* text;
    bool accepted;
};

class Envelope : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(Envelope, ReadsOrRefuses)
{
    auto r = read_envelope(GetParam().text);
    EXPECT_EQ(r.has_value(), GetParam().accepted) << GetParam().text << " -> "
                                                  << (r ? std::string("read") : r.error().display());
}

INSTANTIATE_TEST_SUITE_P(
    Page, Envelope,
    ::testing::Values(
        EnvelopeCase{R"({"message":{"type":"close"},"type":"control"})", true},
        EnvelopeCase{R"({"type":"control","message":{"type":"close","extra":1}})", true},
        EnvelopeCase{R"({"type":"ipc"})", false},
        EnvelopeCase{R"({"type":"IPC","message":{}})", false},
        EnvelopeCase{R"({"type":"control","message":{"type":"Close"}})", false},
        EnvelopeCase{R"({"type":"ipc","message":null})", true},
        EnvelopeCase{R"({"type":"ipc","message":{},"type":"ipc"})", false},
        EnvelopeCase{R"({"type":"control","message":{"type":"update-framebuffer-views","updates":[{"channel":"a","x":-12,"y":0,"width":1,"height":1,"mirrored":false}]}})", true},
        EnvelopeCase{R"({"type":"control","message":{"type":"update-framebuffer-views","updates":[{"channel":"a","x":10.5,"y":0,"width":1,"height":1,"mirrored":false}]}})", false},
        EnvelopeCase{R"({"type":"control","message":{"type":"update-framebuffer-views","updates":[{"channel":"a","x":1,"y":0,"width":-1,"height":1,"mirrored":false}]}})", false},
        EnvelopeCase{R"({"type":"control","message":{"type":"update-framebuffer-views","updates":[{"channel":"a","x":1,"y":0,"width":1,"height":1,"mirrored":false,"sizing_mode":null}]}})", true},
        EnvelopeCase{R"({"type":"control","message":{"type":"update-framebuffer-views","updates":[{"channel":"a","x":1,"y":0,"width":1,"height":1,"mirrored":false,"sizing_mode":"fit"}]}})", false},
        EnvelopeCase{R"({"type":"control","message":{"type":"update-framebuffer-views","updates":[]}})", true},
        EnvelopeCase{R"({"type":"control","message":{"type":"shortcut","ctrl":true,"shift":false,"alt":false,"code":"KeyZ"}})", false},
        EnvelopeCase{R"({"type":"control","message":{"type":"shortcut","ctrl":true,"shift":false,"meta":false,"alt":false,"code":"KeyZ","x":1}})", true},
        EnvelopeCase{R"({"type":"control","message":{"type":"set-size","width":-5,"height":10}})", true},
        EnvelopeCase{R"({"type":"control","message":{"type":"set-size","width":3000000000,"height":10}})", false},
        EnvelopeCase{R"({"type":"control","message":{"type":8}})", true},
        EnvelopeCase{R"(["control",["stale-snapshot"]])", true},
        EnvelopeCase{R"({"type":"control","message":{"type":"close"}} {"type":"ipc","message":{}})", false}));

TEST(Envelope, ControlRequestCarriesItsFields)
{
    auto r = read_envelope(R"({"type":"control","message":{"type":"update-framebuffer-views","updates":[{"channel":"cam","x":-12,"y":4,"width":640,"height":360,"mirrored":true,"sizing_mode":"fill"}]}})");
    ASSERT_TRUE(r) << r.error().display();
    auto* control = std::get_if<IPCMessage::Control>(&r->value);
    ASSERT_NE(control, nullptr);
    auto* views = std::get_if<ControlRequest::UpdateFramebufferViews>(&control->message.value);
    ASSERT_NE(views, nullptr);
    ASSERT_EQ(views->updates.size(), 1u);
    EXPECT_EQ(views->updates[0].x, -12);
    EXPECT_EQ(views->updates[0].width, 640u);
    EXPECT_TRUE(views->updates[0].mirrored);
    EXPECT_EQ(views->updates[0].sizing_mode, FramebufferSizingMode::Fill);
}

TEST(MainEvents, MembersAreWrittenInNameOrder)
{
    EXPECT_EQ(dravel_json::to_tree_text(MainEventPayload{MainEventPayload::HistoryUpdate{"p", 0, 0}}),
              R"({"kind":"HistoryUpdate","project_id":"p","redo":0,"undo":0})");
    EXPECT_EQ(dravel_json::to_tree_text(MainEventPayload{MainEventPayload::AudioStatsUpdate{"mic", 0.1f}}),
              R"({"kind":"AudioStatsUpdate","peak":0.10000000149011612,"source_id":"mic"})");
    EXPECT_EQ(dravel_json::to_tree_text(MainEventPayload{
                  MainEventPayload::AudioStatsUpdate{"mic", std::numeric_limits<float>::infinity()}}),
              R"({"kind":"AudioStatsUpdate","peak":null,"source_id":"mic"})");
    const auto snapshot = dravel_json::to_tree_text(MainEventPayload{MainEventPayload::StoreSnapshot{}});
    EXPECT_EQ(snapshot.rfind(R"({"kind":"StoreSnapshot","snapshot":{"patch_sequence":0,"root":{)", 0), 0u)
        << snapshot.substr(0, 80);
}

} // namespace
