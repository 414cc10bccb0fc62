#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dravel_interval_utils/interval.hpp"

using namespace dravel_interval_utils;

namespace {
struct Item {
    Tick s, e;
    char name;
    Tick start() const { return s; }
    Tick end() const { return e; }
    Item with_range(Tick ns, Tick ne) const { return {ns, ne, name}; }
    friend bool operator==(const Item&, const Item&) = default;
};
} // namespace

TEST(Ticks, Conversions)
{
    struct Case {
        double seconds;
        Tick ticks;
    };
    const Case cases[] = {
        {1.23456, 12346},
        {0.00005, 1},
        {-0.00005, -1},
        {std::nan(""), 0},
        {1e300, std::numeric_limits<Tick>::max()},
        {-1e300, std::numeric_limits<Tick>::min()},
        {INFINITY, std::numeric_limits<Tick>::max()},
        {-INFINITY, std::numeric_limits<Tick>::min()},
    };
    for (const auto& c : cases) EXPECT_EQ(to_ticks(c.seconds), c.ticks) << c.seconds;
    EXPECT_EQ(duration_to_ticks(2, 500'000'000), 25'000);
    EXPECT_EQ(duration_to_ticks(0, 50'000), 1);
}

TEST(Ticks, SumsAndDifferencesSaturate)
{
    constexpr Tick max = std::numeric_limits<Tick>::max();
    constexpr Tick min = std::numeric_limits<Tick>::min();
    struct Case {
        Tick a, b, sum, difference;
    };
    const Case cases[] = {
        {5, 3, 8, 2},
        {-5, 3, -2, -8},
        {max, 1, max, max - 1},
        {max, -1, max - 1, max},
        {min, -1, min, min + 1},
        {min, 1, min + 1, min},
        {max, max, max, 0},
        {min, min, min, 0},
        {max, min, -1, max},
        {min, max, -1, min},
        {0, min, min, max},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(add_ticks(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(sub_ticks(c.a, c.b), c.difference) << c.a << " - " << c.b;
    }
}

TEST(Intervals, GrowingAtTheEndsOfTheRangeSaturates)
{
    constexpr Tick max = std::numeric_limits<Tick>::max();
    const auto grown = grow_segments({{max - 10, max}, {0, 5}}, 100);
    EXPECT_EQ(grown, (std::vector<Interval>{{0, 105}, {max - 110, max}}));
}

TEST(Ticks, TextForms)
{
    EXPECT_EQ(tick_debug_text(12345), "12345 (1.2345s)");
    EXPECT_EQ(tick_plain_text(12345), "1.2345s");
    EXPECT_EQ(tick_plain_text(10000), "1s");
    EXPECT_EQ(tick_debug_text(0), "0 (0s)");
    EXPECT_EQ(tick_plain_text(1), "0.0001s");
}

TEST(Overlap, Classification)
{
    struct Case {
        Tick rs, re, s, e;
        OverlapKind kind;
    };
    const Case cases[] = {
        {10, 20, 20, 30, OverlapKind::Disjoint},     {10, 20, 0, 10, OverlapKind::Disjoint},
        {10, 20, 10, 20, OverlapKind::Covered},      {10, 20, 10, 25, OverlapKind::CoversStart},
        {10, 20, 5, 20, OverlapKind::CoversEnd},     {10, 20, 5, 25, OverlapKind::CoversMiddle},
        {15, 15, 10, 20, OverlapKind::CoversMiddle}, {15, 15, 15, 20, OverlapKind::Disjoint},
        {15, 15, 10, 15, OverlapKind::Disjoint},     {10, 20, 20, 20, OverlapKind::Disjoint},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_overlap_range(c.rs, c.re, c.s, c.e), c.kind) << c.rs << "," << c.re << " " << c.s << "," << c.e;
    }
}

TEST(Mask, BuildAndGaps)
{
    EXPECT_EQ(build_mask({{5, 8}, {0, 5}, {20, 25}, {7, 10}}), (Mask{{0, 10}, {20, 25}}));
    const Mask m{{0, 10}, {20, 25}};
    EXPECT_EQ(mask_gaps_in_range(m, 5, 30), (std::vector<Interval>{{10, 20}, {25, 30}}));
    EXPECT_EQ(mask_gaps_in_range(m, 10, 20), (std::vector<Interval>{{10, 20}}));
    EXPECT_TRUE(mask_gaps_in_range(m, 0, 10).empty());
    EXPECT_EQ(mask_gaps_in_range({}, 7, 3), (std::vector<Interval>{{7, 3}}));
}

TEST(Items, SubtractAndOverlay)
{
    Item a{0, 100, 'A'};
    EXPECT_EQ(subtract_mask(a, {}), std::vector<Item>{a});
    EXPECT_EQ(subtract_mask(a, {{10, 20}, {90, 120}}), (std::vector<Item>{{0, 10, 'A'}, {20, 90, 'A'}}));

    std::vector<Item> base{a};
    std::vector<Item> overlay{{20, 30, 'X'}, {25, 40, 'Y'}};
    EXPECT_EQ(overlap_segments(base, overlay),
              (std::vector<Item>{{0, 20, 'A'}, {20, 30, 'X'}, {25, 40, 'Y'}, {40, 100, 'A'}}));
    // An empty side returns the other one as given, unsorted.
    std::vector<Item> unsorted{{50, 60, 'B'}, {0, 10, 'C'}};
    EXPECT_EQ(overlap_segments({}, unsorted), unsorted);
    EXPECT_EQ(overlap_segments(unsorted, {}), unsorted);
}

TEST(Items, ChangeRegions)
{
    Item a{0, 10, 'a'}, b{10, 20, 'b'}, c{5, 15, 'c'}, d{30, 40, 'd'};
    auto names = [](const std::vector<ChangeRegion<Item>>& regions) {
        std::vector<std::string> out;
        for (const auto& r : regions) {
            std::string s = std::to_string(r.start) + "-" + std::to_string(r.end) + ":";
            for (const Item* i : r.items) s += i->name;
            out.push_back(s);
        }
        return out;
    };
    EXPECT_EQ(names(overlap_change_regions<Item>({{&a, &b}, {&c}})),
              (std::vector<std::string>{"0-5:a", "5-10:ac", "10-15:bc", "15-20:b"}));
    EXPECT_EQ(names(overlap_change_regions<Item>({{&a, &b}, {&c, &d}})),
              (std::vector<std::string>{"0-5:a", "5-10:ac", "10-15:bc", "15-20:b", "20-30:", "30-40:d"}));
    Item z{7, 7, 'z'};
    EXPECT_TRUE(overlap_change_regions<Item>({{&z}}).empty());
    EXPECT_TRUE(overlap_change_regions<Item>({}).empty());
}

TEST(Items, SubtractMaskCases)
{
    Item seg{10, 20, 'S'};
    struct Case {
        const char* name;
        Item item;
        std::vector<Interval> mask;
        std::vector<Item> pieces;
    };
    const Case cases[] = {
        {"empty mask keeps an empty segment", {5, 5, 'E'}, {}, {{5, 5, 'E'}}},
        {"mask missing the segment", seg, {{30, 40}}, {seg}},
        {"mask over an empty segment", {15, 15, 'E'}, {{30, 40}}, {}},
        {"touching ranges remove nothing", seg, {{0, 10}, {20, 30}}, {seg}},
        {"covering range", seg, {{0, 30}}, {}},
        {"unsorted overlapping repeats", seg, {{16, 18}, {12, 14}, {13, 17}, {12, 14}}, {{10, 12, 'S'}, {18, 20, 'S'}}},
        {"zero-length range cuts", seg, {{15, 15}}, {{10, 15, 'S'}, {15, 20, 'S'}}},
    };
    for (const auto& c : cases) EXPECT_EQ(subtract_mask(c.item, c.mask), c.pieces) << c.name;
}

TEST(Grow, Table)
{
    struct Case {
        std::vector<Interval> in;
        Tick amount;
        std::vector<Interval> out;
    };
    const Case cases[] = {
        {{{1000, 2000}}, 500, {{500, 2500}}},
        {{{200, 400}}, 500, {{0, 900}}},
        {{{1000, 2000}, {2900, 3500}}, 500, {{500, 4000}}},
        {{{1000, 2000}, {3000, 3500}}, 500, {{500, 4000}}},
        {{{1000, 2000}, {3001, 3500}}, 500, {{500, 2500}, {2501, 4000}}},
        {{{5000, 6000}, {1000, 2000}}, 500, {{500, 2500}, {4500, 6500}}},
        {{{1000, 5000}, {2000, 3000}}, 500, {{500, 5500}}},
        {{{0, 10}, {10, 20}}, 0, {{0, 20}}},
        {{}, 500, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(grow_segments(c.in, c.amount), c.out);
}
