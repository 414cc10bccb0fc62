#include "dravel_window/event_loop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>

#include <dravel_error/fatal.hpp>
#include <dravel_log/log.hpp>

namespace dravel_window {

PacketQueue::PacketQueue()
{
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) dravel_error::fatal("unable to create the window event loop's wake-up descriptor");
}

PacketQueue::~PacketQueue()
{
    if (fd_ >= 0) ::close(fd_);
}

tl::expected<void, WindowPacket> PacketQueue::send_event(WindowPacket packet)
{
    std::lock_guard lock(mutex_);
    if (closed_) return tl::unexpected(std::move(packet));
    queue_.push_back(std::move(packet));
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
    return {};
}

std::vector<WindowPacket> PacketQueue::drain()
{
    std::deque<WindowPacket> taken;
    {
        std::lock_guard lock(mutex_);
        std::uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(fd_, &count, sizeof count);
        taken.swap(queue_);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

void PacketQueue::close()
{
    std::deque<WindowPacket> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
}

namespace {

constexpr const char* kTarget = "dravel_window::manager";

class WindowlessManager final : public WindowManager {
public:
    WindowlessManager()
        : queue_(std::make_shared<PacketQueue>()),
          handle_(queue_, dravel_async::broadcast<IpcEvent>(kEventBroadcastCapacity).first,
                  dravel_async::broadcast<WindowEvent>(kEventBroadcastCapacity).first)
    {
    }

    WindowHandle handle() const override { return handle_; }

    void run() override
    {
        bool told = false;
        for (;;) {
            pollfd p{queue_->wake_fd(), POLLIN, 0};
            ::poll(&p, 1, -1);
            for (auto& packet : queue_->drain()) {
                if (std::holds_alternative<request::Exit>(packet.request)) {
                    queue_->close();
                    return;
                }
                if (auto* create = std::get_if<request::CreateWindow>(&packet.request)) {
                    if (!told) {
                        DRAVEL_WARN(kTarget, "This build has no window system: windows are created but not shown");
                        told = true;
                    }
                    (void)create->reply.send(dravel_error::Result<WindowId>(next_id_++));
                }
            }
        }
    }

private:
    std::shared_ptr<PacketQueue> queue_;
    WindowHandle handle_;
    WindowId next_id_ = 1;
};

} // namespace

std::unique_ptr<WindowManager> make_windowless_manager() { return std::make_unique<WindowlessManager>(); }

} // namespace dravel_window
