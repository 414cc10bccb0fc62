#pragma once

// A window manager that a test steps by hand: it answers window creation
// with ids from 1, remembers every page event per window, and lets the test
// publish page commands and window events.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>

#include <gtest/gtest.h>

#include <dravel_async/runtime.hpp>
#include <dravel_json/json.hpp>
#include <dravel_project_reducer/reducer.hpp>
#include <dravel_store_engine/manager.hpp>
#include <dravel_window/event_loop.hpp>

namespace runtime_test {

using namespace std::chrono_literals;

class FakeWindowManager {
public:
    FakeWindowManager()
        : queue_(std::make_shared<dravel_window::PacketQueue>()),
          handle_(queue_, dravel_async::broadcast<dravel_window::IpcEvent>(128).first,
                  dravel_async::broadcast<dravel_window::WindowEvent>(128).first)
    {
        thread_ = std::thread([this] { loop(); });
    }
    ~FakeWindowManager()
    {
        stopping_ = true;
        handle_.exit();
        thread_.join();
    }

    const dravel_window::WindowHandle& handle() const { return handle_; }

    // The events sent to one window so far (value trees), in order.
    std::vector<dravel_json::Value> events(dravel_window::WindowId window) const
    {
        std::lock_guard lock(mutex_);
        auto it = events_.find(window);
        return it == events_.end() ? std::vector<dravel_json::Value>{} : it->second;
    }
    std::vector<std::string> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds bound = 10s) const
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return condition();
    }
    void emit(dravel_window::WindowEvent e) const
    {
        auto sender = handle_.window_events();
        (void)sender.send(std::move(e));
    }
    void page_command(dravel_store::GenericCommand command, std::optional<dravel_window::WindowId> window) const
    {
        auto sender = handle_.ipc_events();
        (void)sender.send(dravel_window::IpcEvent{std::move(command), window});
    }

private:
    void loop()
    {
        for (;;) {
            pollfd p{queue_->wake_fd(), POLLIN, 0};
            ::poll(&p, 1, 100);
            for (auto& packet : queue_->drain()) {
                std::lock_guard lock(mutex_);
                auto& r = packet.request;
                if (std::holds_alternative<dravel_window::request::Exit>(r)) {
                    requests_.push_back("Exit");
                    if (stopping_) {
                        queue_->close();
                        return;
                    }
                } else if (auto* c = std::get_if<dravel_window::request::CreateWindow>(&r)) {
                    requests_.push_back("CreateWindow " + c->attributes.root.value_or(""));
                    (void)c->reply.send(dravel_error::Result<dravel_window::WindowId>(next_id_++));
                } else if (auto* s = std::get_if<dravel_window::request::SendIpc>(&r)) {
                    if (s->window) events_[*s->window].push_back(std::move(s->message));
                } else if (auto* h = std::get_if<dravel_window::request::Hide>(&r)) {
                    // The window manager reports its own hide and show.
                    requests_.push_back("Hide " + std::to_string(h->window));
                    emit(dravel_window::event::VisibilityChanged{h->window, false});
                } else if (auto* h = std::get_if<dravel_window::request::Show>(&r)) {
                    requests_.push_back("Show " + std::to_string(h->window));
                    emit(dravel_window::event::VisibilityChanged{h->window, true});
                } else if (auto* h = std::get_if<dravel_window::request::Activate>(&r)) {
                    requests_.push_back("Activate " + std::to_string(h->window));
                } else if (auto* h = std::get_if<dravel_window::request::Close>(&r)) {
                    requests_.push_back("Close " + std::to_string(h->window));
                }
            }
        }
    }

    std::shared_ptr<dravel_window::PacketQueue> queue_;
    dravel_window::WindowHandle handle_;
    mutable std::mutex mutex_;
    std::map<dravel_window::WindowId, std::vector<dravel_json::Value>> events_;
    std::vector<std::string> requests_;
    dravel_window::WindowId next_id_ = 1;
    // Only the destructor's Exit ends the loop; earlier ones are recorded.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

inline dravel_store::manager::StoreManager make_store()
{
    dravel_store::engine::Reducers reducers;
    reducers.env = dravel_store::engine::Env::seeded(3, 1'700'000'000.0);
    dravel_project_reducer::install(reducers);
    return dravel_store::manager::StoreManager(std::move(reducers));
}

inline std::unique_ptr<dravel_async::Runtime> make_runtime()
{
    auto rt = dravel_async::Runtime::start({.thread_name = "test-runtime", .worker_threads = 2});
    if (!rt) throw std::runtime_error(rt.error().display());
    return std::move(*rt);
}

} // namespace runtime_test
