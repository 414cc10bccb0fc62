#include "process/screen_picker.hpp"

#include <cstdio>
#include <cstdlib>

#include <dravel_error/fatal.hpp>
#include <dravel_screen_picker/picker.hpp>

namespace dravel::process::screen_picker {

std::optional<dravel_screen_picker::ScreenPickerMode> mode_of(const std::string& mode)
{
    using dravel_screen_picker::ScreenPickerMode;
    if (mode == "screen") return ScreenPickerMode::Screen;
    if (mode == "window") return ScreenPickerMode::Window;
    if (mode == "region") return ScreenPickerMode::Region;
    return std::nullopt;
}

dravel_screen_picker::ScreenPickerResult result_of(
    const dravel_error::Result<std::optional<dravel_screen_picker::ScreenPickerSelection>>& outcome)
{
    using dravel_screen_picker::ScreenPickerResult;
    if (!outcome) return ScreenPickerResult{ScreenPickerResult::Error{outcome.error().display()}};
    if (!*outcome) return ScreenPickerResult{ScreenPickerResult::Canceled{}};
    return ScreenPickerResult{ScreenPickerResult::Success{**outcome}};
}

void run(const std::string& mode)
{
    const auto picker_mode = mode_of(mode);
    if (!picker_mode) dravel_error::fatal("Invalid mode: " + mode);
    const auto result = result_of(dravel_screen_picker::pick(*picker_mode));
    const std::string line = dravel_screen_picker::write_result(result) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    std::_Exit(std::holds_alternative<dravel_screen_picker::ScreenPickerResult::Error>(result.value) ? 1 : 0);
}

} // namespace dravel::process::screen_picker
