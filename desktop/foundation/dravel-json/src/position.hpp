#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace dravel_json::detail {

// Line (from 1) and column (bytes before `offset` on that line) of an offset.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset);
// " at line L column C" for an offset.
std::string at_text(std::string_view text, std::size_t offset);

} // namespace dravel_json::detail
