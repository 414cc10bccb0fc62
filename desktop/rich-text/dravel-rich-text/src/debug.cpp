#include "dravel_rich_text/debug.hpp"

#include <ostream>

#include <fmt/format.h>

namespace dravel_rich_text {

namespace {

void put_text(std::string& out, const std::string& text)
{
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0: out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out += ch;
        }
    }
    out += '"';
}

template <class T, class Put>
void put_optional(std::string& out, const std::optional<T>& value, Put put)
{
    if (!value) {
        out += "None";
        return;
    }
    out += "Some(";
    put(out, *value);
    out += ')';
}

void put_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

template <class Children>
void put_list(std::string& out, const Children& children)
{
    out += '[';
    bool first = true;
    for (const auto& child : children) {
        if (!first) out += ", ";
        first = false;
        append_debug_text(out, child);
    }
    out += ']';
}

template <class Node>
void put_content_record(std::string& out, const char* name, const Node& node)
{
    out += name;
    out += " { content: ";
    put_list(out, node.content);
    out += " }";
}

} // namespace

void append_debug_text(std::string& out, const Selection& value)
{
    out += fmt::format("Selection {{ start: {}, end: {} }}", value.start, value.end);
}

void append_debug_text(std::string& out, const RichText& value)
{
    out += "RichText { selection: ";
    put_optional(out, value.selection,
                 [](std::string& o, const Selection& s) { append_debug_text(o, s); });
    out += ", content: ";
    put_list(out, value.content);
    out += " }";
}

void append_debug_text(std::string& out, const TextNode& value)
{
    out += "TextNode { text: ";
    put_optional(out, value.text, put_text);
    const std::pair<const char*, const std::optional<bool>*> marks[] = {
        {"bold", &value.bold}, {"italic", &value.italic}, {"code", &value.code}, {"strike", &value.strike}};
    for (const auto& [name, mark] : marks) {
        out += ", ";
        out += name;
        out += ": ";
        put_optional(out, *mark, put_bool);
    }
    out += " }";
}

void append_debug_text(std::string& out, const InlineNode& value)
{
    out += "Text(";
    append_debug_text(out, std::get<TextNode>(value.value));
    out += ')';
}

void append_debug_text(std::string& out, const ListItemNode& value)
{
    put_content_record(out, "ListItemNode", value);
}

void append_debug_text(std::string& out, const BlockNode& value)
{
    std::visit(
        [&](const auto& node) {
            using Node = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<Node, ParagraphNode>) {
                out += "Paragraph(";
                put_content_record(out, "ParagraphNode", node);
            } else if constexpr (std::is_same_v<Node, HeadingNode>) {
                out += fmt::format("Heading(HeadingNode {{ level: {}, content: ", node.level);
                put_list(out, node.content);
                out += " }";
            } else if constexpr (std::is_same_v<Node, BulletListNode>) {
                out += "BulletList(";
                put_content_record(out, "BulletListNode", node);
            } else if constexpr (std::is_same_v<Node, OrderedListNode>) {
                out += fmt::format("OrderedList(OrderedListNode {{ start: {}, content: ", node.start);
                put_list(out, node.content);
                out += " }";
            } else if constexpr (std::is_same_v<Node, CodeBlockNode>) {
                out += "CodeBlock(";
                put_content_record(out, "CodeBlockNode", node);
            } else {
                out += "Quote(";
                put_content_record(out, "QuoteNode", node);
            }
            out += ')';
        },
        value.value);
}

#define DRAVEL_RICH_TEXT_STREAM(T)                                                                 \
    std::ostream& operator<<(std::ostream& os, const T& value) { return os << debug_text(value); }
DRAVEL_RICH_TEXT_STREAM(RichText)
DRAVEL_RICH_TEXT_STREAM(Selection)
DRAVEL_RICH_TEXT_STREAM(BlockNode)
DRAVEL_RICH_TEXT_STREAM(ListItemNode)
DRAVEL_RICH_TEXT_STREAM(InlineNode)
DRAVEL_RICH_TEXT_STREAM(TextNode)
#undef DRAVEL_RICH_TEXT_STREAM

} // namespace dravel_rich_text
