#include "dravel_rich_text/rich_text.hpp"

#include <iterator>
#include <string>

#include "content/split.hpp"

namespace dravel_rich_text {

std::uint64_t size(const RichText& doc)
{
    std::uint64_t total = 0;
    for (const auto& block : doc.content) total += size(block);
    return total;
}

std::uint64_t end_position(const RichText& doc)
{
    if (doc.content.empty()) return 0;
    const std::uint64_t total = size(doc);
    // Inside a closing paragraph the caret can sit after the last character;
    // after any other block it goes past the block.
    return std::holds_alternative<ParagraphNode>(doc.content.back().value) ? total - 1 : total;
}

dravel_error::Result<RichText> split_at(RichText& doc, std::uint64_t position)
{
    auto& content = doc.content;
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const std::uint64_t size = dravel_rich_text::size(content[i]);
        if (before + size < position) {
            before += size;
            continue;
        }
        RichText tail;
        tail.selection = Selection{0, 0};
        tail.content.push_back(content::split_block(content[i], position - before));
        tail.content.insert(tail.content.end(), std::make_move_iterator(content.begin() + i + 1),
                            std::make_move_iterator(content.end()));
        content.erase(content.begin() + i + 1, content.end());
        doc.selection.reset();
        content::trim_end(content);
        content::trim_start(tail.content);
        return tail;
    }
    return dravel_error::fail("Failed to split rich text at position: " + std::to_string(position));
}

void append(RichText& doc, const RichText& other)
{
    const std::uint64_t join = size(doc);
    // Copy first: `other` may be this very document.
    std::vector<BlockNode> added = other.content;
    const bool any = !added.empty();
    doc.content.insert(doc.content.end(), std::make_move_iterator(added.begin()),
                       std::make_move_iterator(added.end()));
    doc.selection = Selection{any ? join + 1 : join, any ? join + 1 : join};
}

} // namespace dravel_rich_text
