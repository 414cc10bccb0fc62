#pragma once

// The per-node halves of split_at on a document. Each split changes its node in
// place into the head and returns the tail; each trim changes its node in
// place. Kept out of the public headers: callers only split whole documents.

#include <cstdint>
#include <vector>

#include "dravel_rich_text/content/block.hpp"
#include "dravel_rich_text/content/inline.hpp"

namespace dravel_rich_text::content {

// Splits after `count` scalar values; the tail carries the node's marks.
TextNode split_text(TextNode& node, std::uint64_t count);

// `offset` counts from just before the block's opening unit. Offset 0 moves
// the whole block into the tail and leaves an empty block of its kind.
BlockNode split_block(BlockNode& block, std::uint64_t offset);

// `offset` counts from just inside the item's opening unit.
ListItemNode split_item(ListItemNode& item, std::uint64_t offset);

// Drop blank edges: white space at the end (start) of the outermost texts and
// the nodes left empty by that, stopping at the first child that keeps content.
void trim_end(std::vector<BlockNode>& blocks);
void trim_start(std::vector<BlockNode>& blocks);
void trim_end(BlockNode& block);
void trim_start(BlockNode& block);

} // namespace dravel_rich_text::content
