#pragma once

// The runtime's services for the pages' resource URLs
// (dravel://resource/<tag>/...), registered with the window system's
// resource manager while the runtime starts.

#include <memory>

#include <dravel_window/resource.hpp>

#include "process/main/runtime/actors/log.hpp"

namespace dravel::process::main::runtime {

// "list_log_sessions" and "get_logs" from the log actor. The session id of
// "get_logs" is looked up among the sessions that exist, never joined into a
// path.
std::shared_ptr<dravel_window::ServiceHandler> log_resource_handler(actors::log::LogActor actor);

} // namespace dravel::process::main::runtime
