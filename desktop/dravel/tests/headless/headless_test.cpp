// The whole main process through the headless window manager: a page is a
// socket that speaks JSON lines, as a page would through its web view.

#include <gtest/gtest.h>

#include <dravel_json/codec.hpp>
#include <dravel_store/commands.hpp>
#include <dravel_store/store.hpp>

#include "headless_page.hpp"
#include "one_scene_project.hpp"

using namespace std::chrono_literals;
using dravel_test::TempHome;
using headless_test::MainProcess;
using headless_test::Page;
using dravel_store::GenericCommand;
using K = dravel_store::CommandKind;

namespace {

GenericCommand command(dravel_store::CommandKind kind, std::optional<dravel_store::Scope> scope = std::nullopt,
                       std::optional<std::uint32_t> interaction = std::nullopt)
{
    GenericCommand c;
    c.kind = std::move(kind);
    c.scope = std::move(scope);
    c.interaction = interaction;
    return c;
}

GenericCommand create_project()
{
    return command(K::ProjectCreate{dravel_test::one_scene_project()});
}

std::vector<std::uint64_t> sequences(const dravel_json::Value& patch)
{
    std::vector<std::uint64_t> out;
    for (const auto& r : patch.find("records")->array()) out.push_back(r.find("sequence")->as_u64());
    return out;
}

std::string scene_name(const dravel_json::Value& snapshot)
{
    const auto* name = snapshot.find("snapshot")->find("root")->find("projects")->find("p")->find("scenes")->find("s")->find("name");
    return name && name->is_string() ? name->as_string() : "";
}

TEST(Headless, StartsWithAMainWindowAndEndsOnRequestExit)
{
    TempHome home;
    MainProcess main(home, {"--tool", "Edit"});
    ASSERT_TRUE(main.wait_for("Starting IPC listener on: dev-dravel_main.sock")) << main.output();
    Page page(main.windows() / "window-1.sock");
    ASSERT_TRUE(page.connected()) << main.output();
    EXPECT_EQ(Page::kind_of(page.next()), "StoreSnapshot");
    EXPECT_TRUE(main.wait_for("Unknown tool: Edit")) << main.output();
    EXPECT_TRUE(main.wait_for("Preloading whisper model", 20s)) << main.output();

    page.command(command(K::RequestExit{}));
    EXPECT_EQ(main.wait_exit(5s), 0) << main.output();
    EXPECT_NE(main.output().find("Exiting the main process"), std::string::npos) << main.output();
}

TEST(Headless, EndsOnSigterm)
{
    TempHome home;
    MainProcess main(home);
    Page page(main.windows() / "window-1.sock");
    ASSERT_TRUE(page.connected()) << main.output();
    ASSERT_EQ(Page::kind_of(page.next()), "StoreSnapshot");
    ::kill(main.pid(), SIGTERM);
    EXPECT_EQ(main.wait_exit(5s), 0) << main.output();
}

TEST(Headless, ProjectEditsUndoAndRedoReachEveryPage)
{
    TempHome home;
    MainProcess main(home);
    Page page(main.windows() / "window-1.sock");
    ASSERT_TRUE(page.connected()) << main.output();
    auto snapshot = page.next();
    ASSERT_EQ(Page::kind_of(snapshot), "StoreSnapshot");
    std::uint64_t last = snapshot.find("snapshot")->find("patch_sequence")->as_u64();
    auto expect_contiguous = [&](const dravel_json::Value& patch) {
        for (auto s : sequences(patch)) {
            EXPECT_EQ(s, last + 1);
            last = s;
        }
    };

    page.command(create_project());
    auto created = page.next();
    ASSERT_EQ(Page::kind_of(created), "StorePatch") << dravel_json::write(created);
    expect_contiguous(created);

    const dravel_store::Scope scene{dravel_store::SceneScope{"p", "s"}};
    const dravel_store::Scope project{dravel_store::ProjectScope{"p"}};
    page.command(command(K::ProjectSceneNameUpdate{"Renamed"}, scene, 1));
    auto history = page.next();
    ASSERT_EQ(Page::kind_of(history), "HistoryUpdate") << dravel_json::write(history);
    EXPECT_EQ(dravel_json::write(history), R"({"kind":"HistoryUpdate","project_id":"p","redo":0,"undo":1})");
    auto renamed = page.next();
    ASSERT_EQ(Page::kind_of(renamed), "StorePatch");
    expect_contiguous(renamed);

    page.command(command(K::RequestUndo{}, project));
    auto undone = page.next();
    ASSERT_EQ(Page::kind_of(undone), "StorePatch");
    expect_contiguous(undone);
    EXPECT_EQ(dravel_json::write(page.next()), R"({"kind":"HistoryUpdate","project_id":"p","redo":1,"undo":0})");

    page.command(command(K::RequestRedo{}, project));
    auto redone = page.next();
    ASSERT_EQ(Page::kind_of(redone), "StorePatch");
    expect_contiguous(redone);
    EXPECT_EQ(dravel_json::write(page.next()), R"({"kind":"HistoryUpdate","project_id":"p","redo":0,"undo":1})");

    // A second window opened later: a snapshot first, holding the edit, then patches.
    page.command(command(K::RequestTeleprompterWindowOpen{}));
    Page second(main.windows() / "window-2.sock");
    ASSERT_TRUE(second.connected()) << main.output();
    auto second_snapshot = second.next();
    ASSERT_EQ(Page::kind_of(second_snapshot), "StoreSnapshot");
    EXPECT_EQ(scene_name(second_snapshot), "Renamed");
    page.command(command(K::ProjectSceneNameUpdate{"Again"}, scene, 2));
    auto later = second.next_of("StorePatch");
    ASSERT_FALSE(later.is_null());
    EXPECT_GT(sequences(later).front(), second_snapshot.find("snapshot")->find("patch_sequence")->as_u64());
    auto first_later = page.next_of("StorePatch");
    EXPECT_EQ(first_later, later);
}

TEST(Headless, SecondLaunchesAndDeepLinksReachTheRunningInstance)
{
    TempHome home;
    MainProcess main(home);
    Page page(main.windows() / "window-1.sock");
    ASSERT_TRUE(page.connected()) << main.output();
    ASSERT_EQ(Page::kind_of(page.next()), "StoreSnapshot");
    auto env = std::map<std::string, std::optional<std::string>>{{"DRAVEL_EXECUTION_SCOPE", "dev"}};

    auto second = dravel_test::run_program(DRAVEL_EXE, {"/tmp/Some Project"}, home, env);
    EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_TRUE(main.wait_for("Received external request to open project: /tmp/Some Project")) << main.output();

    auto link = dravel_test::run_program(DRAVEL_EXE, {"dravel-dev://account/authorise/SECRET42"}, home, env);
    EXPECT_EQ(link.exit_code, 0) << link.out << link.err;
    EXPECT_TRUE(main.wait_for("Failed to handle deep link request: Invalid deep link URL: ")) << main.output();
    EXPECT_EQ(main.output().find("SECRET42"), std::string::npos) << main.output();
}

} // namespace
