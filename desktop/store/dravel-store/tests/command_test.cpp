#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <dravel_json/codec.hpp>
#include <dravel_store/command_builder.hpp>
#include <dravel_store/commands.hpp>

namespace dravel_store {
namespace {

CommandKind rename(std::string name)
{
    CommandKind::ProjectSceneNameUpdate u;
    u.name = std::move(name);
    return CommandKind(std::move(u));
}

Scope project_scope(std::string id) { return Scope(ProjectScope{std::move(id)}); }

TEST(CommandBuilder, OnlyKindLeavesEveryOptionalFieldAbsent)
{
    auto built = GenericCommandBuilder().kind(CommandKind(CommandKind::RequestUndo{})).build();
    ASSERT_TRUE(built);
    EXPECT_TRUE(built->kind.holds<CommandKind::RequestUndo>());
    EXPECT_FALSE(built->scope);
    EXPECT_FALSE(built->transaction);
    EXPECT_FALSE(built->interaction);
    EXPECT_FALSE(built->source_window);
}

TEST(CommandBuilder, MissingKindFailsWithTheFieldName)
{
    auto built = GenericCommandBuilder().scope(project_scope("p")).transaction(3).build();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().display(), "`kind` must be initialized");
    EXPECT_EQ(built.error().debug(), "UninitializedField(\"kind\")");
}

TEST(CommandBuilder, BuildsTwiceIntoEqualIndependentCommandsAndLaterSettersWin)
{
    GenericCommandBuilder b;
    b.kind(rename("first")).kind(rename("second")).scope(project_scope("p")).interaction(9).source_window(0);
    auto one = b.build();
    auto two = b.build();
    ASSERT_TRUE(one && two);
    EXPECT_EQ(*one, *two);
    EXPECT_EQ(one->kind.get_if<CommandKind::ProjectSceneNameUpdate>()->name, std::optional<std::string>("second"));
    EXPECT_NE(one->kind.get_if<CommandKind::ProjectSceneNameUpdate>(),
              two->kind.get_if<CommandKind::ProjectSceneNameUpdate>());

    auto without_window = GenericCommandBuilder().kind(rename("second")).scope(project_scope("p")).interaction(9).build();
    ASSERT_TRUE(without_window);
    EXPECT_NE(*one, *without_window);  // absent source_window against 0
}

// The command kind keeps its payload in one heap cell: copies must be deep,
// a moved-from kind must hold nothing, and assignment must free the old cell.
TEST(BoxedCommandKind, ValueSemantics)
{
    CommandKind a = rename("a");
    CommandKind b = a;
    b.get_if<CommandKind::ProjectSceneNameUpdate>()->name = "b";
    EXPECT_EQ(a.get_if<CommandKind::ProjectSceneNameUpdate>()->name, std::optional<std::string>("a"));
    EXPECT_NE(a, b);

    CommandKind c = std::move(b);
    EXPECT_EQ(b.index(), dravel_json::kNoVariant);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(b, CommandKind(std::move(b)));
    EXPECT_EQ(c.get_if<CommandKind::ProjectSceneNameUpdate>()->name, std::optional<std::string>("b"));
    EXPECT_EQ(c.get_if<CommandKind::RequestUndo>(), nullptr);

    c = a;
    EXPECT_EQ(c, a);
    c = CommandKind(CommandKind::RequestRedo{});
    EXPECT_TRUE(c.holds<CommandKind::RequestRedo>());
    EXPECT_EQ(CommandKind().index(), 0u);
    EXPECT_EQ(c.emplace<CommandKind::RequestUndo>(), CommandKind::RequestUndo{});
    EXPECT_EQ(command_name(c), "request.undo");
}

TEST(BoxedCommandKind, JsonRoundTripOnEveryRoad)
{
    const std::string text =
        R"({"kind":{"kind":"project.scene.name.update","name":"Intro"},"scope":null,"transaction":1,"interaction":null,"source_window":null})";
    auto tree = dravel_json::from_text<GenericCommand>(text, dravel_json::Road::Tree);
    ASSERT_TRUE(tree) << tree.error().display();
    EXPECT_EQ(tree->kind.get_if<CommandKind::ProjectSceneNameUpdate>()->name, std::optional<std::string>("Intro"));
    auto again = dravel_json::from_value<GenericCommand>(dravel_json::to_value(*tree));
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(*again, *tree);
    auto text_again = dravel_json::from_text<GenericCommand>(dravel_json::to_text(*tree));
    ASSERT_TRUE(text_again) << text_again.error().display();
    EXPECT_EQ(*text_again, *tree);
    EXPECT_NE(dravel_json::debug_string(*tree).find("ProjectSceneNameUpdate"), std::string::npos);
}

} // namespace
} // namespace dravel_store
