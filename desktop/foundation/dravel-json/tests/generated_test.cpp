// Generated types: round trips on every road, the exact written forms, debug
// text and equality.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <dravel_json_test/test_schema.hpp>

using namespace dravel_json_test;
using dravel_json::from_text;
using dravel_json::from_value;
using dravel_json::Road;
using dravel_json::to_text;
using dravel_json::to_tree_text;
using dravel_json::to_value;

namespace {

template <class T>
void expect_round_trips(const T& v)
{
    SCOPED_TRACE(dravel_json::debug_string(v));
    const std::string direct = to_text(v);
    const std::string pretty = to_text(v, true);
    const std::string tree = to_tree_text(v);
    for (Road road : {Road::Tree, Road::Buffered, Road::Text}) {
        for (const std::string& text : {direct, pretty, tree}) {
            auto back = from_text<T>(text, road);
            ASSERT_TRUE(back) << dravel_json::road_name(road) << ": " << back.error().display() << "\n" << text;
            EXPECT_TRUE(*back == v) << dravel_json::road_name(road) << "\n" << text;
        }
    }
    auto from_tree = from_value<T>(to_value(v));
    ASSERT_TRUE(from_tree) << from_tree.error().display();
    EXPECT_TRUE(*from_tree == v);
}

R sample_r() { return R{7, "b\"\n\x01", 2.5, {-1, 0, 2147483647}, true}; }

Envelope seek_command()
{
    return Envelope{Command{Command::RequestPlaybackSeek{12.5}}, 4294967295u};
}

} // namespace

TEST(Generated, RoundTripsOnEveryRoad)
{
    expect_round_trips(sample_r());
    expect_round_trips(R{});
    expect_round_trips(Defaults{"n", 0.1, 0, {"a", ""}, std::string(), false, "é"});
    expect_round_trips(Empty{});
    expect_round_trips(Widths{255, 65535, 4294967295u, UINT64_MAX, {123}, -128, -32768, INT32_MIN, INT64_MIN, 0.1f,
                              -0.0});
    expect_round_trips(Widths{0, 0, 0, 0, {0}, 127, 32767, INT32_MAX, INT64_MAX, 3.4e38f, 1e300});
    expect_round_trips(Keywords{"t", true, -4});
    expect_round_trips(Holder{{3, "p"}, {{"b", sample_r()}, {"A", R{}}}, {{"k", "v"}, {"", ""}}, {"a0"}, Point{1, 2}});
    expect_round_trips(Position{Position::Relative{"s", 1e-7}});
    expect_round_trips(Position{Position::Absolute{1e20}});
    for (Status s : {Status::Playing, Status::Paused, Status::End}) expect_round_trips(s);
    expect_round_trips(Mixed{Mixed::Unit{}});
    expect_round_trips(Mixed{Mixed::Data{-3, Position{Position::Absolute{2}}}});
    expect_round_trips(Mixed{Point{0.5, -0.5}});
    expect_round_trips(Message{Message::Play{}});
    expect_round_trips(Message{Message::Seek{3}});
    expect_round_trips(Message{Message::Code{-9}});
    expect_round_trips(Message{Point{1, 1}});
    expect_round_trips(Signal::Stop);
    expect_round_trips(seek_command());
    expect_round_trips(Envelope{Command{Command::RequestUndo{}}, std::nullopt});
    expect_round_trips(Envelope{Command{Command::ProjectTimelineCutRange{Point{1, 2}, std::vector<std::string>{}, false}}, 1u});
    expect_round_trips(Command{Command::X{}});
    expect_round_trips(Single::Only);

    MenuItem leaf{MenuItem::Item{"id", seek_command()}};
    MenuItem sub{MenuItem::Submenu{"label", {leaf, MenuItem{MenuItem::Separator{}}}}};
    expect_round_trips(Menu{{sub, leaf}});

    expect_round_trips(Update{std::string("t"), std::nullopt});

    TakePatch take;
    take.title = std::optional<std::string>{};  // set to none
    take.clips_minsert = {{"c1", Point{1, 2}}};
    take.clips_mremove = {"c0"};
    take.marks_linsert = {{0, 1.5}, {3, 2.0}};
    take.marks_lremove = {2, 0};
    take.marks_lappend = {9.0};
    take.marks = std::vector<double>{};
    expect_round_trips(take);
    expect_round_trips(PatchKind{take});
    expect_round_trips(PatchKind{TakePatch{}});

    RootPatch root;
    root.app = App{{"e"}, "n"};
    root.projects = std::map<std::string, Project>{};
    root.logs = std::optional<std::string>{"l"};
    expect_round_trips(PatchKind{root});

    expect_round_trips(Scope{TakeScope{"P", "S", "T"}});
    expect_round_trips(Scope{RootScope{}});
    expect_round_trips(Root{App{{}, ""}, {{"p", Project{"p", std::nullopt, 1.0, 2.0}}}, std::nullopt});
    expect_round_trips(Take{"t", {{"c", Point{}}}, {1.0, -1.0}, "x"});
}

TEST(Generated, WrittenForms)
{
    struct Case {
        std::string got;
        const char* expected;
    };
    TakePatch none_title;
    none_title.title = std::optional<std::string>{};
    ProjectPatch named;
    named.name = std::optional<std::string>{"T1"};
    named.ended_at = std::optional<double>{12.5};
    Widths w{};
    w.f32v = 0.1f;
    w.f64v = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        // Direct text keeps declaration order, tag first; the value tree sorts.
        {to_text(Position{Position::Relative{"s", 1.5}}), R"({"kind":"Relative","scene_id":"s","scene_time":1.5})"},
        {to_tree_text(Position{Position::Relative{"s", 1.5}}), R"({"kind":"Relative","scene_id":"s","scene_time":1.5})"},
        {to_text(sample_r()), R"({"a":7,"b":"b\"\n\u0001","c":2.5,"d":[-1,0,2147483647],"e":true})"},
        {to_text(Keywords{std::nullopt, false, 1}), R"({"template":null,"delete":false,"json-name":1})"},
        {to_tree_text(Keywords{std::nullopt, false, 1}), R"({"delete":false,"json-name":1,"template":null})"},
        // Patches leave out what they do not change; set-to-none is null.
        {to_tree_text(PatchKind{TakePatch{}}), R"({"__patch_kind":"Take"})"},
        {to_tree_text(PatchKind{none_title}), R"({"__patch_kind":"Take","title":null})"},
        {to_tree_text(PatchKind{named}), R"({"__patch_kind":"Project","ended_at":12.5,"name":"T1"})"},
        {to_text(PatchKind{named}), R"({"__patch_kind":"Project","name":"T1","ended_at":12.5})"},
        {to_tree_text(Scope{TakeScope{"P", "S", "T"}}), R"({"kind":"Take","project_id":"P","scene_id":"S","take_id":"T"})"},
        {to_text(Status::Paused), R"({"kind":"Paused"})"},
        {to_text(Message{Message::Play{}}), R"("Play")"},
        {to_tree_text(Message{Message::Seek{2}}), R"({"Seek":{"time":2.0}})"},
        {to_text(Message{Message::Code{5}}), R"({"Code":5})"},
        {to_text(Message{Point{1, 2}}), R"({"At":{"x":1.0,"y":2.0}})"},
        // Floats: non-finite as null; a 32-bit float is widened on the tree only.
        {to_text(w), R"({"u8v":0,"u16v":0,"u32v":0,"u64v":0,"usizev":0,"i8v":0,"i16v":0,"i32v":0,"i64v":0,"f32v":0.1,"f64v":null})"},
        {to_tree_text(w), R"({"f32v":0.10000000149011612,"f64v":null,"i16v":0,"i32v":0,"i64v":0,"i8v":0,"u16v":0,"u32v":0,"u64v":0,"u8v":0,"usizev":0})"},
        {to_text(Empty{}), "{}"},
        {to_text(Point{1, 2}, true), "{\n  \"x\": 1.0,\n  \"y\": 2.0\n}"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Generated, DebugText)
{
    using dravel_json::debug_string;
    Holder h{{1, "p"}, {{"k", R{}}}, {}, {"a0"}, std::nullopt};
    const std::pair<std::string, const char*> cases[] = {
        {debug_string(sample_r()), R"(R { a: 7, b: "b\"\n\u{1}", c: Some(2.5), d: [-1, 0, 2147483647], e: true })"},
        {debug_string(Position{Position::Absolute{12}}), "Absolute { project_time: 12.0 }"},
        {debug_string(Status::Paused), "Paused"},
        {debug_string(Empty{}), "Empty"},
        {debug_string(LSeq{"a0"}), R"(LSeq("a0"))"},
        {debug_string(Scope{TakeScope{"P", "S", "T"}}), R"(Take(TakeScope { project_id: "P", scene_id: "S", take_id: "T" }))"},
        {debug_string(Scope{RootScope{}}), "Root(RootScope)"},
        {debug_string(Message{Message::Code{3}}), "Code(3)"},
        {debug_string(Command{Command::RequestUndo{}}), "RequestUndo"},
        {debug_string(h), R"(Holder { pair: (1, "p"), ids: {"k": R { a: 0, b: "", c: None, d: [], e: false }}, names: {}, seq: LSeq("a0"), point: None })"},
        {debug_string(Keywords{"t", true, 2}), R"(Keywords { template: Some("t"), delete: true, json-name: 2 })"},
    };
    for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);

    // Debug floats switch to the exponent form below 1e-4 (the JSON text below 1e-5).
    const std::pair<double, const char*> floats[] = {
        {16, "16.0"}, {1e16, "1e16"}, {2.5e-5, "2.5e-5"}, {0.0001, "0.0001"}, {-0.0, "-0.0"},
        {std::nan(""), "NaN"}, {INFINITY, "inf"}, {-INFINITY, "-inf"},
    };
    for (const auto& [v, text] : floats) EXPECT_EQ(debug_string(v), text);
    EXPECT_EQ(debug_string(0.1f), "0.1");
}

TEST(Generated, Equality)
{
    Point nan{std::nan(""), 0};
    EXPECT_FALSE(nan == nan);
    EXPECT_TRUE((Point{0.0, 1}) == (Point{-0.0, 1}));
    EXPECT_FALSE((Keywords{std::nullopt, false, 0}) == (Keywords{std::string(), false, 0}));
    Holder a{{1, "p"}, {{"x", R{}}, {"y", sample_r()}}, {}, {}, std::nullopt};
    Holder b = a;
    b.ids.clear();
    b.ids.emplace("y", sample_r());
    b.ids.emplace("x", R{});
    EXPECT_TRUE(a == b);
    b.ids["x"].a = 1;
    EXPECT_FALSE(a == b);
    // Boxed commands compare by content.
    MenuItem one{MenuItem::Item{"id", seek_command()}};
    MenuItem two = one;
    EXPECT_TRUE(one == two);
    std::get<MenuItem::Item>(two.value).command->transaction = 1;
    EXPECT_FALSE(one == two);
    EXPECT_FALSE((Position{Position::Absolute{1}}) == (Position{Position::Relative{"", 1}}));
}
