#include <csignal>
#include <future>
#include <sys/wait.h>

#include <dravel_ipc/client.hpp>

#include "process_runner.hpp"
#include "service/handle.hpp"
#include "support.hpp"

using namespace service_test;
using dravel::ipc::ClientFrame;
using dravel::ipc::MainFrame;
using dravel::service::handle::ServiceHandle;
using dravel::service::handle::ServiceStatus;
using dravel::service::handle::SpawnOptions;
using dravel_json::Value;

namespace {

struct Frame {
    std::optional<ClientFrame> frame;
    bool timed_out = false;
};

// The next frame of the channel, or a time-out.
Frame next_frame(Main& m, const dravel::ipc::IpcChannel& channel, std::chrono::milliseconds bound = 10000ms)
{
    auto handle = m.rt->spawn([](const dravel::ipc::IpcChannel* c) -> dravel_async::Awaitable<std::optional<ClientFrame>> {
        co_return co_await c->receive();
    }(&channel));
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (auto r = handle.poll()) return Frame{r->value(), false};
        std::this_thread::sleep_for(5ms);
    }
    return Frame{std::nullopt, true};
}

void send(Main& m, const dravel::ipc::IpcChannel& channel, MainFrame frame)
{
    auto sent = m.rt->block_on([](const dravel::ipc::IpcChannel* c, MainFrame f) -> dravel_async::Awaitable<bool> {
        auto r = co_await c->send(std::move(f));
        co_return bool(r);
    }(&channel, std::move(frame)));
    ASSERT_TRUE(sent && *sent);
}

std::future<dravel_test::RunResult> start(const std::string& service, const std::string& ipc,
                                          const dravel_test::TempHome& home)
{
    return std::async(std::launch::async, [=, &home] {
        return dravel_test::run_program(DRAVEL_EXE, {"service", "--service", service, "--ipc", ipc}, home);
    });
}

} // namespace

TEST(ServiceProcess, RegistersTakesItsArgumentsAndAnswersReady)
{
    for (const char* args : {"{}", "[]"}) {
        Main m;
        dravel_test::TempHome home;
        auto channel = *m.ipc.register_channel();
        const dravel::ipc::IpcPort port(m.ipc.address(), channel.id());
        auto child = start("task_worker", port.to_string(), home);
        send(m, channel, MainFrame::args(*dravel_json::parse(args)));
        // The manager takes Register; Ready comes next.
        auto ready = next_frame(m, channel);
        ASSERT_TRUE(ready.frame) << args;
        EXPECT_EQ(ready.frame->kind, ClientFrame::Kind::Ready) << args;
        send(m, channel, MainFrame::exit());
        auto r = child.get();
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
}

TEST(ServiceProcess, RefusedStarts)
{
    struct Case {
        std::string service;
        const char* args;
        std::string error;
    };
    const Case cases[] = {
        {"task-worker", "{}", "Unknown service: task-worker"},
        {"Task_worker", "{}", "Unknown service: Task_worker"},
        {"task_worker", "null", "invalid type: null, expected struct TaskWorkerArgs"},
        {"task_worker", "5", "invalid type: integer `5`, expected struct TaskWorkerArgs"},
    };
    for (const auto& c : cases) {
        Main m;
        dravel_test::TempHome home;
        auto channel = *m.ipc.register_channel();
        const dravel::ipc::IpcPort port(m.ipc.address(), channel.id());
        auto child = start(c.service, port.to_string(), home);
        send(m, channel, MainFrame::args(*dravel_json::parse(c.args)));
        auto r = child.get();
        EXPECT_EQ(r.exit_code, 1) << c.service << " " << c.args;
        EXPECT_NE((r.out + r.err).find("Service '" + c.service + "' failed with error: " + c.error), std::string::npos)
            << r.out << r.err;
        // It never said Ready.
        auto frame = next_frame(m, channel, 200ms);
        EXPECT_FALSE(frame.frame && frame.frame->kind == ClientFrame::Kind::Ready);
    }
}

TEST(ServiceProcess, AnUnreadablePortStopsAtOnce)
{
    dravel_test::TempHome home;
    auto r = dravel_test::run_program(DRAVEL_EXE, {"service", "--service", "task_worker", "--ipc", "a:::b"}, home);
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_NE((r.out + r.err).find("Failed to create IPC port"), std::string::npos) << r.out << r.err;
}

namespace {

// A program that never connects and ignores everything until killed.
std::filesystem::path stubborn_program(const std::filesystem::path& dir)
{
    const auto path = dir / "stubborn.sh";
    std::ofstream(path) << "#!/bin/sh\nexec sleep 60\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

std::shared_ptr<ServiceHandle> spawn_handle(Main& m, SpawnOptions options)
{
    auto r = m.rt->block_on([](SpawnOptions o, dravel::ipc::IpcManager ipc) -> dravel_async::Awaitable<std::shared_ptr<ServiceHandle>> {
        auto h = co_await ServiceHandle::spawn(std::move(o), std::move(ipc));
        if (!h) {
            ADD_FAILURE() << h.error().display();
            co_return nullptr;
        }
        co_return std::make_shared<ServiceHandle>(std::move(*h));
    }(std::move(options), m.ipc));
    return r ? *r : nullptr;
}

} // namespace

TEST(ServiceHandle, ReadyThenAnOrderlyEnd)
{
    Main m;
    SpawnOptions options;
    options.name = "task_worker";
    options.args = Value::empty_object();
    auto handle = spawn_handle(m, std::move(options));
    ASSERT_TRUE(handle);
    EXPECT_FALSE(handle->status().exited());
    ASSERT_TRUE(eventually([&] { return handle->status().kind == ServiceStatus::Kind::Ready; }));
    ASSERT_TRUE(handle->take_receiver());
    auto again = handle->take_receiver();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), handle->prefix() + "] service receiver is not available");

    m.rt->block_on(handle->terminate(std::chrono::seconds(3)));
    EXPECT_EQ(handle->status(), (ServiceStatus{ServiceStatus::Kind::Exited, true, true}));
    auto late = m.rt->block_on(handle->send(Value::string("x")));
    ASSERT_TRUE(late);
    ASSERT_FALSE(*late);
    EXPECT_EQ(late->error().display(), handle->prefix() + "] service is already terminated");
}

TEST(ServiceHandle, AChildThatIgnoresExitIsKilled)
{
    Main m;
    SpawnOptions options;
    options.name = "task_worker";
    options.args = Value::empty_object();
    options.program = stubborn_program(m.dir);
    auto handle = spawn_handle(m, std::move(options));
    ASSERT_TRUE(handle);
    const auto start = std::chrono::steady_clock::now();
    m.rt->block_on(handle->terminate(std::chrono::milliseconds(300)));
    ASSERT_TRUE(eventually([&] { return handle->status().exited(); }, 5000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
    EXPECT_EQ(handle->status(), (ServiceStatus{ServiceStatus::Kind::Exited, false, true}));
    EXPECT_TRUE(LogCapture::instance().wait_for(handle->prefix() + "] service didn't terminate in time, killing it forcefully"));
    // The pid is reaped: no such process any more.
    EXPECT_NE(::kill(static_cast<pid_t>(handle->pid()), 0), 0);
}

TEST(ServiceHandle, OnlyTheChildMayTakeItsChannel)
{
    Main m;
    LogCapture::instance();
    SpawnOptions options;
    options.name = "task_worker";
    options.args = Value::empty_object();
    options.program = stubborn_program(m.dir);
    auto handle = spawn_handle(m, std::move(options));
    ASSERT_TRUE(handle);
    // This process is not the child: its Register is refused and its Ready
    // never counts.
    const dravel::ipc::IpcPort port(m.ipc.address(), handle->channel_id());
    auto spoof = m.rt->block_on([](dravel::ipc::IpcPort port) -> dravel_async::Awaitable<bool> {
        auto client = co_await dravel::ipc::IpcClient::connect(port, std::nullopt);
        if (!client) co_return false;
        co_await client->send(ClientFrame::make_register(port.channel_id));
        co_await client->send(ClientFrame::ready());
        auto frame = co_await client->receive();
        co_return !frame.has_value();
    }(port));
    ASSERT_TRUE(spoof);
    EXPECT_TRUE(*spoof);  // the connection was closed without a frame
    EXPECT_EQ(handle->status().kind, ServiceStatus::Kind::Starting);
    EXPECT_TRUE(LogCapture::instance().wait_for("refused"));
    m.rt->block_on(handle->terminate(std::chrono::milliseconds(100)));
}
