#pragma once

#include <string>

#include <fmt/format.h>

namespace dravel_render::detail {

// Seconds in log and error texts: the shortest text that reads back to the
// same value, whole numbers without a fraction (3, 2.5, 0.03333333333333333).
inline std::string seconds_text(double v) { return fmt::format("{}", v); }

} // namespace dravel_render::detail
