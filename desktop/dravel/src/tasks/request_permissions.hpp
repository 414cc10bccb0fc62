#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <dravel_error/error.hpp>
#include <dravel_json/json.hpp>
#include <dravel_task/task.hpp>

// Values of the "request_permissions" task: which permission to ask the system
// for, and whether it was granted. The types register with the task system's
// registries when the program starts.
namespace dravel::tasks::request_permissions {

inline constexpr std::string_view kTaskKind = "request_permissions";

enum class PermissionKind : std::uint8_t { Screen = 0, Camera = 1, Microphone = 2, Accessibility = 3 };

std::string_view kind_name(PermissionKind kind);
// Exact, case-sensitive; the error names the text and the four accepted names.
dravel_error::Result<PermissionKind> kind_from_name(std::string_view name);

class RequestPermissionsTaskArgs final : public dravel_task::task::TaskArgs {
public:
    explicit RequestPermissionsTaskArgs(PermissionKind kind) : kind_(kind) {}
    PermissionKind kind() const { return kind_; }

    void write_json(dravel_json::TextWriter& out) const override;
    std::type_index type_id() const override { return typeid(RequestPermissionsTaskArgs); }
    dravel_error::Result<std::string> hash() const override;
    std::map<std::string, std::string> affinity() const override;
    std::string_view type_name() const override { return "RequestPermissionsTaskArgs"; }

    static dravel_error::Result<RequestPermissionsTaskArgs> from_json(const dravel_json::Value& value);

private:
    PermissionKind kind_;
};

class RequestPermissionsTaskResult final : public dravel_task::task::TaskResult {
public:
    explicit RequestPermissionsTaskResult(bool granted) : granted(granted) {}
    bool granted;

    void write_json(dravel_json::TextWriter& out) const override;
    std::type_index type_id() const override { return typeid(RequestPermissionsTaskResult); }
    std::string_view type_name() const override { return "RequestPermissionsTaskResult"; }

    static dravel_error::Result<RequestPermissionsTaskResult> from_json(const dravel_json::Value& value);
};

// The task reports no progress: no update value exists, and reading one fails.
inline constexpr std::string_view kUpdateTypeName = "RequestPermissionsTaskUpdate";
dravel_error::Result<std::unique_ptr<dravel_task::task::TaskUpdate>> read_update(const dravel_json::Value& value);

} // namespace dravel::tasks::request_permissions
