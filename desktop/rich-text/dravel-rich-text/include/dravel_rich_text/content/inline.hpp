#pragma once

#include <cstdint>
#include <string_view>

#include <dravel_rich_text/generated/rich_text.hpp>

namespace dravel_rich_text {

// The number of Unicode scalar values of the text; 0 without text.
std::uint64_t size(const TextNode& node);
std::uint64_t size(const InlineNode& node);

namespace text_utf8 {

// Scalar values in a UTF-8 text. Bytes that do not begin a character (stray
// continuation bytes) are counted with the character before them, so a
// broken text never gives a position inside a character.
std::uint64_t scalar_count(std::string_view text);

// The byte offset at which the scalar value number `count` begins (the text's
// length when the text has no more scalars than that).
std::size_t byte_offset(std::string_view text, std::uint64_t count);

// Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without white space at its end / start.
std::string_view trim_end(std::string_view text);
std::string_view trim_start(std::string_view text);

} // namespace text_utf8

} // namespace dravel_rich_text
