#include <gtest/gtest.h>

#include <map>

#include "dravel_store_core/sequence.hpp"

using namespace dravel_store_core::sequence;

namespace {
struct Scene {
    LSeq seq;
};
using Scenes = std::map<std::string, Scene>;

std::optional<std::string_view> opt(const char* s)
{
    if (!s) return std::nullopt;
    return std::string_view(s);
}
} // namespace

TEST(LSeqMidpoint, Table)
{
    struct Case {
        const char* lower;
        const char* upper;
        const char* mid;
    };
    const Case cases[] = {
        {nullptr, nullptr, "O"}, {"O", "P", "OO"},     {"A", "B", "AO"},           {"A", "C", "B"},
        {"A", nullptr, "_"},     {nullptr, "A", "1"},  {"O", nullptr, "f"},        {nullptr, "O", "8"},
        {"}", nullptr, "}O"},    {"A", "AB", "A1"},    {"AZ", "B", "Al"},          {"Oabc", "Oabd", "OabcO"},
        {"Oz", "P", "O|"},       {"", "", "O"},        {"A", "A!", "A!O"},         {"B", "A", "BO"},
    };
    for (const auto& c : cases) {
        auto m = LSeq::midpoint(opt(c.lower), opt(c.upper));
        ASSERT_TRUE(m);
        EXPECT_EQ(*m, c.mid) << (c.lower ? c.lower : "-") << " / " << (c.upper ? c.upper : "-");
    }
}

TEST(LSeqMidpoint, NonUtf8MidpointFails)
{
    auto m = LSeq::midpoint(std::string_view("A"), std::string_view("\xc3\xa9"));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().display(), "Invalid UTF-8 sequence");
}

TEST(LSeqKeys, InitialAndNextAfterAscend)
{
    LSeq k = LSeq::initial();
    ASSERT_EQ(k.text().size(), 4u);
    EXPECT_EQ(k.text()[0], 'O');
    for (char c : k.text()) {
        EXPECT_GE(c, '!');
        EXPECT_LE(c, '}');
    }
    LSeq last = k;
    LSeq prev = k;
    for (int i = 0; i < 3; ++i) {
        LSeq n = LSeq::next_after(last);
        EXPECT_GT(n, prev);
        EXPECT_EQ(last, n);
        prev = n;
    }
    EXPECT_EQ(LSeq("x").debug_text(), "LSeq(\"x\")");
    EXPECT_LT(LSeq("A"), LSeq("A!"));
    EXPECT_LT(LSeq("A!"), LSeq("B"));
}

TEST(LSeqListing, EqualKeysOrderById)
{
    Scenes s{{"b", {LSeq("M")}}, {"a", {LSeq("M")}}, {"c", {LSeq("A")}}};
    auto list = sort_scenes_by_seq(s);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->first, "c");
    EXPECT_EQ(list[1]->first, "a");
    EXPECT_EQ(list[2]->first, "b");

    Scenes one{{"x", {LSeq("M")}}};
    auto n = scene_neighbours(one, "x");
    EXPECT_EQ(n.previous, nullptr);
    EXPECT_EQ(n.scene, &one.at("x"));
    EXPECT_EQ(n.next, nullptr);
    auto none = scene_neighbours(one, "nope");
    EXPECT_EQ(none.scene, nullptr);
}

TEST(LSeqGenerate, Placements)
{
    LSeq::set_suffix_source_for_thread([] { return '!'; });
    Scenes empty;
    auto first = generate_lseq(empty, std::string("missing"), std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text(), "O!!!");

    Scenes s{{"s1", {LSeq("B")}}, {"s2", {LSeq("D")}}};
    EXPECT_EQ(generate_lseq(s, std::string("s2"), std::nullopt)->text(), "a!!!");  // after the last, no upper bound
    EXPECT_EQ(generate_lseq(s, std::string("s1"), std::nullopt)->text(), "C!!!");  // between B and D
    EXPECT_EQ(generate_lseq(s, std::nullopt, std::string("s1"))->text(), "1!!!");  // before the first
    auto missing = generate_lseq(s, std::string("nope"), std::string("s1"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Unable to generate lseq for sequence");
    EXPECT_FALSE(generate_lseq(s, std::nullopt, std::nullopt));
    LSeq::set_suffix_source_for_thread(nullptr);
}
