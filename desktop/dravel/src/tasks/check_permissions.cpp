#include "tasks/check_permissions.hpp"

#include <dravel_task/runner.hpp>

#include "tasks/permissions.hpp"

namespace dravel::tasks::check_permissions {

namespace {

tl::expected<CheckPermissionsTaskResult, dravel_task::task::TaskError> run(dravel_task::task::TaskContext&,
                                                                           const CheckPermissionsTaskArgs&)
{
    const auto places = permissions::Places::system();
    CheckPermissionsTaskResult result;
    result.camera = permissions::check_camera_permission(places);
    result.microphone = permissions::check_microphone_permission(places);
    result.screen = permissions::check_screen_capture_permission(places);
    result.accessibility = true;
    return result;
}

const dravel_task::task::TaskRegistration<CheckPermissionsTask> registration{&run};

} // namespace

} // namespace dravel::tasks::check_permissions
