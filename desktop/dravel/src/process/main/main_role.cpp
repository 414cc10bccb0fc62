#include "process/main/main_role.hpp"

#include <dravel_log/log.hpp>

#include "process/main/registration.hpp"

namespace dravel::process::main {

// First stage of the main role: the instance lock, the runtime and the windows
// arrive with the IPC layer. Until then a start registers the scheme and the
// project file type, as every first instance does, and returns.
void run(const MainRoleArgs& args)
{
    constexpr const char* target = "dravel::process::main";
    DRAVEL_INFO(target, "Loading UI from target: {}", ui_target::display(args.ui));
    DRAVEL_INFO(target, "Registering file and protocol...");
    if (auto r = register_file_and_protocol(); !r) {
        DRAVEL_ERROR(target, "Failed to register file and protocol: {}", r.error().chain_text());
    }
}

} // namespace dravel::process::main
