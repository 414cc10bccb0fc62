#include "tasks/request_permissions.hpp"

#include <array>

namespace dravel::tasks::request_permissions {

using dravel_error::fail;
using dravel_error::Result;
namespace task = dravel_task::task;

namespace {

constexpr std::array<std::string_view, 4> kNames = {"Screen", "Camera", "Microphone", "Accessibility"};

std::string describe(const dravel_json::Value& v)
{
    switch (v.kind()) {
    case dravel_json::Kind::Null: return "null";
    case dravel_json::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case dravel_json::Kind::String: return "string " + dravel_json::write(v);
    case dravel_json::Kind::Array: return "sequence";
    case dravel_json::Kind::Object: return "map";
    default: return "number " + dravel_json::write(v);
    }
}

Result<std::unique_ptr<task::TaskArgs>> read_args(const dravel_json::Value& v)
{
    auto args = RequestPermissionsTaskArgs::from_json(v);
    if (!args) return tl::unexpected(args.error());
    return std::make_unique<RequestPermissionsTaskArgs>(*args);
}

Result<std::unique_ptr<task::TaskResult>> read_result(const dravel_json::Value& v)
{
    auto result = RequestPermissionsTaskResult::from_json(v);
    if (!result) return tl::unexpected(result.error());
    return std::make_unique<RequestPermissionsTaskResult>(*result);
}

task::registry::Entry<task::TaskArgs> g_args_entry{"RequestPermissionsTaskArgs", &read_args};
task::registry::Entry<task::TaskResult> g_result_entry{"RequestPermissionsTaskResult", &read_result};
task::registry::Entry<task::TaskUpdate> g_update_entry{kUpdateTypeName, &read_update};
const task::registry::Registration<task::TaskArgs> g_args_registration{task::registry::args(), g_args_entry};
const task::registry::Registration<task::TaskResult> g_result_registration{task::registry::results(), g_result_entry};
const task::registry::Registration<task::TaskUpdate> g_update_registration{task::registry::updates(), g_update_entry};

} // namespace

std::string_view kind_name(PermissionKind kind) { return kNames.at(static_cast<std::size_t>(kind)); }

Result<PermissionKind> kind_from_name(std::string_view name)
{
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) return static_cast<PermissionKind>(i);
    }
    return fail("unknown variant `" + std::string(name) +
                "`, expected one of `Screen`, `Camera`, `Microphone`, `Accessibility`");
}

void RequestPermissionsTaskArgs::write_json(dravel_json::TextWriter& out) const { out.string(kind_name(kind_)); }

Result<std::string> RequestPermissionsTaskArgs::hash() const { return task::hash_args(*this); }

std::map<std::string, std::string> RequestPermissionsTaskArgs::affinity() const
{
    return {{std::string(kTaskKind), "true"}};
}

Result<RequestPermissionsTaskArgs> RequestPermissionsTaskArgs::from_json(const dravel_json::Value& value)
{
    if (!value.is_string())
        return fail("invalid type: " + describe(value) + ", expected a permission kind name");
    auto kind = kind_from_name(value.as_string());
    if (!kind) return tl::unexpected(kind.error());
    return RequestPermissionsTaskArgs(*kind);
}

void RequestPermissionsTaskResult::write_json(dravel_json::TextWriter& out) const
{
    out.begin_object().key("granted").boolean(granted).end_object();
}

Result<RequestPermissionsTaskResult> RequestPermissionsTaskResult::from_json(const dravel_json::Value& value)
{
    if (!value.is_object()) return fail("invalid type: " + describe(value) + ", expected struct RequestPermissionsTaskResult");
    const dravel_json::Value* granted = value.find("granted");
    if (!granted) return fail("missing field `granted`");
    if (!granted->is_bool()) return fail("invalid type: " + describe(*granted) + ", expected a boolean");
    return RequestPermissionsTaskResult(granted->as_bool());
}

Result<std::unique_ptr<task::TaskUpdate>> read_update(const dravel_json::Value& value)
{
    return fail("RequestPermissionsTaskUpdate has no values: " + describe(value) + " cannot be read");
}

} // namespace dravel::tasks::request_permissions
