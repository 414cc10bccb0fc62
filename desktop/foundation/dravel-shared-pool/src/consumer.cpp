#include <map>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

#include <dravel_error/fatal.hpp>
#include <dravel_log/log.hpp>

#include "dravel_shared_pool/pool.hpp"

namespace dravel_shared_pool {

using dravel_error::Result;
using std::chrono::steady_clock;

namespace detail {

using Key = std::tuple<std::string, std::uint64_t, std::uint64_t>;

inline Key key_of(const SharedBufferRef& ref) { return {ref.scope, ref.size, ref.index}; }

struct ConsumerEntry {
    std::optional<SharedMemory> mapping;
    // The buffer's consumer lock, kept open beside the mapping: made afresh
    // for every frame it cost a lock-file open and close (and the lock
    // folder's checks) each time a stream's buffer came round again.
    std::optional<dravel_named_lock::NamedLock> lock;
    std::optional<steady_clock::time_point> returned_at;
    bool in_use = false;
};

struct ConsumerState {
    Clock clock;
    std::mutex mutex;
    std::map<Key, ConsumerEntry> entries;
};

} // namespace detail

ConsumerPool::ConsumerPool(Clock clock) : state_(std::make_shared<detail::ConsumerState>())
{
    state_->clock = clock ? std::move(clock) : Clock([] { return steady_clock::now(); });
}

Result<std::optional<SharedBufferView>> ConsumerPool::get(const SharedBufferRef& ref) const
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->entries.find(detail::key_of(ref));
    if (it != state_->entries.end() && it->second.in_use) {
        return dravel_error::fail(fmt::format("Buffer {} is already in use", ref.buffer_id()));
    }

    std::optional<SharedMemory> memory;
    if (it != state_->entries.end() && it->second.mapping) {
        memory = std::move(it->second.mapping);
        it->second.mapping.reset();
    } else {
        auto opened = SharedMemory::open(ref.buffer_id(), ref.size);
        if (!opened) {
            DRAVEL_WARN("dravel_shared_pool::consumer::pool", "Failed to open shared memory: {}",
                        opened.error().display());
            return std::optional<SharedBufferView>{};
        }
        memory = std::move(*opened);
    }

    std::optional<dravel_named_lock::NamedLock> named;
    if (it != state_->entries.end() && it->second.lock) {
        named = std::move(it->second.lock);
        it->second.lock.reset();
    } else {
        auto created = ref.named_lock(true);
        if (!created) return dravel_error::fail(created.error().display());
        named = std::move(*created);
    }
    auto guard = named->try_lock();
    if (!guard) {
        if (guard.error().kind() == dravel_named_lock::ErrorKind::WouldBlock) {
            return dravel_error::fail("Consumer lock is already held by another process");
        }
        return dravel_error::fail("Failed to acquire consumer lock: " + guard.error().display());
    }

    // Compared only under the lock: the producer changes the version only
    // while holding it.
    if (memory->version() != ref.version) return std::optional<SharedBufferView>{};

    auto& entry = state_->entries[detail::key_of(ref)];
    entry.in_use = true;
    entry.lock = std::move(named);
    return std::optional<SharedBufferView>(
        SharedBufferView(ref, std::move(*memory), std::move(*guard), state_));
}

void ConsumerPool::gc() const
{
    std::lock_guard lock(state_->mutex);
    const auto now = state_->clock();
    for (auto& [key, entry] : state_->entries) {
        if (entry.in_use || !entry.returned_at) continue;
        const auto rested = std::chrono::duration_cast<std::chrono::milliseconds>(now - *entry.returned_at).count();
        if (rested > 1000) {
            entry.mapping.reset();
            entry.lock.reset();
        }
    }
}

bool ConsumerPool::has_open_mapping(const SharedBufferRef& ref) const
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->entries.find(detail::key_of(ref));
    return it != state_->entries.end() && it->second.mapping.has_value();
}

SharedBufferView::SharedBufferView(SharedBufferRef ref, SharedMemory memory, dravel_named_lock::NamedLockGuard guard,
                                   std::shared_ptr<detail::ConsumerState> pool)
    : ref_(std::move(ref)), memory_(std::move(memory)), guard_(std::move(guard)), pool_(std::move(pool))
{
}

SharedBufferView::SharedBufferView(SharedBufferView&& other) noexcept
    : ref_(std::move(other.ref_)),
      memory_(std::move(other.memory_)),
      guard_(std::move(other.guard_)),
      pool_(std::move(other.pool_))
{
    other.memory_.reset();
    other.guard_.reset();
}

SharedBufferView& SharedBufferView::operator=(SharedBufferView&& other) noexcept
{
    if (this != &other) {
        release();
        ref_ = std::move(other.ref_);
        memory_ = std::move(other.memory_);
        guard_ = std::move(other.guard_);
        pool_ = std::move(other.pool_);
        other.memory_.reset();
        other.guard_.reset();
    }
    return *this;
}

SharedBufferView::~SharedBufferView() { release(); }

void SharedBufferView::release()
{
    if (!memory_ || !pool_) return;
    {
        std::lock_guard lock(pool_->mutex);
        auto& entry = pool_->entries[detail::key_of(ref_)];
        entry.in_use = false;
        entry.mapping = std::move(memory_);
        entry.returned_at = pool_->clock();
    }
    memory_.reset();
    // The lock goes last: until then the producer cannot hand the buffer out.
    guard_.reset();
    pool_.reset();
}

std::span<const std::byte> SharedBufferView::as_slice() const
{
    if (!memory_) dravel_error::fatal("SharedBufferView has been dropped");
    return std::as_const(*memory_).data();
}

} // namespace dravel_shared_pool
