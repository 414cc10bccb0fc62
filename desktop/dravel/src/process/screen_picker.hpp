#pragma once

#include <optional>
#include <string>
#include <variant>

namespace dravel::process::screen_picker {

// "screen" 0, "window" 1, "region" 2; exact and case-sensitive.
std::optional<int> mode_number(const std::string& mode);

// What the picker answers. A selection is carried as its compact JSON text.
struct Selected {
    std::string selection_json;
};
struct Canceled {};
struct Failed {
    std::string message;
};
using PickerAnswer = std::variant<Selected, Canceled, Failed>;

// One compact JSON value: {"Success":...}, "Canceled" or {"Error":"..."}.
std::string result_json(const PickerAnswer& answer);

// Runs the picker, prints the result and a line break and ends the process:
// exit code 1 for an error, 0 otherwise. An unknown mode is fatal.
[[noreturn]] void run(const std::string& mode);

} // namespace dravel::process::screen_picker
