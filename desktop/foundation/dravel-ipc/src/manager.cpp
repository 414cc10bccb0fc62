#include "dravel_ipc/manager.hpp"

#include <chrono>
#include <deque>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <fmt/format.h>

#include <dravel_log/log.hpp>

#include "async_detail.hpp"

namespace dravel::ipc {

namespace detail {

using dravel_error::Result;

constexpr const char* kTarget = "dravel::ipc::manager";
constexpr std::size_t kChannelCapacity = 32;
constexpr std::size_t kExternalCapacity = 32;
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(100);
constexpr auto kAcceptErrorLogInterval = std::chrono::seconds(1);

// ---- external broadcast ---------------------------------------------------

struct ExternalSubscriber {
    explicit ExternalSubscriber(asio::any_io_executor ex) : wake(std::move(ex), 1) {}
    std::mutex mutex;
    std::deque<std::shared_ptr<const IpcExternalMessage>> pending;
    std::uint64_t missed = 0;
    // Holds at most one wake-up; try_send on a full one is a no-op.
    asio::experimental::concurrent_channel<void(error_code)> wake;
};

struct ExternalBroadcast {
    std::mutex mutex;
    std::vector<std::weak_ptr<ExternalSubscriber>> subscribers;

    // False when nobody listens.
    bool send(std::shared_ptr<const IpcExternalMessage> message)
    {
        std::lock_guard lock(mutex);
        bool delivered = false;
        std::erase_if(subscribers, [](const auto& w) { return w.expired(); });
        for (auto& weak : subscribers) {
            auto sub = weak.lock();
            if (!sub) continue;
            {
                std::lock_guard sl(sub->mutex);
                if (sub->pending.size() == kExternalCapacity) {
                    sub->pending.pop_front();
                    ++sub->missed;
                }
                sub->pending.push_back(message);
            }
            sub->wake.try_send(error_code{});
            delivered = true;
        }
        return delivered;
    }
};

// ---- channels -------------------------------------------------------------

// The process that may take a channel: -1 any process of this user (the
// default), 0 one about to be named, else that process.
struct PeerGate {
    std::atomic<pid_t> pid{-1};
};

struct ChannelEnds {
    QueueSender<MainFrame> outgoing;
    QueueReceiver<ClientFrame> incoming;
    std::shared_ptr<PeerGate> gate;
};

struct ManagerState : std::enable_shared_from_this<ManagerState> {
    asio::any_io_executor executor;
    std::mutex mutex;
    std::unordered_map<ChannelId, QueueSender<ClientFrame>> incoming;
    std::unordered_map<ChannelId, QueueReceiver<MainFrame>> outgoing;
    std::unordered_map<ChannelId, std::shared_ptr<PeerGate>> gates;
    ExternalBroadcast external;
    ChannelId next_channel_id = 1;

    Result<IpcChannel> register_channel();

    // The tasks hold the state through `self`: the listener keeps it for
    // the life of the executor, each connection for its own life.
    static asio::awaitable<void> listen(std::shared_ptr<ManagerState> self,
                                        asio::local::stream_protocol::acceptor acceptor);
    static asio::awaitable<void> connection(std::shared_ptr<ManagerState> self, Socket socket);
    asio::awaitable<Result<void>> handshake(std::shared_ptr<Socket> socket);
    asio::awaitable<Result<void>> check_owner(Socket& socket, ChannelId id);
    asio::awaitable<void> external_client(std::shared_ptr<FrameReader> reader);
    static asio::awaitable<void> service_reader(std::shared_ptr<ManagerState> self, std::shared_ptr<Socket> socket,
                                                std::shared_ptr<FrameReader> reader, QueueSender<ClientFrame> incoming,
                                                std::shared_ptr<Signal> stop);
    asio::awaitable<Result<void>> service_writer(std::shared_ptr<Socket> socket, ChannelId id,
                                                 QueueReceiver<MainFrame> outgoing, std::shared_ptr<Signal> stop);
};

Result<IpcChannel> ManagerState::register_channel()
{
    ChannelId id;
    {
        std::lock_guard lock(mutex);
        id = next_channel_id++;
    }
    auto in = make_queue<ClientFrame>(executor, kChannelCapacity);
    auto out = make_queue<MainFrame>(executor, kChannelCapacity);
    auto gate = std::make_shared<PeerGate>();
    {
        std::lock_guard lock(mutex);
        if (incoming.contains(id) || outgoing.contains(id)) {
            return dravel_error::fail(fmt::format("IPC channel with ID {} already exists", id));
        }
        incoming.emplace(id, std::move(in.first));
        outgoing.emplace(id, std::move(out.second));
        gates.emplace(id, gate);
    }
    auto ends = std::make_shared<ChannelEnds>();
    ends->gate = gate;
    ends->outgoing = std::move(out.first);
    ends->incoming = std::move(in.second);
    return IpcChannel(id, std::move(ends));
}

asio::awaitable<void> ManagerState::listen(std::shared_ptr<ManagerState> self,
                                          asio::local::stream_protocol::acceptor acceptor)
{
    // A failing accept (the descriptor limit reached, say) fails again at
    // once while the pending connection waits: pause before the next try,
    // and say so at most once a second.
    asio::steady_timer pause(self->executor);
    std::optional<std::chrono::steady_clock::time_point> last_logged;
    std::uint64_t unlogged = 0;
    for (;;) {
        // Each connection gets a strand of its own: its reader and writer
        // share the socket.
        auto strand = asio::make_strand(self->executor);
        auto accepted = co_await acceptor.async_accept(strand, kAwait);
        const error_code ec = std::get<0>(accepted);
        Socket socket = std::move(std::get<1>(accepted));
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) {
            const auto now = std::chrono::steady_clock::now();
            if (!last_logged || now - *last_logged >= kAcceptErrorLogInterval) {
                if (unlogged == 0) {
                    DRAVEL_ERROR(kTarget, "There was an error with an incoming IPC connection: {}", ec.message());
                } else {
                    DRAVEL_ERROR(kTarget, "There was an error with an incoming IPC connection: {} ({} more since)",
                                 ec.message(), unlogged);
                }
                last_logged = now;
                unlogged = 0;
            } else {
                ++unlogged;
            }
            pause.expires_after(kAcceptErrorPause);
            auto waited = co_await pause.async_wait(kAwait);
            if (std::get<0>(waited) == asio::error::operation_aborted) co_return;
            continue;
        }
        asio::co_spawn(strand, connection(self, std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> ManagerState::connection(std::shared_ptr<ManagerState> self, Socket socket)
{
    auto shared = std::make_shared<Socket>(std::move(socket));
    auto result = co_await self->handshake(shared);
    if (!result) DRAVEL_ERROR(kTarget, "There was an error with an IPC connection: {}", result.error().display());
}

// A channel whose owner named its child takes a Register from that process
// only: any process of the user could guess the next channel id.
asio::awaitable<Result<void>> ManagerState::check_owner(Socket& socket, ChannelId id)
{
    std::shared_ptr<PeerGate> gate;
    {
        std::lock_guard lock(mutex);
        auto it = gates.find(id);
        if (it != gates.end()) gate = it->second;
    }
    if (!gate) co_return Result<void>{};
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        co_return dravel_error::fail(dravel_error::Error::from_errno(errno, "Failed to read IPC peer credentials"));
    }
    // The owner names its child right after starting it; a child that is
    // quicker than that waits a moment.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int i = 0; i < 200 && gate->pid.load() == 0; ++i) {
        timer.expires_after(std::chrono::milliseconds(10));
        co_await timer.async_wait(kAwait);
    }
    const pid_t expected = gate->pid.load();
    if (expected == -1 || expected == cred.pid) co_return Result<void>{};
    co_return dravel_error::fail(fmt::format("IPC channel with ID {} refused a connection from process {}: it belongs to process {}",
                                             id, cred.pid, expected));
}

asio::awaitable<Result<void>> ManagerState::handshake(std::shared_ptr<Socket> socket)
{
    // Channel ids are sequential, so any local process could guess one; only
    // a peer running as this user may speak at all.
    if (auto peer = check_peer(*socket); !peer) co_return peer;

    // Bytes read past the first frame belong to the next ones: one reader
    // serves the connection from here on.
    auto reader = std::make_shared<FrameReader>(*socket, ReadingSide::Main);
    auto first = co_await reader->next_client_frame();
    if (!first) co_return dravel_error::fail(first.error());
    if (first->kind != ClientFrame::Kind::Register) {
        co_return dravel_error::fail(fmt::format("Expected a connect message, got {}", first->debug_name()));
    }
    const ChannelId id = first->channel_id;
    if (id == 0) {
        co_await external_client(reader);
        co_return Result<void>{};
    }

    if (auto allowed = co_await check_owner(*socket, id); !allowed) co_return allowed;
    DRAVEL_DEBUG(kTarget, "Service connected with IPC channel ID {}", id);
    QueueReceiver<MainFrame> out;
    {
        std::lock_guard lock(mutex);
        auto it = outgoing.find(id);
        if (it != outgoing.end()) {
            out = std::move(it->second);
            outgoing.erase(it);
        }
    }
    if (!out) co_return dravel_error::fail(fmt::format("IPC channel with ID {} does not exist", id));
    {
        std::lock_guard lock(mutex);
        gates.erase(id);
    }
    QueueSender<ClientFrame> in;
    bool found = false;
    {
        std::lock_guard lock(mutex);
        // The connection's reader becomes the channel's only sender: when
        // the connection ends, for whatever reason, the channel's receiver
        // learns of it instead of waiting for frames that cannot come.
        auto it = incoming.find(id);
        if (it != incoming.end()) {
            in = std::move(it->second);
            incoming.erase(it);
            found = true;
        }
    }
    if (!found) co_return dravel_error::fail(fmt::format("unable to obtain incoming IPC channel with ID {}", id));

    auto stop = std::make_shared<Signal>();
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, service_reader(shared_from_this(), socket, std::move(reader), std::move(in), stop),
                   asio::detached);
    co_return co_await service_writer(socket, id, std::move(out), stop);
}

asio::awaitable<void> ManagerState::external_client(std::shared_ptr<FrameReader> reader)
{
    DRAVEL_DEBUG(kTarget, "External client connected");
    for (;;) {
        auto frame = co_await reader->next_client_frame();
        if (!frame) {
            DRAVEL_DEBUG(kTarget, "Failed to read incoming IPC message, service is probably closed. Terminating: {}",
                         frame.error().display());
            co_return;
        }
        if (frame->kind != ClientFrame::Kind::Payload) continue;
        auto message = IpcExternalMessage::from_value(std::move(frame->payload));
        if (!message) {
            DRAVEL_ERROR(kTarget, "Failed to parse external message: {}", message.error().display());
            continue;
        }
        if (!external.send(std::make_shared<const IpcExternalMessage>(std::move(*message)))) {
            DRAVEL_ERROR(kTarget, "Failed to send IPC message from external client: channel closed");
            co_return;
        }
    }
}

asio::awaitable<void> ManagerState::service_reader(std::shared_ptr<ManagerState> self, std::shared_ptr<Socket> socket,
                                                   std::shared_ptr<FrameReader> reader, QueueSender<ClientFrame> in,
                                                   std::shared_ptr<Signal> stop)
{
    for (;;) {
        auto frame = co_await reader->next_client_frame();
        if (!frame) {
            // The end of the stream is how a service goes; anything else
            // (a broken frame, a failed read) cuts a live service off.
            if (frame.error().display() == io_error_text(asio::error::eof)) {
                DRAVEL_DEBUG(kTarget, "Failed to read incoming IPC message, service is probably closed. Terminating: {}",
                             frame.error().display());
            } else {
                DRAVEL_ERROR(kTarget, "Failed to read incoming IPC message. Terminating: {}", frame.error().display());
            }
            break;
        }
        const bool queued = co_await in.send(std::move(*frame));
        if (!queued) {
            DRAVEL_ERROR(kTarget, "Failed to send IPC message from service: channel closed");
            break;
        }
    }
    stop->raise();
}

asio::awaitable<Result<void>> ManagerState::service_writer(std::shared_ptr<Socket> socket, ChannelId id,
                                                           QueueReceiver<MainFrame> out, std::shared_ptr<Signal> stop)
{
    Interrupt wake(co_await asio::this_coro::executor);
    wake.watch(*stop);
    std::string batch;
    for (;;) {
        if (stop->raised()) {
            DRAVEL_INFO(kTarget, "IPC connection closed for channel {}", id);
            co_return Result<void>{};
        }
        auto received = co_await out.receive(wake.slot());
        if (received.interrupted) continue;
        auto& frame = received.item;
        if (!frame) co_return Result<void>{};
        const bool ended = batch_frames(out, *frame, batch);
        auto written = co_await write_bytes(*socket, batch);
        if (!written) {
            // Unblocks the reader too: the connection is finished either way.
            boost::system::error_code ignored;
            socket->shutdown(Socket::shutdown_both, ignored);
            co_return dravel_error::fail("Failed to send IPC message to service: " + written.error().display());
        }
        if (ended) co_return Result<void>{};
    }
}

} // namespace detail

// ---- public handles -------------------------------------------------------

using dravel_error::Result;

IpcChannel::IpcChannel(IpcChannel&&) noexcept = default;
IpcChannel& IpcChannel::operator=(IpcChannel&&) noexcept = default;
IpcChannel::~IpcChannel() = default;

boost::asio::awaitable<Result<void>> IpcChannel::send(MainFrame frame) const
{
    const bool queued = co_await ends_->outgoing.send(std::move(frame));
    if (!queued) {
        co_return dravel_error::fail("Failed to send IPC message: channel closed");
    }
    co_return Result<void>{};
}

boost::asio::awaitable<std::optional<ClientFrame>> IpcChannel::receive() const
{
    co_return co_await ends_->incoming.receive();
}

void IpcChannel::expect_peer(std::int32_t pid) const { ends_->gate->pid = pid; }

void IpcChannel::interrupt() const { ends_->incoming.interrupt(); }

ExternalReceiver::ExternalReceiver(ExternalReceiver&&) noexcept = default;
ExternalReceiver& ExternalReceiver::operator=(ExternalReceiver&&) noexcept = default;
ExternalReceiver::~ExternalReceiver() = default;

boost::asio::awaitable<ExternalEvent> ExternalReceiver::recv()
{
    for (;;) {
        {
            std::lock_guard lock(sub_->mutex);
            if (sub_->missed > 0) {
                ExternalEvent e{ExternalEvent::Kind::Lagged, nullptr, sub_->missed};
                sub_->missed = 0;
                co_return e;
            }
            if (!sub_->pending.empty()) {
                ExternalEvent e{ExternalEvent::Kind::Message, std::move(sub_->pending.front()), 0};
                sub_->pending.pop_front();
                co_return e;
            }
        }
        auto woken = co_await sub_->wake.async_receive(detail::kAwait);
        if (std::get<0>(woken)) co_return ExternalEvent{};
    }
}

Result<IpcManager> IpcManager::start(boost::asio::any_io_executor executor, IpcAddress address)
{
    namespace asio = boost::asio;
    auto name = address.to_socket_name();
    if (!name) return dravel_error::fail(name.error().context("Failed to obtain the IPC server address name."));
    DRAVEL_INFO(detail::kTarget, "Starting IPC listener on: {}", address.display());

    // A socket file left by an instance that ended without cleaning up would
    // make bind fail; the caller holds the single-instance lock, so it is stale.
    struct stat st {};
    if (::lstat(name->c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(name->c_str());

    asio::local::stream_protocol::acceptor acceptor(executor);
    boost::system::error_code ec;
    acceptor.open(asio::local::stream_protocol(), ec);
    if (!ec) {
        // Created 0600 whatever the umask: the folder already keeps others
        // out, the mode says so again.
        const mode_t old = ::umask(0177);
        acceptor.bind(asio::local::stream_protocol::endpoint(*name), ec);
        ::umask(old);
    }
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        return dravel_error::fail(
            dravel_error::Error(detail::io_error_text(ec)).context("Failed to create the IPC listener."));
    }
    DRAVEL_INFO(detail::kTarget, "Service IPC listener started on: {}", address.display());

    auto state = std::make_shared<detail::ManagerState>();
    state->executor = executor;
    asio::co_spawn(executor, detail::ManagerState::listen(state, std::move(acceptor)), asio::detached);
    return IpcManager(std::move(address), std::move(state));
}

Result<IpcChannel> IpcManager::register_channel() const { return state_->register_channel(); }

ExternalReceiver IpcManager::subscribe_external() const
{
    auto sub = std::make_shared<detail::ExternalSubscriber>(state_->executor);
    std::lock_guard lock(state_->external.mutex);
    state_->external.subscribers.push_back(sub);
    return ExternalReceiver(std::move(sub));
}

void IpcManager::set_next_channel_id_for_test(ChannelId id) const
{
    std::lock_guard lock(state_->mutex);
    state_->next_channel_id = id;
}

} // namespace dravel::ipc
