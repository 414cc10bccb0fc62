#pragma once

// The web-view scaling watcher: told the id of every window that was resized,
// it asks the event loop to check that window's page width twice, a short and
// a longer while after the window's last resize (CheckScaling). A newer resize
// of the same window makes the older checks void, so a window being dragged
// to a new size is checked only once it has come to rest.

#include <chrono>
#include <memory>

#include <dravel_async/mailbox.hpp>
#include <dravel_window/handle.hpp>

namespace dravel_window {

struct ScalingDelays {
    std::chrono::milliseconds first{100};
    std::chrono::milliseconds second{1000};
};

class ScalingWatcher {
public:
    // Starts the thread "webview-scaling-manager" (detached); it ends once
    // every copy of the watcher is gone. A thread that cannot start stops the
    // process ("Failed to spawn webview scaling manager thread").
    static ScalingWatcher spawn(std::shared_ptr<EventLoopProxy> proxy, ScalingDelays delays = {});

    // Never blocks. After the watcher ended: "Unable to send schedule request: <id>".
    void notify_resized(WindowId window) const;

    explicit ScalingWatcher(dravel_async::Sender<WindowId> sender) : sender_(std::move(sender)) {}

private:
    dravel_async::Sender<WindowId> sender_;
};

// The thread's body; returns when every sender is gone (pending checks are
// dropped unsent).
void run_scaling_watcher(dravel_async::Receiver<WindowId> schedule, std::shared_ptr<EventLoopProxy> proxy,
                         ScalingDelays delays);

inline constexpr std::size_t kScalingQueueCapacity = 1u << 16;

} // namespace dravel_window
