#include "dravel_ipc/envelope.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace dravel::ipc {

using dravel_error::Result;
using dravel_json::Kind;
using dravel_json::Value;

namespace {

std::string describe(const Value& v)
{
    switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::U64: return fmt::format("integer `{}`", v.as_u64());
    case Kind::I64: return fmt::format("integer `{}`", v.as_i64());
    case Kind::F64: return fmt::format("floating point `{}`", dravel_json::float_text(v.as_f64()));
    case Kind::String: return fmt::format("string \"{}\"", v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    }
    return "value";
}

std::string one_of(std::initializer_list<std::string_view> names)
{
    std::string out;
    for (auto n : names) {
        if (!out.empty()) out += ", ";
        out += fmt::format("`{}`", n);
    }
    return out;
}

dravel_error::Unexpected invalid_type(const Value& v, std::string_view expected)
{
    return dravel_error::fail(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

int depth(const Value& v)
{
    int deepest = 0;
    if (v.is_array()) {
        for (const auto& item : v.array()) deepest = std::max(deepest, depth(item));
        return deepest + 1;
    }
    if (v.is_object()) {
        for (const auto& m : v.object()) deepest = std::max(deepest, depth(m.value));
        return deepest + 1;
    }
    return 0;
}

// Content travels as a value tree: members sorted by name bytes, the last of
// a repeated name kept.
Value to_tree(Value v)
{
    if (v.is_array()) {
        for (auto& item : v.array()) item = to_tree(std::move(item));
        return v;
    }
    if (v.is_object()) {
        Value out = Value::empty_object();
        for (auto& m : v.object()) out.set(m.key, to_tree(std::move(m.value)));
        return out;
    }
    return v;
}

struct Variant {
    std::string name;
    const Value* value;  // nullptr for a bare string
};

// The common shape of both envelope types: a bare string or an object with
// exactly one member.
Result<Variant> split_variant(const Value& root, std::initializer_list<std::string_view> names)
{
    auto known = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    if (depth(root) > kMaxEnvelopeDepth) return dravel_error::fail("recursion limit exceeded");
    if (root.is_string()) {
        if (!known(root.as_string())) {
            return dravel_error::fail(
                fmt::format("unknown variant `{}`, expected one of {}", root.as_string(), one_of(names)));
        }
        return Variant{root.as_string(), nullptr};
    }
    if (root.is_object()) {
        const auto& members = root.object();
        if (members.empty()) return dravel_error::fail("invalid length 0, expected map with a single key");
        if (!known(members[0].key)) {
            return dravel_error::fail(
                fmt::format("unknown variant `{}`, expected one of {}", members[0].key, one_of(names)));
        }
        if (members.size() > 1) return dravel_error::fail("invalid length, expected map with a single key");
        return Variant{members[0].key, &members[0].value};
    }
    return invalid_type(root, "string or map");
}

Result<Value> parse_body(std::string_view body)
{
    // The buffered road keeps repeated and extra members visible, so a
    // second member is refused rather than silently merged.
    return dravel_json::parse(body, dravel_json::Road::Buffered);
}

void write_variant(std::string& out, std::string_view name, const Value* content)
{
    if (!content) {
        dravel_json::escape_string(out, name);
        return;
    }
    out += '{';
    dravel_json::escape_string(out, name);
    out += ':';
    dravel_json::write_to(out, *content);
    out += '}';
}

} // namespace

std::string_view ClientFrame::debug_name() const
{
    switch (kind) {
    case Kind::Register: return "Register";
    case Kind::Ready: return "Ready";
    case Kind::Payload: return "Payload";
    }
    return "?";
}

std::string_view MainFrame::debug_name() const
{
    switch (kind) {
    case Kind::Args: return "Args";
    case Kind::Payload: return "Payload";
    case Kind::Exit: return "Exit";
    }
    return "?";
}

void write_client_frame(const ClientFrame& frame, std::string& out)
{
    switch (frame.kind) {
    case ClientFrame::Kind::Register: {
        const Value id = Value::u64(frame.channel_id);
        write_variant(out, "Register", &id);
        break;
    }
    case ClientFrame::Kind::Ready: write_variant(out, "Ready", nullptr); break;
    case ClientFrame::Kind::Payload: write_variant(out, "Payload", &frame.payload); break;
    }
}

void write_main_frame(const MainFrame& frame, std::string& out)
{
    switch (frame.kind) {
    case MainFrame::Kind::Args: write_variant(out, "Args", &frame.content); break;
    case MainFrame::Kind::Payload: write_variant(out, "Payload", &frame.content); break;
    case MainFrame::Kind::Exit: write_variant(out, "Exit", nullptr); break;
    }
}

Result<ClientFrame> read_client_frame(std::string_view body)
{
    auto root = parse_body(body);
    if (!root) return dravel_error::fail(root.error());
    auto v = split_variant(*root, {"Register", "Ready", "Payload"});
    if (!v) return dravel_error::fail(v.error());
    if (v->name == "Ready") {
        if (v->value && !v->value->is_null()) return invalid_type(*v->value, "unit variant");
        return ClientFrame::ready();
    }
    if (!v->value) return dravel_error::fail("invalid type: unit variant, expected newtype variant");
    if (v->name == "Register") {
        const Value& id = *v->value;
        if (id.kind() != Kind::U64 || id.as_u64() > 0xFFFFFFFFull) return invalid_type(id, "u32");
        return ClientFrame::make_register(static_cast<ChannelId>(id.as_u64()));
    }
    return ClientFrame::make_payload(to_tree(*v->value));
}

Result<MainFrame> read_main_frame(std::string_view body)
{
    auto root = parse_body(body);
    if (!root) return dravel_error::fail(root.error());
    auto v = split_variant(*root, {"Args", "Payload", "Exit"});
    if (!v) return dravel_error::fail(v.error());
    if (v->name == "Exit") {
        if (v->value && !v->value->is_null()) return invalid_type(*v->value, "unit variant");
        return MainFrame::exit();
    }
    if (!v->value) return dravel_error::fail("invalid type: unit variant, expected newtype variant");
    if (v->name == "Args") return MainFrame::args(to_tree(*v->value));
    return MainFrame::make_payload(to_tree(*v->value));
}

Value IpcExternalMessage::to_value() const
{
    const bool project = kind == Kind::RequestOpenProject;
    Value record = Value::empty_object();
    record.set(project ? "project_path" : "deep_link", Value::string(text));
    Value out = Value::empty_object();
    out.set(project ? "RequestOpenProject" : "RequestOpenDeepLink", std::move(record));
    return out;
}

Result<IpcExternalMessage> IpcExternalMessage::from_value(Value value)
{
    const std::initializer_list<std::string_view> names = {"RequestOpenProject", "RequestOpenDeepLink"};
    if (value.is_string()) {
        if (std::find(names.begin(), names.end(), value.as_string()) == names.end()) {
            return dravel_error::fail(
                fmt::format("unknown variant `{}`, expected one of {}", value.as_string(), one_of(names)));
        }
        return dravel_error::fail("invalid type: unit variant, expected struct variant");
    }
    if (!value.is_object()) return invalid_type(value, "string or map");
    const auto& members = value.object();
    if (members.size() != 1) {
        return dravel_error::fail(fmt::format("invalid length {}, expected map with a single key", members.size()));
    }
    const auto& [name, record] = members[0];
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        return dravel_error::fail(fmt::format("unknown variant `{}`, expected one of {}", name, one_of(names)));
    }
    const bool project = name == "RequestOpenProject";
    const char* field = project ? "project_path" : "deep_link";
    if (!record.is_object()) {
        return invalid_type(record, project ? "struct variant IpcExternalMessage::RequestOpenProject"
                                            : "struct variant IpcExternalMessage::RequestOpenDeepLink");
    }
    const Value* text = record.find(field);
    if (!text) return dravel_error::fail(fmt::format("missing field `{}`", field));
    if (!text->is_string()) return invalid_type(*text, "a string");
    return IpcExternalMessage{project ? Kind::RequestOpenProject : Kind::RequestOpenDeepLink, text->as_string()};
}

} // namespace dravel::ipc
