#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravel_task {

// BLAKE3 in its plain hashing mode (no key, no key derivation), 32-byte digest.
class Blake3 {
public:
    Blake3();
    void update(const void* data, std::size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    std::array<std::uint8_t, 32> finalize() const;

private:
    void push_chunk_cv(const std::array<std::uint32_t, 8>& cv, std::uint64_t total_chunks);
    void compress_buffered_block();

    // The chunk being filled.
    std::array<std::uint32_t, 8> chunk_cv_;
    std::uint64_t chunk_counter_ = 0;
    std::array<std::uint8_t, 64> block_{};
    std::size_t block_len_ = 0;
    std::size_t blocks_compressed_ = 0;
    // Chaining values of completed subtrees, at most one per tree level.
    std::vector<std::array<std::uint32_t, 8>> cv_stack_;
};

// 64 lowercase hexadecimal characters.
std::string to_hex(const std::array<std::uint8_t, 32>& digest);
std::string blake3_hex(std::string_view data);

} // namespace dravel_task
