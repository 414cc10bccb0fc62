#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "dravel_async/wait.hpp"

namespace dravel_async {

namespace detail {
struct TokenNode;
}

// What a select yields when a cancellation token fired.
struct Cancelled {};

// A shared stop flag with waiters. Copies share the flag. Cancelling is
// permanent and wakes every waiter; a child token is cancelled with its parent
// (and with the parent's ancestors) but cancelling a child leaves the parent alone.
//
// Waiting: `wait_blocking` here, `co_await dravel_async::wait(token)` in asio.hpp.
class CancellationToken {
public:
    CancellationToken();

    // A new token cancelled whenever this one is; cancelled already if this one is.
    CancellationToken child() const;

    void cancel() const;
    bool is_cancelled() const;

    void wait_blocking() const;
    // False when the time-out passed first.
    bool wait_blocking_for(Clock::duration timeout) const;

    // For select and the async wait.
    std::optional<Cancelled> poll() const
    {
        if (is_cancelled()) return Cancelled{};
        return std::nullopt;
    }
    class WaitSource;
    WaitSource source() const;

private:
    explicit CancellationToken(std::shared_ptr<detail::TokenNode> node);
    std::shared_ptr<detail::TokenNode> node_;
};

class CancellationToken::WaitSource final : public detail::Source {
public:
    explicit WaitSource(std::shared_ptr<detail::TokenNode> node) : node_(std::move(node)) {}
    bool subscribe(detail::Waiter& w) override;
    void unsubscribe(detail::Waiter& w) noexcept override;

private:
    std::shared_ptr<detail::TokenNode> node_;
};

// How an actor is asked to stop and how it says it has stopped. Two
// independent tokens (neither a child of the other nor of anything else):
// the owner cancels `requested`; the actor's loop cancels `completed` as the
// first thing it does after leaving its loop. Copies share both flags;
// dropping a copy requests nothing.
struct ShutdownSignal {
    CancellationToken requested;
    CancellationToken completed;

    void request() const { requested.cancel(); }
    void complete() const { completed.cancel(); }
    void wait_blocking() const { requested.wait_blocking(); }
    void wait_completed_blocking() const { completed.wait_blocking(); }
};

} // namespace dravel_async
