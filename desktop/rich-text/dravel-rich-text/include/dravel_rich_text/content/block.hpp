#pragma once

#include <cstdint>

#include <dravel_rich_text/generated/rich_text.hpp>

#include "dravel_rich_text/content/inline.hpp"

namespace dravel_rich_text {

// Every block and list item has an opening and a closing unit, so the size of
// a node is 2 plus the sizes of its children.
std::uint64_t size(const ParagraphNode& node);
std::uint64_t size(const HeadingNode& node);
std::uint64_t size(const BulletListNode& node);
std::uint64_t size(const OrderedListNode& node);
std::uint64_t size(const CodeBlockNode& node);
std::uint64_t size(const QuoteNode& node);
std::uint64_t size(const ListItemNode& node);
std::uint64_t size(const BlockNode& node);

} // namespace dravel_rich_text
