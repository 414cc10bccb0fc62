#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <dravel_window/scaling.hpp>

using namespace dravel_window;
using namespace std::chrono_literals;

namespace {

// Records the checks posted, with when they came.
class Recorder final : public EventLoopProxy {
public:
    tl::expected<void, WindowPacket> send_event(WindowPacket packet) override
    {
        std::lock_guard lock(mutex);
        if (closed) return tl::unexpected(std::move(packet));
        if (auto* c = std::get_if<request::CheckScaling>(&packet.request))
            checks.emplace_back(c->window, std::chrono::steady_clock::now());
        return {};
    }
    std::vector<WindowId> windows()
    {
        std::lock_guard lock(mutex);
        std::vector<WindowId> out;
        for (auto& [w, t] : checks) out.push_back(w);
        return out;
    }
    std::mutex mutex;
    bool closed = false;
    std::vector<std::pair<WindowId, std::chrono::steady_clock::time_point>> checks;
};

constexpr ScalingDelays kDelays{40ms, 600ms};

struct Watcher {
    std::shared_ptr<Recorder> proxy = std::make_shared<Recorder>();
    std::optional<ScalingWatcher> watcher;
    std::thread thread;
    Watcher()
    {
        auto [tx, rx] = dravel_async::mailbox<WindowId>(kScalingQueueCapacity);
        watcher.emplace(std::move(tx));
        thread = std::thread([rx = std::move(rx), p = proxy]() mutable { run_scaling_watcher(std::move(rx), p, kDelays); });
    }
    // Dropping the last sender ends the thread, checks still due or not.
    void stop()
    {
        watcher.reset();
        thread.join();
    }
    ~Watcher()
    {
        if (thread.joinable()) stop();
    }
};

} // namespace

TEST(ScalingWatcher, ABurstOfResizesIsCheckedTwiceAfterItsLastEvent)
{
    Watcher w;
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    for (int i = 0; i < 20; ++i) {
        last = std::chrono::steady_clock::now();
        w.watcher->notify_resized(7);
        std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(kDelays.second + 200ms);
    w.stop();
    ASSERT_EQ(w.proxy->windows(), (std::vector<WindowId>{7, 7}));
    EXPECT_GE(w.proxy->checks[0].second - last, kDelays.first);
    EXPECT_LT(w.proxy->checks[0].second - start, kDelays.second);
    EXPECT_GE(w.proxy->checks[1].second - last, kDelays.second);
}

TEST(ScalingWatcher, ANewerResizeVoidsTheOlderLongCheckAndWindowsAreIndependent)
{
    Watcher w;
    w.watcher->notify_resized(1);
    w.watcher->notify_resized(2);
    std::this_thread::sleep_for(kDelays.first + 200ms);  // both short checks are done
    w.watcher->notify_resized(1);
    std::this_thread::sleep_for(kDelays.second + 200ms);
    w.stop();
    auto windows = w.proxy->windows();
    EXPECT_EQ(std::count(windows.begin(), windows.end(), 1u), 3);  // short, then short and long of the 2nd resize
    EXPECT_EQ(std::count(windows.begin(), windows.end(), 2u), 2);
}

TEST(ScalingWatcher, EndsWithoutPostingWhenItsQueueCloses)
{
    Watcher w;
    w.watcher->notify_resized(3);
    w.stop();  // returns at once, checks still due
    std::this_thread::sleep_for(kDelays.first + 50ms);
    EXPECT_TRUE(w.proxy->windows().empty());
}
