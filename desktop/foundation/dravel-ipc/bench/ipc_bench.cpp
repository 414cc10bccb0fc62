// IPC round trips and one-way message rate with 1 KiB payloads, beside a bare
// Unix-socket echo carrying the same framed bytes. The two sides run on
// threads of their own, as two processes would.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "dravel_ipc/client.hpp"
#include "dravel_ipc/frame.hpp"
#include "dravel_ipc/manager.hpp"

using namespace dravel::ipc;
namespace asio = boost::asio;

namespace {

constexpr std::size_t kPayload = 1024;

bool read_exact(int fd, char* p, std::size_t n)
{
    while (n > 0) {
        ssize_t got = ::read(fd, p, n);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_all(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        ssize_t put = ::write(fd, p, n);
        if (put <= 0) return false;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// Reads length-prefixed frames and, when `echo`, writes each back.
void bare_peer(int fd, bool echo)
{
    std::string body;
    for (;;) {
        char h[4];
        if (!read_exact(fd, h, 4)) return;
        const std::uint32_t n = std::uint32_t(std::uint8_t(h[0])) << 24 | std::uint32_t(std::uint8_t(h[1])) << 16 |
                                std::uint32_t(std::uint8_t(h[2])) << 8 | std::uint8_t(h[3]);
        body.resize(n);
        if (!read_exact(fd, body.data(), n)) return;
        if (echo && (!write_all(fd, h, 4) || !write_all(fd, body.data(), n))) return;
    }
}

std::string frame_bytes()
{
    std::string out;
    append_frame(out, "{\"Payload\":\"" + std::string(kPayload, 'x') + "\"}");
    return out;
}

void BM_BareSocketRoundTrip(benchmark::State& state)
{
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    std::thread peer(bare_peer, sv[1], true);
    const std::string frame = frame_bytes();
    std::string back(frame.size(), '\0');
    for (auto _ : state) {
        write_all(sv[0], frame.data(), frame.size());
        read_exact(sv[0], back.data(), back.size());
    }
    ::shutdown(sv[0], SHUT_RDWR);
    peer.join();
    ::close(sv[0]);
    ::close(sv[1]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareSocketRoundTrip)->UseRealTime();

void BM_BareSocketOneWay(benchmark::State& state)
{
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    std::thread peer(bare_peer, sv[1], false);
    const std::string frame = frame_bytes();
    for (auto _ : state) write_all(sv[0], frame.data(), frame.size());
    ::shutdown(sv[0], SHUT_WR);
    peer.join();
    ::close(sv[0]);
    ::close(sv[1]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareSocketOneWay)->UseRealTime();

// An io_context on a thread of its own, as one process's runtime would be.
class IoThread {
public:
    IoThread() : guard_(io_.get_executor()), thread_([this] { io_.run(); }) {}
    ~IoThread()
    {
        guard_.reset();
        io_.stop();
        thread_.join();
    }
    asio::io_context& io() { return io_; }

    // Runs a coroutine here and waits for it.
    template <class T>
    T run(asio::awaitable<T> task)
    {
        return asio::co_spawn(io_, std::move(task), asio::use_future).get();
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
};

// Coroutines take what they use as parameters, which live in their frames; a
// capturing lambda would leave them pointing into a closure that is gone as
// soon as co_spawn returns.
asio::awaitable<std::shared_ptr<IpcClient>> connect_client(IpcPort port)
{
    auto c = co_await IpcClient::connect(port, std::nullopt);
    if (!c) throw std::runtime_error(c.error().display());
    auto client = std::make_shared<IpcClient>(std::move(*c));
    auto sent = co_await client->send(ClientFrame::make_register(port.channel_id));
    if (!sent) throw std::runtime_error(sent.error().display());
    co_return client;
}

template <class T>
asio::awaitable<void> drop(std::shared_ptr<T> handle)
{
    handle.reset();
    co_return;
}

// A manager on one thread and a connected client on another.
struct IpcPair {
    IoThread main_side, client_side;
    std::filesystem::path dir;
    std::optional<IpcManager> manager;
    std::shared_ptr<IpcChannel> channel;
    std::shared_ptr<IpcClient> client;

    IpcPair()
    {
        dir = std::filesystem::temp_directory_path() / ("dravel-ipc-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        auto started = IpcManager::start(main_side.io().get_executor(), IpcAddress::namespaced("bench.sock", dir));
        if (!started) throw std::runtime_error(started.error().display());
        manager.emplace(std::move(*started));
        auto registered = manager->register_channel();
        if (!registered) throw std::runtime_error(registered.error().display());
        channel = std::make_shared<IpcChannel>(std::move(*registered));
        client = client_side.run(connect_client(IpcPort(manager->address(), channel->id())));
    }
    ~IpcPair()
    {
        // Each handle goes on the thread that runs its tasks.
        client_side.run(drop(std::move(client)));
        main_side.run(drop(std::move(channel)));
        std::filesystem::remove_all(dir);
    }
};

// The service handle's side: every payload goes back to the child.
asio::awaitable<void> echo(std::shared_ptr<IpcChannel> channel)
{
    for (;;) {
        auto frame = co_await channel->receive();
        if (!frame) co_return;
        auto sent = co_await channel->send(MainFrame::make_payload(std::move(frame->payload)));
        if (!sent) co_return;
    }
}

asio::awaitable<void> round_trips(benchmark::State& state, std::shared_ptr<IpcClient> client,
                                  dravel_json::Value payload)
{
    for (auto _ : state) {
        auto sent = co_await client->send(ClientFrame::make_payload(payload));
        auto back = co_await client->receive();
        if (!sent || !back) {
            state.SkipWithError("IPC round trip failed");
            break;
        }
        benchmark::DoNotOptimize(back);
    }
}

void BM_IpcRoundTrip(benchmark::State& state)
{
    IpcPair pair;
    asio::co_spawn(pair.main_side.io(), echo(pair.channel), asio::detached);
    pair.client_side.run(round_trips(state, pair.client, dravel_json::Value::string(std::string(kPayload, 'x'))));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IpcRoundTrip)->UseRealTime();

// Bare and IPC round trips alternate, so that a machine whose load drifts
// during the run weighs on both alike; the counters give each one's mean in
// microseconds and their ratio.
asio::awaitable<void> alternate_round_trips(benchmark::State& state, std::shared_ptr<IpcClient> client,
                                            dravel_json::Value payload, int bare_fd)
{
    using Clock = std::chrono::steady_clock;
    const std::string frame = frame_bytes();
    std::string back(frame.size(), '\0');
    Clock::duration bare{}, ipc{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // Blocking calls on this thread are fine here: its IPC tasks are idle
        // until the next send.
        if (!write_all(bare_fd, frame.data(), frame.size()) || !read_exact(bare_fd, back.data(), back.size())) {
            state.SkipWithError("bare round trip failed");
            break;
        }
        const auto t1 = Clock::now();
        auto sent = co_await client->send(ClientFrame::make_payload(payload));
        auto echoed = co_await client->receive();
        if (!sent || !echoed) {
            state.SkipWithError("IPC round trip failed");
            break;
        }
        const auto t2 = Clock::now();
        bare += t1 - t0;
        ipc += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double bare_us = std::chrono::duration<double, std::micro>(bare).count() / n;
    const double ipc_us = std::chrono::duration<double, std::micro>(ipc).count() / n;
    state.counters["bare_us"] = bare_us;
    state.counters["ipc_us"] = ipc_us;
    state.counters["ipc_per_bare"] = ipc_us / bare_us;
}

void BM_IpcBesideBareRoundTrip(benchmark::State& state)
{
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    std::thread peer(bare_peer, sv[1], true);
    {
        IpcPair pair;
        asio::co_spawn(pair.main_side.io(), echo(pair.channel), asio::detached);
        pair.client_side.run(alternate_round_trips(state, pair.client,
                                                   dravel_json::Value::string(std::string(kPayload, 'x')), sv[0]));
    }
    ::shutdown(sv[0], SHUT_RDWR);
    peer.join();
    ::close(sv[0]);
    ::close(sv[1]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IpcBesideBareRoundTrip)->UseRealTime();

// Takes frames until the one carrying `end`.
asio::awaitable<void> drain(std::shared_ptr<IpcChannel> channel, dravel_json::Value end)
{
    for (;;) {
        auto frame = co_await channel->receive();
        if (!frame || frame->payload == end) co_return;
    }
}

asio::awaitable<void> send_all(benchmark::State& state, std::shared_ptr<IpcClient> client,
                               dravel_json::Value payload, dravel_json::Value end)
{
    for (auto _ : state) {
        if (!co_await client->send(ClientFrame::make_payload(payload))) {
            state.SkipWithError("IPC send failed");
            break;
        }
    }
    (void)co_await client->send(ClientFrame::make_payload(std::move(end)));
}

void BM_IpcOneWay(benchmark::State& state)
{
    IpcPair pair;
    const auto end = dravel_json::Value::string("end");
    // The run counts as done when the main side has taken every message.
    auto drained = asio::co_spawn(pair.main_side.io(), drain(pair.channel, end), asio::use_future);
    pair.client_side.run(
        send_all(state, pair.client, dravel_json::Value::string(std::string(kPayload, 'x')), end));
    drained.get();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IpcOneWay)->UseRealTime();

} // namespace
