#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace dravel_log::detail {

// Reads a session id: an optional "+" or "-" and one or more ASCII digits,
// within the signed 64-bit range. On failure, says why.
std::variant<std::int64_t, std::string> parse_session_id(std::string_view text);

} // namespace dravel_log::detail
