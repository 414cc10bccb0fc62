#include <gtest/gtest.h>

#include <dravel_log/records.hpp>

namespace dravel_log {
namespace {

std::string record_line(std::string_view args, std::int64_t time = 1700000000123, std::uint64_t level = 3)
{
    std::string out;
    append_record_line(out, time, level, args);
    return out;
}

TEST(RecordLine, IsExactCompactJson)
{
    EXPECT_EQ(record_line("hello"), "{\"time\":1700000000123,\"level\":3,\"args\":\"hello\"}\n");
    EXPECT_EQ(record_line("", -5, 1), "{\"time\":-5,\"level\":1,\"args\":\"\"}\n");
}

TEST(RecordLine, EscapesOnlyWhatTheFormatSays)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"a\nb", "a\\nb"},
        {"\t\b\f\r", "\\t\\b\\f\\r"},
        {std::string("\x01", 1), "\\u0001"},
        {"\x1b", "\\u001b"},
        {std::string("\0", 1), "\\u0000"},
        {"\x7f", "\x7f"},
        {"/", "/"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    };
    for (const auto& c : cases) {
        std::string line = record_line(c.in, 1, 2);
        EXPECT_EQ(line, "{\"time\":1,\"level\":2,\"args\":\"" + c.out + "\"}\n") << c.out;
        // Whatever the message, the record stays one line.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
    }
}

TEST(RecordLine, BytesThatAreNotUtf8BecomeReplacementCharacters)
{
    const std::string r = "\xef\xbf\xbd";
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"file \xff.mp4", "file " + r + ".mp4"},
        {"\xc3", r},                                  // cut-off sequence
        {"\xc0\xaf", r + r},                          // overlong
        {"\xed\xa0\x80", r + r + r},                  // surrogate
        {"\xf4\x90\x80\x80", r + r + r + r},          // above U+10FFFF
        {"ok \xf0\x9f\x98\x80 \xe2\x82\xac", "ok \xf0\x9f\x98\x80 \xe2\x82\xac"},
    };
    for (const auto& c : cases) {
        std::string line = record_line(c.in, 1, 2);
        EXPECT_EQ(line, "{\"time\":1,\"level\":2,\"args\":\"" + c.out + "\"}\n");
        line.pop_back();
        EXPECT_TRUE(read_log_record(line)) << line;
    }
}

TEST(HeaderLine, CarriesNameAndPid)
{
    std::string out;
    append_header_line(out, LogHeader{"my \"main\"", 4242});
    EXPECT_EQ(out, "{\"name\":\"my \\\"main\\\"\",\"pid\":4242}\n");
}

TEST(RecordReaders, RoundTripTheWrittenLines)
{
    std::string line = record_line("x\"\\\n\x01\x7f\xc3\xa9", -42, 5);
    line.pop_back();
    auto record = read_log_record(line);
    ASSERT_TRUE(record) << record.error().display();
    EXPECT_EQ(*record, (LogRecord{-42, 5, "x\"\\\n\x01\x7f\xc3\xa9"}));

    std::string header;
    append_header_line(header, LogHeader{"service \"player\"", 4294967295u});
    header.pop_back();
    auto parsed = read_log_header(header);
    ASSERT_TRUE(parsed) << parsed.error().display();
    EXPECT_EQ(*parsed, (LogHeader{"service \"player\"", 4294967295u}));
}

TEST(RecordReaders, AcceptOtherOrdersUnknownMembersAndArrays)
{
    struct Case {
        std::string text;
        LogHeader want;
    };
    const Case cases[] = {
        {R"({"pid":7,"name":"a"})", {"a", 7}},
        {R"({"extra":{"deep":[1,2]},"name":"a","pid":0})", {"a", 0}},
        {R"(["a",7])", {"a", 7}},
        {"{\"name\":\"a\",\"pid\":7} \t\r\n", {"a", 7}},
    };
    for (const auto& c : cases) {
        auto h = read_log_header(c.text);
        ASSERT_TRUE(h) << c.text << ": " << h.error().display();
        EXPECT_EQ(*h, c.want) << c.text;
    }
    auto r = read_log_record(R"([5,2,"m"])");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (LogRecord{5, 2, "m"}));
}

TEST(RecordReaders, RejectMalformedLines)
{
    struct Case {
        std::string text;
        std::string error_part;
    };
    const Case headers[] = {
        {R"({"name":"a"})", "missing field `pid` at line 1 column 12"},
        {R"({"name":"a","pid":1,"name":"b"})", "duplicate field `name`"},
        {R"({"name":5,"pid":1})", "invalid type"},
        {R"({"name":"a","pid":4294967296})", "invalid value"},
        {R"({"name":"a","pid":-1})", "invalid value"},
        {R"({"name":"a","pid":1.5})", "invalid type"},
        {R"(["a"])", "invalid length 1, expected struct LogHeader with 2 elements"},
        {R"(["a",7,8])", "trailing characters"},
        {R"({"name":"a","pid":1} x)", ""},
        {R"({"name":"a","pid":1)", ""},
        {"", ""},
        {"\"text\"", "invalid type"},
        {std::string(129, '[') + std::string(129, ']'), ""},
    };
    for (const auto& c : headers) {
        auto h = read_log_header(c.text);
        ASSERT_FALSE(h) << c.text;
        EXPECT_NE(h.error().display().find(c.error_part), std::string::npos) << h.error().display();
        EXPECT_NE(h.error().display().find(" at line 1 column "), std::string::npos) << h.error().display();
    }
    const Case records[] = {
        {R"({"time":9223372036854775808,"level":1,"args":""})", "invalid value"},
        {R"({"time":1,"level":-1,"args":""})", "invalid value"},
        {R"({"time":1,"level":1,"args":null})", "invalid type"},
        {R"({"time":1,"level":1})", "missing field `args`"},
        {R"({"time":1,"level":1,"args":"a","time":2})", "duplicate field `time`"},
    };
    for (const auto& c : records) {
        auto r = read_log_record(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().display().find(c.error_part), std::string::npos) << r.error().display();
    }
}

} // namespace
} // namespace dravel_log
