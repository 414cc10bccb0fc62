#include <dravel_json/codec.hpp>
#include <dravel_screen_picker_messages/messages.hpp>

namespace dravel_screen_picker {

std::string write_state(const ScreenPickerState& state) { return dravel_json::to_text(state); }

dravel_error::Result<ScreenPickerUIEvent> read_ui_event(std::string_view text)
{
    return dravel_json::from_text<ScreenPickerUIEvent>(text);
}

std::string write_result(const ScreenPickerResult& result) { return dravel_json::to_text(result); }

dravel_error::Result<ScreenPickerResult> read_result(std::string_view text)
{
    return dravel_json::from_text<ScreenPickerResult>(text);
}

} // namespace dravel_screen_picker
