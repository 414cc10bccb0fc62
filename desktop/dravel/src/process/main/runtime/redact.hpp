#pragma once

#include <string>

#include <dravel_store/commands.hpp>

namespace dravel::process::main::runtime {

// A command's debug form for the log: the sign-in token of
// "request.account.authorize" is never shown, and a deep link is shown as
// dravel::util::redact_link gives it.
std::string command_log_text(const dravel_store::GenericCommand& command);

} // namespace dravel::process::main::runtime
