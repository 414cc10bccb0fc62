// A parsed tree lives in one document (arena nodes, strings viewing one text
// buffer). These cases take parts out of documents, change documents in place
// and let them go in different orders; run under the sanitizers they also
// show that nothing is read after release and nothing leaks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dravel_json/json.hpp"

using namespace dravel_json;

namespace {

Value doc(std::string_view text, Road road = Road::Tree)
{
    auto r = parse(text, road);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().display());
    return r ? std::move(*r) : Value();
}

const std::string kLong = "a string long enough to need a heap block of its own";

std::string sample_text()
{
    return R"({"list":[1,")" + kLong + R"(",{"k":")" + kLong + R"("}],"name":")" + kLong + R"("})";
}

} // namespace

TEST(Document, PartsTakenOutOutliveTheDocument)
{
    Value copied, moved, moved_root_part;
    std::string key;
    {
        Value root = doc(sample_text());
        const Value& croot = root;
        copied = *croot.find("list");
        moved = std::move(root.find("list")->array()[2]);
        key = croot.object()[1].key;
        // The root itself, moved, keeps its document.
        Value holder = Value::empty_array();
        holder.push(std::move(root));
        moved_root_part = holder.array()[0].object()[1].value;
    }
    EXPECT_EQ(write(copied), R"([1,")" + kLong + R"(",{"k":")" + kLong + R"("}])");
    EXPECT_EQ(write(moved), R"({"k":")" + kLong + R"("})");
    EXPECT_EQ(key, "name");
    EXPECT_EQ(moved_root_part.as_string(), kLong);
}

TEST(Document, ChangedInPlaceAndGrown)
{
    Value root = doc(sample_text());
    const Value before = root;  // an independent copy

    // Written into the document: released with it.
    root.find("list")->array()[0] = Value::string(kLong + "!");
    root.find("list")->array()[2].object()[0].key = String(kLong);
    // Grown: the container is copied out of the document first.
    root.find("list")->push(Value::string("pushed " + kLong));
    root.find("list")->array()[2].set("a", Value::u64(7));
    root.set("added", Value::boolean(true));

    EXPECT_EQ(write(root), R"({"added":true,"list":[")" + kLong + R"(!",")" + kLong + R"(",{"a":7,")" + kLong +
                               R"(":")" + kLong + R"("},"pushed )" + kLong + R"("],"name":")" + kLong + R"("})");
    EXPECT_EQ(before, doc(sample_text()));

    // A value replaced by one of its own parts.
    Value again = doc(sample_text());
    again = std::move(again.find("list")->array()[2]);
    EXPECT_EQ(write(again), R"({"k":")" + kLong + R"("})");
}

TEST(Document, RootsOfEveryKind)
{
    const struct {
        const char* text;
        Road road;
        const char* written;
    } cases[] = {
        {"[]", Road::Tree, "[]"},
        {"{}", Road::Tree, "{}"},
        {R"("\u00e9 escaped \"quote\" and a long tail")", Road::Tree, R"("é escaped \"quote\" and a long tail")"},
        {"-12", Road::Tree, "-12"},
        {R"({"b":1,"a":2,"b":3})", Road::Tree, R"({"a":2,"b":3})"},
        {R"({"b":1,"a":2,"b":3})", Road::Buffered, R"({"a":2,"b":1,"b":3})"},
    };
    for (const auto& c : cases) {
        Value v = doc(c.text, c.road);
        EXPECT_EQ(write(v), c.written) << c.text;
        Value copy = v;
        v = Value();
        EXPECT_EQ(write(copy), c.written) << c.text;
    }
    // A failed parse releases what it had built.
    for (const char* bad : {R"({"a":[1,2,{"b":"xyz"}] x)", R"([{"a":"long enough text"}, )", R"({"a":"b" "c"})"})
        EXPECT_FALSE(parse(bad)) << bad;
}

TEST(Document, StringsAtEveryOffsetOfACopyRun)
{
    // Runs are scanned and copied 16 bytes at a time: put the character that
    // ends a run at every position of the first blocks.
    const std::vector<std::pair<std::string, std::string>> stops = {
        {"\\\"", "\""}, {"\\\\", "\\"}, {"\\n", "\n"}, {"\\u00e9", "\xc3\xa9"}, {"\xc3\xa9", "\xc3\xa9"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}, {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"}, {"", ""},
    };
    for (std::size_t at = 0; at < 40; ++at) {
        for (const auto& [raw, cooked] : stops) {
            const std::string head(at, 'x');
            const std::string tail(at % 7, 'y');
            const std::string text = "[\"" + head + raw + tail + "\",\"" + tail + "\"]";
            auto v = parse(text);
            ASSERT_TRUE(v) << text << ": " << v.error().display();
            EXPECT_EQ(v->array()[0].as_string(), head + cooked + tail) << text;
            EXPECT_EQ(v->array()[1].as_string(), tail) << text;
        }
        // Faults are found wherever they stand.
        EXPECT_FALSE(parse("\"" + std::string(at, 'x') + "\x01\"")) << at;
        EXPECT_FALSE(parse("\"" + std::string(at, 'x') + "\xff\"")) << at;
        EXPECT_FALSE(parse("\"" + std::string(at, 'x'))) << at;
    }
}

TEST(Document, StringComparesAndConvertsLikeText)
{
    Value v = doc(R"({"key":"value"})");
    const String& key = v.object()[0].key;
    const std::string as_std = key;
    std::string assigned;
    assigned = v.find("key")->as_string();
    EXPECT_EQ(as_std, "key");
    EXPECT_EQ(assigned, "value");
    EXPECT_TRUE(key == std::string("key") && std::string("key") == key && key == std::string_view("key"));
    EXPECT_TRUE(key < "kez" && key > std::string("kex") && String("a") < key);
    EXPECT_EQ(String(), "");
    EXPECT_TRUE(String().empty());
}
