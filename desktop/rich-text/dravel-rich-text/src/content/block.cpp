#include "dravel_rich_text/content/block.hpp"

#include <iterator>
#include <type_traits>

#include "content/split.hpp"

namespace dravel_rich_text {

namespace {

template <class Children>
std::uint64_t sum_sizes(const Children& children)
{
    std::uint64_t total = 0;
    for (const auto& child : children) total += size(child);
    return total;
}

} // namespace

std::uint64_t size(const ListItemNode& node) { return 2 + sum_sizes(node.content); }
std::uint64_t size(const ParagraphNode& node) { return 2 + sum_sizes(node.content); }
std::uint64_t size(const HeadingNode& node) { return 2 + sum_sizes(node.content); }
std::uint64_t size(const BulletListNode& node) { return 2 + sum_sizes(node.content); }
std::uint64_t size(const OrderedListNode& node) { return 2 + sum_sizes(node.content); }
std::uint64_t size(const CodeBlockNode& node) { return 2 + sum_sizes(node.content); }
std::uint64_t size(const QuoteNode& node) { return 2 + sum_sizes(node.content); }

std::uint64_t size(const BlockNode& block)
{
    return std::visit([](const auto& n) { return size(n); }, block.value);
}

namespace content {

namespace {

TextNode& text_of(InlineNode& n) { return std::get<TextNode>(n.value); }
TextNode& text_of(TextNode& n) { return n; }

// An empty node of the same kind: headings keep their level and ordered lists
// their start, since a split never renumbers or re-levels.
template <class Node>
Node empty_like(const Node& node)
{
    Node empty{};
    if constexpr (std::is_same_v<Node, HeadingNode>) empty.level = node.level;
    if constexpr (std::is_same_v<Node, OrderedListNode>) empty.start = node.start;
    return empty;
}

// Moves children [from, end) of `source` to the end of `target`.
template <class Children>
void move_rest(Children& source, std::size_t from, Children& target)
{
    target.insert(target.end(), std::make_move_iterator(source.begin() + from),
                  std::make_move_iterator(source.end()));
    source.erase(source.begin() + from, source.end());
}

template <class Node>
constexpr bool is_text_block =
    std::is_same_v<Node, ParagraphNode> || std::is_same_v<Node, HeadingNode> ||
    std::is_same_v<Node, CodeBlockNode>;

template <class Node>
constexpr bool is_list = std::is_same_v<Node, BulletListNode> || std::is_same_v<Node, OrderedListNode>;

template <class Node>
bool has_content(const Node& node)
{
    return !node.content.empty();
}

bool has_content(const BlockNode& block)
{
    return std::visit([](const auto& n) { return !n.content.empty(); }, block.value);
}

template <class Texts>
void trim_text_end(Texts& texts)
{
    while (!texts.empty()) {
        TextNode& t = text_of(texts.back());
        if (t.text) {
            t.text->resize(text_utf8::trim_end(*t.text).size());
            if (!t.text->empty()) return;
        }
        texts.pop_back();
    }
}

template <class Texts>
void trim_text_start(Texts& texts)
{
    std::size_t drop = 0;
    for (; drop < texts.size(); ++drop) {
        TextNode& t = text_of(texts[drop]);
        if (t.text) {
            const std::string_view kept = text_utf8::trim_start(*t.text);
            t.text->erase(0, t.text->size() - kept.size());
            if (!t.text->empty()) break;
        }
    }
    texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(drop));
}

// Lists hold items, items and quotes hold blocks; each child is trimmed by
// its own rule and dropped when that leaves it empty.
template <class Children>
void trim_children_end(Children& children)
{
    while (!children.empty()) {
        auto& last = children.back();
        if constexpr (std::is_same_v<typename Children::value_type, ListItemNode>)
            trim_end(last.content);
        else
            trim_end(last);
        if (has_content(last)) return;
        children.pop_back();
    }
}

template <class Children>
void trim_children_start(Children& children)
{
    std::size_t drop = 0;
    for (; drop < children.size(); ++drop) {
        auto& child = children[drop];
        if constexpr (std::is_same_v<typename Children::value_type, ListItemNode>)
            trim_start(child.content);
        else
            trim_start(child);
        if (has_content(child)) break;
    }
    children.erase(children.begin(), children.begin() + static_cast<std::ptrdiff_t>(drop));
}

// Text blocks: `inner` counts characters from the start of the content.
template <class Node>
Node split_text_block(Node& node, std::uint64_t inner)
{
    Node tail = empty_like(node);
    std::uint64_t before = 0;
    for (std::size_t j = 0; j < node.content.size(); ++j) {
        const std::uint64_t size = dravel_rich_text::size(node.content[j]);
        if (before + size >= inner) {
            TextNode piece = split_text(text_of(node.content[j]), inner - before);
            if constexpr (std::is_same_v<Node, CodeBlockNode>)
                tail.content.push_back(std::move(piece));
            else
                tail.content.push_back(InlineNode(std::move(piece)));
            move_rest(node.content, j + 1, tail.content);
            return tail;
        }
        before += size;
    }
    return tail;
}

// Lists: `inner` counts units from just inside the list's opening unit.
template <class Node>
Node split_list(Node& node, std::uint64_t inner)
{
    Node tail = empty_like(node);
    std::uint64_t before = 0;
    for (std::size_t j = 0; j < node.content.size(); ++j) {
        const std::uint64_t size = dravel_rich_text::size(node.content[j]);
        if (before + size >= inner) {
            const std::uint64_t offset = inner - before;
            if (offset == 0) {
                // Before the item's opening unit: the whole item is after the cut.
                move_rest(node.content, j, tail.content);
            } else {
                tail.content.push_back(split_item(node.content[j], offset - 1));
                move_rest(node.content, j + 1, tail.content);
            }
            trim_children_end(node.content);
            trim_children_start(tail.content);
            return tail;
        }
        before += size;
    }
    return tail;
}

// Nodes whose children are blocks (quotes, list items): `inner` counts units
// from just inside the node's opening unit.
template <class Node>
Node split_block_children(Node& node, std::uint64_t inner)
{
    Node tail{};
    std::uint64_t before = 0;
    for (std::size_t k = 0; k < node.content.size(); ++k) {
        const std::uint64_t size = dravel_rich_text::size(node.content[k]);
        if (before + size >= inner) {
            tail.content.push_back(split_block(node.content[k], inner - before));
            move_rest(node.content, k + 1, tail.content);
            trim_end(node.content);
            trim_start(tail.content);
            return tail;
        }
        before += size;
    }
    return tail;
}

} // namespace

BlockNode split_block(BlockNode& block, std::uint64_t offset)
{
    return std::visit(
        [&](auto& node) -> BlockNode {
            using Node = std::decay_t<decltype(node)>;
            if (offset == 0) {
                // The cut lies before this block's opening unit, so all of the
                // block belongs to the tail; the empty head is trimmed away by
                // the caller.
                Node head = empty_like(node);
                std::swap(head, node);
                return BlockNode(std::move(head));
            }
            const std::uint64_t inner = offset - 1;
            if constexpr (is_text_block<Node>)
                return BlockNode(split_text_block(node, inner));
            else if constexpr (is_list<Node>)
                return BlockNode(split_list(node, inner));
            else
                return BlockNode(split_block_children(node, inner));
        },
        block.value);
}

ListItemNode split_item(ListItemNode& item, std::uint64_t offset)
{
    return split_block_children(item, offset);
}

void trim_end(std::vector<BlockNode>& blocks) { trim_children_end(blocks); }
void trim_start(std::vector<BlockNode>& blocks) { trim_children_start(blocks); }

void trim_end(BlockNode& block)
{
    std::visit(
        [](auto& node) {
            using Node = std::decay_t<decltype(node)>;
            if constexpr (is_text_block<Node>)
                trim_text_end(node.content);
            else
                trim_children_end(node.content);
        },
        block.value);
}

void trim_start(BlockNode& block)
{
    std::visit(
        [](auto& node) {
            using Node = std::decay_t<decltype(node)>;
            if constexpr (is_text_block<Node>)
                trim_text_start(node.content);
            else
                trim_children_start(node.content);
        },
        block.value);
}

} // namespace content

} // namespace dravel_rich_text
