#pragma once

// The packet queue behind a window manager's event loop, and the window
// manager interface the main role runs on its main thread.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <dravel_window/handle.hpp>
#include <dravel_window/resource.hpp>

namespace dravel_window {

// Packets posted from any thread, taken by the loop's thread. The loop waits
// on `wake_fd()` (readable while packets are queued) with poll, beside any
// descriptors of its own.
class PacketQueue final : public EventLoopProxy {
public:
    PacketQueue();
    ~PacketQueue() override;
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    tl::expected<void, WindowPacket> send_event(WindowPacket packet) override;

    // Everything queued so far, in posting order.
    std::vector<WindowPacket> drain();
    int wake_fd() const { return fd_; }
    // Further posts fail; what is still queued is dropped (reply senders
    // close, so waiting creators learn of it).
    void close();

private:
    std::mutex mutex_;
    std::deque<WindowPacket> queue_;
    bool closed_ = false;
    int fd_ = -1;
};

// A window manager as the main role sees it: it hands out its handle and the
// sender of the window-event broadcast, then runs its event loop on the
// calling thread until an Exit request.
class WindowManager {
public:
    virtual ~WindowManager() = default;
    virtual WindowHandle handle() const = 0;
    virtual void run() = 0;
    // Where the runtime registers its resource handlers; none when the
    // manager serves no pages.
    virtual std::optional<ResourceManager> resources() const { return std::nullopt; }
};

// The window manager of a build without a window system: it answers window
// creation with ids and says once in the log that nothing is shown; page
// events go nowhere. Exit ends its loop.
std::unique_ptr<WindowManager> make_windowless_manager();

} // namespace dravel_window
