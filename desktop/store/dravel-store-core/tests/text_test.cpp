#include <gtest/gtest.h>

#include "dravel_store_core/text.hpp"

using namespace dravel_store::store::project::utils::scene_names;
using dravel_store::store::project::media::transcription::weighted_split;

TEST(SceneNames, Generate)
{
    struct Case {
        std::optional<std::string> base;
        std::vector<std::string> existing;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, {}, "Scene 2"},
        {std::nullopt, {"Scene 1", "Scene 2"}, "Scene 3"},
        {std::nullopt, {"Intro", "Scene 7", "Scenery 9"}, "Scene 10"},
        {"Scene 3", {"Scene 1", "Scene 3"}, "Scene 4"},
        {"Scene 3", {}, "Scene 4"},
        {"Intro", {"Intro"}, "Intro 2"},
        {"Intro 2", {"Intro", "Intro 2"}, "Intro 3"},
        {"Take2", {}, "Take3"},
        {"Part 2 final", {}, "Part 3"},
        {"  Demo  ", {}, "Demo 2"},
        {std::nullopt, {"Scene 2 copy"}, "Scene 2"},
        {"Scene 99999999999", {}, "Scene 2"},
        {"Scene \xd9\xa3", {}, "Scene 2"},  // an Arabic-Indic digit run does not read as a number
        {std::nullopt, {"Scene 2147483647"}, "Scene 2147483648"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(generate_scene_name(c.base, c.existing), c.expected) << c.base.value_or("<none>");
    }
}

TEST(SceneNames, Numbers)
{
    EXPECT_EQ(scene_name_number("Scene", "Scene -4"), -4);
    EXPECT_EQ(scene_name_number("Scene", "Scene +5"), 5);
    EXPECT_EQ(scene_name_number("Scene", "Scene 2 copy"), std::nullopt);
    EXPECT_EQ(scene_name_number("Scene", " Scene 2"), std::nullopt);  // the name is not trimmed for the prefix test
    EXPECT_EQ(scene_name_number("Scene", "Scen"), std::nullopt);
}

TEST(WeightedSplit, Table)
{
    struct Case {
        std::string text;
        std::vector<double> durations;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"w1 w2 w3 w4 w5", {1.0, 3.0}, {"w1 w2", "w3 w4 w5"}},
        {"  a  b\n", {0.0}, {"  a  b\n"}},
        {" \t ", {1.0, 2.0}, {"", ""}},
        {"a b c", {1.0, 1.0, 1.0}, {"a", "b", "c"}},
        {"w1 w2", {1.0, 1.0, 1.0}, {"w1", "w2", ""}},
        {"a b c", {0.0, 1.0, 1.0}, {"a", "b", "c"}},
        {"a b c", {0.0, 1.0}, {"", "a b c"}},
        {"a\tb\nc\xc2\xa0" "d", {1.0, 1.0}, {"a b", "c d"}},
    };
    for (const auto& c : cases) {
        auto r = weighted_split(c.text, c.durations);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.pieces) << c.text;
    }
}

TEST(WeightedSplit, Errors)
{
    EXPECT_EQ(weighted_split("a", {}).error().display(), "No durations provided");
    EXPECT_EQ(weighted_split("a", {0.0, 0.0}).error().display(), "Total duration is 0");
    // Negative durations must neither crash nor read past the words.
    auto r = weighted_split("a b c", {-1.0, 3.0});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 2u);
}
