#pragma once

#include "process/main/args.hpp"

namespace dravel::process::main {

// The main role. Returns when the application has closed; may end the process
// with exit code 2 or 3.
void run(const MainRoleArgs& args);

} // namespace dravel::process::main
