#include <algorithm>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include <dravel_error/fatal.hpp>
#include <dravel_log/log.hpp>

#include "dravel_shared_pool/pool.hpp"

namespace dravel_shared_pool {

using dravel_error::Result;
using std::chrono::steady_clock;

namespace {

Clock or_steady(Clock clock)
{
    if (clock) return clock;
    return [] { return steady_clock::now(); };
}

std::uint64_t whole_ms(steady_clock::duration d)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

} // namespace

Result<SharedBufferRef> SharedBufferRef::create(std::string scope, std::uint64_t size, std::uint64_t index,
                                                std::uint32_t version)
{
    if (scope.find(':') != std::string::npos) return dravel_error::fail("Scope cannot contain ':'");
    if (scope.find('_') != std::string::npos) return dravel_error::fail("Scope cannot contain '_'");
    return SharedBufferRef{std::move(scope), size, index, version};
}

std::string SharedBufferRef::buffer_id() const { return fmt::format("{}_{}_{}", scope, size, index); }

dravel_named_lock::Result<dravel_named_lock::NamedLock> SharedBufferRef::named_lock(bool multithreaded) const
{
    return dravel_named_lock::NamedLock::create("dravel-shm-" + buffer_id(), multithreaded);
}

namespace detail {

struct PoolEntry {
    std::optional<SharedMemory> mapping;
    steady_clock::time_point handed_out_at;
    dravel_named_lock::NamedLock lock;
    std::uint32_t version = 0;
    bool in_use = false;
};

struct ProducerState : std::enable_shared_from_this<ProducerState> {
    ProducerPoolOptions options;
    Clock clock;
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::vector<PoolEntry>> entries;

    Result<SharedBuffer> allocate(std::uint64_t size);
    void free(const SharedBufferRef& ref, SharedMemory memory);

    ~ProducerState();
};

Result<SharedBuffer> ProducerState::allocate(std::uint64_t size)
{
    std::lock_guard lock(mutex);
    auto& list = entries[size];
    const auto now = clock();

    for (std::size_t index = 0; index < list.size(); ++index) {
        auto& entry = list[index];
        if (entry.in_use) continue;
        if (whole_ms(now - entry.handed_out_at) < options.reuse_delay_ms) continue;
        auto guard = entry.lock.try_lock();
        if (!guard) {
            if (guard.error().kind() == dravel_named_lock::ErrorKind::WouldBlock) continue;
            return dravel_error::fail("Failed to check consumer lock status: " + guard.error().display());
        }
        // Holding the consumer lock: no consumer can be comparing the version
        // while it changes.
        if (!entry.mapping) return dravel_error::fail(fmt::format("Shared memory not found for buffer index {}", index));
        SharedMemory memory = std::move(*entry.mapping);
        entry.mapping.reset();
        const std::uint32_t version = entry.version + 1;
        memory.set_version(version);
        { auto released = std::move(*guard); }
        auto ref = SharedBufferRef::create(options.scope, size, index, version);
        if (!ref) return dravel_error::fail(ref.error());
        entry.in_use = true;
        entry.handed_out_at = now;
        entry.version = version;
        return SharedBuffer(std::move(*ref), std::move(memory), shared_from_this());
    }

    const std::uint64_t index = list.size();
    auto ref = SharedBufferRef::create(options.scope, size, index, 0);
    if (!ref) return dravel_error::fail(ref.error());
    auto memory = SharedMemory::create(ref->buffer_id(), size);
    if (!memory) return dravel_error::fail(memory.error());
    memory->set_version(0);
    auto named = ref->named_lock(false);
    if (!named) return dravel_error::fail(named.error().display());
    list.push_back(PoolEntry{std::nullopt, now, std::move(*named), 0, true});
    return SharedBuffer(std::move(*ref), std::move(*memory), shared_from_this());
}

void ProducerState::free(const SharedBufferRef& ref, SharedMemory memory)
{
    std::lock_guard lock(mutex);
    auto it = entries.find(ref.size);
    if (it == entries.end()) {
        DRAVEL_ERROR("dravel_shared_pool::producer::buffer", "Failed to free shared buffer: No entry for buffer size {}",
                     ref.size);
        return;
    }
    if (ref.index >= it->second.size()) {
        DRAVEL_ERROR("dravel_shared_pool::producer::buffer",
                     "Failed to free shared buffer: Buffer index out of bounds: {} >= {}", ref.index, it->second.size());
        return;
    }
    auto& entry = it->second[ref.index];
    entry.in_use = false;
    entry.mapping = std::move(memory);
    DRAVEL_TRACE("dravel_shared_pool::producer::pool", "freed up memory for buffer {}", ref.buffer_id());
}

ProducerState::~ProducerState()
{
    if (!options.delay_drop) return;
    const auto now = clock();
    std::uint64_t longest = 0;
    for (const auto& [size, list] : entries) {
        for (const auto& entry : list) {
            const auto elapsed = whole_ms(now - entry.handed_out_at);
            if (elapsed < options.reuse_delay_ms) longest = std::max(longest, options.reuse_delay_ms - elapsed);
        }
    }
    if (longest > 0) {
        // A consumer may still be about to open a buffer it was just told
        // about; keep the names alive until the reuse delay has passed.
        DRAVEL_INFO("dravel_shared_pool::producer::pool", "Delaying shared memory drop for {} ms", longest);
        std::this_thread::sleep_for(std::chrono::milliseconds(longest));
    }
}

} // namespace detail

ProducerPool::ProducerPool(ProducerPoolOptions options, Clock clock)
    : state_(std::make_shared<detail::ProducerState>())
{
    state_->options = std::move(options);
    state_->clock = or_steady(std::move(clock));
}

Result<SharedBuffer> ProducerPool::allocate(std::uint64_t size) const { return state_->allocate(size); }

const ProducerPoolOptions& ProducerPool::options() const { return state_->options; }

SharedBuffer::SharedBuffer(SharedBufferRef ref, SharedMemory memory, std::shared_ptr<detail::ProducerState> pool)
    : ref_(std::move(ref)), memory_(std::move(memory)), pool_(std::move(pool))
{
}

SharedBuffer::SharedBuffer(SharedBuffer&& other) noexcept
    : ref_(std::move(other.ref_)), memory_(std::move(other.memory_)), pool_(std::move(other.pool_))
{
    other.memory_.reset();
}

SharedBuffer& SharedBuffer::operator=(SharedBuffer&& other) noexcept
{
    if (this != &other) {
        free();
        ref_ = std::move(other.ref_);
        memory_ = std::move(other.memory_);
        other.memory_.reset();
        pool_ = std::move(other.pool_);
    }
    return *this;
}

SharedBuffer::~SharedBuffer() { free(); }

void SharedBuffer::free()
{
    if (!memory_ || !pool_) return;
    SharedMemory memory = std::move(*memory_);
    memory_.reset();
    pool_->free(ref_, std::move(memory));
    pool_.reset();
}

std::span<const std::byte> SharedBuffer::as_slice() const
{
    if (!memory_) dravel_error::fatal("SharedBuffer has been dropped");
    return memory_->data();
}

std::span<std::byte> SharedBuffer::as_mut_slice()
{
    if (!memory_) dravel_error::fatal("SharedBuffer has been dropped");
    return memory_->data();
}

} // namespace dravel_shared_pool
