#include "dravel_async/cancel.hpp"

#include <vector>

namespace dravel_async {

namespace detail {
struct TokenNode {
    std::mutex mutex;
    bool cancelled = false;
    WaitList waiters;
    std::vector<std::weak_ptr<TokenNode>> children;
    // Children already gone are swept out when the list reaches this size.
    std::size_t sweep_at = 8;

    static bool ready(const void* p) { return static_cast<const TokenNode*>(p)->cancelled; }
};

namespace {
void cancel_node(const std::shared_ptr<TokenNode>& node)
{
    std::vector<std::shared_ptr<TokenNode>> children;
    {
        std::lock_guard lock(node->mutex);
        if (node->cancelled) return;
        node->cancelled = true;
        node->waiters.wake_all();
        for (auto& weak : node->children) {
            if (auto child = weak.lock()) children.push_back(std::move(child));
        }
        node->children.clear();
    }
    // Outside the parent's lock: a child's waiters take the child's lock only.
    for (auto& child : children) cancel_node(child);
}

} // namespace
} // namespace detail

CancellationToken::CancellationToken() : node_(std::make_shared<detail::TokenNode>()) {}

CancellationToken::CancellationToken(std::shared_ptr<detail::TokenNode> node) : node_(std::move(node)) {}

CancellationToken CancellationToken::child() const
{
    auto child = std::make_shared<detail::TokenNode>();
    std::lock_guard lock(node_->mutex);
    if (node_->cancelled) {
        child->cancelled = true;
    } else {
        auto& list = node_->children;
        if (list.size() >= node_->sweep_at) {
            std::erase_if(list, [](const std::weak_ptr<detail::TokenNode>& w) { return w.expired(); });
            node_->sweep_at = std::max<std::size_t>(8, list.size() * 2);
        }
        list.push_back(child);
    }
    return CancellationToken(std::move(child));
}

void CancellationToken::cancel() const { detail::cancel_node(node_); }

bool CancellationToken::is_cancelled() const
{
    std::lock_guard lock(node_->mutex);
    return node_->cancelled;
}

void CancellationToken::wait_blocking() const
{
    auto src = source();
    detail::block_until(src, [&] { return poll(); });
}

bool CancellationToken::wait_blocking_for(Clock::duration timeout) const
{
    auto src = source();
    return detail::block_until(src, [&] { return poll(); }, Clock::now() + timeout).has_value();
}

CancellationToken::WaitSource CancellationToken::source() const { return WaitSource(node_); }

bool CancellationToken::WaitSource::subscribe(detail::Waiter& w)
{
    std::lock_guard lock(node_->mutex);
    node_->waiters.add(&w);
    return node_->cancelled;
}

void CancellationToken::WaitSource::unsubscribe(detail::Waiter& w) noexcept
{
    std::lock_guard lock(node_->mutex);
    node_->waiters.remove(&w);
}

} // namespace dravel_async
