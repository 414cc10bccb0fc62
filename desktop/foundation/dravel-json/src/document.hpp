#pragma once

// The storage of a parsed document: one buffer for the text of its strings
// and an arena of blocks for its nodes. Everything in it is released at once
// with the root, except nodes written into it after parsing (see json.hpp).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dravel_json/json.hpp"

namespace dravel_json::detail {

class Document {
public:
    // Room for text_bytes of string text (the parsed text's length bounds it).
    static Document* create(std::size_t text_bytes);
    ~Document();

    char* text() { return text_; }

    // Node storage, 8-byte aligned.
    void* allocate(std::size_t bytes)
    {
        bytes = (bytes + 7) & ~std::size_t(7);
        if (static_cast<std::size_t>(end_ - cur_) >= bytes) {
            void* p = cur_;
            cur_ += bytes;
            return p;
        }
        return allocate_slow(bytes);
    }

private:
    Document() = default;
    void* allocate_slow(std::size_t bytes);

    char* text_ = nullptr;
    char* cur_ = nullptr;
    char* end_ = nullptr;
    std::size_t next_block_ = 0;
    std::vector<void*> blocks_;
};

// Stands just before the root container's items.
struct alignas(8) RootHeader {
    Document* document;
    std::uint32_t count;
    Kind kind;
    bool touched;

    static RootHeader* of(const void* items);
};

} // namespace dravel_json::detail
