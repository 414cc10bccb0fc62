#include "dravel_rich_text/json.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <fmt/format.h>

namespace dravel_rich_text::json {

namespace {

using dravel_error::Error;
using dravel_error::Result;
using dravel_json::Kind;
using dravel_json::Member;
using dravel_json::TextWriter;
using dravel_json::Value;

struct Ctx {
    Road road;
    std::string_view source;
    // Read from text: errors tell the line and column.
    bool from_text = false;
    // Inside a tagged node the rest of the node was buffered before it was
    // read, so errors there point at the node's end.
    std::optional<std::size_t> pinned_at;
};

using Done = Result<void>;

// ---- error texts ----------------------------------------------------------

std::string found_string(std::string_view s)
{
    std::string out = "string \"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case 0: out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out += ch;
        }
    }
    out += '"';
    return out;
}

std::string found(const Value& v)
{
    switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", v.as_bool());
    case Kind::U64: return fmt::format("integer `{}`", v.as_u64());
    case Kind::I64: return fmt::format("integer `{}`", v.as_i64());
    case Kind::F64: return "floating point `" + dravel_json::float_text(v.as_f64()) + "`";
    case Kind::String: return found_string(v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    }
    return "map";
}

// " at line L column C" for the reader having stopped just before `offset`.
std::string at_text(std::string_view source, std::size_t offset)
{
    offset = std::min(offset, source.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (source[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fmt::format(" at line {} column {}", line, offset - line_start);
}

Error error_at(const Ctx& ctx, std::size_t offset, std::string message)
{
    if (ctx.from_text) message += at_text(ctx.source, ctx.pinned_at.value_or(offset));
    return Error(std::move(message));
}

Error invalid_type(const Ctx& ctx, const Value& v, std::string_view expected)
{
    return error_at(ctx, v.end_offset(), fmt::format("invalid type: {}, expected {}", found(v), expected));
}

Error invalid_value(const Ctx& ctx, const Value& v, std::string_view expected)
{
    return error_at(ctx, v.end_offset(), fmt::format("invalid value: {}, expected {}", found(v), expected));
}

Error missing_field(const Ctx& ctx, std::size_t offset, std::string_view name)
{
    return error_at(ctx, offset, fmt::format("missing field `{}`", name));
}

Error duplicate_field(const Ctx& ctx, std::size_t offset, std::string_view name)
{
    return error_at(ctx, offset, fmt::format("duplicate field `{}`", name));
}

Error unknown_variant(const Ctx& ctx, const Value& v, std::span<const std::string_view> names)
{
    std::string expected;
    if (names.size() == 1) {
        expected = fmt::format("`{}`", names[0]);
    } else if (names.size() == 2) {
        expected = fmt::format("`{}` or `{}`", names[0], names[1]);
    } else {
        expected = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) expected += ", ";
            expected += fmt::format("`{}`", names[i]);
        }
    }
    return error_at(ctx, v.end_offset(),
                    fmt::format("unknown variant `{}`, expected {}", v.as_string(), expected));
}

template <class T>
Result<T> failed(Error e)
{
    return tl::unexpected(std::move(e));
}

// ---- values ---------------------------------------------------------------

Result<std::uint64_t> read_usize(const Value& v, const Ctx& ctx)
{
    if (v.kind() == Kind::U64) return v.as_u64();
    if (v.kind() == Kind::I64) return failed<std::uint64_t>(invalid_value(ctx, v, "usize"));
    return failed<std::uint64_t>(invalid_type(ctx, v, "usize"));
}

Result<std::uint32_t> read_u32(const Value& v, const Ctx& ctx)
{
    if (v.kind() == Kind::U64) {
        if (v.as_u64() <= UINT32_MAX) return static_cast<std::uint32_t>(v.as_u64());
        return failed<std::uint32_t>(invalid_value(ctx, v, "u32"));
    }
    if (v.kind() == Kind::I64) return failed<std::uint32_t>(invalid_value(ctx, v, "u32"));
    return failed<std::uint32_t>(invalid_type(ctx, v, "u32"));
}

Result<std::optional<std::string>> read_opt_string(const Value& v, const Ctx& ctx)
{
    if (v.is_null()) return std::optional<std::string>{};
    if (v.is_string()) return std::optional<std::string>{v.as_string()};
    return failed<std::optional<std::string>>(invalid_type(ctx, v, "a string"));
}

Result<std::optional<bool>> read_opt_bool(const Value& v, const Ctx& ctx)
{
    if (v.is_null()) return std::optional<bool>{};
    if (v.is_bool()) return std::optional<bool>{v.as_bool()};
    return failed<std::optional<bool>>(invalid_type(ctx, v, "a boolean"));
}

template <class E, Result<E> (*Element)(const Value&, const Ctx&)>
Result<std::vector<E>> read_list(const Value& v, const Ctx& ctx)
{
    if (!v.is_array()) return failed<std::vector<E>>(invalid_type(ctx, v, "a sequence"));
    std::vector<E> out;
    out.reserve(v.array().size());
    for (const Value& element : v.array()) {
        auto e = Element(element, ctx);
        if (!e) return failed<std::vector<E>>(std::move(e.error()));
        out.push_back(std::move(*e));
    }
    return out;
}

// ---- records --------------------------------------------------------------

// Where a record's members come from: an object's members (possibly only
// those left after a tag was taken out), or array elements.
struct Source {
    bool is_object = true;
    std::vector<const Member*> members;
    std::span<const Value> elements;
    std::size_t end = 0;  // offset just past the object or array
};

template <class T>
struct Field {
    std::string_view name;
    bool optional;
    Done (*read)(const Value&, const Ctx&, T&);
};

template <class T, auto Ptr, auto Reader>
Done read_into(const Value& v, const Ctx& ctx, T& out)
{
    auto r = Reader(v, ctx);
    if (!r) return tl::unexpected(std::move(r.error()));
    out.*Ptr = std::move(*r);
    return {};
}

template <class T, std::size_t N>
struct Shape {
    std::string_view name;
    std::array<Field<T>, N> fields;

    std::string length_text() const
    {
        return fmt::format("struct {} with {} element{}", name, N, N == 1 ? "" : "s");
    }
};

// Too many elements: each road reports it in its own words.
Error too_long(const Ctx& ctx, std::span<const Value> elements, std::size_t fields, std::size_t end)
{
    switch (ctx.road) {
    case Road::Buffered:
        return error_at(ctx, end,
                        fmt::format("invalid length {}, expected {} element{} in sequence",
                                    elements.size(), fields, fields == 1 ? "" : "s"));
    case Road::Tree:
        return error_at(ctx, end,
                        fmt::format("invalid length {}, expected fewer elements in array", elements.size()));
    case Road::Text: break;
    }
    // Read from text, the reader stops at the first thing after the last
    // element it wanted, past the comma that follows it.
    std::size_t at = fields ? elements[fields - 1].end_offset() : end;
    const auto skip_space = [&] {
        while (at < ctx.source.size() &&
               (ctx.source[at] == ' ' || ctx.source[at] == '\t' || ctx.source[at] == '\n' ||
                ctx.source[at] == '\r'))
            ++at;
    };
    skip_space();
    if (at < ctx.source.size() && ctx.source[at] == ',') ++at;
    skip_space();
    const bool comma_only = at < ctx.source.size() && ctx.source[at] == ']';
    return error_at(ctx, at + 1, comma_only ? "trailing comma" : "trailing characters");
}

template <class T, std::size_t N>
Result<T> read_from(const Source& src, const Ctx& ctx, const Shape<T, N>& shape, T value)
{
    if (src.is_object) {
        std::array<bool, N> set{};
        for (const Member* m : src.members) {
            std::size_t i = 0;
            while (i < N && shape.fields[i].name != m->key) ++i;
            if (i == N) continue;  // not a field of ours: skipped unread
            if (set[i]) return failed<T>(duplicate_field(ctx, m->value.end_offset(), m->key));
            auto r = shape.fields[i].read(m->value, ctx, value);
            if (!r) return failed<T>(std::move(r.error()));
            set[i] = true;
        }
        for (std::size_t i = 0; i < N; ++i)
            if (!set[i] && !shape.fields[i].optional)
                return failed<T>(missing_field(ctx, src.end, shape.fields[i].name));
        return value;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (i >= src.elements.size())
            return failed<T>(error_at(ctx, src.end,
                                      fmt::format("invalid length {}, expected {}",
                                                  src.elements.size(), shape.length_text())));
        auto r = shape.fields[i].read(src.elements[i], ctx, value);
        if (!r) return failed<T>(std::move(r.error()));
    }
    if (src.elements.size() > N) return failed<T>(too_long(ctx, src.elements, N, src.end));
    return value;
}

Source object_source(const Value& v)
{
    Source src;
    for (const Member& m : v.object()) src.members.push_back(&m);
    src.end = v.end_offset();
    return src;
}

Source array_source(const Value& v, std::size_t skip)
{
    Source src;
    src.is_object = false;
    src.elements = std::span<const Value>(v.array()).subspan(skip);
    src.end = v.end_offset();
    return src;
}

template <class T, std::size_t N>
Result<T> read_record(const Value& v, const Ctx& ctx, const Shape<T, N>& shape)
{
    if (v.is_object()) return read_from(object_source(v), ctx, shape, T{});
    if (v.is_array()) return read_from(array_source(v, 0), ctx, shape, T{});
    return failed<T>(invalid_type(ctx, v, fmt::format("struct {}", shape.name)));
}

// ---- tagged nodes ----------------------------------------------------------

constexpr std::array<std::string_view, 6> block_names = {
    "paragraph", "heading", "bullet-list", "ordered-list", "code-block", "quote"};
constexpr std::array<std::string_view, 1> inline_names = {"text"};

Result<std::size_t> read_tag(const Value& v, const Ctx& ctx, std::span<const std::string_view> names)
{
    if (v.is_string()) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == v.as_string()) return i;
        return failed<std::size_t>(unknown_variant(ctx, v, names));
    }
    // Buffered members may name the kind by its index.
    if (ctx.road == Road::Buffered && v.kind() == Kind::U64) {
        if (v.as_u64() < names.size()) return static_cast<std::size_t>(v.as_u64());
        return failed<std::size_t>(
            invalid_value(ctx, v, fmt::format("variant index 0 <= i < {}", names.size())));
    }
    return failed<std::size_t>(invalid_type(ctx, v, "variant identifier"));
}

// What follows the tag of a node is read as buffered content, whatever road
// the node came by: nested nodes there may name their kind by index, and a
// long array says how many elements it wanted.
Ctx buffered_inside(const Ctx& ctx, const Value& node)
{
    Ctx inside = ctx;
    inside.road = Road::Buffered;
    if (ctx.from_text && !ctx.pinned_at) inside.pinned_at = node.end_offset();
    return inside;
}

// Splits a tagged node into its kind and the source of the node's own
// members, which keep the order in which they came.
Result<std::pair<std::size_t, Source>> read_tagged(const Value& v, const Ctx& ctx,
                                                   std::span<const std::string_view> names,
                                                   std::string_view enum_text)
{
    using Out = std::pair<std::size_t, Source>;
    if (v.is_object()) {
        std::optional<std::size_t> kind;
        Source rest;
        rest.end = v.end_offset();
        for (const Member& m : v.object()) {
            if (m.key != "type") {
                rest.members.push_back(&m);
                continue;
            }
            if (kind) return failed<Out>(duplicate_field(ctx, m.value.end_offset(), "type"));
            auto k = read_tag(m.value, ctx, names);
            if (!k) return failed<Out>(std::move(k.error()));
            kind = *k;
        }
        if (!kind) return failed<Out>(missing_field(ctx, v.end_offset(), "type"));
        return Out{*kind, std::move(rest)};
    }
    if (v.is_array()) {
        if (v.array().empty()) return failed<Out>(missing_field(ctx, v.end_offset(), "type"));
        auto k = read_tag(v.array()[0], ctx, names);
        if (!k) return failed<Out>(std::move(k.error()));
        return Out{*k, array_source(v, 1)};
    }
    return failed<Out>(invalid_type(ctx, v, enum_text));
}

Result<TextNode> read_text_node(const Value& v, const Ctx& ctx);
Result<InlineNode> read_inline(const Value& v, const Ctx& ctx);
Result<BlockNode> read_block_node(const Value& v, const Ctx& ctx);
Result<ListItemNode> read_list_item(const Value& v, const Ctx& ctx);

const Shape<TextNode, 5> text_node_shape{
    "TextNode",
    {{{"text", true, read_into<TextNode, &TextNode::text, read_opt_string>},
      {"bold", true, read_into<TextNode, &TextNode::bold, read_opt_bool>},
      {"italic", true, read_into<TextNode, &TextNode::italic, read_opt_bool>},
      {"code", true, read_into<TextNode, &TextNode::code, read_opt_bool>},
      {"strike", true, read_into<TextNode, &TextNode::strike, read_opt_bool>}}}};

const Shape<ParagraphNode, 1> paragraph_shape{
    "ParagraphNode",
    {{{"content", false,
       read_into<ParagraphNode, &ParagraphNode::content, read_list<InlineNode, read_inline>>}}}};

const Shape<HeadingNode, 2> heading_shape{
    "HeadingNode",
    {{{"level", false, read_into<HeadingNode, &HeadingNode::level, read_u32>},
      {"content", false,
       read_into<HeadingNode, &HeadingNode::content, read_list<InlineNode, read_inline>>}}}};

const Shape<BulletListNode, 1> bullet_list_shape{
    "BulletListNode",
    {{{"content", false,
       read_into<BulletListNode, &BulletListNode::content, read_list<ListItemNode, read_list_item>>}}}};

const Shape<OrderedListNode, 2> ordered_list_shape{
    "OrderedListNode",
    {{{"start", false, read_into<OrderedListNode, &OrderedListNode::start, read_u32>},
      {"content", false,
       read_into<OrderedListNode, &OrderedListNode::content,
                 read_list<ListItemNode, read_list_item>>}}}};

const Shape<CodeBlockNode, 1> code_block_shape{
    "CodeBlockNode",
    {{{"content", false,
       read_into<CodeBlockNode, &CodeBlockNode::content, read_list<TextNode, read_text_node>>}}}};

const Shape<QuoteNode, 1> quote_shape{
    "QuoteNode",
    {{{"content", false,
       read_into<QuoteNode, &QuoteNode::content, read_list<BlockNode, read_block_node>>}}}};

const Shape<ListItemNode, 1> list_item_shape{
    "ListItemNode",
    {{{"content", false,
       read_into<ListItemNode, &ListItemNode::content, read_list<BlockNode, read_block_node>>}}}};

Result<std::optional<Selection>> read_opt_selection(const Value& v, const Ctx& ctx);

const Shape<Selection, 2> selection_shape{
    "Selection",
    {{{"start", false, read_into<Selection, &Selection::start, read_usize>},
      {"end", false, read_into<Selection, &Selection::end, read_usize>}}}};

const Shape<RichText, 2> rich_text_shape{
    "RichText",
    {{{"selection", true, read_into<RichText, &RichText::selection, read_opt_selection>},
      {"content", false,
       read_into<RichText, &RichText::content, read_list<BlockNode, read_block_node>>}}}};

Result<std::optional<Selection>> read_opt_selection(const Value& v, const Ctx& ctx)
{
    if (v.is_null()) return std::optional<Selection>{};
    auto s = read_record(v, ctx, selection_shape);
    if (!s) return failed<std::optional<Selection>>(std::move(s.error()));
    return std::optional<Selection>{*s};
}

Result<TextNode> read_text_node(const Value& v, const Ctx& ctx)
{
    return read_record(v, ctx, text_node_shape);
}

Result<ListItemNode> read_list_item(const Value& v, const Ctx& ctx)
{
    return read_record(v, ctx, list_item_shape);
}

Result<InlineNode> read_inline(const Value& v, const Ctx& ctx)
{
    auto tagged = read_tagged(v, ctx, inline_names, "internally tagged enum InlineNode");
    if (!tagged) return failed<InlineNode>(std::move(tagged.error()));
    auto text = read_from(tagged->second, buffered_inside(ctx, v), text_node_shape, TextNode{});
    if (!text) return failed<InlineNode>(std::move(text.error()));
    return InlineNode(std::move(*text));
}

template <class Node, std::size_t N>
Result<BlockNode> read_block_kind(const Source& src, const Ctx& ctx, const Shape<Node, N>& shape)
{
    auto node = read_from(src, ctx, shape, Node{});
    if (!node) return failed<BlockNode>(std::move(node.error()));
    return BlockNode(std::move(*node));
}

Result<BlockNode> read_block_node(const Value& v, const Ctx& ctx)
{
    auto tagged = read_tagged(v, ctx, block_names, "internally tagged enum BlockNode");
    if (!tagged) return failed<BlockNode>(std::move(tagged.error()));
    const Source& src = tagged->second;
    const Ctx inside = buffered_inside(ctx, v);
    switch (tagged->first) {
    case 0: return read_block_kind(src, inside, paragraph_shape);
    case 1: return read_block_kind(src, inside, heading_shape);
    case 2: return read_block_kind(src, inside, bullet_list_shape);
    case 3: return read_block_kind(src, inside, ordered_list_shape);
    case 4: return read_block_kind(src, inside, code_block_shape);
    case 5: return read_block_kind(src, inside, quote_shape);
    }
    return failed<BlockNode>(Error("unreachable block kind"));
}

// ---- writing ----------------------------------------------------------------

void put_text_node(TextWriter& w, const TextNode& t, bool tagged)
{
    w.begin_object();
    if (tagged) w.key("type").string("text");
    w.key("text");
    if (t.text)
        w.string(*t.text);
    else
        w.null();
    const std::pair<std::string_view, const std::optional<bool>*> marks[] = {
        {"bold", &t.bold}, {"italic", &t.italic}, {"code", &t.code}, {"strike", &t.strike}};
    for (const auto& [name, mark] : marks) {
        w.key(name);
        if (*mark)
            w.boolean(**mark);
        else
            w.null();
    }
    w.end_object();
}

void put_block(TextWriter& w, const BlockNode& block);

void put_blocks(TextWriter& w, const std::vector<BlockNode>& blocks)
{
    w.begin_array();
    for (const auto& b : blocks) put_block(w, b);
    w.end_array();
}

void put_items(TextWriter& w, const std::vector<ListItemNode>& items)
{
    w.begin_array();
    for (const auto& item : items) {
        w.begin_object().key("content");
        put_blocks(w, item.content);
        w.end_object();
    }
    w.end_array();
}

void put_inlines(TextWriter& w, const std::vector<InlineNode>& inlines)
{
    w.begin_array();
    for (const auto& n : inlines) put_text_node(w, std::get<TextNode>(n.value), true);
    w.end_array();
}

void put_block(TextWriter& w, const BlockNode& block)
{
    w.begin_object().key("type").string(block_names[block.value.index()]);
    std::visit(
        [&](const auto& node) {
            using Node = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<Node, HeadingNode>) w.key("level").u64(node.level);
            if constexpr (std::is_same_v<Node, OrderedListNode>) w.key("start").u64(node.start);
            w.key("content");
            if constexpr (std::is_same_v<Node, ParagraphNode> || std::is_same_v<Node, HeadingNode>) {
                put_inlines(w, node.content);
            } else if constexpr (std::is_same_v<Node, CodeBlockNode>) {
                w.begin_array();
                for (const auto& t : node.content) put_text_node(w, t, false);
                w.end_array();
            } else if constexpr (std::is_same_v<Node, QuoteNode>) {
                put_blocks(w, node.content);
            } else {
                put_items(w, node.content);
            }
        },
        block.value);
    w.end_object();
}

Value text_node_value(const TextNode& t, bool tagged)
{
    Value v = Value::empty_object();
    if (tagged) v.set("type", Value::string("text"));
    v.set("text", t.text ? Value::string(*t.text) : Value::null());
    const std::pair<std::string_view, const std::optional<bool>*> marks[] = {
        {"bold", &t.bold}, {"italic", &t.italic}, {"code", &t.code}, {"strike", &t.strike}};
    for (const auto& [name, mark] : marks) v.set(name, *mark ? Value::boolean(**mark) : Value::null());
    return v;
}

Value blocks_value(const std::vector<BlockNode>& blocks)
{
    Value::Array out;
    out.reserve(blocks.size());
    for (const auto& b : blocks) out.push_back(write_value(b));
    return Value::array(std::move(out));
}

} // namespace

dravel_error::Result<RichText> read(const dravel_json::Value& value, Road road, std::string_view source)
{
    return read_record(value, Ctx{road, source, road == Road::Text, std::nullopt}, rich_text_shape);
}

dravel_error::Result<std::optional<RichText>> read_optional(const dravel_json::Value& value, Road road,
                                                            std::string_view source)
{
    if (value.is_null()) return std::optional<RichText>{};
    auto doc = read(value, road, source);
    if (!doc) return failed<std::optional<RichText>>(std::move(doc.error()));
    return std::optional<RichText>{std::move(*doc)};
}

dravel_error::Result<RichText> read_text(std::string_view text)
{
    auto parsed = dravel_json::parse(text, Road::Text);
    if (!parsed) return failed<RichText>(std::move(parsed.error()));
    return read(*parsed, Road::Text, text);
}

dravel_error::Result<BlockNode> read_block(const dravel_json::Value& value, Road road, std::string_view source)
{
    return read_block_node(value, Ctx{road, source, road == Road::Text, std::nullopt});
}

void write(dravel_json::TextWriter& out, const BlockNode& block) { put_block(out, block); }

void write(dravel_json::TextWriter& out, const RichText& doc)
{
    out.begin_object().key("selection");
    if (doc.selection)
        out.begin_object().key("start").u64(doc.selection->start).key("end").u64(doc.selection->end).end_object();
    else
        out.null();
    out.key("content");
    put_blocks(out, doc.content);
    out.end_object();
}

std::string write_text(const RichText& doc)
{
    TextWriter w;
    write(w, doc);
    return w.take();
}

dravel_json::Value write_value(const BlockNode& block)
{
    Value v = Value::empty_object();
    v.set("type", Value::string(std::string(block_names[block.value.index()])));
    std::visit(
        [&](const auto& node) {
            using Node = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<Node, HeadingNode>) v.set("level", Value::u64(node.level));
            if constexpr (std::is_same_v<Node, OrderedListNode>) v.set("start", Value::u64(node.start));
            Value::Array content;
            if constexpr (std::is_same_v<Node, ParagraphNode> || std::is_same_v<Node, HeadingNode>) {
                for (const auto& n : node.content)
                    content.push_back(text_node_value(std::get<TextNode>(n.value), true));
            } else if constexpr (std::is_same_v<Node, CodeBlockNode>) {
                for (const auto& t : node.content) content.push_back(text_node_value(t, false));
            } else if constexpr (std::is_same_v<Node, QuoteNode>) {
                for (const auto& b : node.content) content.push_back(write_value(b));
            } else {
                for (const auto& item : node.content) {
                    Value iv = Value::empty_object();
                    iv.set("content", blocks_value(item.content));
                    content.push_back(std::move(iv));
                }
            }
            v.set("content", Value::array(std::move(content)));
        },
        block.value);
    return v;
}

dravel_json::Value write_value(const RichText& doc)
{
    Value v = Value::empty_object();
    if (doc.selection) {
        Value s = Value::empty_object();
        s.set("start", Value::u64(doc.selection->start));
        s.set("end", Value::u64(doc.selection->end));
        v.set("selection", std::move(s));
    } else {
        v.set("selection", Value::null());
    }
    v.set("content", blocks_value(doc.content));
    return v;
}

} // namespace dravel_rich_text::json
