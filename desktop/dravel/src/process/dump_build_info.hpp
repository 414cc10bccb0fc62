#pragma once

#include <string>

#include <dravel_error/error.hpp>

namespace dravel::process::dump_build_info {

// {"Path": <PATH>} with two-space indentation and a final line break. Linux
// environment names are case-sensitive, so the value comes from PATH; the
// member keeps its name.
dravel_error::Result<std::string> document(const char* path_value);

// Prints the document for this process's PATH; an unset or undecodable PATH
// is fatal.
void run();

} // namespace dravel::process::dump_build_info
