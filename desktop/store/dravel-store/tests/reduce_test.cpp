#include <gtest/gtest.h>

#include <dravel_store/commands.hpp>

#include "test_support.hpp"

namespace dravel_store {
namespace {

GenericCommand command(CommandKind kind, std::optional<Scope> scope = std::nullopt)
{
    GenericCommand c;
    c.kind = std::move(kind);
    c.scope = std::move(scope);
    return c;
}

using K = CommandKind;

std::vector<GenericPatch> reduce_ok(const Store& store, const GenericCommand& c)
{
    auto patches = store::reduce_command(store, c);
    EXPECT_TRUE(patches) << (patches ? "" : patches.error().display());
    return patches ? std::move(*patches) : std::vector<GenericPatch>{};
}

const RootPatch& only_root_patch(const std::vector<GenericPatch>& patches)
{
    EXPECT_EQ(patches.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<RootScope>(patches.at(0).scope.value));
    return std::get<RootPatch>(patches.at(0).kind.value);
}

TEST(ReduceRoot, DialogsOpenAndClose)
{
    const Store store = default_store();
    auto open = reduce_ok(store, command(K::LogsDialogOpen{}));
    EXPECT_EQ(only_root_patch(open).logs_dialog, std::optional<std::optional<LogsDialog>>(LogsDialog{}));
    auto close = reduce_ok(store, command(K::LogsDialogClose{}));
    EXPECT_EQ(only_root_patch(close).logs_dialog, std::optional<std::optional<LogsDialog>>(std::optional<LogsDialog>()));
    auto rename = reduce_ok(store, command(K::RenameProjectDialogClose{}));
    const RootPatch& p = only_root_patch(rename);
    EXPECT_TRUE(p.rename_project_dialog.has_value() && !p.rename_project_dialog->has_value());
    EXPECT_FALSE(p.logs_dialog.has_value());
}

TEST(ReduceRoot, ScopeChecksFailWithoutPatches)
{
    Store store = default_store();
    store.root.projects.emplace("p", new_project());
    struct Case {
        const char* name;
        GenericCommand cmd;
        const char* error;
    };
    const Case cases[] = {
        {"project.close without scope", command(K::ProjectClose{}), "Expected a project scope"},
        {"project.close with scene scope", command(K::ProjectClose{}, Scope(SceneScope{"p", "s"})),
         "Expected a project scope"},
        {"session close without scope", command(K::ProjectLoadingSessionClose{}),
         "Expected a project loading session scope"},
        {"session close with project scope", command(K::ProjectLoadingSessionClose{}, Scope(ProjectScope{"p"})),
         "Expected a project loading session scope"},
    };
    for (const Case& c : cases) {
        auto r = store::reduce_command(store, c.cmd);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().display(), c.error) << c.name;
    }
}

TEST(ReduceRoot, RemovalsOnlyOfPresentIds)
{
    Store store = default_store();
    store.root.projects.emplace("p", new_project());
    store.root.running_tasks.emplace("7", RunningTask{"7", "export_video"});
    EXPECT_TRUE(reduce_ok(store, command(K::ProjectClose{}, Scope(ProjectScope{"gone"}))).empty());
    EXPECT_TRUE(reduce_ok(store, command(K::RunningTaskRemove{"8"})).empty());
    EXPECT_EQ(only_root_patch(reduce_ok(store, command(K::ProjectClose{}, Scope(ProjectScope{"p"})))).projects_mremove,
              (std::vector<std::string>{"p"}));
    EXPECT_EQ(only_root_patch(reduce_ok(store, command(K::RunningTaskRemove{"7"}))).running_tasks_mremove,
              (std::vector<std::string>{"7"}));
}

TEST(ReduceRoot, CreateReplacesAnExistingProjectWhenApplied)
{
    Store store = default_store();
    Project old = new_project();
    old.id = "p";
    old.name = "old";
    store.root.projects.emplace("p", old);
    K::ProjectCreate create;
    create.project = new_project();
    create.project.id = "p";
    create.project.name = "new";
    auto patches = reduce_ok(store, command(create));
    ASSERT_EQ(only_root_patch(patches).projects_minsert.count("p"), 1u);
    auto reverse = store::apply_patch(store.root, patches[0]);
    ASSERT_TRUE(reverse && *reverse);
    EXPECT_EQ(store.root.projects.at("p").name, "new");
    EXPECT_EQ(std::get<RootPatch>((*reverse)->kind.value).projects_minsert.at("p").name, "old");
}

TEST(ReduceFields, RecorderAndSettingsCommands)
{
    const Store store = default_store();
    auto countdown = reduce_ok(store, command(K::RecorderCountdownUpdate{std::nullopt}));
    ASSERT_EQ(countdown.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<RecorderScope>(countdown[0].scope.value));
    const auto& rp = std::get<RecorderPatch>(countdown[0].kind.value);
    EXPECT_TRUE(rp.countdown.has_value() && !rp.countdown->has_value());

    auto toggle = reduce_ok(store, command(K::SettingsShowTimelineDiagnosticsToggle{}));
    ASSERT_EQ(toggle.size(), 1u);
    EXPECT_EQ(std::get<SettingsPatch>(toggle[0].kind.value).show_timeline_diagnostics, std::optional<bool>(true));

    auto sound = reduce_ok(store, command(K::SettingsCountdownSoundUpdate{std::nullopt}));
    ASSERT_EQ(sound.size(), 1u);
    const auto& sp = std::get<SettingsPatch>(sound[0].kind.value);
    EXPECT_TRUE(sp.countdown_sound.has_value() && !sp.countdown_sound->has_value());

    K::SettingsUpdate whole;
    whole.settings = default_settings();
    whole.settings.loaded = true;
    auto update = reduce_ok(store, command(whole));
    EXPECT_TRUE(only_root_patch(update).settings.has_value());

    EXPECT_TRUE(reduce_ok(store, command(K::RequestSettingsTeleprompterTransparencyUpdate{0.5})).empty());
    EXPECT_TRUE(reduce_ok(store, command(K::RequestUndo{})).empty());
}

} // namespace
} // namespace dravel_store
