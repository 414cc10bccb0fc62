#include "tasks/request_permissions.hpp"

#include <dravel_task/runner.hpp>

#include "tasks/permissions.hpp"

namespace dravel::tasks::request_permissions {

namespace {

tl::expected<RequestPermissionsTaskResult, dravel_task::task::TaskError> run(dravel_task::task::TaskContext&,
                                                                             const RequestPermissionsTaskArgs& args)
{
    const auto places = permissions::Places::system();
    RequestPermissionsTaskResult result;
    switch (args) {
    case RequestPermissionsTaskArgs::Screen: result.granted = permissions::check_screen_capture_permission(places); break;
    case RequestPermissionsTaskArgs::Camera: result.granted = permissions::check_camera_permission(places); break;
    case RequestPermissionsTaskArgs::Microphone:
        result.granted = permissions::check_microphone_permission(places);
        break;
    case RequestPermissionsTaskArgs::Accessibility: result.granted = true; break;
    }
    return result;
}

const dravel_task::task::TaskRegistration<RequestPermissionsTask> registration{&run};

} // namespace

} // namespace dravel::tasks::request_permissions
