#pragma once

// The screen picker's three messages, as compact JSON:
// - `ScreenPickerState`, picker to every page, after every change;
// - `ScreenPickerUIEvent`, a page to the picker;
// - `ScreenPickerResult`, the one line the `screen-picker` process prints.
// The types are generated from schema/picker.schema.

#include <string>
#include <string_view>

#include <dravel_error/error.hpp>
#include <dravel_screen_picker_messages/generated/picker.hpp>

namespace dravel_screen_picker {

// Compact, members in declaration order; a lock that is not finite is null.
std::string write_state(const ScreenPickerState& state);

// One page message: exactly one value, only white space after it. Errors
// name what failed and end with the line and column.
dravel_error::Result<ScreenPickerUIEvent> read_ui_event(std::string_view text);

// Compact JSON, without the line break.
std::string write_result(const ScreenPickerResult& result);
dravel_error::Result<ScreenPickerResult> read_result(std::string_view text);

} // namespace dravel_screen_picker
