#include <set>
#include <string>

#include <gtest/gtest.h>

#include <dravel_store/commands.hpp>

namespace dravel_store {
namespace {

TEST(CommandNames, TableNamesAtKnownPositions)
{
    ASSERT_EQ(kCommandCount, 229u);
    EXPECT_EQ(command_name(0), "app.active_screen.update");
    EXPECT_EQ(command_name(92), "project.create");
    EXPECT_EQ(command_name(195), "exit");
    EXPECT_EQ(command_name(196), "request.exit");
    EXPECT_EQ(command_name(228), "settings.countdown_sound.update");
}

TEST(CommandNames, NameDependsOnlyOnTheKind)
{
    CommandKind::ProjectCreate create;
    create.project = new_project();
    create.project.id = "abc";
    EXPECT_EQ(command_name(CommandKind(create)), "project.create");
    EXPECT_EQ(command_name(CommandKind(CommandKind::RequestUndo{})), "request.undo");
}

// The variant name follows from the dotted name: split at "." and "_",
// capitalise each piece, join. It must hold for every command, one to one.
TEST(CommandNames, VariantNamesFollowTheDottedNames)
{
    const auto& desc = CommandKind::descriptor();
    ASSERT_EQ(desc.variants.size(), kCommandCount);
    std::set<std::string> dotted, variants;
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        const std::string name(command_name(i));
        EXPECT_EQ(name, desc.variants[i].json_name) << i;
        std::string camel;
        bool upper = true;
        for (char ch : name) {
            if (ch == '.' || ch == '_') {
                upper = true;
                continue;
            }
            camel += upper ? static_cast<char>(ch - 'a' + 'A') : ch;
            upper = false;
        }
        EXPECT_EQ(camel, desc.variants[i].name) << name;
        dotted.insert(name);
        variants.insert(camel);
    }
    EXPECT_EQ(dotted.size(), kCommandCount);
    EXPECT_EQ(variants.size(), kCommandCount);
}

TEST(CommandDebugText, EnvelopeWithAllFields)
{
    EXPECT_EQ(dravel_json::debug_string(GenericCommand{CommandKind(CommandKind::RequestUndo{})}),
              "GenericCommand { kind: RequestUndo, scope: None, transaction: None, interaction: None, "
              "source_window: None }");
}

} // namespace
} // namespace dravel_store
