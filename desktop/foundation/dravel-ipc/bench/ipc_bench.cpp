// IPC round trips and one-way message rate with 1 KiB payloads, beside a bare
// Unix-socket echo carrying the same framed bytes. The two sides run on
// threads of their own, as two processes would.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>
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

// A manager on one thread and a connected client on another.
struct IpcPair {
    asio::io_context main_io, client_io;
    asio::executor_work_guard<asio::io_context::executor_type> main_work{main_io.get_executor()};
    asio::executor_work_guard<asio::io_context::executor_type> client_work{client_io.get_executor()};
    std::thread main_thread{[this] { main_io.run(); }};
    std::thread client_thread{[this] { client_io.run(); }};
    std::filesystem::path dir;
    std::optional<IpcManager> manager;
    std::shared_ptr<IpcChannel> channel;
    std::shared_ptr<IpcClient> client;

    IpcPair()
    {
        dir = std::filesystem::temp_directory_path() / ("dravel-ipc-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        manager.emplace(*IpcManager::start(main_io.get_executor(), IpcAddress::namespaced("bench.sock", dir)));
        channel = std::make_shared<IpcChannel>(*manager->register_channel());
        const IpcPort port(manager->address(), channel->id());
        client = asio::co_spawn(
                     client_io,
                     [port]() -> asio::awaitable<std::shared_ptr<IpcClient>> {
                         auto c = co_await IpcClient::connect(port, std::nullopt);
                         auto shared = std::make_shared<IpcClient>(std::move(*c));
                         co_await shared->send(ClientFrame::make_register(port.channel_id));
                         co_return shared;
                     }(),
                     asio::use_future)
                     .get();
    }
    ~IpcPair()
    {
        asio::post(client_io, [this] { client.reset(); });
        main_work.reset();
        client_work.reset();
        main_io.stop();
        client_io.stop();
        main_thread.join();
        client_thread.join();
        std::filesystem::remove_all(dir);
    }
};

void BM_IpcRoundTrip(benchmark::State& state)
{
    IpcPair pair;
    // The service handle side echoes every payload back.
    asio::co_spawn(
        pair.main_io,
        [ch = pair.channel]() -> asio::awaitable<void> {
            for (;;) {
                auto f = co_await ch->receive();
                if (!f) co_return;
                auto sent = co_await ch->send(MainFrame::make_payload(std::move(f->payload)));
                if (!sent) co_return;
            }
        }(),
        asio::detached);
    const auto payload = dravel_json::Value::string(std::string(kPayload, 'x'));
    asio::co_spawn(
        pair.client_io,
        [&]() -> asio::awaitable<void> {
            for (auto _ : state) {
                co_await pair.client->send(ClientFrame::make_payload(payload));
                auto back = co_await pair.client->receive();
                benchmark::DoNotOptimize(back);
            }
        }(),
        asio::use_future)
        .get();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IpcRoundTrip)->UseRealTime();

void BM_IpcOneWay(benchmark::State& state)
{
    IpcPair pair;
    const auto payload = dravel_json::Value::string(std::string(kPayload, 'x'));
    const auto end = dravel_json::Value::string("end");
    // The run counts as done when the main side has taken every message.
    auto drained = asio::co_spawn(
        pair.main_io,
        [&]() -> asio::awaitable<void> {
            for (;;) {
                auto f = co_await pair.channel->receive();
                if (!f || f->payload == end) co_return;
            }
        }(),
        asio::use_future);
    asio::co_spawn(
        pair.client_io,
        [&]() -> asio::awaitable<void> {
            for (auto _ : state) co_await pair.client->send(ClientFrame::make_payload(payload));
            co_await pair.client->send(ClientFrame::make_payload(end));
        }(),
        asio::use_future)
        .get();
    drained.get();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IpcOneWay)->UseRealTime();

} // namespace
