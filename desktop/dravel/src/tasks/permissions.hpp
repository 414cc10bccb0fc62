#pragma once

// The permission tasks ask the capture component's checks.
#include <dravel_capture/permission.hpp>

namespace dravel::tasks::permissions {

using dravel_capture::permission::Places;
using dravel_capture::permission::check_camera_permission;
using dravel_capture::permission::check_microphone_permission;
using dravel_capture::permission::check_screen_capture_permission;

} // namespace dravel::tasks::permissions
