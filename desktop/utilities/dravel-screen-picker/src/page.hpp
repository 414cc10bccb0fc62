#pragma once

#include <string_view>

// The picker page (one HTML text with its script and style inline) and the
// bridge script, built from page/ and bridge/ and compiled into the program.
namespace dravel_screen_picker::page {
extern const std::string_view kPage;
extern const std::string_view kBridgeScript;
} // namespace dravel_screen_picker::page
