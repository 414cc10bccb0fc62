#pragma once

// The result side of a task that runs elsewhere (on the blocking pool or on
// the runtime): it yields the task's value, or an error when the task failed
// (a fatal error or an escaping exception ended it: "task failed: ...") or
// never ran to its end ("task was cancelled", e.g. its runtime was dropped).
//
//   auto handle = pool.spawn([] { return read_file(); });
//   dravel_error::Result<Bytes> r = handle.join_blocking();    // co_await dravel_async::join(std::move(handle))

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <dravel_error/error.hpp>

#include "dravel_async/oneshot.hpp"

namespace dravel_async {

namespace detail {
// The error for a task that ended by an exception. A fatal error was already
// reported by the fatal path; any other exception is reported through it here
// (except on the main thread, where that path would end the process).
dravel_error::Error task_failure(std::exception_ptr e);
dravel_error::Error task_cancelled();

// Runs the body and packs its outcome.
template <class R, class F>
dravel_error::Result<R> run_task(F& body)
{
    try {
        if constexpr (std::is_void_v<R>) {
            body();
            return {};
        } else {
            return body();
        }
    } catch (...) {
        return tl::unexpected(task_failure(std::current_exception()));
    }
}

// A move-only callable, for jobs that own move-only things (reply senders).
class Job {
public:
    Job() = default;
    template <class F>
    explicit Job(F f) : impl_(std::make_unique<Impl<F>>(std::move(f)))
    {
    }
    explicit operator bool() const { return impl_ != nullptr; }
    void operator()() { impl_->call(); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void call() = 0;
    };
    template <class F>
    struct Impl final : Base {
        explicit Impl(F f) : f(std::move(f)) {}
        void call() override { f(); }
        F f;
    };
    std::unique_ptr<Base> impl_;
};
} // namespace detail

template <class R>
class JoinHandle {
public:
    using Outcome = dravel_error::Result<R>;

    JoinHandle() = default;
    explicit JoinHandle(OneshotReceiver<Outcome> rx) : rx_(std::move(rx)) {}

    Outcome join_blocking()
    {
        auto r = rx_.recv_blocking();
        if (!r) return tl::unexpected(detail::task_cancelled());
        return std::move(*r);
    }

    // For select and the async join: nullopt while the task runs.
    std::optional<Outcome> poll()
    {
        auto r = rx_.poll();
        if (!r) return std::nullopt;
        if (!*r) return Outcome(tl::unexpected(detail::task_cancelled()));
        return std::move(**r);
    }
    detail::ListSource source() { return rx_.source(); }

private:
    OneshotReceiver<Outcome> rx_;
};

} // namespace dravel_async
