#pragma once

#include <string_view>

namespace dravel_error {

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or values
// past U+10FFFF).
bool valid_utf8(std::string_view s);

} // namespace dravel_error
