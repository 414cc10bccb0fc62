#include "dravel_rich_text/rich_text.hpp"

#include <iterator>
#include <string>

#include "content/split.hpp"

namespace dravel_rich_text {

std::uint64_t RichText::size() const
{
    std::uint64_t total = 0;
    for (const auto& block : content) total += block.size();
    return total;
}

std::uint64_t RichText::end_position() const
{
    if (content.empty()) return 0;
    const std::uint64_t total = size();
    // Inside a closing paragraph the caret can sit after the last character;
    // after any other block it goes past the block.
    return content.back().kind() == BlockNode::Kind::Paragraph ? total - 1 : total;
}

dravel_error::Result<RichText> RichText::split_at(std::uint64_t position)
{
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const std::uint64_t size = content[i].size();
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
        selection.reset();
        content::trim_end(content);
        content::trim_start(tail.content);
        return tail;
    }
    return dravel_error::fail("Failed to split rich text at position: " + std::to_string(position));
}

void RichText::append(const RichText& other)
{
    const std::uint64_t join = size();
    // Copy first: `other` may be this very document.
    std::vector<BlockNode> added = other.content;
    const bool any = !added.empty();
    content.insert(content.end(), std::make_move_iterator(added.begin()),
                   std::make_move_iterator(added.end()));
    selection = Selection{any ? join + 1 : join, any ? join + 1 : join};
}

} // namespace dravel_rich_text
