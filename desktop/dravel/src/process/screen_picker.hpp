#pragma once

#include <optional>
#include <string>

#include <dravel_error/error.hpp>
#include <dravel_screen_picker_messages/messages.hpp>

namespace dravel::process::screen_picker {

// "screen", "window", "region"; exact and case-sensitive.
std::optional<dravel_screen_picker::ScreenPickerMode> mode_of(const std::string& mode);

// A selection is Success, nothing is Canceled, a failure is Error with its
// display text.
dravel_screen_picker::ScreenPickerResult result_of(
    const dravel_error::Result<std::optional<dravel_screen_picker::ScreenPickerSelection>>& outcome);

// Runs the picker, prints the result as one compact JSON line and ends the
// process: exit code 1 after an error, 0 otherwise. An unknown mode is fatal.
[[noreturn]] void run(const std::string& mode);

} // namespace dravel::process::screen_picker
