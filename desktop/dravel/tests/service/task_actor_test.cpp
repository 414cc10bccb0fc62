#include <dravel_store/generated/commands.hpp>
#include <dravel_task/executor/in_process.hpp>

#include "support.hpp"
#include "tasks/actors/task.hpp"
#include "test_kinds.hpp"

using namespace service_test;
using namespace dravel_task::task;
namespace actor = dravel::tasks::actors::task;
using dravel_task_test::EchoArgs;
using dravel_task_test::EchoTask;

namespace {

struct Actor {
    std::unique_ptr<dravel_async::Runtime> rt = *dravel_async::Runtime::start({.worker_threads = 4});
    std::pair<dravel_async::Sender<dravel_store::GenericCommand>, dravel_async::Receiver<dravel_store::GenericCommand>>
        commands;
    std::optional<actor::TaskActorHandle> tasks;

    explicit Actor(std::size_t command_capacity = 100) : commands(dravel_async::mailbox<dravel_store::GenericCommand>(command_capacity))
    {
        LogCapture::instance();
        tasks = actor::spawn_with(
            rt->executor(),
            [&](dravel_task::executor::UpdateSender updates) -> std::shared_ptr<Executor> {
                return dravel_task::executor::in_process_executor(rt->executor(), rt->blocking_pool(), std::move(updates));
            },
            nullptr, commands.first);
    }

    SharedRequest request(EchoArgs args)
    {
        return **rt->block_on(tasks->request<EchoTask>(std::move(args), TaskPriority::Normal));
    }

    // The running-task commands sent so far: "+id:kind" and "-id".
    std::vector<std::string> drained()
    {
        std::vector<std::string> out;
        while (auto c = commands.second.try_recv()) {
            if (auto* create = c->kind.get_if<dravel_store::CommandKind::RunningTaskCreate>()) {
                out.push_back("+" + create->task.id + ":" + create->task.task_kind);
            } else if (auto* remove = c->kind.get_if<dravel_store::CommandKind::RunningTaskRemove>()) {
                out.push_back("-" + remove->id);
            }
        }
        return out;
    }
};

EchoArgs text(std::string t, std::uint32_t delay_ms = 0, std::uint32_t updates = 0)
{
    EchoArgs a;
    a.text = std::move(t);
    a.delay_ms = delay_ms;
    a.updates = updates;
    return a;
}

} // namespace

TEST(TaskActor, EveryRunIsAnnouncedUnderItsOwnId)
{
    Actor a;
    auto first = a.request(text("same", 100));
    auto second = a.request(text("same", 100));
    EXPECT_EQ(first->id, 1u);
    EXPECT_EQ(second->id, 2u);
    auto r1 = a.rt->spawn(a.tasks->run<EchoTask>(first));
    std::this_thread::sleep_for(20ms);
    auto r2 = a.rt->spawn(a.tasks->run<EchoTask>(second));
    ASSERT_TRUE(*r1.join_blocking());
    ASSERT_TRUE(*r2.join_blocking());
    auto sent = a.drained();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"+1:echo", "+2:echo", "-1", "-2"}));
}

TEST(TaskActor, EverySubscriberGetsEveryUpdate)
{
    Actor a;
    auto request = a.request(text("u", 0, 3));
    auto one = a.tasks->subscribe(request->id);
    auto two = a.tasks->subscribe(request->id);
    ASSERT_TRUE(*a.rt->block_on(a.tasks->run<EchoTask>(request)));
    for (auto* rx : {&one, &two}) {
        for (int i = 1; i <= 3; ++i) {
            auto u = rx->recv_until(std::chrono::steady_clock::now() + 5s);
            ASSERT_TRUE(u && *u) << i;
            auto typed = Typed<EchoTask>::downcast_update(**u);
            ASSERT_TRUE(typed);
            EXPECT_DOUBLE_EQ(std::get<dravel_task_test::EchoUpdate::Progress>(typed->value).percentage, i / 3.0);
        }
    }
    // Nobody subscribed to this one: its updates go nowhere, quietly.
    EXPECT_TRUE(*a.rt->block_on(a.tasks->run<EchoTask>(a.request(text("v", 0, 2)))));
}

TEST(TaskActor, AFullCommandChannelDoesNotStopTheRun)
{
    Actor a(1);
    auto filler = a.commands.first.try_send(dravel_store::GenericCommand{});
    ASSERT_TRUE(filler);
    auto r = a.rt->block_on(a.tasks->run<EchoTask>(a.request(text("x"))));
    ASSERT_TRUE(r && *r);
    EXPECT_TRUE(LogCapture::instance().wait_for("Failed to send running task create command: Full(..)"));
    EXPECT_TRUE(LogCapture::instance().wait_for("Failed to send running task remove command: Full(..)"));
}

TEST(TaskActor, CancelByTheStartersId)
{
    Actor a;
    auto first = a.request(text("long", 5000));
    auto second = a.request(text("long", 5000));
    auto r1 = a.rt->spawn(a.tasks->run<EchoTask>(first));
    ASSERT_TRUE(eventually([&] { return a.tasks->manager().running_count() == 1; }));
    auto r2 = a.rt->spawn(a.tasks->run<EchoTask>(second));
    std::this_thread::sleep_for(50ms);
    auto text_of = [&](TaskRequestId id) {
        return *a.rt->block_on([](const actor::TaskActorHandle* t, TaskRequestId id) -> Awaitable<std::string> {
            auto r = co_await t->cancel(id);
            co_return r ? std::string("ok") : r.error().display();
        }(&*a.tasks, id));
    };
    EXPECT_EQ(text_of(2), "Task not found: 2");
    EXPECT_EQ(text_of(1), "ok");
    auto o1 = *r1.join_blocking();
    auto o2 = *r2.join_blocking();
    ASSERT_FALSE(o1);
    EXPECT_TRUE(o1.error().is_cancelled());
    ASSERT_FALSE(o2);
    EXPECT_EQ(o2.error().display(), "Deduplicated task result failed echo");
}
