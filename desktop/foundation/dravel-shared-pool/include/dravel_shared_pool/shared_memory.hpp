#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include <dravel_error/error.hpp>

namespace dravel_shared_pool {

// One mapped view of a named buffer: a 4-byte little-endian version header,
// then `data_size` bytes. Move-only; releasing it unmaps the view, and the
// process that created the object also unlinks its name.
class SharedMemory {
public:
    // Creates the object "/dravel-shared-pool-<buffer id>" (mode 0600) of
    // data_size + 4 bytes, or opens it when it exists already.
    static dravel_error::Result<SharedMemory> create(const std::string& buffer_id, std::uint64_t data_size);
    // Opens an existing object. Its real size (fstat) must hold the header
    // and data_size bytes; a smaller object is refused.
    static dravel_error::Result<SharedMemory> open(const std::string& buffer_id, std::uint64_t data_size);

    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory();

    const std::string& buffer_id() const { return id_; }
    std::uint64_t data_size() const { return data_size_; }
    std::uint64_t mapped_size() const { return mapped_size_; }
    bool created() const { return created_; }

    std::uint32_t version() const;
    void set_version(std::uint32_t version);

    std::span<std::byte> data();
    std::span<const std::byte> data() const;

    // "dravel-shared-pool-<buffer id>", the object's name without the slash.
    static std::string mapping_name(const std::string& buffer_id);

private:
    // Takes over a mapping of `mapped_size` bytes at `view`.
    SharedMemory(std::string buffer_id, std::byte* view, std::uint64_t mapped_size, std::uint64_t data_size,
                 bool created)
        : id_(std::move(buffer_id)), view_(view), mapped_size_(mapped_size), data_size_(data_size), created_(created)
    {
    }
    void release();

    std::string id_;
    std::byte* view_ = nullptr;
    std::uint64_t mapped_size_ = 0;
    std::uint64_t data_size_ = 0;
    bool created_ = false;
};

} // namespace dravel_shared_pool
