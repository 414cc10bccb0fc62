#include <gtest/gtest.h>

#include "test_support.hpp"

namespace dravel_store {
namespace {

using testing::sample_root;

RunningTask task(std::string id) { return RunningTask{id, "export_video"}; }

TEST(Builder, CommitWithoutChangesAppendsNothing)
{
    const Root root = default_root();
    std::vector<GenericPatch> patches;
    RootPatchBuilder(root).commit(patches);
    EXPECT_TRUE(patches.empty());
}

TEST(Builder, SetRecordsEvenTheCurrentValueAndLastSetWins)
{
    const Root root = default_root();
    std::vector<GenericPatch> patches;
    SettingsPatchBuilder b(root.settings);
    b.set_playback_quality(PlaybackQuality::Fast).set_loaded(true).set_loaded(false);
    b.commit(patches);
    ASSERT_EQ(patches.size(), 1u);
    const auto& p = std::get<SettingsPatch>(patches[0].kind.value);
    EXPECT_EQ(p.playback_quality, std::optional<PlaybackQuality>(PlaybackQuality::Fast));
    EXPECT_EQ(p.loaded, std::optional<bool>(false));
    EXPECT_TRUE(std::holds_alternative<SettingsScope>(patches[0].scope.value));
}

TEST(Builder, SettingAnOptionalFieldToNoneIsAChange)
{
    const Root root = default_root();
    std::vector<GenericPatch> patches;
    RootPatchBuilder(root).set_logs_dialog(std::nullopt).commit(patches);
    ASSERT_EQ(patches.size(), 1u);
    const auto& p = std::get<RootPatch>(patches[0].kind.value);
    ASSERT_TRUE(p.logs_dialog.has_value());
    EXPECT_FALSE(p.logs_dialog->has_value());
}

// Per id the last map operation wins, so one patch never carries an id both
// in its insert and in its remove entry.
TEST(Builder, MapOperationsMergePerId)
{
    Root root = default_root();
    root.running_tasks.emplace("present", task("present"));
    struct Case {
        const char* name;
        std::vector<std::pair<char, std::string>> ops;  // 'i' insert, 'r' remove
        std::vector<std::string> inserted;
        std::vector<std::string> removed;
    };
    const Case cases[] = {
        {"remove absent id records nothing", {{'r', "absent"}}, {}, {}},
        {"remove present id twice lists it twice", {{'r', "present"}, {'r', "present"}}, {}, {"present", "present"}},
        {"insert then remove absent id", {{'i', "absent"}, {'r', "absent"}}, {}, {}},
        {"insert then remove present id", {{'i', "present"}, {'r', "present"}}, {}, {"present"}},
        {"remove then insert present id", {{'r', "present"}, {'i', "present"}}, {"present"}, {}},
        {"insert twice keeps one entry", {{'i', "x"}, {'i', "x"}}, {"x"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RootPatchBuilder b(root);
        for (const auto& [op, id] : c.ops) {
            if (op == 'i')
                b.insert_running_tasks(id, task(id));
            else
                b.remove_running_tasks(id);
        }
        std::vector<std::string> inserted;
        for (const auto& [id, value] : b.pending().running_tasks_minsert) inserted.push_back(id);
        EXPECT_EQ(inserted, c.inserted);
        EXPECT_EQ(b.pending().running_tasks_mremove, c.removed);
        std::vector<GenericPatch> patches;
        b.commit(patches);
        EXPECT_EQ(patches.size(), c.inserted.empty() && c.removed.empty() ? 0u : 1u);
    }
}

TEST(Builder, ScopesAreCopiedIntoThePatch)
{
    const Root root = sample_root();
    const Project& project = root.projects.at("p");
    const Take& take = project.scenes.at("s").takes.at("t");
    std::vector<GenericPatch> patches;
    TakePatchBuilder(take, TakeScope{"p", "s", "t"}).set_ended_at(12.0).commit(patches);
    ClipPatchBuilder(take.clips.at("c"), clip_scope(TakeScope{"p", "s", "t"}, "c"))
        .set_start_offset(0.5)
        .commit(patches);
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[0].scope, Scope(TakeScope{"p", "s", "t"}));
    EXPECT_EQ(patches[1].scope, Scope(ClipScope{"p", "s", "t", "c"}));
}

TEST(Builder, TwoBuildersForOneEntityGiveTwoPatchesInCommitOrder)
{
    const Root root = default_root();
    std::vector<GenericPatch> patches;
    RecorderPatchBuilder(root.recorder).set_countdown(3).commit(patches);
    RecorderPatchBuilder(root.recorder).set_countdown(2).commit(patches);
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(std::get<RecorderPatch>(patches[1].kind.value).countdown, std::optional<std::optional<int>>(2));
}

TEST(BuilderDeathTest, UseAfterCommitIsFatal)
{
    const Root root = default_root();
    EXPECT_EXIT(
        {
            std::vector<GenericPatch> patches;
            RootPatchBuilder b(root);
            b.commit(patches);
            b.commit(patches);
        },
        ::testing::ExitedWithCode(101), "patch is None");
}

TEST(ScopeAccessors, ProjectAndSceneIds)
{
    EXPECT_EQ(scope_project_id(SourceScope{"x"}), nullptr);
    EXPECT_EQ(scope_project_id(AccountScope{}), nullptr);
    const Scope clip = ClipScope{"p", "s", "t", "c"};
    ASSERT_NE(scope_project_id(clip), nullptr);
    EXPECT_EQ(*scope_project_id(clip), "p");
    EXPECT_EQ(*scope_scene_id(clip), "s");
    EXPECT_EQ(scope_scene_id(MediaScope{"p", "m"}), nullptr);
    EXPECT_EQ(scope_scene_id(ProjectSourceScope{"p", "ps"}), nullptr);
    EXPECT_EQ(*scope_project_id(RenderTargetScope{"p"}), "p");
    EXPECT_EQ(scene_timeline_scope(SceneScope{"p", "s"}), (SceneTimelineScope{"p", "s"}));
}

} // namespace
} // namespace dravel_store
