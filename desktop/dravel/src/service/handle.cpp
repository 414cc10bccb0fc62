#include "service/handle.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <dravel_log/log.hpp>

#include "util/paths.hpp"

extern char** environ;

namespace dravel::service::handle {

using dravel_error::Result;
namespace asio = boost::asio;

namespace detail {

constexpr const char* kTarget = "dravel::service::handle";
constexpr std::size_t kQueueCapacity = 128;
constexpr std::size_t kFrameCapacity = 32;
constexpr auto kPoll = std::chrono::milliseconds(50);

struct Shared {
    asio::any_io_executor executor;
    std::string name;
    std::uint32_t pid = 0;
    std::shared_ptr<ipc::IpcChannel> channel;
    dravel_async::CancellationToken kill_token;
    // Cancelled once the child has ended and its status is in `exit_status`.
    dravel_async::CancellationToken exited;

    // Never held across a wait: the loop records Ready under it while an
    // owner may be waiting for room in the outgoing queue.
    mutable std::mutex mutex;
    ServiceStatus status;
    bool termination_requested = false;
    dravel_async::Sender<dravel_json::Value> outgoing;
    std::optional<dravel_async::Receiver<dravel_json::Value>> incoming;
    int exit_status = 0;

    std::string prefix() const { return fmt::format("service_handle: [name={}, pid={}", name, pid); }
};

using SharedPtr = std::shared_ptr<Shared>;

Awaitable<void> sleep_for(std::chrono::nanoseconds d)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

std::string exit_text(int status)
{
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        return code < 0 ? fmt::format("exit code: 0x{:x}", static_cast<unsigned>(code)) : fmt::format("exit code: {}", code);
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = sigabbrev_np(sig);
        return name ? fmt::format("signal: {} (SIG{})", sig, name) : fmt::format("signal: {}", sig);
    }
    return fmt::format("status: {}", status);
}

// Waits for the child's end through a process descriptor, then reaps it.
Awaitable<void> watch_exit(SharedPtr shared, int pidfd)
{
    asio::posix::stream_descriptor fd(co_await asio::this_coro::executor, pidfd);
    co_await fd.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(static_cast<pid_t>(shared->pid), &status, 0);
    } while (r < 0 && errno == EINTR);
    {
        std::lock_guard lock(shared->mutex);
        shared->exit_status = r < 0 ? 0 : status;
    }
    shared->exited.cancel();
}

// Carries the child's frames into a queue the handle loop can select on.
Awaitable<void> forward_frames(std::shared_ptr<ipc::IpcChannel> channel, dravel_async::Sender<ipc::ClientFrame> frames)
{
    for (;;) {
        auto frame = co_await channel->receive();
        if (!frame) co_return;
        auto sent = co_await dravel_async::send(frames, std::move(*frame));
        if (!sent) co_return;
    }
}

void kill_child(const Shared& shared)
{
    if (shared.exited.is_cancelled() || shared.pid == 0) return;
    if (::kill(static_cast<pid_t>(shared.pid), SIGKILL) != 0 && errno != ESRCH) {
        DRAVEL_ERROR(kTarget, "{}] failed to kill service: {}", shared.prefix(),
                     dravel_error::Error::from_errno(errno).display());
    }
}

Awaitable<void> run_loop(SharedPtr shared, dravel_async::Receiver<dravel_json::Value> outgoing,
                         dravel_async::Sender<dravel_json::Value> incoming, std::chrono::milliseconds exit_wait)
{
    auto frame_queue = dravel_async::mailbox<ipc::ClientFrame>(kFrameCapacity);
    auto frames = std::move(frame_queue.second);
    dravel_async::spawn_detached(shared->executor, forward_frames(shared->channel, std::move(frame_queue.first)));
    auto exited = shared->exited;
    auto kill_token = shared->kill_token;
    const std::string prefix = shared->prefix();

    for (;;) {
        auto next = co_await dravel_async::select(exited, kill_token, frames, outgoing);
        if (next.index() == 0) break;
        if (next.index() == 1) {
            DRAVEL_WARN(kTarget, "{}] termination timed out", prefix);
            kill_child(*shared);
            break;
        }
        if (next.index() == 2) {
            auto frame = std::get<2>(std::move(next));
            if (!frame) {
                // A service asked to end closes its connection on the way out.
                bool asked = false;
                {
                    std::lock_guard lock(shared->mutex);
                    asked = shared->termination_requested;
                }
                if (asked) {
                    DRAVEL_DEBUG(kTarget, "{}] incoming IPC channel closed", prefix);
                } else {
                    DRAVEL_ERROR(kTarget, "{}] incoming IPC channel closed", prefix);
                }
                break;
            }
            if (frame->kind == ipc::ClientFrame::Kind::Ready) {
                std::lock_guard lock(shared->mutex);
                shared->status = ServiceStatus{ServiceStatus::Kind::Ready};
                DRAVEL_DEBUG(kTarget, "{}] service is ready", prefix);
                continue;
            }
            if (frame->kind == ipc::ClientFrame::Kind::Register) {
                DRAVEL_WARN(kTarget, "{}] unexpected message: Register", prefix);
                continue;
            }
            auto sent = co_await dravel_async::send(incoming, std::move(frame->payload));
            if (!sent) {
                DRAVEL_ERROR(kTarget, "{}] failed to send incoming message to service: SendError {{ .. }}", prefix);
                break;
            }
            continue;
        }
        auto message = std::get<3>(std::move(next));
        if (!message) {
            DRAVEL_ERROR(kTarget, "{}] outgoing IPC channel closed", prefix);
            break;
        }
        auto sent = co_await shared->channel->send(ipc::MainFrame::make_payload(std::move(*message)));
        if (!sent) {
            DRAVEL_ERROR(kTarget, "{}] failed to send outgoing message to service: {}", prefix, sent.error().display());
            break;
        }
    }

    // Further sends fail from here on; what is queued is dropped.
    outgoing = {};
    frames = {};
    shared->channel->interrupt();

    // The child has gone from the channel or the queues but may still run:
    // give it a bounded time to end, and kill it when it does not (or when a
    // termination times out meanwhile).
    if (!exited.is_cancelled()) {
        dravel_async::Interval bound(exit_wait);
        co_await dravel_async::tick(bound);
        auto waited = co_await dravel_async::select(exited, kill_token, bound);
        if (waited.index() != 0) {
            if (waited.index() == 1) DRAVEL_WARN(kTarget, "{}] termination timed out", prefix);
            kill_child(*shared);
        }
        co_await dravel_async::wait(exited);
    }

    int status = 0;
    {
        std::lock_guard lock(shared->mutex);
        status = shared->exit_status;
    }
    const bool success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!success) DRAVEL_ERROR(kTarget, "{}] service exited with status: {}", prefix, exit_text(status));
    std::lock_guard lock(shared->mutex);
    shared->status = ServiceStatus{ServiceStatus::Kind::Exited, success, shared->termination_requested};
}

Awaitable<void> terminate(SharedPtr shared, std::chrono::nanoseconds timeout)
{
    std::string prefix;
    {
        std::lock_guard lock(shared->mutex);
        shared->termination_requested = true;
        prefix = shared->prefix();
    }
    // Sent on a task of its own: a child that reads nothing may leave no
    // room in its channel, and the time-out below must still run out.
    dravel_async::spawn_detached(shared->executor, [](SharedPtr s, std::string prefix) -> Awaitable<void> {
        auto sent = co_await s->channel->send(ipc::MainFrame::exit());
        if (!sent) {
            DRAVEL_ERROR(kTarget, "{}] failed to send Exit message to service: {}", prefix, sent.error().display());
        }
    }(shared, prefix));
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (std::chrono::steady_clock::now() - start < timeout) {
            co_await sleep_for(kPoll);
            std::lock_guard lock(shared->mutex);
            if (shared->status.exited()) co_return;
            continue;
        }
        DRAVEL_ERROR(kTarget, "{}] service didn't terminate in time, killing it forcefully", prefix);
        shared->kill_token.cancel();
        co_return;
    }
}

// Starts the program with the service's command line; the child inherits
// the environment, the working folder and the standard streams.
Result<pid_t> start_child(const std::filesystem::path& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return dravel_error::fail(dravel_error::Error::from_errno(rc));
    return pid;
}

} // namespace detail

Awaitable<Result<ServiceHandle>> ServiceHandle::spawn(SpawnOptions options, ipc::IpcManager ipc)
{
    auto channel = ipc.register_channel();
    if (!channel) co_return dravel_error::fail(channel.error());
    auto shared = std::make_shared<detail::Shared>();
    shared->executor = co_await asio::this_coro::executor;
    shared->name = options.name;
    shared->channel = std::make_shared<ipc::IpcChannel>(std::move(*channel));
    // Nobody takes the channel until the child is known (below).
    shared->channel->expect_peer(0);
    const ipc::IpcPort port(ipc.address(), shared->channel->id());

    auto in = dravel_async::mailbox<dravel_json::Value>(detail::kQueueCapacity);
    auto out = dravel_async::mailbox<dravel_json::Value>(detail::kQueueCapacity);

    std::filesystem::path program = options.program;
    if (program.empty()) {
        auto exe = util::paths::current_exe();
        if (!exe) co_return dravel_error::fail(exe.error());
        program = *exe;
    }
    DRAVEL_INFO(detail::kTarget, "Spawning service '{}' with IPC channel {}", options.name, shared->channel->id());
    std::vector<std::string> args = {"service", "--service", options.name, "--ipc", port.to_string()};
    if (options.enable_gpu) args.emplace_back("--enable-gpu");
    auto pid = detail::start_child(program, args);
    if (!pid) co_return dravel_error::fail(pid.error());
    shared->pid = static_cast<std::uint32_t>(*pid);
    // Only this child may take the channel.
    shared->channel->expect_peer(*pid);

    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
    if (pidfd < 0) {
        auto error = dravel_error::Error::from_errno(errno, "Failed to watch the service process");
        ::kill(*pid, SIGKILL);
        ::waitpid(*pid, nullptr, 0);
        co_return dravel_error::fail(error);
    }
    dravel_async::spawn_detached(shared->executor, detail::watch_exit(shared, pidfd));

    shared->outgoing = std::move(out.first);
    shared->incoming = std::move(in.second);

    auto queued = co_await shared->channel->send(ipc::MainFrame::args(std::move(options.args)));
    if (!queued) {
        // A failed spawn leaves no child behind.
        detail::kill_child(*shared);
        co_return dravel_error::fail(queued.error());
    }
    dravel_async::spawn_detached(shared->executor,
                                 detail::run_loop(shared, std::move(out.second), std::move(in.first), options.exit_wait));
    co_return ServiceHandle(std::move(shared));
}

ServiceHandle::ServiceHandle(ServiceHandle&&) noexcept = default;
ServiceHandle& ServiceHandle::operator=(ServiceHandle&& other) noexcept
{
    if (this != &other) {
        ServiceHandle old(std::move(*this));
        shared_ = std::move(other.shared_);
    }
    return *this;
}

ServiceHandle::~ServiceHandle()
{
    if (!shared_) return;
    dravel_async::spawn_detached(shared_->executor, detail::terminate(shared_, kReleaseTimeout));
}

Awaitable<Result<void>> ServiceHandle::send(dravel_json::Value message)
{
    auto shared = shared_;
    dravel_async::Sender<dravel_json::Value> outgoing;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->status.exited()) {
            co_return dravel_error::fail(shared->prefix() + "] service is already terminated");
        }
        outgoing = shared->outgoing;
    }
    auto sent = co_await dravel_async::send(outgoing, std::move(message));
    if (!sent) co_return dravel_error::fail(shared->prefix() + "] failed to send message to service: SendError { .. }");
    co_return Result<void>{};
}

Result<dravel_async::Receiver<dravel_json::Value>> ServiceHandle::take_receiver()
{
    std::lock_guard lock(shared_->mutex);
    if (shared_->status.exited()) return dravel_error::fail(shared_->prefix() + "] service is already terminated");
    if (!shared_->incoming) return dravel_error::fail(shared_->prefix() + "] service receiver is not available");
    auto rx = std::move(*shared_->incoming);
    shared_->incoming.reset();
    return rx;
}

ServiceStatus ServiceHandle::status() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->status;
}

Awaitable<void> ServiceHandle::terminate(std::chrono::nanoseconds timeout)
{
    co_await detail::terminate(shared_, timeout);
}

std::uint32_t ServiceHandle::pid() const { return shared_->pid; }
const std::string& ServiceHandle::name() const { return shared_->name; }
ipc::ChannelId ServiceHandle::channel_id() const { return shared_->channel->id(); }
std::string ServiceHandle::prefix() const { return shared_->prefix(); }

} // namespace dravel::service::handle
