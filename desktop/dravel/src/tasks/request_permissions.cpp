#include "tasks/request_permissions.hpp"

#include <array>

#include <dravel_json/read.hpp>

namespace dravel::tasks::request_permissions {

using dravel_error::fail;
using dravel_error::Result;
namespace task = dravel_task::task;

namespace {

constexpr std::array<std::string_view, 4> kNames = {"Screen", "Camera", "Microphone", "Accessibility"};

const dravel_json::EnumDesc& kind_desc()
{
    static const dravel_json::EnumDesc d("RequestPermissionsTaskArgs", dravel_json::TagStyle::External, "",
                                         {{"Screen", "Screen", dravel_json::VariantKind::Unit},
                                          {"Camera", "Camera", dravel_json::VariantKind::Unit},
                                          {"Microphone", "Microphone", dravel_json::VariantKind::Unit},
                                          {"Accessibility", "Accessibility", dravel_json::VariantKind::Unit}});
    return d;
}

const dravel_json::RecordDesc& result_desc()
{
    static const dravel_json::RecordDesc d("RequestPermissionsTaskResult",
                                           dravel_json::struct_text("RequestPermissionsTaskResult"),
                                           {{"granted", dravel_json::FieldKind::Required}});
    return d;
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
    const std::size_t i = kind_desc().match(name);
    if (i == kNames.size()) return fail(dravel_json::unknown_variant(name, kind_desc().json_names));
    return static_cast<PermissionKind>(i);
}

void RequestPermissionsTaskArgs::write_json(dravel_json::TextWriter& out) const { out.string(kind_name(kind_)); }

Result<std::string> RequestPermissionsTaskArgs::hash() const { return task::hash_args(*this); }

std::map<std::string, std::string> RequestPermissionsTaskArgs::affinity() const
{
    return {{std::string(kTaskKind), "true"}};
}

Result<RequestPermissionsTaskArgs> RequestPermissionsTaskArgs::from_json(const dravel_json::Value& value)
{
    dravel_json::ReadCx cx(dravel_json::Road::Tree);
    std::size_t index = 0;
    const bool ok = dravel_json::read_external(value, cx, kind_desc(), [&](std::size_t i, const dravel_json::Value*) {
        index = i;
        return true;
    });
    if (!ok) return fail(cx.message());
    return RequestPermissionsTaskArgs(static_cast<PermissionKind>(index));
}

void RequestPermissionsTaskResult::write_json(dravel_json::TextWriter& out) const
{
    out.begin_object().key("granted").boolean(granted).end_object();
}

Result<RequestPermissionsTaskResult> RequestPermissionsTaskResult::from_json(const dravel_json::Value& value)
{
    dravel_json::ReadCx cx(dravel_json::Road::Tree);
    bool seen[1] = {false};
    bool granted = false;
    const bool ok = dravel_json::read_record(dravel_json::Content{&value}, cx, result_desc(), seen,
                                             [&](std::size_t, const dravel_json::Value& v) {
                                                 return dravel_json::read_json(v, cx, granted);
                                             });
    if (!ok) return fail(cx.message());
    return RequestPermissionsTaskResult(granted);
}

Result<std::unique_ptr<task::TaskUpdate>> read_update(const dravel_json::Value& value)
{
    // An enum without variants: whatever arrives names none of them.
    return fail(dravel_json::invalid_type(value, "enum RequestPermissionsTaskUpdate"));
}

} // namespace dravel::tasks::request_permissions
