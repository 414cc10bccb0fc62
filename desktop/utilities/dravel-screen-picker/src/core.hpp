#pragma once

// What the picker does with page messages and loop events, apart from GTK and
// WebKit: the one shared state, the state sent to every page, the outcome of
// a run. The host (the GTK layer, or a test) supplies the windows, the script
// evaluation and the loop's event queue.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_screen_picker_messages/messages.hpp>

namespace dravel_screen_picker {

inline constexpr std::string_view kLogTarget = "dravel_screen_picker::picker";

// The user events of the picker's event loop.
struct PickerLoopEvent {
    enum class Kind : std::uint8_t { Cancel, ConfirmRegion, Error };
    Kind kind = Kind::Cancel;
    std::string error;
};

class PickerHost {
public:
    virtual ~PickerHost() = default;
    // Queues the event for the loop, which handles it after the caller has
    // returned; fails once the loop has ended.
    virtual dravel_error::Result<void> post(PickerLoopEvent event) = 0;
    // Whether the picker window of that index still exists.
    virtual bool window_exists(std::size_t index) const = 0;
    // Runs the script in that window's page; the script's result is not
    // awaited.
    virtual dravel_error::Result<void> evaluate_script(std::size_t index, const std::string& script) = 0;
    // The window's current scale factor (its monitor's DPI / 96).
    virtual double scale_factor(std::size_t index) const = 0;
};

// `text` as a double-quoted JavaScript string literal.
std::string js_string_literal(std::string_view text);

// The selection for a region confirmed on a window: logical values as the
// page reported them, relative to the window's corner; physical ones times
// the scale factor, truncated toward zero and saturated to their types.
ScreenPickerRegionSelection region_selection(const ScreenPickerStateWindow& window,
                                             const ScreenPickerStateRegion& region, double scale_factor);

class PickerCore {
public:
    PickerCore(ScreenPickerMode mode, PickerHost& host);

    // Start-up: registers the next window (in window order) and sends the
    // state, which then lists the windows registered so far, to every page.
    dravel_error::Result<void> add_window(ScreenPickerStateWindow window);

    // The message handler of every page: parse errors and handling errors are
    // logged; a page message never ends the run by itself.
    void handle_ipc_message(std::string_view text);
    dravel_error::Result<void> handle_ui_event(const ScreenPickerUIEvent& event);
    dravel_error::Result<void> send_state();

    enum class Control : std::uint8_t { Wait, Exit };
    // The event loop's handler for the picker's own events.
    Control handle_loop_event(const PickerLoopEvent& event);
    // A picker window was closed or destroyed.
    Control handle_window_closed();

    // The result of the run once the loop has returned.
    dravel_error::Result<std::optional<ScreenPickerSelection>> outcome() const;

    const ScreenPickerState& state() const { return state_; }

private:
    ScreenPickerMode mode_;
    PickerHost& host_;
    ScreenPickerState state_;
    // Filled only by handle_loop_event.
    std::optional<ScreenPickerSelection> selection_;
    std::optional<std::string> page_error_;
    bool not_implemented_ = false;
};

} // namespace dravel_screen_picker
