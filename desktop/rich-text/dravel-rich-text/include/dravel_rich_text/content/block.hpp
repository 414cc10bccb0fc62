#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "dravel_rich_text/content/inline.hpp"

namespace dravel_rich_text {

struct BlockNode;

// Every block and list item has an opening and a closing unit, so the size of
// a node is 2 plus the sizes of its children.

struct ListItemNode {
    std::vector<BlockNode> content;

    std::uint64_t size() const;
    bool operator==(const ListItemNode&) const;
};

struct ParagraphNode {
    std::vector<InlineNode> content;

    std::uint64_t size() const;
    bool operator==(const ParagraphNode&) const = default;
};

struct HeadingNode {
    std::uint32_t level = 0;
    std::vector<InlineNode> content;

    std::uint64_t size() const;
    bool operator==(const HeadingNode&) const = default;
};

struct BulletListNode {
    std::vector<ListItemNode> content;

    std::uint64_t size() const;
    bool operator==(const BulletListNode&) const = default;
};

struct OrderedListNode {
    // The number of the first item; items are never renumbered by a split.
    std::uint32_t start = 0;
    std::vector<ListItemNode> content;

    std::uint64_t size() const;
    bool operator==(const OrderedListNode&) const = default;
};

// Code blocks hold text nodes directly: code has no other inline kinds.
struct CodeBlockNode {
    std::vector<TextNode> content;

    std::uint64_t size() const;
    bool operator==(const CodeBlockNode&) const = default;
};

struct QuoteNode {
    std::vector<BlockNode> content;

    std::uint64_t size() const;
    bool operator==(const QuoteNode&) const;
};

struct BlockNode {
    // Declaration order is also the index order of the written form.
    enum class Kind : std::uint8_t {
        Paragraph = 0,
        Heading = 1,
        BulletList = 2,
        OrderedList = 3,
        CodeBlock = 4,
        Quote = 5,
    };
    using Node = std::variant<ParagraphNode, HeadingNode, BulletListNode, OrderedListNode,
                              CodeBlockNode, QuoteNode>;

    Node node;

    BlockNode() = default;
    BlockNode(ParagraphNode n) : node(std::move(n)) {}
    BlockNode(HeadingNode n) : node(std::move(n)) {}
    BlockNode(BulletListNode n) : node(std::move(n)) {}
    BlockNode(OrderedListNode n) : node(std::move(n)) {}
    BlockNode(CodeBlockNode n) : node(std::move(n)) {}
    BlockNode(QuoteNode n) : node(std::move(n)) {}

    Kind kind() const { return static_cast<Kind>(node.index()); }
    std::uint64_t size() const;

    bool operator==(const BlockNode&) const = default;
};

} // namespace dravel_rich_text
