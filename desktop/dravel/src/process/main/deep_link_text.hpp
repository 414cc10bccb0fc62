#pragma once

#include <string>
#include <string_view>

namespace dravel::process::main {

// A deep link as it may appear in logs: a sign-in link carries its token in
// the query, so every query value and any fragment is replaced by a
// placeholder; scheme, host, path and parameter names stay readable.
std::string deep_link_log_text(std::string_view link);

} // namespace dravel::process::main
