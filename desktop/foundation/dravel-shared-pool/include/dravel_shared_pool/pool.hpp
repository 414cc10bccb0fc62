#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <dravel_error/error.hpp>
#include <dravel_named_lock/named_lock.hpp>
#include <dravel_shared_pool/shared_memory.hpp>

namespace dravel_shared_pool {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// What crosses processes for one handed-out buffer.
struct SharedBufferRef {
    std::string scope;
    std::uint64_t size = 0;
    std::uint64_t index = 0;
    std::uint32_t version = 0;

    // Refuses scopes with ':' or '_', which would make buffer ids ambiguous.
    static dravel_error::Result<SharedBufferRef> create(std::string scope, std::uint64_t size, std::uint64_t index,
                                                        std::uint32_t version);

    // "<scope>_<size>_<index>"
    std::string buffer_id() const;
    // The buffer's consumer lock "dravel-shm-<buffer id>".
    dravel_named_lock::Result<dravel_named_lock::NamedLock> named_lock(bool multithreaded) const;

    friend bool operator==(const SharedBufferRef&, const SharedBufferRef&) = default;
};

struct ProducerPoolOptions {
    std::uint64_t reuse_delay_ms = 1000;
    std::string scope = "default";
    bool delay_drop = false;
};

namespace detail {
struct ProducerState;
struct ConsumerState;
} // namespace detail

class SharedBuffer;

// Hands out buffers of exact sizes and takes them back; a buffer is reused
// only after the reuse delay since its last hand-out and while no consumer
// holds its lock. Copies share one pool.
class ProducerPool {
public:
    explicit ProducerPool(ProducerPoolOptions options = {}, Clock clock = {});

    dravel_error::Result<SharedBuffer> allocate(std::uint64_t size) const;

    const ProducerPoolOptions& options() const;

private:
    std::shared_ptr<detail::ProducerState> state_;
};

// The producer's handle on a handed-out buffer; letting it go returns the
// buffer to its pool (which it keeps alive until then).
class SharedBuffer {
public:
    SharedBuffer(SharedBuffer&&) noexcept;
    SharedBuffer& operator=(SharedBuffer&&) noexcept;
    SharedBuffer(const SharedBuffer&) = delete;
    SharedBuffer& operator=(const SharedBuffer&) = delete;
    ~SharedBuffer();

    const SharedBufferRef& shared_ref() const { return ref_; }
    std::span<const std::byte> as_slice() const;
    std::span<std::byte> as_mut_slice();

private:
    friend struct detail::ProducerState;
    SharedBuffer(SharedBufferRef ref, SharedMemory memory, std::shared_ptr<detail::ProducerState> pool);
    void free();

    SharedBufferRef ref_;
    std::optional<SharedMemory> memory_;
    std::shared_ptr<detail::ProducerState> pool_;
};

class SharedBufferView;

// The consumer side: opens each named buffer once, hands out views that hold
// the buffer's consumer lock, keeps idle mappings open until `gc` finds them
// rested for more than a second. Copies share one pool.
class ConsumerPool {
public:
    explicit ConsumerPool(Clock clock = {});

    // A view; nullopt when the buffer is gone or was handed out again since
    // the reference was made; an error when it cannot be locked or is in use.
    dravel_error::Result<std::optional<SharedBufferView>> get(const SharedBufferRef& ref) const;

    void gc() const;

    // Whether the entry of (scope, size, index) keeps an open mapping.
    bool has_open_mapping(const SharedBufferRef& ref) const;

private:
    std::shared_ptr<detail::ConsumerState> state_;
};

// Read access to one buffer while holding its consumer lock; may be released
// on any thread. Releasing it gives the mapping back before the lock.
class SharedBufferView {
public:
    SharedBufferView(SharedBufferView&&) noexcept;
    SharedBufferView& operator=(SharedBufferView&&) noexcept;
    SharedBufferView(const SharedBufferView&) = delete;
    SharedBufferView& operator=(const SharedBufferView&) = delete;
    ~SharedBufferView();

    const SharedBufferRef& shared_ref() const { return ref_; }
    std::span<const std::byte> as_slice() const;

private:
    friend class ConsumerPool;
    SharedBufferView(SharedBufferRef ref, SharedMemory memory, dravel_named_lock::NamedLockGuard guard,
                     std::shared_ptr<detail::ConsumerState> pool);
    void release();

    SharedBufferRef ref_;
    std::optional<SharedMemory> memory_;
    std::optional<dravel_named_lock::NamedLockGuard> guard_;
    std::shared_ptr<detail::ConsumerState> pool_;
};

} // namespace dravel_shared_pool
