#include <gtest/gtest.h>

#include <string>

#include "builders.hpp"
#include <dravel_json/codec.hpp>

using namespace dravel_rich_text;
using namespace dravel_rich_text::test;
using dravel_json::Road;
using dravel_json::from_text;
using dravel_json::from_value;
using dravel_json::to_text;
using dravel_json::to_value;

namespace {

TextNode marked(std::string text, std::optional<bool> bold, std::optional<bool> italic,
                std::optional<bool> code, std::optional<bool> strike)
{
    return TextNode{std::move(text), bold, italic, code, strike};
}

// Every node kind, marks in all three states, texts absent, empty and with
// characters that need escaping, and blocks nested inside lists and quotes.
RichText every_kind()
{
    TextNode no_text;
    no_text.italic = true;
    return Doc(
        {
            P({marked("plain ", {}, {}, {}, {}), marked("bold", true, false, {}, {}), no_text,
               T("")}),
            H(4000000000u, "Tab\there \"quoted\" back\\slash \u00e9\U0001F600"),
            Bullets({Item({P("one")}), Item({}), Item({Quote({P("nested")})})}),
            Ordered(7, {Item({Ordered(0, {Item({Code({T("x")})})})})}),
            Code({marked("x = 1", {}, {}, true, {}), marked("\n\u0001", false, false, false, true)}),
            Quote({H(0, ""), ParagraphNode{}, Quote({})}),
            ParagraphNode{},
        },
        Selection{UINT64_MAX, 0});
}

dravel_json::Value parsed(std::string_view text, Road road)
{
    auto v = dravel_json::parse(text, road);
    EXPECT_TRUE(v) << text;
    return v ? *v : dravel_json::Value();
}

} // namespace

TEST(RichTextJson, WorkedExampleWritesDeclarationOrderAsText)
{
    TextNode code = T("x = 1");
    code.code = true;
    const RichText doc = Doc({H(1, "Intro"), Code({code})}, Selection{3, 3});
    EXPECT_EQ(to_text(doc),
              R"({"selection":{"start":3,"end":3},"content":[)"
              R"({"type":"heading","level":1,"content":[{"type":"text","text":"Intro","bold":null,"italic":null,"code":null,"strike":null}]},)"
              R"({"type":"code-block","content":[{"text":"x = 1","bold":null,"italic":null,"code":true,"strike":null}]}]})");
    EXPECT_EQ(dravel_json::write(to_value(doc)),
              R"({"content":[)"
              R"({"content":[{"bold":null,"code":null,"italic":null,"strike":null,"text":"Intro","type":"text"}],"level":1,"type":"heading"},)"
              R"({"content":[{"bold":null,"code":true,"italic":null,"strike":null,"text":"x = 1"}],"type":"code-block"}],)"
              R"("selection":{"end":3,"start":3}})");
}

TEST(RichTextJson, AbsentValuesAreWrittenAsNull)
{
    EXPECT_EQ(to_text(Doc({Bullets({Item({})}), Quote({})})),
              R"({"selection":null,"content":[{"type":"bullet-list","content":[{"content":[]}]},)"
              R"({"type":"quote","content":[]}]})");
    EXPECT_EQ(to_text(Doc({P({TextNode{}})})),
              R"({"selection":null,"content":[{"type":"paragraph","content":[)"
              R"({"type":"text","text":null,"bold":null,"italic":null,"code":null,"strike":null}]}]})");
}

TEST(RichTextJson, RoundTripOnEveryRoad)
{
    const RichText docs[] = {every_kind(), Doc({}), Doc({P("a")}, Selection{0, 0})};
    for (const auto& doc : docs) {
        const std::string text = to_text(doc);
        auto read_back = from_text<RichText>(text);
        ASSERT_TRUE(read_back) << read_back.error().display();
        EXPECT_EQ(*read_back, doc) << text;

        const dravel_json::Value tree = to_value(doc);
        auto from_tree = from_value<RichText>(tree, Road::Tree);
        ASSERT_TRUE(from_tree) << from_tree.error().display();
        EXPECT_EQ(*from_tree, doc);

        auto from_buffered = from_value<RichText>(parsed(dravel_json::write(tree), Road::Buffered), Road::Buffered);
        ASSERT_TRUE(from_buffered) << from_buffered.error().display();
        EXPECT_EQ(*from_buffered, doc);
    }
}

TEST(RichTextJson, ReadsWhatTheWritersNeverProduce)
{
    struct Case {
        const char* name;
        Road road;
        const char* text;
        RichText expected;
    };
    TextNode empty_node;
    const Case cases[] = {
        {"content only", Road::Text, R"({"content":[]})", Doc({})},
        {"null selection", Road::Text, R"({"selection":null,"content":[]})", Doc({})},
        {"members in any order", Road::Text,
         R"({"content":[{"content":[],"type":"paragraph"}],"selection":{"end":2,"start":1}})",
         Doc({ParagraphNode{}}, Selection{1, 2})},
        {"empty text node in a code block", Road::Text,
         R"({"content":[{"type":"code-block","content":[{}]}]})", Doc({Code({empty_node})})},
        {"type on a code block text node is ignored", Road::Text,
         R"({"content":[{"type":"code-block","content":[{"type":"text","text":"a"}]}]})",
         Doc({Code({T("a")})})},
        {"empty inline node", Road::Text,
         R"({"content":[{"type":"paragraph","content":[{"type":"text"}]}]})", Doc({P({empty_node})})},
        {"unknown members ignored", Road::Text,
         R"({"content":[{"attrs":{"x":[1,{}]},"type":"paragraph","content":[]}],"extra":true})",
         Doc({ParagraphNode{}})},
        {"heading level beyond six", Road::Text,
         R"({"content":[{"type":"heading","level":7,"content":[]}]})", Doc({HeadingNode{7, {}}})},
        {"array forms", Road::Text,
         R"([[1,2],[["heading",1,[["text","a",true,null,null,false]]],)"
         R"(["ordered-list",3,[[[["paragraph",[]]]]]],["code-block",[["b",null,null,null,null]]]]])",
         Doc({HeadingNode{1, {InlineNode(marked("a", true, {}, {}, false))}},
              Ordered(3, {Item({ParagraphNode{}})}), Code({T("b")})},
             Selection{1, 2})},
        {"empty paragraph array", Road::Tree, R"({"content":[["paragraph",[]]]})",
         Doc({ParagraphNode{}})},
        {"kind by index on buffered members", Road::Buffered,
         R"({"content":[{"type":1,"level":2,"content":[{"type":0,"text":"T"}]},[5,[]]]})",
         Doc({H(2, "T"), Quote({})})},
        {"nested kinds by index: what follows a tag is buffered", Road::Tree,
         R"({"content":[{"type":"quote","content":[{"type":0,"content":[[0,"a",null,null,null,null]]}]}]})",
         Doc({Quote({P("a")})})},
        {"repeated name in a value tree keeps the last", Road::Tree,
         R"({"content":[5],"content":[]})", Doc({})},
    };
    for (const auto& c : cases) {
        auto doc = c.road == Road::Text ? from_text<RichText>(c.text)
                                        : from_value<RichText>(parsed(c.text, c.road), c.road);
        ASSERT_TRUE(doc) << c.name << ": " << doc.error().display();
        EXPECT_EQ(*doc, c.expected) << c.name;
    }
}

TEST(RichTextJson, ErrorTexts)
{
    struct Case {
        Road road;
        const char* text;
        const char* error;
    };
    const char* const block_names =
        "one of `paragraph`, `heading`, `bullet-list`, `ordered-list`, `code-block`, `quote`";
    const std::string unknown_paragraph = std::string("unknown variant `Paragraph`, expected ") + block_names;
    const std::string unknown_bullet = std::string("unknown variant `bullet_list`, expected ") + block_names;
    const Case cases[] = {
        {Road::Tree, R"({})", "missing field `content`"},
        {Road::Tree, R"(5)", "invalid type: integer `5`, expected struct RichText"},
        {Road::Tree, R"("doc")", "invalid type: string \"doc\", expected struct RichText"},
        {Road::Tree, R"({"content":{}})", "invalid type: map, expected a sequence"},
        {Road::Tree, R"({"content":null})", "invalid type: null, expected a sequence"},
        {Road::Tree, R"({"selection":{"start":5},"content":[]})", "missing field `end`"},
        {Road::Tree, R"({"selection":{"start":-1,"end":0},"content":[]})",
         "invalid value: integer `-1`, expected usize"},
        {Road::Tree, R"({"selection":{"start":1.5,"end":0},"content":[]})",
         "invalid type: floating point `1.5`, expected usize"},
        {Road::Tree, R"({"selection":"x","content":[]})",
         "invalid type: string \"x\", expected struct Selection"},
        {Road::Tree, R"({"selection":[1],"content":[]})",
         "invalid length 1, expected struct Selection with 2 elements"},
        {Road::Tree, R"([])", "invalid length 0, expected struct RichText with 2 elements"},
        {Road::Tree, R"([null])", "invalid length 1, expected struct RichText with 2 elements"},
        {Road::Tree, R"([null,[],1])", "invalid length 3, expected fewer elements in array"},
        {Road::Tree, R"({"content":[{"type":"Paragraph","content":[]}]})", unknown_paragraph.c_str()},
        {Road::Tree, R"({"content":[{"type":"bullet_list","content":[]}]})", unknown_bullet.c_str()},
        {Road::Tree, R"({"content":[{"content":[]}]})", "missing field `type`"},
        {Road::Tree, R"({"content":[[]]})", "missing field `type`"},
        {Road::Tree, R"({"content":[{"type":3}]})", "invalid type: integer `3`, expected variant identifier"},
        {Road::Tree, R"({"content":[5]})", "invalid type: integer `5`, expected internally tagged enum BlockNode"},
        {Road::Tree, R"({"content":[["heading",1]]})",
         "invalid length 1, expected struct HeadingNode with 2 elements"},
        {Road::Tree, R"({"content":[["ordered-list",1]]})",
         "invalid length 1, expected struct OrderedListNode with 2 elements"},
        {Road::Tree, R"({"content":[["paragraph"]]})",
         "invalid length 0, expected struct ParagraphNode with 1 element"},
        {Road::Tree, R"({"content":[["quote",[],1]]})",
         "invalid length 2, expected 1 element in sequence"},
        {Road::Tree, R"({"content":[{"type":"quote","content":[{"type":9}]}]})",
         "invalid value: integer `9`, expected variant index 0 <= i < 6"},
        {Road::Tree, R"({"content":[{"type":"heading","level":-1,"content":[]}]})",
         "invalid value: integer `-1`, expected u32"},
        {Road::Tree, R"({"content":[{"type":"heading","level":2.0,"content":[]}]})",
         "invalid type: floating point `2.0`, expected u32"},
        {Road::Tree, R"({"content":[{"type":"ordered-list","start":4294967296,"content":[]}]})",
         "invalid value: integer `4294967296`, expected u32"},
        {Road::Tree, R"({"content":[{"type":"heading","content":[]}]})", "missing field `level`"},
        {Road::Tree, R"({"content":[{"type":"quote"}]})", "missing field `content`"},
        {Road::Tree, R"({"content":[{"type":"paragraph","content":[{"text":"a"}]}]})", "missing field `type`"},
        {Road::Tree, R"({"content":[{"type":"paragraph","content":[{"type":"link"}]}]})",
         "unknown variant `link`, expected `text`"},
        {Road::Tree, R"({"content":[{"type":"paragraph","content":[5]}]})",
         "invalid type: integer `5`, expected internally tagged enum InlineNode"},
        {Road::Tree, R"({"content":[{"type":"code-block","content":[5]}]})",
         "invalid type: integer `5`, expected struct TextNode"},
        {Road::Tree, R"({"content":[{"type":"code-block","content":[["a"]]}]})",
         "invalid length 1, expected struct TextNode with 5 elements"},
        {Road::Tree, R"({"content":[{"type":"bullet-list","content":[5]}]})",
         "invalid type: integer `5`, expected struct ListItemNode"},
        {Road::Tree, R"({"content":[{"type":"bullet-list","content":[[]]}]})",
         "invalid length 0, expected struct ListItemNode with 1 element"},
        {Road::Tree, R"({"content":[{"type":"code-block","content":[{"bold":1}]}]})",
         "invalid type: integer `1`, expected a boolean"},
        {Road::Tree, R"({"content":[{"type":"code-block","content":[{"strike":"true"}]}]})",
         "invalid type: string \"true\", expected a boolean"},
        {Road::Tree, R"({"content":[{"type":"code-block","content":[{"text":["a"]}]}]})",
         "invalid type: sequence, expected a string"},
        {Road::Buffered, R"({"content":[],"content":[]})", "duplicate field `content`"},
        {Road::Buffered, R"({"content":[{"type":"paragraph","type":"paragraph","content":[]}]})",
         "duplicate field `type`"},
        {Road::Buffered, R"({"content":[{"type":6,"content":[]}]})",
         "invalid value: integer `6`, expected variant index 0 <= i < 6"},
        {Road::Buffered, R"({"content":[{"type":0,"content":[{"type":1}]}]})",
         "invalid value: integer `1`, expected variant index 0 <= i < 1"},
        {Road::Buffered, R"({"content":[{"type":true}]})",
         "invalid type: boolean `true`, expected variant identifier"},
        {Road::Buffered, R"({"content":[{"type":-1}]})",
         "invalid type: integer `-1`, expected variant identifier"},
        {Road::Buffered, R"([null,[],1])", "invalid length 3, expected 2 elements in sequence"},
        {Road::Buffered, R"({"content":[["paragraph",[],1]]})",
         "invalid length 2, expected 1 element in sequence"},
    };
    for (const auto& c : cases) {
        auto doc = from_value<RichText>(parsed(c.text, c.road), c.road);
        ASSERT_FALSE(doc) << c.text;
        EXPECT_EQ(doc.error().display(), c.error) << c.text;
    }
}

TEST(RichTextJson, FirstFailingMemberIsReported)
{
    // A wrong value is seen before the missing field is looked for; the
    // value tree yields members sorted, so "content" comes before "selection".
    auto buffered = from_value<RichText>(parsed(R"({"selection":{"start":true},"content":5})", Road::Buffered),
                               Road::Buffered);
    ASSERT_FALSE(buffered);
    EXPECT_EQ(buffered.error().display(), "invalid type: boolean `true`, expected usize");
    auto tree = from_value<RichText>(parsed(R"({"selection":{"start":true},"content":5})", Road::Tree), Road::Tree);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().display(), "invalid type: integer `5`, expected a sequence");
    auto missing = from_value<RichText>(parsed(R"({"selection":{"end":"x"}})", Road::Tree), Road::Tree);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "invalid type: string \"x\", expected usize");
}

TEST(RichTextJson, TextErrorsTellWhereTheReaderStopped)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"{}", "missing field `content` at line 1 column 2"},
        {"{\n  \"content\": [\n    {\"type\": \"heading\", \"level\": -1, \"content\": []}\n  ]\n}",
         "invalid value: integer `-1`, expected u32 at line 3 column 51"},
        {"{\"content\": [{\"type\": \"Quote\"}]}",
         "unknown variant `Quote`, expected one of `paragraph`, `heading`, `bullet-list`, "
         "`ordered-list`, `code-block`, `quote` at line 1 column 29"},
        {"[null, [], 1]", "trailing characters at line 1 column 12"},
        {"{\"content\":[[\"paragraph\",[],\n  {}]]}",
         "invalid length 2, expected 1 element in sequence at line 2 column 5"},
        {"{\"selection\":[1,2,\n 3],\"content\":[]}", "trailing characters at line 2 column 2"},
        {"{\"content\":[\"paragraph\"]}", "invalid type: string \"paragraph\", expected internally "
                                        "tagged enum BlockNode at line 1 column 23"},
        {"{\"content\":[{\"type\":1,\"content\":[]}]}",
         "invalid type: integer `1`, expected variant identifier at line 1 column 21"},
    };
    for (const auto& c : cases) {
        auto doc = from_text<RichText>(c.text);
        ASSERT_FALSE(doc) << c.text;
        EXPECT_EQ(doc.error().display(), c.error) << c.text;
    }
}

TEST(RichTextJson, TextMustHoldOneValue)
{
    EXPECT_TRUE(from_text<RichText>(" \n{\"content\":[]}\n "));
    auto trailing = from_text<RichText>("{\"content\":[]} {}");
    ASSERT_FALSE(trailing);
    EXPECT_NE(trailing.error().display().find("trailing characters"), std::string::npos);
    EXPECT_FALSE(from_text<RichText>(""));
    EXPECT_FALSE(from_text<RichText>("{\"content\":["));
}

TEST(RichTextJson, OptionalDocument)
{
    auto none = from_value<std::optional<RichText>>(dravel_json::Value::null(), Road::Tree);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    auto some = from_value<std::optional<RichText>>(parsed(R"({"content":[]})", Road::Tree), Road::Tree);
    ASSERT_TRUE(some);
    EXPECT_EQ(*some, std::optional<RichText>(Doc({})));
    auto bad = from_value<std::optional<RichText>>(dravel_json::Value::boolean(false), Road::Tree);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "invalid type: boolean `false`, expected struct RichText");
}
