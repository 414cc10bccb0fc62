#include "dravel_task/task.hpp"

#include <array>

#include <fmt/format.h>

#include <dravel_json/codec.hpp>
#include <dravel_json/errors.hpp>

#include "dravel_task/blake3.hpp"
#include "dravel_task/kind.hpp"

namespace dravel_task::task {

using dravel_json::ReadCx;
using dravel_json::Value;

// ---- priorities and errors ------------------------------------------------

std::string_view priority_name(TaskPriority priority)
{
    static constexpr std::array<std::string_view, 5> names = {"Critical", "High", "Normal", "Low", "Background"};
    return names.at(static_cast<std::size_t>(priority));
}

int urgency_rank(TaskPriority priority) { return 5 - static_cast<int>(priority); }

TaskError cancelled_error() { return TaskError{TaskError::Cancelled{}}; }
TaskError busy_error() { return TaskError{TaskError::Busy{}}; }
TaskError crashed_error() { return TaskError{TaskError::Crashed{}}; }
TaskError other_error(std::string message) { return TaskError{TaskError::Other{std::move(message)}}; }
bool is_cancelled(const TaskError& e) { return std::holds_alternative<TaskError::Cancelled>(e.value); }
bool is_crashed(const TaskError& e) { return std::holds_alternative<TaskError::Crashed>(e.value); }

std::string error_text(const TaskError& e)
{
    switch (e.index()) {
    case 0: return "cancelled";
    case 1: return "busy";
    case 2: return "crashed";
    default: return "other " + std::get<TaskError::Other>(e.value).value;
    }
}

// ---- hashes and tagged forms ----------------------------------------------

dravel_error::Result<std::string> hash_args(const TaskArgs& args)
{
    dravel_json::TextWriter w;
    args.write_json(w);
    return blake3_hex(w.text());
}

std::string request_hash(std::string_view kind, std::string_view args_digest)
{
    std::string text;
    text.reserve(kind.size() + 1 + args_digest.size());
    text.append(kind).append(":").append(args_digest);
    return blake3_hex(text);
}

std::string tagged_text(const Payload& value)
{
    dravel_json::TextWriter w;
    value.write_json(w);
    const std::string plain = w.take();
    std::string out;
    out.reserve(plain.size() + value.type_name().size() + 12);
    out.append("{\"type\":");
    dravel_json::escape_string(out, value.type_name());
    if (!plain.empty() && plain.front() == '{') {
        // A record or a variant with data: its members follow the tag.
        if (plain.size() > 2) {
            out.push_back(',');
            out.append(plain, 1, std::string::npos);
        } else {
            out.push_back('}');
        }
    } else {
        // A variant without data: its name becomes a member holding null.
        out.push_back(',');
        out.append(plain);
        out.append(":null}");
    }
    return out;
}

Value tagged_value(const Payload& value)
{
    Value plain;
    value.write_value(plain);
    Value out;
    if (plain.is_object()) {
        out = std::move(plain);
        if (!out.is_sorted_object()) dravel_json::sort_members(out);
    } else if (plain.is_string()) {
        out = Value::object({});
        out.set(plain.as_string(), Value());
    } else {
        out = Value::object({});
    }
    out.set("type", Value::string(std::string(value.type_name())));
    return out;
}

// ---- requests -------------------------------------------------------------

std::string TaskRequest::display() const
{
    return fmt::format("[kind={}, id={}, priority={}, hash={}]", kind, id, priority_name(priority), hash);
}

Value request_to_value(const TaskRequest& r)
{
    Value v = Value::object({});
    v.set("id", Value::u64(r.id));
    v.set("kind", Value::string(r.kind));
    v.set("args", r.args ? tagged_value(*r.args) : Value::object({}));
    v.set("hash", Value::string(r.hash));
    v.set("priority", Value::string(std::string(priority_name(r.priority))));
    v.set("poisonous", Value::boolean(r.poisonous));
    v.set("max_concurrency", Value::u64(r.max_concurrency));
    return v;
}

namespace {

const dravel_json::RecordDesc& request_desc()
{
    using dravel_json::FieldKind;
    static const dravel_json::RecordDesc d(
        "TaskRequest", dravel_json::struct_text("TaskRequest"),
        {{"id", FieldKind::Required},
         {"kind", FieldKind::Required},
         {"args", FieldKind::Required},
         {"hash", FieldKind::Required},
         {"priority", FieldKind::Required},
         {"poisonous", FieldKind::Required},
         {"max_concurrency", FieldKind::Required}});
    return d;
}

const dravel_json::EnumDesc& outcome_desc()
{
    using dravel_json::VariantKind;
    static const dravel_json::EnumDesc d("Result", dravel_json::TagStyle::External, "",
                                         {{"Ok", "Ok", VariantKind::Wrap}, {"Err", "Err", VariantKind::Wrap}});
    return d;
}

} // namespace

bool read_request(const Value& value, ReadCx& cx, SharedRequest& out)
{
    using dravel_json::read_json;
    auto r = std::make_shared<TaskRequest>();
    bool seen[7] = {};
    auto field = [&](std::size_t i, const Value& v) -> bool {
        switch (i) {
        case 0: return read_json(v, cx, r->id);
        case 1: return read_json(v, cx, r->kind);
        case 2: return registry::args().read(v, cx, r->args);
        case 3: return read_json(v, cx, r->hash);
        case 4: return read_json(v, cx, r->priority);
        case 5: return read_json(v, cx, r->poisonous);
        default: return read_json(v, cx, r->max_concurrency);
        }
    };
    if (!dravel_json::read_record(dravel_json::Content{&value}, cx, request_desc(), seen, field)) return false;
    out = std::move(r);
    return true;
}

dravel_error::Result<SharedRequest> request_from_value(const Value& value, dravel_json::Road road)
{
    ReadCx cx(road);
    SharedRequest out;
    if (!read_request(value, cx, out)) return dravel_error::fail(cx.message());
    return out;
}

Value outcome_to_value(const Outcome& outcome)
{
    Value v = Value::object({});
    if (outcome) {
        v.set("Ok", *outcome ? tagged_value(**outcome) : Value::object({}));
    } else {
        v.set("Err", dravel_json::to_value(outcome.error()));
    }
    return v;
}

bool read_outcome(const Value& value, ReadCx& cx, Outcome& out)
{
    auto variant = [&](std::size_t i, const Value* payload) -> bool {
        if (!payload) {
            return cx.fail(value, dravel_json::invalid_type("unit variant", "newtype variant"));
        }
        if (i == 0) {
            SharedResult result;
            if (!registry::results().read(*payload, cx, result)) return false;
            out = std::move(result);
            return true;
        }
        TaskError error;
        if (!read_json(*payload, cx, error)) return false;
        out = tl::unexpected(std::move(error));
        return true;
    };
    return dravel_json::read_external(value, cx, outcome_desc(), variant);
}

// ---- registries -----------------------------------------------------------

namespace registry {

namespace detail {

bool read_tag(const Value& v, ReadCx& cx, std::string_view& name)
{
    if (!v.is_object()) return cx.fail(v, dravel_json::invalid_type(v, "a tagged payload"));
    const Value* tag = v.find("type");
    if (!tag) return cx.fail(v, dravel_json::missing_field("type"));
    if (!tag->is_string()) return cx.fail(*tag, dravel_json::invalid_type(*tag, "a string"));
    name = tag->as_string();
    return true;
}

std::string unknown_type(std::string_view name, const std::vector<std::string_view>& names)
{
    return dravel_json::unknown_variant(name, names);
}

} // namespace detail

// Function-local statics: usable from other translation units' initializers.
Registry<TaskArgs>& args()
{
    static Registry<TaskArgs> r;
    return r;
}
Registry<TaskResult>& results()
{
    static Registry<TaskResult> r;
    return r;
}
Registry<TaskUpdate>& updates()
{
    static Registry<TaskUpdate> r;
    return r;
}

} // namespace registry

namespace detail {

bool refuse_update(std::string_view name, const Value& tagged, ReadCx& cx)
{
    // An enum without variants: whatever arrives names none of them.
    return cx.fail(tagged, dravel_json::invalid_type(tagged, "enum " + std::string(name)));
}

// VoidTaskUpdate: the one update type that belongs to no kind.
bool read_void_update(const Value& tagged, ReadCx& cx, SharedUpdate& out)
{
    VoidTaskUpdate value;
    if (!read_untagged(tagged, cx, value)) return false;
    out = make_void_update();
    return true;
}

registry::Entry<TaskUpdate> g_void_entry{"VoidTaskUpdate", &read_void_update};
const registry::Registration<TaskUpdate> g_void_registration{registry::updates(), g_void_entry};

} // namespace detail

SharedUpdate make_void_update()
{
    static const SharedUpdate update = std::make_shared<const detail::Box<VoidTaskUpdate, TaskUpdate>>(VoidTaskUpdate{});
    return update;
}

} // namespace dravel_task::task
