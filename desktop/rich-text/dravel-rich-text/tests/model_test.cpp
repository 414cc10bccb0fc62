#include <gtest/gtest.h>

#include <string>

#include "builders.hpp"
#include "content/split.hpp"

using namespace dravel_rich_text;
using namespace dravel_rich_text::test;

TEST(RichTextSize, TextCountsScalarValuesNotBytes)
{
    struct Case {
        std::optional<std::string> text;
        std::uint64_t size;
    };
    const Case cases[] = {
        {std::nullopt, 0},
        {"", 0},
        {"Hello", 5},
        {"\u00e9", 1},              // precomposed e acute, two bytes
        {"\U0001F600", 1},          // emoji outside the BMP, four bytes
        {"e\u0301", 2},             // e and a combining accent
        {"\xe2\x82", 1},            // a truncated character is still one unit
        {"a\x80" "b", 2},           // a stray continuation byte joins the one before
    };
    for (const auto& c : cases) {
        TextNode node;
        node.text = c.text;
        EXPECT_EQ(size(node), c.size) << (c.text ? *c.text : "<none>");
    }
}

TEST(RichTextSize, BlocksAndDocuments)
{
    struct Case {
        const char* name;
        RichText doc;
        std::uint64_t size;
        std::uint64_t end;
    };
    const Case cases[] = {
        {"empty document", Doc({}), 0, 0},
        {"paragraph", Doc({P("Hello")}), 7, 6},
        {"heading", Doc({H(1, "ab")}), 4, 4},
        {"paragraph last", Doc({P("ab")}), 4, 3},
        {"empty paragraph", Doc({ParagraphNode{}}), 2, 1},
        {"paragraph then list", Doc({P("ab"), Bullets({Item({P("c")})})}), 11, 11},
        {"quote", Doc({Quote({P("abc")})}), 7, 7},
        {"ordered list", Doc({Ordered(3, {Item({P("one")}), Item({P("two")})})}), 16, 16},
        {"empty list item", Doc({Bullets({Item({})})}), 4, 4},
        {"code block", Doc({Code({T("x = "), T("1")})}), 7, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(size(c.doc), c.size) << c.name;
        EXPECT_EQ(end_position(c.doc), c.end) << c.name;
    }
}

TEST(RichTextSplit, Cases)
{
    struct Case {
        const char* name;
        RichText doc;
        std::uint64_t position;
        RichText head;
        std::vector<BlockNode> tail;
    };
    const Case cases[] = {
        {"inside a paragraph", Doc({P("Hello")}), 3, Doc({P("He")}), {P("llo")}},
        {"blank at the cut is trimmed", Doc({P("Hello world")}), 7, Doc({P("Hello")}), {P("world")}},
        {"before the first letter", Doc({P("Hello"), P("World")}), 1, Doc({}),
         {P("Hello"), P("World")}},
        {"between blocks", Doc({P("ab"), P("cd")}), 4, Doc({P("ab")}), {P("cd")}},
        {"at the end", Doc({P("ab"), P("cd")}), 8, Doc({P("ab"), P("cd")}), {}},
        {"heading keeps level", Doc({H(2, "Title"), P("Body")}), 3, Doc({H(2, "Ti")}),
         {H(2, "tle"), P("Body")}},
        {"inside a quote", Doc({Quote({P("abc")})}), 3, Doc({Quote({P("a")})}),
         {Quote({P("bc")})}},
        {"ordered list keeps start", Doc({Ordered(3, {Item({P("one")}), Item({P("two")})})}), 10,
         Doc({Ordered(3, {Item({P("one")})})}), {Ordered(3, {Item({P("two")})})}},
        {"blank last paragraph dropped", Doc({P("ab"), P("  ")}), 8, Doc({P("ab")}), {}},
        {"blank last list item dropped", Doc({Bullets({Item({P("ab")}), Item({P("  ")})})}), 14,
         Doc({Bullets({Item({P("ab")})})}), {}},
        {"code block", Doc({Code({T("x = 1")})}), 3, Doc({Code({T("x")})}), {Code({T("= 1")})}},
        {"split between text nodes", Doc({P({T("ab"), T("cd")})}), 3, Doc({P("ab")}), {P("cd")}},
        {"deep inside a list item", Doc({Bullets({Item({P("a"), Quote({P("bc")})})})}), 8,
         Doc({Bullets({Item({P("a"), Quote({P("b")})})})}), {Bullets({Item({Quote({P("c")})})})}},
        {"between list items", Doc({P("x"), Bullets({Item({P("a")}), Item({P("b")})})}), 9,
         Doc({P("x"), Bullets({Item({P("a")})})}), {Bullets({Item({P("b")})})}},
        {"unicode white space trimmed", Doc({P("ab\u00a0\u3000cd")}), 4, Doc({P("ab")}), {P("cd")}},
        {"inner blanks left alone", Doc({P({T("a"), T(" "), T("b ")}), P("c")}), 6,
         Doc({P({T("a"), T(" "), T("b")})}), {P("c")}},
    };
    for (const auto& c : cases) {
        RichText doc = c.doc;
        doc.selection = Selection{1, 2};
        auto tail = split_at(doc, c.position);
        ASSERT_TRUE(tail) << c.name << ": " << tail.error().display();
        EXPECT_EQ(doc, c.head) << c.name;
        EXPECT_FALSE(doc.selection.has_value()) << c.name;
        EXPECT_EQ(*tail, Doc(c.tail, Selection{0, 0})) << c.name;
    }
}

TEST(RichTextSplit, MultiByteTextSplitsOnCharacterBoundaries)
{
    const std::string text = "h\u00e9llo\U0001F600x";  // 7 scalar values, 11 bytes
    for (std::uint64_t at = 0; at <= 7; ++at) {
        RichText doc = Doc({P(text)});
        auto tail = split_at(doc, 1 + at);
        ASSERT_TRUE(tail);
        std::string joined;
        for (const RichText* part : {&doc, &*tail}) {
            for (const auto& block : part->content)
                for (const auto& run : std::get<ParagraphNode>(block.value).content)
                    joined += *std::get<TextNode>(run.value).text;
        }
        EXPECT_EQ(joined, text) << "at " << at;
        const std::uint64_t head_size = doc.content.empty() ? 0 : size(doc.content[0]) - 2;
        EXPECT_EQ(head_size, at) << "at " << at;
    }
    RichText doc = Doc({P(text)});
    auto tail = split_at(doc, 1 + 6);
    ASSERT_TRUE(tail);
    EXPECT_EQ(doc, Doc({P("h\u00e9llo\U0001F600")}));
    EXPECT_EQ(tail->content, std::vector<BlockNode>{P("x")});
}

TEST(RichTextSplit, MarksCarryOverToBothParts)
{
    TextNode bold = T("Hello");
    bold.bold = true;
    bold.italic = false;
    RichText doc = Doc({P({bold})});
    auto tail = split_at(doc, 3);
    ASSERT_TRUE(tail);
    TextNode head_run = bold, tail_run = bold;
    head_run.text = "He";
    tail_run.text = "llo";
    EXPECT_EQ(doc, Doc({P({head_run})}));
    EXPECT_EQ(tail->content, std::vector<BlockNode>{P({tail_run})});
    EXPECT_FALSE(std::get<TextNode>(std::get<ParagraphNode>(tail->content[0].value).content[0].value)
                     .code.has_value());
}

// The position before a node's opening unit lies before all of the node's
// text, so the whole node goes to the tail rather than the head.
TEST(RichTextSplit, PositionBeforeANodeMovesItWholeToTheTail)
{
    struct Case {
        const char* name;
        RichText doc;
        std::uint64_t position;
        std::vector<BlockNode> head;
        std::vector<BlockNode> tail;
    };
    const Case cases[] = {
        {"document start", Doc({P("Hello"), P("World")}), 0, {}, {P("Hello"), P("World")}},
        {"document start, heading", Doc({H(1, "Hi")}), 0, {}, {H(1, "Hi")}},
        {"list start", Doc({Bullets({Item({P("a")}), Item({P("b")})})}), 1, {},
         {Bullets({Item({P("a")}), Item({P("b")})})}},
        {"quote start", Doc({Quote({P("a"), P("b")})}), 1, {}, {Quote({P("a"), P("b")})}},
        {"item start", Doc({Bullets({Item({P("a"), P("b")})})}), 2, {},
         {Bullets({Item({P("a"), P("b")})})}},
    };
    for (const auto& c : cases) {
        RichText doc = c.doc;
        auto tail = split_at(doc, c.position);
        ASSERT_TRUE(tail) << c.name;
        EXPECT_EQ(doc.content, c.head) << c.name;
        EXPECT_EQ(tail->content, c.tail) << c.name;
    }
}

TEST(RichTextSplit, PositionBeyondTheDocumentFailsAndChangesNothing)
{
    struct Case {
        RichText doc;
        std::uint64_t position;
    };
    const Case cases[] = {
        {Doc({P("ab"), P("cd")}), 9},
        {Doc({P("ab")}, Selection{4, 1}), UINT64_MAX},
        {Doc({}), 0},
        {Doc({}, Selection{0, 0}), 5},
    };
    for (const auto& c : cases) {
        RichText doc = c.doc;
        auto tail = split_at(doc, c.position);
        ASSERT_FALSE(tail);
        EXPECT_EQ(tail.error().display(),
                  "Failed to split rich text at position: " + std::to_string(c.position));
        EXPECT_EQ(doc, c.doc);
    }
}

TEST(RichTextAppend, SelectionLandsAtTheJoin)
{
    struct Case {
        const char* name;
        RichText doc;
        RichText other;
        RichText expected;
    };
    const Case cases[] = {
        {"two paragraphs", Doc({P("ab")}), Doc({P("cd")}, Selection{1, 1}),
         Doc({P("ab"), P("cd")}, Selection{5, 5})},
        {"nothing to add", Doc({P("ab")}), Doc({}), Doc({P("ab")}, Selection{4, 4})},
        {"onto an empty document", Doc({}, Selection{7, 9}), Doc({H(1, "x")}),
         Doc({H(1, "x")}, Selection{1, 1})},
        {"both empty", Doc({}), Doc({}), Doc({}, Selection{0, 0})},
    };
    for (const auto& c : cases) {
        RichText doc = c.doc;
        const RichText other_before = c.other;
        append(doc, c.other);
        EXPECT_EQ(doc, c.expected) << c.name;
        EXPECT_EQ(c.other, other_before) << c.name;
    }
}

TEST(RichTextAppend, ToItself)
{
    RichText doc = Doc({P("ab"), Quote({P("c")})});
    append(doc, doc);
    EXPECT_EQ(doc, Doc({P("ab"), Quote({P("c")}), P("ab"), Quote({P("c")})}, Selection{10, 10}));
}

TEST(RichTextEquality, ComparesEveryPart)
{
    TextNode absent_mark = T("a");
    TextNode false_mark = T("a");
    false_mark.bold = false;
    TextNode no_text;
    TextNode empty_text = T("");
    struct Case {
        const char* name;
        RichText a;
        RichText b;
        bool equal;
    };
    const Case cases[] = {
        {"same", Doc({P("a"), Quote({P("b")})}, Selection{1, 1}),
         Doc({P("a"), Quote({P("b")})}, Selection{1, 1}), true},
        {"absent and false mark", Doc({P({absent_mark})}), Doc({P({false_mark})}), false},
        {"no text and empty text", Doc({P({no_text})}), Doc({P({empty_text})}), false},
        {"heading level", Doc({H(1, "a")}), Doc({H(2, "a")}), false},
        {"list start", Doc({Ordered(1, {})}), Doc({Ordered(2, {})}), false},
        {"list kind", Doc({Ordered(0, {Item({P("a")})})}), Doc({Bullets({Item({P("a")})})}), false},
        {"paragraph and code block", Doc({P("a")}), Doc({Code({T("a")})}), false},
        {"selection absent vs present", Doc({}), Doc({}, Selection{0, 0}), false},
        {"selection ends", Doc({}, Selection{1, 2}), Doc({}, Selection{2, 1}), false},
        {"nested difference", Doc({Quote({Bullets({Item({P("a")})})})}),
         Doc({Quote({Bullets({Item({P("b")})})})}), false},
        {"prefix", Doc({P("a")}), Doc({P("a"), P("b")}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        EXPECT_EQ(c.b == c.a, c.equal) << c.name;
    }
}

TEST(RichTextTrim, WhiteSpaceProperty)
{
    struct Case {
        std::string text;
        std::string end_trimmed;
        std::string start_trimmed;
    };
    const Case cases[] = {
        {" \t\n\v\f\ra\r\n", " \t\n\v\f\ra", "a\r\n"},
        {"\u0085\u00a0\u1680x\u2000\u200a\u2028\u2029\u202f\u205f\u3000",
         "\u0085\u00a0\u1680x", "x\u2000\u200a\u2028\u2029\u202f\u205f\u3000"},
        {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not white space
        {"   ", "", ""},
        {"x\xe3\x80", "x\xe3\x80", "x\xe3\x80"},               // broken tail left as it is
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_utf8::trim_end(c.text), c.end_trimmed);
        EXPECT_EQ(text_utf8::trim_start(c.text), c.start_trimmed);
    }
}
