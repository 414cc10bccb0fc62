#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace dravel_rich_text {

// A run of text with its marks. Each mark has three states (true, false,
// absent) and they are kept apart: the editor tells "explicitly off" from
// "never set", so nothing here collapses absent into false.
struct TextNode {
    std::optional<std::string> text;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> code;
    std::optional<bool> strike;

    bool operator==(const TextNode&) const = default;
};

// An inline node of a paragraph or heading. Text is the only kind today; the
// variant keeps the written form ("type": "text") honest about that.
struct InlineNode {
    std::variant<TextNode> value;

    InlineNode() = default;
    InlineNode(TextNode t) : value(std::move(t)) {}

    std::size_t index() const { return value.index(); }

    bool operator==(const InlineNode&) const = default;
};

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
