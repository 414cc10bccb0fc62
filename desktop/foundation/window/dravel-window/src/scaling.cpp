#include "dravel_window/scaling.hpp"

#include <queue>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <dravel_error/fatal.hpp>
#include <dravel_log/log.hpp>

namespace dravel_window {

namespace {
constexpr const char* kTarget = "dravel_window::manager";

struct Due {
    std::chrono::steady_clock::time_point at;
    std::uint64_t generation;
    WindowId window;
    bool operator>(const Due& other) const { return at > other.at; }
};
} // namespace

void run_scaling_watcher(dravel_async::Receiver<WindowId> schedule, std::shared_ptr<EventLoopProxy> proxy,
                         ScalingDelays delays)
{
    std::unordered_map<WindowId, std::uint64_t> generations;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
    for (;;) {
        std::optional<std::chrono::steady_clock::time_point> until;
        if (!due.empty()) until = due.top().at;
        auto next = schedule.recv_until(until);
        if (next && !*next) return;  // every sender is gone
        if (next) {
            const WindowId window = **next;
            const std::uint64_t g = ++generations[window];
            const auto now = std::chrono::steady_clock::now();
            due.push({now + delays.first, g, window});
            due.push({now + delays.second, g, window});
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        while (!due.empty() && due.top().at <= now) {
            const Due d = due.top();
            due.pop();
            if (generations[d.window] != d.generation) continue;  // a newer resize replaced it
            if (!proxy->send_event(WindowPacket::make(request::CheckScaling{d.window})))
                DRAVEL_ERROR(kTarget, "Unable to send webview scaling error check: {}", kClosedEventLoop);
        }
    }
}

ScalingWatcher ScalingWatcher::spawn(std::shared_ptr<EventLoopProxy> proxy, ScalingDelays delays)
{
    auto [tx, rx] = dravel_async::mailbox<WindowId>(kScalingQueueCapacity);
    try {
        std::thread([rx = std::move(rx), proxy = std::move(proxy), delays]() mutable {
            dravel_error::set_thread_name("webview-scaling-manager");
            run_scaling_watcher(std::move(rx), std::move(proxy), delays);
        }).detach();
    } catch (const std::system_error&) {
        dravel_error::fatal("Failed to spawn webview scaling manager thread");
    }
    return ScalingWatcher(std::move(tx));
}

void ScalingWatcher::notify_resized(WindowId window) const
{
    auto sender = sender_;
    if (!sender.try_send(window)) DRAVEL_ERROR(kTarget, "Unable to send schedule request: {}", window);
}

} // namespace dravel_window
