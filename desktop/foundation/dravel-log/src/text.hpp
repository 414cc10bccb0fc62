#pragma once

#include <cstddef>
#include <string_view>

namespace dravel_log::detail {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i);

} // namespace dravel_log::detail
