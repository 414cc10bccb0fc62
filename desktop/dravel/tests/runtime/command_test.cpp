// The command loop with its undo and redo effects, the window actor and the
// store forwarders, driven through the command channel and a hand-stepped
// window manager.

#include <gtest/gtest.h>

#include <dravel_async/asio.hpp>
#include <dravel_store/store.hpp>

#include "one_scene_project.hpp"
#include "process/main/runtime/actors/command.hpp"
#include "process/main/runtime/actors/deep_link.hpp"
#include "process/main/runtime/actors/window.hpp"
#include "support.hpp"

namespace {

using namespace runtime_test;
using namespace dravel::process::main::runtime;
using dravel_store::GenericCommand;
using K = dravel_store::CommandKind;
namespace window = actors::window;

GenericCommand command(dravel_store::CommandKind kind, std::optional<dravel_store::Scope> scope = std::nullopt,
                       std::optional<std::uint32_t> transaction = std::nullopt,
                       std::optional<std::uint32_t> interaction = std::nullopt)
{
    GenericCommand c;
    c.kind = std::move(kind);
    c.scope = std::move(scope);
    c.transaction = transaction;
    c.interaction = interaction;
    return c;
}

dravel_store::Scope project_scope() { return dravel_store::Scope{dravel_store::ProjectScope{"p"}}; }
dravel_store::Scope scene_scope() { return dravel_store::Scope{dravel_store::SceneScope{"p", "s"}}; }

GenericCommand create_project()
{
    return command(K::ProjectCreate{dravel_test::one_scene_project()});
}

GenericCommand rename(std::string name, std::optional<std::uint32_t> transaction, std::optional<std::uint32_t> interaction)
{
    return command(K::ProjectSceneNameUpdate{std::move(name)}, scene_scope(), transaction, interaction);
}

// The whole main-process path of a command: window actor, deep link actor
// and command actor on one runtime, over the fake window manager.
class Runtime : public ::testing::Test {
protected:
    Runtime()
    {
        auto channel = dravel_async::mailbox<GenericCommand>(kCommandChannelCapacity);
        commands_ = channel.first;
        auto ex = rt_->executor();
        window_.emplace(window::spawn(ex, wm_.handle(), commands_, store_, dravel::process::main::ui_target::UiTarget::Dev));
        auto deep_link = actors::deep_link::spawn(ex, commands_);
        command_.emplace(actors::command::spawn(RuntimeHandles{ex, store_, commands_, *window_, deep_link},
                                                std::move(channel.second)));
    }
    ~Runtime() override
    {
        (void)rt_->block_on(actors::command::CommandActorHandle::shutdown(*command_));
        (void)rt_->block_on(window::WindowActorHandle::shutdown(*window_));
    }

    void send(GenericCommand c) { ASSERT_TRUE(commands_.send_blocking(std::move(c))); }

    std::optional<std::string> scene_name()
    {
        auto read = store_.view().read();
        auto project = read->root.projects.find("p");
        if (project == read->root.projects.end()) return std::nullopt;
        return project->second.scenes.at("s").name;
    }
    std::uint32_t sequence() { return store_.view().read()->patch_sequence; }

    // Sends the command and waits until the project's history has these lengths.
    void send_until(GenericCommand c, std::uint32_t undo, std::uint32_t redo)
    {
        send(std::move(c));
        ASSERT_TRUE(wm_.wait_for([&] {
            auto counts = store_.history_counts("p");
            return counts && counts->undo == undo && counts->redo == redo;
        })) << "undo " << undo << " redo " << redo;
    }

    FakeWindowManager wm_;
    dravel_store::manager::StoreManager store_ = make_store();
    std::unique_ptr<dravel_async::Runtime> rt_ = make_runtime();
    CommandSender commands_;
    std::optional<window::WindowActorHandle> window_;
    std::optional<actors::command::CommandActorHandle> command_;
};

struct Step {
    std::optional<std::uint32_t> transaction;
    std::optional<std::uint32_t> interaction;
};

struct GroupingCase {
    const char* title;
    std::vector<Step> steps;  // oldest first; step k renames the scene to "n<k+1>"
    // After each undo: the scene's name and the number of undo entries left.
    std::vector<std::pair<std::string, std::uint32_t>> undos;
};

class Grouping : public Runtime, public ::testing::WithParamInterface<GroupingCase> {};

TEST_P(Grouping, UndoTakesTheGroupsNewestFirstAndRedoPutsThemBack)
{
    const auto& c = GetParam();
    send(create_project());
    ASSERT_TRUE(wm_.wait_for([&] { return scene_name().has_value(); }));
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
        send_until(rename("n" + std::to_string(k + 1), c.steps[k].transaction, c.steps[k].interaction),
                   static_cast<std::uint32_t>(k + 1), 0);
    }
    const auto total = static_cast<std::uint32_t>(c.steps.size());
    std::vector<std::string> names{"Scene"};
    for (const auto& [name, left] : c.undos) {
        send_until(command(K::RequestUndo{}, project_scope()), left, total - left);
        EXPECT_EQ(scene_name(), name) << c.title;
    }
    ASSERT_EQ(c.undos.back().second, 0u);
    // Redo walks the same groups back, oldest first.
    for (auto it = c.undos.rbegin(); it != c.undos.rend(); ++it) {
        const auto next = std::next(it);
        const std::uint32_t undo_after = next == c.undos.rend() ? total : next->second;
        send_until(command(K::RequestRedo{}, project_scope()), undo_after, total - undo_after);
        const std::string expected = next == c.undos.rend() ? "n" + std::to_string(total) : next->first;
        EXPECT_EQ(scene_name(), expected) << c.title;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runtime, Grouping,
    ::testing::Values(
        GroupingCase{"equal transactions, then a break", {{7, 1}, {7, 2}, {8, 3}}, {{"n2", 2}, {"Scene", 0}}},
        GroupingCase{"interactions 3 3 4 3", {{{}, 3}, {{}, 3}, {{}, 4}, {{}, 3}}, {{"n3", 3}, {"n2", 2}, {"Scene", 0}}},
        GroupingCase{"different transactions, equal interaction", {{6, 1}, {5, 1}}, {{"Scene", 0}}},
        GroupingCase{"nothing shared", {{1, 1}, {2, 2}}, {{"n1", 1}, {"Scene", 0}}},
        GroupingCase{"one transaction over three edits", {{9, 1}, {9, 2}, {9, 3}}, {{"Scene", 0}}}));

TEST_F(Runtime, CommandsWithoutAnInteractionAreNotRecorded)
{
    send(create_project());
    send(rename("n1", 4, std::nullopt));
    send_until(rename("n2", std::nullopt, 1), 1, 0);
    EXPECT_EQ(scene_name(), "n2");
    send_until(command(K::RequestUndo{}, project_scope()), 0, 1);
    EXPECT_EQ(scene_name(), "n1");
}

TEST_F(Runtime, UndoWithNothingToUndoChangesNothing)
{
    send(create_project());
    send_until(rename("n1", std::nullopt, std::nullopt), 0, 0);
    const auto before = sequence();
    send(command(K::RequestUndo{}, project_scope()));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sequence(), before);
    EXPECT_EQ(scene_name(), "n1");
}

TEST(Dispatch, UndoAndRedoNeedAProjectScope)
{
    auto rt = make_runtime();
    FakeWindowManager wm;
    auto store = make_store();
    auto channel = dravel_async::mailbox<GenericCommand>(8);
    auto ex = rt->executor();
    auto w = window::spawn(ex, wm.handle(), channel.first, store, dravel::process::main::ui_target::UiTarget::Dev);
    RuntimeHandles handles{ex, store, channel.first, w, actors::deep_link::spawn(ex, channel.first)};
    auto undo = actors::command::handle_pre_store_effect(handles, command(K::RequestUndo{}));
    ASSERT_FALSE(undo);
    EXPECT_EQ(undo.error().display(), "No project scope in undo command");
    auto redo = actors::command::handle_pre_store_effect(
        handles, command(K::RequestRedo{}, dravel_store::Scope{dravel_store::AccountScope{}}));
    ASSERT_FALSE(redo);
    EXPECT_EQ(redo.error().display(), "No project scope in redo command");
    auto plain = actors::command::handle_pre_store_effect(handles, rename("x", 1, 1));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(*plain);
    (void)rt->block_on(window::WindowActorHandle::shutdown(w));
}

TEST(Dispatch, SlowDispatchWarningStartsAboveTenMilliseconds)
{
    using namespace std::chrono;
    EXPECT_EQ(actors::command::slow_dispatch_text("Effect handler for command '", "request.undo", milliseconds(10)),
              std::nullopt);
    EXPECT_EQ(actors::command::slow_dispatch_text("Effect handler for command '", "request.undo",
                                                  milliseconds(10) + nanoseconds(1)),
              "Effect handler for command 'request.undo' took 10ms to complete");
    EXPECT_EQ(actors::command::slow_dispatch_text("Effect handler (post-store) for command '", "settings.update",
                                                  seconds(2) + microseconds(999'999)),
              "Effect handler (post-store) for command 'settings.update' took 2999ms to complete");
}

TEST(Dispatch, AnalyticsFollowTheFeedbackStatus)
{
    using S = dravel_store::FeedbackReportingStatus;
    EXPECT_EQ(actors::command::analytics_event(command(K::FeedbackReportingStatusUpdate{S{S::Success{}}})),
              "feedback.send.succeeded");
    EXPECT_EQ(actors::command::analytics_event(command(K::FeedbackReportingStatusUpdate{S{S::Failure{"x"}}})),
              "feedback.send.failed");
    EXPECT_EQ(actors::command::analytics_event(command(K::FeedbackReportingStatusUpdate{S{S::Pending{0.5}}})),
              std::nullopt);
    EXPECT_EQ(actors::command::analytics_event(command(K::FeedbackReportingStatusUpdate{std::nullopt})), std::nullopt);
    EXPECT_EQ(actors::command::analytics_event(command(K::RequestProjectExportVideo{})),
              "project.export_video.requested");
    EXPECT_EQ(actors::command::analytics_event(rename("x", 1, 1)), std::nullopt);
}

// ---- windows and forwarders --------------------------------------------------

std::string kind_of(const dravel_json::Value& event)
{
    const auto* kind = event.find("kind");
    return kind && kind->is_string() ? kind->as_string() : "";
}

std::vector<std::uint64_t> sequences(const dravel_json::Value& patch)
{
    std::vector<std::uint64_t> out;
    for (const auto& record : patch.find("records")->array()) out.push_back(record.find("sequence")->as_u64());
    return out;
}

TEST_F(Runtime, WindowsGetASnapshotFirstThenEveryChange)
{
    auto main_window = rt_->block_on(window_->create_main_window());
    ASSERT_TRUE(main_window && *main_window);
    ASSERT_EQ(**main_window, 1u);
    send(create_project());
    send_until(rename("n1", 1, 1), 1, 0);

    auto main_events = [&] { return wm_.events(1); };
    ASSERT_TRUE(wm_.wait_for([&] { return main_events().size() >= 4; }));
    auto events = main_events();
    EXPECT_EQ(kind_of(events[0]), "StoreSnapshot");
    EXPECT_EQ(kind_of(events[1]), "StorePatch");
    // An undoable command's history update comes before its patch.
    EXPECT_EQ(kind_of(events[2]), "HistoryUpdate");
    EXPECT_EQ(kind_of(events[3]), "StorePatch");
    EXPECT_EQ(events[2].find("undo")->as_u64(), 1u);

    // A second window opened later: a snapshot first, holding what came before.
    auto second = rt_->block_on(window_->create_teleprompter_window());
    ASSERT_TRUE(second && *second);
    ASSERT_EQ(**second, 2u);
    send_until(rename("n2", 2, 2), 2, 0);
    ASSERT_TRUE(wm_.wait_for([&] { return wm_.events(2).size() >= 3; }));
    auto later = wm_.events(2);
    EXPECT_EQ(kind_of(later[0]), "StoreSnapshot");
    const auto snapshot_sequence = later[0].find("snapshot")->find("patch_sequence")->as_u64();
    std::uint64_t last = snapshot_sequence;
    for (std::size_t i = 1; i < later.size(); ++i) {
        if (kind_of(later[i]) != "StorePatch") continue;
        for (auto s : sequences(later[i])) {
            EXPECT_EQ(s, last + 1) << "a page only gets records after what it holds, without a gap";
            last = s;
        }
    }
    EXPECT_EQ(last, sequence());

    // Both windows got the same last patch.
    ASSERT_TRUE(wm_.wait_for([&] { return kind_of(main_events().back()) == "StorePatch"; }));
    EXPECT_EQ(main_events().back(), wm_.events(2).back());
}

TEST_F(Runtime, StaleSnapshotAndCloseConcernOneWindowOnly)
{
    ASSERT_TRUE(rt_->block_on(window_->create_main_window()));
    ASSERT_TRUE(rt_->block_on(window_->create_teleprompter_window()));
    ASSERT_TRUE(wm_.wait_for([&] { return wm_.events(1).size() == 1 && wm_.events(2).size() == 1; }));

    wm_.emit(dravel_window::event::StaleSnapshotRequested{2});
    ASSERT_TRUE(wm_.wait_for([&] { return wm_.events(2).size() == 2; }));
    EXPECT_EQ(kind_of(wm_.events(2)[1]), "StoreSnapshot");
    EXPECT_EQ(wm_.events(1).size(), 1u);

    wm_.emit(dravel_window::event::Closed{2});
    // The teleprompter's end reaches the store; then its forwarder is gone.
    ASSERT_TRUE(wm_.wait_for([&] { return wm_.events(1).size() == 2; }));
    std::this_thread::sleep_for(100ms);
    const auto closed = wm_.events(2).size();
    send(create_project());
    ASSERT_TRUE(wm_.wait_for([&] { return wm_.events(1).size() == 3; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(wm_.events(2).size(), closed) << "a closed window's forwarder has ended";
}

TEST_F(Runtime, ExitAsksTheWindowManagerToEnd)
{
    send(command(K::RequestExit{}));
    ASSERT_TRUE(wm_.wait_for([&] {
        auto r = wm_.requests();
        return std::find(r.begin(), r.end(), "Exit") != r.end();
    }));
}

} // namespace
