#pragma once

#include <string>
#include <string_view>

namespace dravel::util {

// A link (deep link or any URL) as it may appear in a log record, an error
// text or a crash report. A sign-in link carries its token in the path
// ("dravel://account/authorize/<token>"), so only the scheme, the host with
// its port and a first path segment that names a known action stay readable;
// user information, the rest of the path, ";" parameters, the query and the
// fragment are each replaced by "[redacted]" when they are not empty. A text
// without a scheme is not a link we can read safely and is hidden whole.
//
// Every place that logs or reports a link goes through this one function.
std::string redact_link(std::string_view link);

} // namespace dravel::util
