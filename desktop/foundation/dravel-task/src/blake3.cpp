#include "dravel_task/blake3.hpp"

#include <cstring>

namespace dravel_task {

namespace {

using Words8 = std::array<std::uint32_t, 8>;

constexpr std::size_t kChunkLen = 1024;
constexpr std::size_t kBlockLen = 64;
constexpr std::uint32_t kChunkStart = 1;
constexpr std::uint32_t kChunkEnd = 2;
constexpr std::uint32_t kParent = 4;
constexpr std::uint32_t kRoot = 8;

constexpr Words8 kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                        0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr std::uint8_t kPermutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline void g(std::uint32_t* s, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my)
{
    s[a] = s[a] + s[b] + mx;
    s[d] = rotr(s[d] ^ s[a], 16);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 12);
    s[a] = s[a] + s[b] + my;
    s[d] = rotr(s[d] ^ s[a], 8);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 7);
}

std::array<std::uint32_t, 16> compress(const Words8& cv, const std::uint32_t block[16], std::uint64_t counter,
                                       std::uint32_t block_len, std::uint32_t flags)
{
    std::uint32_t s[16] = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
                           kIv[0], kIv[1], kIv[2], kIv[3],
                           static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32),
                           block_len, flags};
    std::uint32_t m[16];
    std::memcpy(m, block, sizeof m);
    for (int round = 0; round < 7; ++round) {
        g(s, 0, 4, 8, 12, m[0], m[1]);
        g(s, 1, 5, 9, 13, m[2], m[3]);
        g(s, 2, 6, 10, 14, m[4], m[5]);
        g(s, 3, 7, 11, 15, m[6], m[7]);
        g(s, 0, 5, 10, 15, m[8], m[9]);
        g(s, 1, 6, 11, 12, m[10], m[11]);
        g(s, 2, 7, 8, 13, m[12], m[13]);
        g(s, 3, 4, 9, 14, m[14], m[15]);
        if (round < 6) {
            std::uint32_t p[16];
            for (int i = 0; i < 16; ++i) p[i] = m[kPermutation[i]];
            std::memcpy(m, p, sizeof m);
        }
    }
    std::array<std::uint32_t, 16> out;
    for (int i = 0; i < 8; ++i) {
        out[i] = s[i] ^ s[i + 8];
        out[i + 8] = s[i + 8] ^ cv[i];
    }
    return out;
}

void block_words(const std::uint8_t* bytes, std::uint32_t* words)
{
    for (int i = 0; i < 16; ++i) {
        words[i] = static_cast<std::uint32_t>(bytes[4 * i]) | static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
                   static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    }
}

Words8 first8(const std::array<std::uint32_t, 16>& w)
{
    Words8 out;
    std::copy(w.begin(), w.begin() + 8, out.begin());
    return out;
}

// The inputs of a compression not yet made: a chunk's last block or a parent.
struct Output {
    Words8 cv;
    std::uint32_t block[16];
    std::uint64_t counter;
    std::uint32_t block_len;
    std::uint32_t flags;

    Words8 chaining_value() const { return first8(compress(cv, block, counter, block_len, flags)); }
};

Output parent_output(const Words8& left, const Words8& right)
{
    Output o{kIv, {}, 0, kBlockLen, kParent};
    std::copy(left.begin(), left.end(), o.block);
    std::copy(right.begin(), right.end(), o.block + 8);
    return o;
}

} // namespace

Blake3::Blake3() : chunk_cv_(kIv) {}

void Blake3::compress_buffered_block()
{
    std::uint32_t words[16];
    block_words(block_.data(), words);
    const std::uint32_t flags = blocks_compressed_ == 0 ? kChunkStart : 0;
    chunk_cv_ = first8(compress(chunk_cv_, words, chunk_counter_, kBlockLen, flags));
    ++blocks_compressed_;
    block_.fill(0);
    block_len_ = 0;
}

void Blake3::push_chunk_cv(const Words8& chunk_cv, std::uint64_t total_chunks)
{
    // Each trailing zero bit of the chunk count closes one complete subtree.
    Words8 cv = chunk_cv;
    while ((total_chunks & 1) == 0) {
        cv = parent_output(cv_stack_.back(), cv).chaining_value();
        cv_stack_.pop_back();
        total_chunks >>= 1;
    }
    cv_stack_.push_back(cv);
}

void Blake3::update(const void* data, std::size_t size)
{
    auto in = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // A full chunk is finished only once more input shows it is not the last.
        if (blocks_compressed_ * kBlockLen + block_len_ == kChunkLen) {
            Output last{chunk_cv_, {}, chunk_counter_, static_cast<std::uint32_t>(block_len_), kChunkEnd};
            block_words(block_.data(), last.block);
            push_chunk_cv(last.chaining_value(), chunk_counter_ + 1);
            ++chunk_counter_;
            chunk_cv_ = kIv;
            block_.fill(0);
            block_len_ = 0;
            blocks_compressed_ = 0;
        }
        if (block_len_ == kBlockLen) compress_buffered_block();
        const std::size_t take = std::min(kBlockLen - block_len_, size);
        std::memcpy(block_.data() + block_len_, in, take);
        block_len_ += take;
        in += take;
        size -= take;
    }
}

std::array<std::uint8_t, 32> Blake3::finalize() const
{
    Output o{chunk_cv_, {}, chunk_counter_, static_cast<std::uint32_t>(block_len_),
             kChunkEnd | (blocks_compressed_ == 0 ? kChunkStart : 0)};
    block_words(block_.data(), o.block);
    for (auto it = cv_stack_.rbegin(); it != cv_stack_.rend(); ++it) o = parent_output(*it, o.chaining_value());

    const auto words = compress(o.cv, o.block, 0, o.block_len, o.flags | kRoot);
    std::array<std::uint8_t, 32> out;
    for (int i = 0; i < 8; ++i) {
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
    }
    return out;
}

std::string to_hex(const std::array<std::uint8_t, 32>& digest)
{
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (auto b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string blake3_hex(std::string_view data)
{
    Blake3 h;
    h.update(data);
    return to_hex(h.finalize());
}

} // namespace dravel_task
