#include <gtest/gtest.h>

#include "dravel_ipc/envelope.hpp"
#include "dravel_ipc/frame.hpp"

using namespace dravel::ipc;
using dravel_json::Value;

namespace {
std::string client_text(const ClientFrame& f)
{
    std::string out;
    write_client_frame(f, out);
    return out;
}
std::string main_text(const MainFrame& f)
{
    std::string out;
    write_main_frame(f, out);
    return out;
}
Value json(std::string_view text) { return *dravel_json::parse(text); }
} // namespace

TEST(EnvelopeWrite, CompactForms)
{
    EXPECT_EQ(client_text(ClientFrame::make_register(7)), R"({"Register":7})");
    EXPECT_EQ(client_text(ClientFrame::ready()), R"("Ready")");
    EXPECT_EQ(client_text(ClientFrame::make_payload(json(R"({"b":1,"a":[true,null]})"))),
              R"({"Payload":{"a":[true,null],"b":1}})");
    EXPECT_EQ(main_text(MainFrame::args(json(R"({"x":"y"})"))), R"({"Args":{"x":"y"}})");
    EXPECT_EQ(main_text(MainFrame::exit()), R"("Exit")");
    EXPECT_EQ(main_text(MainFrame::make_payload(Value::string("a\"b\n"))), R"({"Payload":"a\"b\n"})");
}

TEST(EnvelopeRead, ClientFrames)
{
    struct Case {
        const char* body;
        bool ok;
        ClientFrame expected;
    };
    const Case cases[] = {
        {R"({"Register":7})", true, ClientFrame::make_register(7)},
        {R"({"Register":0})", true, ClientFrame::make_register(0)},
        {R"({"Register":4294967295})", true, ClientFrame::make_register(4294967295u)},
        {R"( { "Register" : 3 } )", true, ClientFrame::make_register(3)},
        {R"("Ready")", true, ClientFrame::ready()},
        {R"({"Ready":null})", true, ClientFrame::ready()},
        {"\"Ready\"   ", true, ClientFrame::ready()},
        {R"({"Payload":null})", true, ClientFrame::make_payload(Value())},
        {R"({"Payload":[]})", true, ClientFrame::make_payload(Value::empty_array())},
        {R"({"Payload":{}})", true, ClientFrame::make_payload(Value::empty_object())},
        {R"({"Register":4294967296})", false, {}},
        {R"({"Register":-1})", false, {}},
        {R"({"Register":1.0})", false, {}},
        {R"({"Register":1e2})", false, {}},
        {R"({"Register":"1"})", false, {}},
        {R"({"Ready":1})", false, {}},
        {R"("Register")", false, {}},
        {R"("Payload")", false, {}},
        {R"("Exit")", false, {}},
        {R"({"Args":1})", false, {}},
        {R"({"Register":1,"Payload":2})", false, {}},
        {R"({"Register":1,"Register":2})", false, {}},
        {R"({})", false, {}},
        {R"([1])", false, {}},
        {R"(12)", false, {}},
        {"\"Ready\"x", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        auto r = read_client_frame(c.body);
        EXPECT_EQ(r.has_value(), c.ok) << c.body;
        if (c.ok && r) {
            EXPECT_EQ(*r, c.expected) << c.body;
        }
    }
}

TEST(EnvelopeRead, ErrorsNameTheExpectedForms)
{
    auto unknown = read_client_frame(R"("Hello")");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().display().find("`Register`, `Ready`, `Payload`"), std::string::npos)
        << unknown.error().display();
    auto unknown_main = read_main_frame(R"({"Hello":1})");
    ASSERT_FALSE(unknown_main);
    EXPECT_NE(unknown_main.error().display().find("`Args`, `Payload`, `Exit`"), std::string::npos);
    auto other = read_client_frame("true");
    ASSERT_FALSE(other);
    EXPECT_NE(other.error().display().find("string or map"), std::string::npos);
}

TEST(EnvelopeRead, MainFramesAndRoundTrips)
{
    EXPECT_EQ(*read_main_frame(R"("Exit")"), MainFrame::exit());
    EXPECT_EQ(*read_main_frame(R"({"Exit":null})"), MainFrame::exit());
    EXPECT_FALSE(read_main_frame(R"("Ready")"));
    EXPECT_FALSE(read_main_frame(R"("Args")"));

    const ClientFrame clients[] = {ClientFrame::make_register(42), ClientFrame::ready(),
                                   ClientFrame::make_payload(json(R"({"k":[1,-2,3.5,"s",{"z":0,"a":1}]})"))};
    for (const auto& f : clients) EXPECT_EQ(*read_client_frame(client_text(f)), f) << client_text(f);
    const MainFrame mains[] = {MainFrame::args(json(R"({"a":{"b":[]}})")), MainFrame::make_payload(Value::u64(5)),
                               MainFrame::exit()};
    for (const auto& f : mains) EXPECT_EQ(*read_main_frame(main_text(f)), f) << main_text(f);
}

TEST(EnvelopeRead, PayloadBecomesAValueTree)
{
    // Members come out sorted and a repeated name keeps its last value.
    auto r = read_client_frame(R"({"Payload":{"b":1,"a":2,"b":3}})");
    ASSERT_TRUE(r);
    EXPECT_EQ(client_text(*r), R"({"Payload":{"a":2,"b":3}})");
}

TEST(EnvelopeRead, NestingLimit)
{
    auto nested = [](int levels) {
        std::string s = R"({"Payload":)";
        for (int i = 0; i < levels; ++i) s += '[';
        for (int i = 0; i < levels; ++i) s += ']';
        return s + "}";
    };
    EXPECT_TRUE(read_client_frame(nested(126)));   // 127 with the envelope
    EXPECT_FALSE(read_client_frame(nested(127)));  // 128
    EXPECT_FALSE(read_client_frame(nested(5000)));
}

TEST(EnvelopeDebug, VariantNameOnly)
{
    EXPECT_EQ(ClientFrame::make_payload(Value::string(std::string(100000, 'x'))).debug_name(), "Payload");
    EXPECT_EQ(ClientFrame::make_register(3).debug_name(), "Register");
    EXPECT_EQ(ClientFrame::ready().debug_name(), "Ready");
    EXPECT_EQ(MainFrame::args({}).debug_name(), "Args");
    EXPECT_EQ(MainFrame::exit().debug_name(), "Exit");
}

TEST(ExternalMessage, ToValue)
{
    EXPECT_EQ(dravel_json::write(IpcExternalMessage::open_project("/tmp/My Proj").to_value()),
              R"({"RequestOpenProject":{"project_path":"/tmp/My Proj"}})");
    EXPECT_EQ(dravel_json::write(IpcExternalMessage::open_deep_link("dravel://x?y=1").to_value()),
              R"({"RequestOpenDeepLink":{"deep_link":"dravel://x?y=1"}})");
}

TEST(ExternalMessage, FromValue)
{
    struct Case {
        const char* json;
        const char* error_part;  // nullptr: accepted
        IpcExternalMessage expected;
    };
    const Case cases[] = {
        {R"({"RequestOpenProject":{"project_path":"/p"}})", nullptr, IpcExternalMessage::open_project("/p")},
        {R"({"RequestOpenDeepLink":{"deep_link":"dravel://a","extra":1}})", nullptr,
         IpcExternalMessage::open_deep_link("dravel://a")},
        {R"({"RequestOpenProject":{"project_path":"/p"},"RequestOpenDeepLink":{"deep_link":"l"}})",
         "map with a single key", {}},
        {R"({})", "map with a single key", {}},
        {R"({"RequestOpenDeepLink":{}})", "deep_link", {}},
        {R"({"RequestOpenProject":{"project_path":3}})", "a string", {}},
        {R"({"RequestOpenProject":"x"})", "expected struct", {}},
        {R"({"Other":{}})", "`RequestOpenProject`, `RequestOpenDeepLink`", {}},
        {R"("RequestOpenProject")", "", {}},
        {R"(5)", "string or map", {}},
    };
    for (const auto& c : cases) {
        auto r = IpcExternalMessage::from_value(json(c.json));
        if (!c.error_part) {
            ASSERT_TRUE(r) << c.json << ": " << r.error().display();
            EXPECT_EQ(*r, c.expected);
        } else {
            ASSERT_FALSE(r) << c.json;
            EXPECT_NE(r.error().display().find(c.error_part), std::string::npos) << r.error().display();
        }
    }
}

TEST(FrameHeader, LengthsAndRefusals)
{
    struct Case {
        std::array<std::uint8_t, 4> header;
        const char* main_error;
        const char* client_error;
        std::uint32_t length;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, "Invalid read IPC message size: 0", "Invalid read IPC message size (client): 0", 0},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "Invalid read IPC message size: -1", "Invalid read IPC message size (client): -1",
         0},
        {{0x80, 0, 0, 0}, "Invalid read IPC message size: -2147483648", nullptr, 0},
        {{0x20, 0, 0, 0}, "Read IPC Message size too large: 536870912",
         "Read IPC Message size too large (client): 536870912", 0},
        {{0x7F, 0xFF, 0xFF, 0xFF}, "Read IPC Message size too large: 2147483647", nullptr, 0},
        {{0x1F, 0xFF, 0xFF, 0xFF}, nullptr, nullptr, 536870911u},
        {{0, 0, 0, 1}, nullptr, nullptr, 1},
        {{0, 0, 1, 2}, nullptr, nullptr, 258},
    };
    for (const auto& c : cases) {
        auto m = frame_body_length(c.header, ReadingSide::Main);
        auto cl = frame_body_length(c.header, ReadingSide::Client);
        if (c.main_error) {
            ASSERT_FALSE(m);
            EXPECT_EQ(m.error().display(), c.main_error);
            ASSERT_FALSE(cl);
            if (c.client_error) {
                EXPECT_EQ(cl.error().display(), c.client_error);
            }
        } else {
            ASSERT_TRUE(m && cl);
            EXPECT_EQ(*m, c.length);
        }
    }
    std::string out;
    append_frame(out, "\"Ready\"");
    EXPECT_EQ(out, std::string("\0\0\0\7\"Ready\"", 11));
}
