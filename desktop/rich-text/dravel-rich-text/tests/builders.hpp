#pragma once

// Short builders for documents in tests: P("x") is a paragraph with one
// unmarked text node, H(2, "x") a heading of level 2, and so on.

#include <ostream>
#include <string>
#include <vector>

#include <dravel_json/codec.hpp>

#include "dravel_rich_text/rich_text.hpp"

namespace dravel_rich_text {

// Failed comparisons print the debug text rather than bytes.
inline void PrintTo(const RichText& v, std::ostream* os) { *os << dravel_json::debug_string(v); }
inline void PrintTo(const BlockNode& v, std::ostream* os) { *os << dravel_json::debug_string(v); }
inline void PrintTo(const TextNode& v, std::ostream* os) { *os << dravel_json::debug_string(v); }

} // namespace dravel_rich_text

namespace dravel_rich_text::test {

inline TextNode T(std::string text) { return TextNode{std::move(text), {}, {}, {}, {}}; }

inline BlockNode P(std::vector<TextNode> texts)
{
    ParagraphNode p;
    for (auto& t : texts) p.content.push_back(InlineNode(std::move(t)));
    return p;
}
inline BlockNode P(std::string text) { return P(std::vector<TextNode>{T(std::move(text))}); }

inline BlockNode H(std::uint32_t level, std::string text)
{
    HeadingNode h;
    h.level = level;
    h.content.push_back(InlineNode(T(std::move(text))));
    return h;
}

inline BlockNode Code(std::vector<TextNode> texts) { return CodeBlockNode{std::move(texts)}; }

inline BlockNode Quote(std::vector<BlockNode> blocks) { return QuoteNode{std::move(blocks)}; }

inline ListItemNode Item(std::vector<BlockNode> blocks) { return ListItemNode{std::move(blocks)}; }

inline BlockNode Bullets(std::vector<ListItemNode> items) { return BulletListNode{std::move(items)}; }

inline BlockNode Ordered(std::uint32_t start, std::vector<ListItemNode> items)
{
    return OrderedListNode{start, std::move(items)};
}

inline RichText Doc(std::vector<BlockNode> blocks, std::optional<Selection> selection = {})
{
    return RichText{selection, std::move(blocks)};
}

} // namespace dravel_rich_text::test
