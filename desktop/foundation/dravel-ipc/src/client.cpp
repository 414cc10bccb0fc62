#include "dravel_ipc/client.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <dravel_log/log.hpp>

#include "async_detail.hpp"

namespace dravel::ipc {

namespace detail {

using dravel_error::Result;

constexpr const char* kTarget = "dravel::ipc::client";
constexpr std::size_t kClientCapacity = 4096;

struct ClientSender {
    explicit ClientSender(QueueSender<ClientFrame> q) : queue(std::move(q)) {}
    QueueSender<ClientFrame> queue;
};

struct ClientCore {
    std::shared_ptr<ClientSender> sender;
    QueueReceiver<MainFrame> receiver;  // empty for a client that only writes
    std::shared_ptr<Signal> stop;
};

asio::awaitable<void> reader_task(std::shared_ptr<Socket> socket, std::shared_ptr<Signal> stop,
                                  QueueSender<MainFrame> incoming)
{
    Interrupt wake(co_await asio::this_coro::executor);
    wake.watch(*stop);
    FrameReader reader(*socket, ReadingSide::Client);
    for (;;) {
        if (stop->raised()) break;
        auto frame = co_await reader.next_main_frame(wake.slot());
        if (!frame) {
            // A read cut short by the stop signal abandons its frame quietly.
            if (stop->raised()) break;
            DRAVEL_ERROR(kTarget, "Failed to read IPC message: {}", frame.error().display());
            co_return;
        }
        const bool queued = co_await incoming.send(std::move(*frame));
        if (!queued) {
            DRAVEL_ERROR(kTarget, "Unable to send IPC message: channel closed");
            co_return;
        }
    }
    DRAVEL_TRACE(kTarget, "IPC client terminated");
}

asio::awaitable<void> kill_after(std::shared_ptr<Signal> kill, std::chrono::milliseconds timeout)
{
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, timeout);
    co_await timer.async_wait(kAwait);
    kill->raise();
}

asio::awaitable<void> writer_task(std::shared_ptr<Socket> socket, QueueReceiver<ClientFrame> outgoing,
                                  std::shared_ptr<Signal> stop, IpcClient::TerminationTimeout timeout)
{
    auto ex = co_await asio::this_coro::executor;
    auto kill = std::make_shared<Signal>();
    Interrupt wake(ex);
    wake.watch(*stop);
    wake.watch(*kill);
    bool stop_taken = false;
    std::string batch;
    for (;;) {
        // Signals are looked at before every wait, so a busy queue cannot
        // keep them from being taken.
        if (kill->raised()) {
            DRAVEL_TRACE(kTarget, "IPC client terminated");
            break;
        }
        if (stop->raised() && !stop_taken) {
            stop_taken = true;
            if (!timeout) {
                DRAVEL_TRACE(kTarget, "Force terminating service IPC channel immediately");
                kill->raise();
            } else {
                DRAVEL_TRACE(kTarget, "Gracefully terminating service IPC channel");
                asio::co_spawn(ex, kill_after(kill, *timeout), asio::detached);
            }
            continue;
        }
        auto received = co_await outgoing.receive(wake.slot());
        if (received.interrupted) continue;
        auto& frame = received.item;
        if (!frame) {
            DRAVEL_DEBUG(kTarget, "Service IPC channel closed");
            break;
        }
        const bool ended = batch_frames(outgoing, *frame, batch);
        auto written = co_await write_bytes(*socket, batch);
        if (!written) {
            DRAVEL_ERROR(kTarget, "Failed to send IPC message: {}", written.error().display());
            break;
        }
        if (ended) {
            DRAVEL_DEBUG(kTarget, "Service IPC channel closed");
            break;
        }
    }
    // Close the queue before the socket: later sends fail at once.
    outgoing = QueueReceiver<ClientFrame>();
    boost::system::error_code ignored;
    socket->shutdown(Socket::shutdown_both, ignored);
}

asio::awaitable<Result<void>> connect_impl(const IpcPort& port, IpcClient::TerminationTimeout timeout, bool reading,
                                                std::shared_ptr<ClientCore> core)
{
    auto name = port.address.to_socket_name();
    if (!name) co_return dravel_error::fail(name.error());
    auto ex = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(ex);
    auto socket = std::make_shared<Socket>(strand);
    auto connected = co_await socket->async_connect(asio::local::stream_protocol::endpoint(*name), kAwait);
    const error_code ec = std::get<0>(connected);
    if (ec) co_return dravel_error::fail(io_error_text(ec));
    // A listener of another user (in a folder opened up to others) must not
    // receive what this process is about to send: a deep link, a project path.
    if (auto peer = check_peer(*socket); !peer) {
        boost::system::error_code ignored;
        socket->close(ignored);
        co_return dravel_error::fail(peer.error());
    }

    auto out = make_queue<ClientFrame>(strand, kClientCapacity);
    core->sender = std::make_shared<ClientSender>(std::move(out.first));
    core->stop = std::make_shared<Signal>();
    if (reading) {
        auto in = make_queue<MainFrame>(strand, kClientCapacity);
        core->receiver = std::move(in.second);
        asio::co_spawn(strand, reader_task(socket, core->stop, std::move(in.first)), asio::detached);
    } else {
        // Nothing is ever read: the main side never writes to an external client.
        boost::system::error_code ignored;
        socket->shutdown(Socket::shutdown_receive, ignored);
    }
    asio::co_spawn(strand, writer_task(socket, std::move(out.second), core->stop, timeout), asio::detached);
    co_return Result<void>{};
}

} // namespace detail

using dravel_error::Result;

boost::asio::awaitable<Result<IpcClient>> IpcClient::connect(IpcPort port, TerminationTimeout timeout)
{
    auto core = std::make_shared<detail::ClientCore>();
    auto r = co_await detail::connect_impl(port, timeout, true, core);
    if (!r) co_return dravel_error::fail(r.error());
    co_return IpcClient(std::move(core));
}

boost::asio::awaitable<Result<IpcClient>> IpcClient::connect_sender(IpcPort port, TerminationTimeout timeout)
{
    auto core = std::make_shared<detail::ClientCore>();
    auto r = co_await detail::connect_impl(port, timeout, false, core);
    if (!r) co_return dravel_error::fail(r.error());
    co_return IpcClient(std::move(core));
}

IpcClient::IpcClient(IpcClient&&) noexcept = default;

IpcClient& IpcClient::operator=(IpcClient&& other) noexcept
{
    if (this != &other) {
        stop();
        core_ = std::move(other.core_);
    }
    return *this;
}

IpcClient::~IpcClient() { stop(); }

void IpcClient::stop()
{
    if (!core_) return;
    core_->stop->raise();
    core_.reset();
}

boost::asio::awaitable<Result<void>> IpcClient::send(ClientFrame frame) const
{
    const bool queued = co_await core_->sender->queue.send(std::move(frame));
    if (!queued) co_return dravel_error::fail("channel closed");
    co_return Result<void>{};
}

ServiceChannel IpcClient::service_channel() const { return ServiceChannel(core_->sender); }

boost::asio::awaitable<std::optional<MainFrame>> IpcClient::receive() const
{
    if (!core_->receiver) co_return std::nullopt;
    co_return co_await core_->receiver.receive();
}

Result<bool> ServiceChannel::send(ClientFrame frame) const
{
    using TrySend = detail::QueueSender<ClientFrame>::TrySend;
    switch (sender_->queue.try_send(std::move(frame))) {
    case TrySend::Queued: return true;
    case TrySend::Full: return false;
    case TrySend::Closed: break;
    }
    return dravel_error::fail("Service IPC channel closed");
}

} // namespace dravel::ipc
