#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dravel_json/errors.hpp"
#include "dravel_json/json.hpp"

using namespace dravel_json;

namespace {
Value parsed(std::string_view text, Road road = Road::Tree)
{
    auto r = parse(text, road);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().display());
    return r ? *r : Value();
}

std::string parse_error(std::string_view text)
{
    auto r = parse(text);
    EXPECT_FALSE(r) << text;
    return r ? std::string() : r.error().display();
}
} // namespace

TEST(FloatText, Forms)
{
    struct Case {
        double v;
        const char* text;
    };
    const Case cases[] = {
        {2, "2.0"},
        {1e20, "1e20"},
        {0.000001, "1e-6"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {9999999999999998.0, "9999999999999998.0"},
        {0.00001, "0.00001"},
        {1.5e-7, "1.5e-7"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {12.5, "12.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {123456.789, "123456.789"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_text(c.v), c.text) << c.v;
}

TEST(FloatText, RoundTripsThroughTheParser)
{
    const double values[] = {0.1, 1.0 / 3, 2.0 / 3 * 1e-9, 6.02214076e23, -1e-300, 4503599627370497.0, 1e16 - 2};
    for (double v : values) {
        Value back = parsed(float_text(v));
        ASSERT_EQ(back.kind(), Kind::F64) << float_text(v);
        EXPECT_EQ(back.as_f64(), v);
    }
}

TEST(Escape, Strings)
{
    struct Case {
        std::string_view in;
        const char* out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string_view("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
        {"é/\x7f", "\"é/\x7f\""},
    };
    for (const auto& c : cases) {
        std::string out;
        escape_string(out, c.in);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(parsed(out).as_string(), c.in);
    }
}

TEST(Parse, NumberClasses)
{
    struct Case {
        const char* text;
        Kind kind;
    };
    const Case cases[] = {
        {"0", Kind::U64},
        {"18446744073709551615", Kind::U64},
        {"18446744073709551616", Kind::F64},
        {"-1", Kind::I64},
        {"-9223372036854775808", Kind::I64},
        {"-9223372036854775809", Kind::F64},
        {"-0", Kind::F64},
        {"3.0", Kind::F64},
        {"1e2", Kind::F64},
        {"1E-2", Kind::F64},
        {"1e-400", Kind::F64},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.text).kind(), c.kind) << c.text;
    EXPECT_EQ(parsed("18446744073709551615").as_u64(), UINT64_MAX);
    EXPECT_EQ(parsed("-9223372036854775808").as_i64(), INT64_MIN);
    EXPECT_TRUE(std::signbit(parsed("-0").as_f64()));
    EXPECT_EQ(parsed("1e-400").as_f64(), 0.0);
}

TEST(Parse, SyntaxErrorsCarryPosition)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "unexpected end of input at line 1 column 0"},
        {"[1,", "unexpected end of input at line 1 column 3"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1,}", "expected a member name in double quotes at line 1 column 8"},
        {"{\n  \"a\": tru\n}", "expected a value at line 2 column 11"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "unexpected end of input at line 1 column 2"},
        {"-", "unexpected end of input at line 1 column 1"},
        {"1e999", "number out of range at line 1 column 1"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"\"a\tb\"", "control character in string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\ud800\"", "lone surrogate in escape at line 1 column 8"},
        {"\"\\udc00\"", "lone surrogate in escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone surrogate in escape at line 1 column 14"},
        {"\"\xff\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xc0\xaf\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xe2\x82\"", "invalid UTF-8 in string at line 1 column 2"},
        {"nul", "unexpected end of input at line 1 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(Parse, Unicode)
{
    EXPECT_EQ(parsed("\"\\ud83d\\ude00\"").as_string(), "\xf0\x9f\x98\x80");
    EXPECT_EQ(parsed("\"\\u00e9\\u0000\"").as_string(), std::string("\xc3\xa9\0", 3));
    EXPECT_EQ(parsed("\"\xf0\x9f\x98\x80\"").as_string(), "\xf0\x9f\x98\x80");
}

TEST(Parse, DepthLimit)
{
    std::string ok(max_depth(), '[');
    ok += std::string(max_depth(), ']');
    EXPECT_TRUE(parse(ok));
    std::string deep(max_depth() + 1, '[');
    deep += std::string(max_depth() + 1, ']');
    auto r = parse(deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display().rfind("nesting too deep", 0), 0u);
    // Far past the limit must fail cleanly rather than exhaust the stack.
    EXPECT_FALSE(parse(std::string(100000, '[')));
}

TEST(Parse, RoadsShapeObjects)
{
    const char* text = R"({"b":1,"a":2,"b":3})";
    Value tree = parsed(text, Road::Tree);
    ASSERT_EQ(tree.object().size(), 2u);
    EXPECT_EQ(tree.object()[0].key, "a");
    EXPECT_EQ(tree.object()[1].key, "b");
    EXPECT_EQ(tree.find("b")->as_u64(), 3u);

    Value buffered = parsed(text, Road::Buffered);
    ASSERT_EQ(buffered.object().size(), 3u);
    EXPECT_EQ(buffered.object()[0].key, "b");
    EXPECT_EQ(buffered.object()[1].key, "a");
    EXPECT_EQ(buffered.object()[2].value.as_u64(), 3u);
    EXPECT_EQ(buffered.find("b")->as_u64(), 1u);  // first occurrence
}

TEST(Parse, EndOffsets)
{
    Value v = parsed("{\"a\": [1, \"xy\"] }", Road::Buffered);
    const Value& arr = v.object()[0].value;
    EXPECT_EQ(arr.end_offset(), 15u);
    EXPECT_EQ(arr.array()[0].end_offset(), 8u);
    EXPECT_EQ(arr.array()[1].end_offset(), 14u);
    EXPECT_EQ(v.end_offset(), 17u);
}

TEST(Write, ValueTreeSortsAndPretty)
{
    Value v = parsed(R"({"z":[1,-2,2.5,true,null],"a":{"y":"s","x":{}},"m":[]})", Road::Buffered);
    EXPECT_EQ(write(v), R"({"a":{"x":{},"y":"s"},"m":[],"z":[1,-2,2.5,true,null]})");
    EXPECT_EQ(write(v, true),
              "{\n  \"a\": {\n    \"x\": {},\n    \"y\": \"s\"\n  },\n  \"m\": [],\n  \"z\": [\n    1,\n    -2,\n"
              "    2.5,\n    true,\n    null\n  ]\n}");
    Value built;
    built.set("b", Value::u64(1));
    built.set("a", Value::f64(2));
    built.set("b", Value::string("x"));
    EXPECT_EQ(write(built), R"({"a":2.0,"b":"x"})");
    EXPECT_EQ(parsed(write(v)), parsed(write(v), Road::Tree));
}

TEST(Write, TextWriterKeepsCallOrder)
{
    for (bool pretty : {false, true}) {
        TextWriter w(pretty);
        w.begin_object().key("z").u64(1).key("a").begin_array().i64(-1).f64(0.5).null().end_array();
        w.key("e").begin_object().end_object().key("s").string("q\"").key("b").boolean(false).end_object();
        if (pretty)
            EXPECT_EQ(w.take(), "{\n  \"z\": 1,\n  \"a\": [\n    -1,\n    0.5,\n    null\n  ],\n  \"e\": {},\n"
                                "  \"s\": \"q\\\"\",\n  \"b\": false\n}");
        else
            EXPECT_EQ(w.take(), R"({"z":1,"a":[-1,0.5,null],"e":{},"s":"q\"","b":false})");
    }
}

TEST(ValueTree, CopyMoveAndSelfMove)
{
    Value v = parsed(R"({"a":[{"b":"long string that is not small"}]})");
    Value copy = v;
    EXPECT_EQ(copy, v);
    Value inner = v.find("a")->array()[0];
    v = std::move(v.find("a")->array()[0]);
    EXPECT_EQ(v, inner);
    EXPECT_NE(Value::u64(3), Value::f64(3));
    EXPECT_EQ(Value::i64(3), Value::u64(3));
}

TEST(Catalogue, FoundWordsInBothStyles)
{
    struct Case {
        const char* json;
        const char* standard;
        const char* boxed;
    };
    const Case cases[] = {
        {"null", "null", "unit value"},
        {"true", "boolean `true`", "boolean `true`"},
        {"-5", "integer `-5`", "integer `-5`"},
        {"18446744073709551615", "integer `18446744073709551615`", "integer `18446744073709551615`"},
        {"2.0", "floating point `2.0`", "floating point `2.0`"},
        {"1e20", "floating point `1e20`", "floating point `100000000000000000000.0`"},
        {"1.5e-7", "floating point `1.5e-7`", "floating point `0.00000015`"},
        {"\"a\\\"\\\\\\t\\u0001\\u007f\"", "string \"a\\\"\\\\\\t\\u{1}\\u{7f}\"", "string \"a\\\"\\\\\\t\\u{1}\\u{7f}\""},
        {"[1]", "sequence", "sequence"},
        {"{}", "map", "map"},
    };
    for (const auto& c : cases) {
        Value v = parsed(c.json);
        EXPECT_EQ(found_word(v), c.standard) << c.json;
        EXPECT_EQ(found_word(v, FoundStyle::Boxed), c.boxed) << c.json;
    }
}

TEST(Catalogue, Texts)
{
    std::string_view one[] = {"A"};
    std::string_view two[] = {"Relative", "Absolute"};
    std::string_view three[] = {"A", "B", "C"};
    EXPECT_EQ(unknown_variant("x", one), "unknown variant `x`, expected `A`");
    EXPECT_EQ(unknown_variant("x", two), "unknown variant `x`, expected `Relative` or `Absolute`");
    EXPECT_EQ(unknown_variant("x`\n", three), "unknown variant `x`\n`, expected one of `A`, `B`, `C`");
    EXPECT_EQ(unknown_variant("x", {}), "unknown variant `x`, there are no variants");
    EXPECT_EQ(count_text(1), "1 element in sequence");
    EXPECT_EQ(count_text(0), "0 elements in sequence");
    EXPECT_EQ(with_elements("struct Teleprompter", 1), "struct Teleprompter with 1 element");
    EXPECT_EQ(with_elements(struct_variant_text("CommandKind", "TakeCreate"), 2),
              "struct variant CommandKind::TakeCreate with 2 elements");
    EXPECT_EQ(invalid_type(Value(), tagged_enum_text("LayoutKind")),
              "invalid type: null, expected internally tagged enum LayoutKind");
    EXPECT_EQ(invalid_value(Value::u64(7), variant_index_text(5)), "invalid value: integer `7`, expected variant index 0 <= i < 5");
    EXPECT_EQ(missing_field("time"), "missing field `time`");
    EXPECT_EQ(duplicate_field("kind"), "duplicate field `kind`");
}
