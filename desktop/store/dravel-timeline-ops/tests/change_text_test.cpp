#include <gtest/gtest.h>

#include <fmt/format.h>

#include <dravel_timeline_ops/change_text.hpp>

namespace {

using namespace dravel_store;
using dravel_store::store::project::media::transcription::change_text;

Transcription sample()
{
    Transcription t;
    t.segments.push_back({{{"Hello", 0.0, 0.5}, {"world", 0.5, 1.0}}});
    t.segments.push_back({{{"this", 1.0, 1.25}, {"is", 1.25, 1.5}, {"fine", 1.5, 2.0}}});
    return t;
}

std::string render(const std::vector<TranscriptionSegment>& segments)
{
    std::string out;
    for (const auto& s : segments) {
        out += "|";
        for (const auto& t : s.tokens) out += fmt::format(" {}[{},{}]", t.text, t.start, t.end);
    }
    return out;
}

TEST(ChangeText, WorkedExamples)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {" brave  new ", "| Hello[0,0.5] brave[0.5,1] new[1,1.5]| fine[1.5,2]"},
        {"one two three", "| Hello[0,0.5] one[0.5,1] two[1,1.25] three[1.25,1.5]| fine[1.5,2]"},
        {"", "| Hello[0,0.5]| fine[1.5,2]"},
        {" \t\u00a0", "| Hello[0,0.5]| fine[1.5,2]"},
        {"a\u3000b\u200bc", "| Hello[0,0.5] a[0.5,1] b\u200bc[1,1.5]| fine[1.5,2]"},
    };
    const Transcription t = sample();
    for (const Case& c : cases) {
        auto out = change_text(c.text, t, 5000, 15000);
        ASSERT_TRUE(out) << c.text;
        EXPECT_EQ(render(*out), c.expected) << c.text;
    }
    EXPECT_EQ(t.segments[0].tokens.size(), 2u); // the input stays as it was
}

TEST(ChangeText, NoWholeTokenInsideFails)
{
    const Transcription t = sample();
    for (auto [start, end] : {std::pair{6000, 9000}, std::pair{30000, 40000}}) {
        auto out = change_text("x", t, start, end);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().display(), "Unable to find transcription injection point");
    }
    EXPECT_FALSE(change_text("x", Transcription{}, 0, 100000));
}

TEST(ChangeText, InsideTestRoundsToTicks)
{
    Transcription t;
    t.segments.push_back({{{"a", 0.49996, 0.6}}});
    EXPECT_TRUE(change_text("b", t, 5000, 6000));
    t.segments[0].tokens[0].start = 0.49994;
    EXPECT_FALSE(change_text("b", t, 5000, 6000));
}

TEST(ChangeText, FirstTokenOfSegmentGetsNewTokensAtIndexZero)
{
    auto out = change_text("x y", sample(), 10000, 12500);
    ASSERT_TRUE(out);
    EXPECT_EQ(render(*out), "| Hello[0,0.5] world[0.5,1]| x[1,1.125] y[1.125,1.25] is[1.25,1.5] fine[1.5,2]");
}

} // namespace
