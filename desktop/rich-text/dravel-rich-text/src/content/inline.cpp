#include "dravel_rich_text/content/inline.hpp"

#include "content/split.hpp"

namespace dravel_rich_text {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the character of exactly `bytes.size()` bytes; nullopt when those
// bytes are not one well-formed character.
std::optional<char32_t> decode_one(std::string_view bytes)
{
    if (bytes.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        length = 1;
        c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        c = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (bytes.size() != length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (!is_continuation(b)) return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    return c;
}

std::size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

} // namespace

namespace text_utf8 {

std::uint64_t scalar_count(std::string_view text)
{
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A stray continuation byte at the very start still counts, so that a
        // non-empty text never has size 0.
        if (i == 0 || !is_continuation(static_cast<unsigned char>(text[i]))) ++count;
    }
    return count;
}

std::size_t byte_offset(std::string_view text, std::uint64_t count)
{
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 0 || !is_continuation(static_cast<unsigned char>(text[i]))) {
            if (seen == count) return i;
            ++seen;
        }
    }
    return text.size();
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_end(std::string_view text)
{
    while (!text.empty()) {
        std::size_t begin = text.size() - 1;
        while (begin > 0 && text.size() - begin < 4 &&
               is_continuation(static_cast<unsigned char>(text[begin])))
            --begin;
        const auto c = decode_one(text.substr(begin));
        if (!c || !is_white_space(*c)) break;
        text = text.substr(0, begin);
    }
    return text;
}

std::string_view trim_start(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(text[0]));
        if (length > text.size()) break;
        const auto c = decode_one(text.substr(0, length));
        if (!c || !is_white_space(*c)) break;
        text.remove_prefix(length);
    }
    return text;
}

} // namespace text_utf8

std::uint64_t size(const TextNode& node) { return node.text ? text_utf8::scalar_count(*node.text) : 0; }

std::uint64_t size(const InlineNode& node) { return size(std::get<TextNode>(node.value)); }

namespace content {

TextNode split_text(TextNode& node, std::uint64_t count)
{
    TextNode tail{std::nullopt, node.bold, node.italic, node.code, node.strike};
    if (!node.text) return tail;
    const std::size_t at = text_utf8::byte_offset(*node.text, count);
    tail.text = node.text->substr(at);
    node.text->resize(at);
    return tail;
}

} // namespace content

} // namespace dravel_rich_text
