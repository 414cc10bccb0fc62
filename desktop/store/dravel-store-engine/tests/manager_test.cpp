#include <gtest/gtest.h>

#include <dravel_store_engine/manager.hpp>
#include <dravel_test_log/capture.hpp>

#include "support.hpp"

namespace {

using namespace engine_test;
using dravel_store::manager::History;
using dravel_store::manager::HistoryEntry;
using dravel_store::manager::HistoryUpdate;
using dravel_store::manager::PatchUpdate;
using dravel_store::manager::StoreManager;
using dravel_store::manager::StoreUpdate;

StoreManager manager_with_project(const std::string& id = "p")
{
    StoreManager manager;
    auto created = manager.apply_command(command(K::ProjectCreate{sample_project(id)}));
    EXPECT_TRUE(created) << created.error().display();
    return manager;
}

GenericCommand rename(const std::string& name, std::optional<std::uint32_t> transaction,
                      std::optional<std::uint32_t> interaction)
{
    return command(K::ProjectSceneNameUpdate{name}, Scope(SceneScope{"p", "s"}), transaction, interaction);
}

std::optional<std::string> scene_name(const StoreManager& manager)
{
    auto read = manager.view().read();
    return read->root.projects.at("p").scenes.at("s").name;
}

std::vector<StoreUpdate> drain(dravel_async::BroadcastReceiver<StoreUpdate>& rx)
{
    std::vector<StoreUpdate> out;
    while (auto u = rx.try_recv()) out.push_back(std::move(*u));
    return out;
}

TEST(StoreManager, ProjectCreateNumbersRootThenAppRecords)
{
    StoreManager manager;
    auto rx = manager.subscribe();
    auto records = manager.apply_command(command(K::ProjectCreate{sample_project("P")}));
    ASSERT_TRUE(records) << records.error().display();
    ASSERT_EQ((*records)->size(), 2u);

    const auto& first = (**records)[0];
    EXPECT_EQ(first.sequence, 1u);
    const auto* root = std::get_if<RootPatch>(&first.patch.kind.value);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->projects_minsert.size(), 1u);
    EXPECT_EQ(root->projects_minsert.begin()->first, "P");

    const auto& second = (**records)[1];
    EXPECT_EQ(second.sequence, 2u);
    const auto* app = std::get_if<AppPatch>(&second.patch.kind.value);
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(app->active_screen.has_value());
    const auto* screen = std::get_if<ActiveScreen::Project>(&app->active_screen->value);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->id, "P");

    auto snapshot = manager.view().snapshot();
    EXPECT_EQ(snapshot.patch_sequence, 2u);
    EXPECT_EQ(snapshot.root.projects.count("P"), 1u);

    // A global command: one Patch update, no history.
    auto updates = drain(rx);
    ASSERT_EQ(updates.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<PatchUpdate>(updates[0]));
    EXPECT_EQ(std::get<PatchUpdate>(updates[0]).records.get(), records->get()) << "records are shared, not copied";
    EXPECT_FALSE(manager.history_counts("P").has_value());
}

TEST(StoreManager, RefusedCommandChangesNothingAndSendsNothing)
{
    StoreManager manager = manager_with_project();
    auto rx = manager.subscribe();
    auto result = manager.apply_command(command(K::ProjectClose{}, Scope(SceneScope{"p", "s"}), 1, 1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Expected a project scope");
    EXPECT_EQ(manager.view().snapshot().patch_sequence, 2u);
    EXPECT_TRUE(drain(rx).empty());
    // The failed command still opened the project's (empty) history.
    EXPECT_EQ(manager.history_counts("p"), (HistoryUpdate{"p", 0, 0}));
}

TEST(StoreManager, UndoableCommandSendsHistoryBeforeItsRecords)
{
    StoreManager manager = manager_with_project();
    auto rx = manager.subscribe();
    ASSERT_TRUE(manager.apply_command(rename("a", std::nullopt, 4)));
    auto updates = drain(rx);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(std::get<HistoryUpdate>(updates[0]), (HistoryUpdate{"p", 1, 0}));
    const auto& records = *std::get<PatchUpdate>(updates[1]).records;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].sequence, 3u);
}

TEST(StoreManager, RecordingNeedsProjectScopeAndInteraction)
{
    StoreManager manager = manager_with_project();
    auto rx = manager.subscribe();
    // No interaction: applied, history created but nothing recorded or announced.
    ASSERT_TRUE(manager.apply_command(rename("a", 1, std::nullopt)));
    EXPECT_EQ(manager.history_counts("p"), (HistoryUpdate{"p", 0, 0}));
    // Global with an interaction: never recorded.
    ASSERT_TRUE(manager.apply_command(command(K::TeleprompterFontSizeUpdate{20.0}, std::nullopt, 1, 1)));
    // A recorded command that produced no patch still leaves an entry.
    ASSERT_TRUE(manager.apply_command(command(K::ProjectSceneNameUpdate{"x"}, Scope(SceneScope{"p", "zz"}), 2, 2)));
    EXPECT_EQ(manager.history_counts("p"), (HistoryUpdate{"p", 1, 0}));
    auto updates = drain(rx);
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<PatchUpdate>(updates[0]));
    EXPECT_TRUE(std::holds_alternative<PatchUpdate>(updates[1]));
    EXPECT_EQ(std::get<HistoryUpdate>(updates[2]), (HistoryUpdate{"p", 1, 0}));
}

TEST(StoreManager, UndoPopsTransactionGroupsNewestFirst)
{
    StoreManager manager = manager_with_project();
    ASSERT_TRUE(manager.apply_command(rename("a", 1, 11)));
    ASSERT_TRUE(manager.apply_command(rename("b", 1, 12)));
    ASSERT_TRUE(manager.apply_command(rename("c", 2, 13)));
    auto rx = manager.subscribe();

    ASSERT_TRUE(manager.undo("p"));
    EXPECT_EQ(scene_name(manager), "b");
    EXPECT_EQ(manager.history_counts("p"), (HistoryUpdate{"p", 2, 1}));
    ASSERT_TRUE(manager.undo("p"));
    EXPECT_EQ(scene_name(manager), "Scene 1");
    EXPECT_EQ(manager.history_counts("p"), (HistoryUpdate{"p", 0, 3}));
    const auto before = manager.view().snapshot().patch_sequence;
    ASSERT_TRUE(manager.undo("p"));
    EXPECT_EQ(manager.view().snapshot().patch_sequence, before);

    // Undo sends its records, then the history; an empty undo sends nothing.
    auto updates = drain(rx);
    ASSERT_EQ(updates.size(), 4u);
    EXPECT_EQ(std::get<PatchUpdate>(updates[0]).records->size(), 1u);
    EXPECT_EQ(std::get<HistoryUpdate>(updates[1]), (HistoryUpdate{"p", 2, 1}));
    EXPECT_EQ(std::get<PatchUpdate>(updates[2]).records->size(), 2u);
    EXPECT_EQ(std::get<HistoryUpdate>(updates[3]), (HistoryUpdate{"p", 0, 3}));

    // Redo comes back oldest first: one group of the two transaction-1 entries.
    ASSERT_TRUE(manager.redo("p"));
    EXPECT_EQ(scene_name(manager), "b");
    ASSERT_TRUE(manager.redo("p"));
    EXPECT_EQ(scene_name(manager), "c");
    EXPECT_EQ(manager.history_counts("p"), (HistoryUpdate{"p", 3, 0}));
}

TEST(StoreManager, NewEditAfterUndoClearsRedo)
{
    StoreManager manager = manager_with_project();
    ASSERT_TRUE(manager.apply_command(rename("a", 1, 1)));
    ASSERT_TRUE(manager.apply_command(rename("b", 2, 2)));
    ASSERT_TRUE(manager.undo("p"));
    ASSERT_TRUE(manager.apply_command(rename("z", 3, 3)));
    EXPECT_EQ(manager.history_counts("p"), (HistoryUpdate{"p", 2, 0}));

    auto rx = manager.subscribe();
    const auto before = manager.view().snapshot();
    ASSERT_TRUE(manager.redo("p"));
    EXPECT_EQ(scene_name(manager), "z");
    EXPECT_EQ(manager.view().snapshot().patch_sequence, before.patch_sequence);
    EXPECT_TRUE(drain(rx).empty());
}

TEST(StoreManager, ClosingAProjectDropsItsHistory)
{
    StoreManager manager = manager_with_project();
    ASSERT_TRUE(manager.apply_command(rename("a", 1, 1)));
    ASSERT_TRUE(manager.apply_command(command(K::ProjectClose{}, Scope(ProjectScope{"p"}))));
    EXPECT_FALSE(manager.history_counts("p").has_value());

    // Reopened under the same id: nothing of its earlier life can be undone.
    ASSERT_TRUE(manager.apply_command(command(K::ProjectCreate{sample_project("p")})));
    auto undo = manager.undo("p");
    ASSERT_FALSE(undo);
    EXPECT_EQ(undo.error().display(), "Project not found");
    EXPECT_EQ(scene_name(manager), "Scene 1");
}

// A patch that cannot be applied stops the command after the ones before it:
// those are in the tree, so they are broadcast and can be undone.
TEST(StoreManager, FailedPatchStillPublishesWhatWentIn)
{
    engine::Reducers reducers;
    reducers.project = [](const Project& project, const Root& root, const std::string& project_id,
                          const GenericCommand& c, engine::Patches& patches, const engine::Env&) -> engine::Step {
        if (!c.kind.holds<K::ProjectSceneNameUpdate>()) return {};
        ScenePatchBuilder scene(project.scenes.at("s"), SceneScope{project_id, "s"});
        scene.set_name(std::string("half"));
        scene.commit(patches);
        AppPatch bad;
        bad.audio_output_devices_lremove = {5};
        patches.push_back(GenericPatch{PatchKind(std::move(bad)), Scope(AppScope{})});
        return {};
    };
    StoreManager manager(std::move(reducers));
    ASSERT_TRUE(manager.apply_command(command(K::ProjectCreate{sample_project("p")})));
    auto rx = manager.subscribe();

    auto result = manager.apply_command(rename("ignored", std::nullopt, 1));
    ASSERT_FALSE(result);
    EXPECT_EQ(scene_name(manager), "half");
    EXPECT_EQ(manager.view().snapshot().patch_sequence, 3u);
    auto updates = drain(rx);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(std::get<HistoryUpdate>(updates[0]), (HistoryUpdate{"p", 1, 0}));
    const auto& records = *std::get<PatchUpdate>(updates[1]).records;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].sequence, 3u);

    ASSERT_TRUE(manager.undo("p"));
    EXPECT_EQ(scene_name(manager), "Scene 1");
}

// An undo whose older entry no longer applies (its list position is gone)
// keeps what it did apply, sends it, and puts the rest back on the undo stack.
TEST(StoreManager, UndoThatCannotFinishPutsTheRestBack)
{
    engine::Reducers reducers;
    reducers.project = [](const Project& project, const Root& root, const std::string& project_id,
                          const GenericCommand& c, engine::Patches& patches, const engine::Env& env) -> engine::Step {
        const auto* rename = c.kind.get_if<K::ProjectSceneNameUpdate>();
        if (rename && rename->name == std::optional<std::string>("append")) {
            AppPatch append;
            append.audio_output_devices_lappend = {AudioOutputDevice{"d", "Speakers", true}};
            patches.push_back(GenericPatch{PatchKind(std::move(append)), Scope(AppScope{})});
            return {};
        }
        return store::project::dispatch_nested_command(project, root, project_id, c, patches, env);
    };
    StoreManager manager(std::move(reducers));
    ASSERT_TRUE(manager.apply_command(command(K::ProjectCreate{sample_project("p")})));
    ASSERT_TRUE(manager.apply_command(rename("append", 1, 1)));  // reversed by removing list position 0
    ASSERT_TRUE(manager.apply_command(rename("b", 1, 2)));
    // Not recorded: empties the list under the first entry's reverse patch.
    ASSERT_TRUE(manager.apply_command(command(K::AppAudioOutputDevicesUpdate{{}})));
    auto rx = manager.subscribe();

    auto undone = manager.undo("p");
    ASSERT_FALSE(undone);
    EXPECT_EQ(scene_name(manager), "Scene 1");
    EXPECT_EQ(manager.history_counts("p"), (HistoryUpdate{"p", 1, 1}));
    auto updates = drain(rx);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(std::get<PatchUpdate>(updates[0]).records->size(), 1u);
    EXPECT_EQ(std::get<HistoryUpdate>(updates[1]), (HistoryUpdate{"p", 1, 1}));

    // What was undone can be redone.
    ASSERT_TRUE(manager.redo("p"));
    EXPECT_EQ(scene_name(manager), "b");
}

TEST(StoreManager, UndoOfUnknownProjectFails)
{
    StoreManager manager;
    for (bool undo : {true, false}) {
        auto result = undo ? manager.undo("nope") : manager.redo("nope");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display(), "Project not found");
    }
}

TEST(StoreManager, CopiesShareTreeHistoryAndChannel)
{
    StoreManager manager;
    StoreManager copy = manager.clone();
    auto rx = copy.subscribe();
    ASSERT_TRUE(manager.apply_command(command(K::TeleprompterFontSizeUpdate{30.0})));
    EXPECT_EQ(copy.view().snapshot().root.teleprompter.font_size, 30.0);
    EXPECT_EQ(drain(rx).size(), 1u);
}

TEST(StoreManager, NewStoreIsTheDefaultTree)
{
    StoreManager manager;
    auto snapshot = manager.view().snapshot();
    EXPECT_EQ(snapshot.patch_sequence, 0u);
    EXPECT_TRUE(snapshot.root == default_root());
    EXPECT_TRUE(manager.view().try_read().has_value());
}

TEST(StoreManager, NothingIsSentWithoutSubscribersOrRecords)
{
    StoreManager manager = manager_with_project();
    ASSERT_TRUE(manager.apply_command(rename("a", 1, 1)));
    auto rx = manager.subscribe();
    EXPECT_TRUE(drain(rx).empty()) << "a late subscriber sees nothing sent before it";
    manager.broadcast({});
    // A command that records nothing.
    ASSERT_TRUE(manager.apply_command(command(K::NotificationClose{}, Scope(NotificationScope{"absent"}))));
    EXPECT_TRUE(drain(rx).empty());
}

TEST(StoreManager, WithoutSubscribersNothingIsSentOrLogged)
{
    auto& log = dravel_test::LogCapture::instance();
    log.clear();
    StoreManager manager = manager_with_project();
    ASSERT_TRUE(manager.apply_command(rename("a", 1, 1)));
    ASSERT_TRUE(manager.undo("p"));
    manager.broadcast({GenericPatchRecord{99, GenericPatch{PatchKind(TeleprompterPatch{}), Scope(TeleprompterScope{})}}});
    History history;
    manager.broadcast_history("p", history);
    EXPECT_FALSE(log.contains("Failed to send store update"));
    // The capture does see the store's own records.
    ASSERT_TRUE(manager.apply_command(command(K::AppActivityLatestProjectSourcesConfigsUpdate{"zz"})));
    EXPECT_TRUE(log.contains("Project not found in root for latest project sources configs update"));

    auto rx = manager.subscribe();
    EXPECT_TRUE(drain(rx).empty());
}

TEST(StoreManager, LaggingMirrorResynchronisesFromSnapshot)
{
    StoreManager manager;
    auto rx = manager.subscribe();
    const std::size_t capacity = dravel_store::manager::kBroadcastCapacity;
    const std::size_t extra = 7;
    auto font = [](std::size_t i) { return command(K::TeleprompterFontSizeUpdate{static_cast<double>(i)}); };
    for (std::size_t i = 0; i < extra; ++i) ASSERT_TRUE(manager.apply_command(font(i)));
    // Subscribed late, this one is left exactly `capacity` unread updates.
    auto full = manager.subscribe();
    for (std::size_t i = extra; i < capacity + extra; ++i) ASSERT_TRUE(manager.apply_command(font(i)));

    auto first = rx.try_recv();
    ASSERT_FALSE(first);
    ASSERT_TRUE(first.error().is_lagged());
    EXPECT_EQ(first.error().missed, extra);

    std::size_t unread = 0;
    while (auto update = full.try_recv()) ++unread;
    EXPECT_EQ(unread, capacity) << "a receiver exactly `capacity` behind loses nothing";

    // The mirror resynchronises from a snapshot; what the channel still holds
    // is at or below the snapshot's sequence and is skipped.
    Store mirror = manager.view().snapshot();
    EXPECT_EQ(mirror.patch_sequence, capacity + extra);
    std::size_t held = 0;
    while (auto update = rx.try_recv()) {
        ++held;
        EXPECT_LE(std::get<PatchUpdate>(*update).records->back().sequence, mirror.patch_sequence);
    }
    EXPECT_EQ(held, capacity);

    // From here on it lives on records.
    ASSERT_TRUE(manager.apply_command(command(K::TeleprompterFontSizeUpdate{-1.0})));
    auto next = rx.try_recv();
    ASSERT_TRUE(next);
    ASSERT_TRUE(dravel_store::store::apply_patch_records(mirror, *std::get<PatchUpdate>(*next).records));
    EXPECT_TRUE(mirror.root == manager.view().snapshot().root);
    EXPECT_EQ(mirror.root.teleprompter.font_size, -1.0);
    EXPECT_EQ(mirror.patch_sequence, capacity + extra + 1);
}

TEST(StoreManager, DiagnosticTextOfUpdates)
{
    EXPECT_EQ(dravel_store::manager::debug_text(StoreUpdate(HistoryUpdate{"p\"1", 3, 0})),
              "History(HistoryUpdate { project_id: \"p\\\"1\", undo: 3, redo: 0 })");
    auto records = std::make_shared<dravel_store::manager::Records>();
    records->push_back(GenericPatchRecord{4, GenericPatch{PatchKind(TeleprompterPatch{16.0}), Scope(TeleprompterScope{})}});
    const auto text = dravel_store::manager::debug_text(StoreUpdate(PatchUpdate{records}));
    EXPECT_EQ(text.rfind("Patch([GenericPatchRecord { sequence: 4, patch: GenericPatch { kind: Teleprompter(", 0), 0u)
        << text;
    EXPECT_NE(text.find("16.0"), std::string::npos) << text;
}

// Grouping by transaction, else interaction, always against the group's first entry.
TEST(History, PopsGroups)
{
    struct Ids {
        std::optional<std::uint32_t> transaction, interaction;
    };
    struct Case {
        const char* name;
        std::vector<Ids> entries;              // oldest first
        std::vector<std::vector<int>> groups;  // entry indexes, newest first
    };
    const std::vector<Case> cases = {
        {"transactions 1,1,2", {{1, {}}, {1, {}}, {2, {}}}, {{2}, {1, 0}, {}}},
        {"interaction 5 joins across transactions", {{{}, 5}, {{}, 5}, {3, 5}}, {{2, 1, 0}}},
        {"X(t1,i9) Y(t2,i9) Z(t2,-)", {{1, 9}, {2, 9}, {2, {}}}, {{2, 1}, {0}}},
        {"no ids: one each", {{{}, {}}, {{}, {}}}, {{1}, {0}}},
    };
    for (const auto& c : cases) {
        dravel_store::manager::History history;
        std::vector<HistoryEntry> entries;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            HistoryEntry e;
            e.command = command(K::ProjectSceneNameUpdate{std::to_string(i)}, std::nullopt, c.entries[i].transaction,
                                c.entries[i].interaction);
            entries.push_back(std::move(e));
        }
        history.push_undo(std::move(entries));
        for (const auto& expected : c.groups) {
            auto group = history.pop_undo();
            std::vector<int> got;
            for (const auto& e : group)
                got.push_back(std::stoi(e.command.kind.get_if<K::ProjectSceneNameUpdate>()->name.value()));
            EXPECT_EQ(got, expected) << c.name;
        }
    }
}

} // namespace
