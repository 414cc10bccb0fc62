#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "dravel_rich_text/content/inline.hpp"

namespace dravel_rich_text {

struct BlockNode;

struct ListItemNode {
    std::vector<BlockNode> content;

    friend bool operator==(const ListItemNode&, const ListItemNode&);
};

struct ParagraphNode {
    std::vector<InlineNode> content;

    bool operator==(const ParagraphNode&) const = default;
};

struct HeadingNode {
    std::uint32_t level = 0;
    std::vector<InlineNode> content;

    bool operator==(const HeadingNode&) const = default;
};

struct BulletListNode {
    std::vector<ListItemNode> content;

    bool operator==(const BulletListNode&) const = default;
};

struct OrderedListNode {
    // The number of the first item; items are never renumbered by a split.
    std::uint32_t start = 0;
    std::vector<ListItemNode> content;

    bool operator==(const OrderedListNode&) const = default;
};

// Code blocks hold text nodes directly: code has no other inline kinds.
struct CodeBlockNode {
    std::vector<TextNode> content;

    bool operator==(const CodeBlockNode&) const = default;
};

struct QuoteNode {
    std::vector<BlockNode> content;

    friend bool operator==(const QuoteNode&, const QuoteNode&);
};

// The alternatives are in declaration order, which is also the index order
// of the written form.
struct BlockNode {
    std::variant<ParagraphNode, HeadingNode, BulletListNode, OrderedListNode, CodeBlockNode, QuoteNode>
        value;

    BlockNode() = default;
    BlockNode(ParagraphNode n) : value(std::move(n)) {}
    BlockNode(HeadingNode n) : value(std::move(n)) {}
    BlockNode(BulletListNode n) : value(std::move(n)) {}
    BlockNode(OrderedListNode n) : value(std::move(n)) {}
    BlockNode(CodeBlockNode n) : value(std::move(n)) {}
    BlockNode(QuoteNode n) : value(std::move(n)) {}

    std::size_t index() const { return value.index(); }

    bool operator==(const BlockNode&) const = default;
};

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
