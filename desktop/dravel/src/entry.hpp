#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "process/main/args.hpp"

namespace dravel {

// The process entry shared by every role. Returns the exit code of a role that
// returned; the roles and the fatal path may end the process themselves.
int main(int argc, char** argv);

// The log name of a role: "main", the service name, or the sub-command's name.
std::string log_name(const CliCommand& command);

// True for a TARGET that starts with "dravel://" or "dravel-dev://" (exact,
// case-sensitive, in every scope).
bool is_deep_link(std::string_view target);

// The main role's arguments; nullopt when --ui is neither "bundled" nor "dev".
std::optional<process::main::MainRoleArgs> main_role_args(const MainCommand& command);

} // namespace dravel
