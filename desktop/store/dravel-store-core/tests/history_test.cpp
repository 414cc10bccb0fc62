#include <gtest/gtest.h>

#include <string>

#include "dravel_store_core/history.hpp"

namespace {
struct Command {
    std::optional<std::uint32_t> transaction;
    std::optional<std::uint32_t> interaction;
};
struct Entry {
    std::string name;
    Command command;
};
using History = dravel_store::history::History<Entry>;

std::vector<std::string> names(const History::Group& g)
{
    std::vector<std::string> out;
    for (const auto& e : g) out.push_back(e.name);
    return out;
}

constexpr std::optional<std::uint32_t> none = std::nullopt;
} // namespace

TEST(History, GroupsByTransactionThenInteraction)
{
    struct Case {
        const char* what;
        std::vector<Entry> entries;  // oldest first
        std::vector<std::vector<std::string>> pops;
    };
    const Case cases[] = {
        {"transactions 1,1,2", {{"a", {1, none}}, {"b", {1, none}}, {"c", {2, none}}}, {{"c"}, {"b", "a"}, {}}},
        {"interaction 5 three times",
         {{"a", {none, 5}}, {"b", {none, 5}}, {"c", {3, 5}}},
         {{"c", "b", "a"}, {}}},
        {"no chaining", {{"X", {1, 9}}, {"Y", {2, 9}}, {"Z", {2, none}}}, {{"Z", "Y"}, {"X"}, {}}},
        {"no ids", {{"a", {none, none}}, {"b", {none, none}}}, {{"b"}, {"a"}}},
    };
    for (const auto& c : cases) {
        History h;
        h.push_undo(c.entries);
        for (const auto& expected : c.pops) EXPECT_EQ(names(h.pop_undo()), expected) << c.what;
    }
}

TEST(History, PushReversedRestoresAndRedoComesOutOldestFirst)
{
    History h;
    h.push_undo({{"a", {1, none}}, {"b", {1, none}}, {"c", {1, none}}});
    auto group = h.pop_undo();
    EXPECT_EQ(names(group), (std::vector<std::string>{"c", "b", "a"}));
    h.push_reversed(group);
    EXPECT_EQ(h.undo().back().name, "c");
    EXPECT_EQ(h.undo_len(), 3u);

    group = h.pop_undo();
    h.push_redo(group);
    EXPECT_EQ(h.undo_len(), 0u);
    EXPECT_EQ(h.redo_len(), 3u);
    EXPECT_EQ(names(h.pop_redo()), (std::vector<std::string>{"a", "b", "c"}));

    // A redo group that could not be applied goes back as it was.
    h.push_redo({{"x", {none, none}}, {"y", {none, 4}}, {"z", {none, 4}}});
    group = h.pop_redo();
    EXPECT_EQ(names(group), (std::vector<std::string>{"z", "y"}));
    h.push_redo_reversed(group);
    EXPECT_EQ(h.redo_len(), 3u);
    EXPECT_EQ(names(h.pop_redo()), (std::vector<std::string>{"z", "y"}));
}

TEST(History, KeepsEveryEntry)
{
    History h;
    for (std::uint32_t i = 0; i < 20000; ++i) h.push_undo({{"e", {i, none}}});
    EXPECT_EQ(h.undo_len(), 20000u);
}
