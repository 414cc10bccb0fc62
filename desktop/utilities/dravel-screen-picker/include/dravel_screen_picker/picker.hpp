#pragma once

// The screen picker: one transparent, borderless, always-on-top window per
// monitor, each showing the picker page, which lets the user draw one capture
// region on any monitor. It runs on the calling thread (the process's main
// thread) until the user confirms or cancels, a picker window is closed, or a
// page fails.

#include <optional>

#include <dravel_error/error.hpp>
#include <dravel_screen_picker_messages/messages.hpp>

namespace dravel_screen_picker {

// A selection (the user confirmed a region), nothing (cancelled), or an
// error: no display, a window or web view that could not be made, a page
// failure ("UI Error: " + the page's text), or a confirm in the screen and
// window modes ("not yet implemented").
dravel_error::Result<std::optional<ScreenPickerSelection>> pick(ScreenPickerMode mode);

} // namespace dravel_screen_picker
