#include "core.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include <dravel_log/log.hpp>

namespace dravel_screen_picker {

namespace {

// Decodes one UTF-8 sequence at `i`; malformed bytes come back as themselves
// (and count as not printable).
char32_t next_code_point(std::string_view s, std::size_t& i, std::size_t& length)
{
    const auto b = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    if (b < 0x80) {
        length = 1;
        return b;
    }
    if ((b & 0xE0) == 0xC0 && cont(1)) {
        length = 2;
        return (char32_t(b & 0x1F) << 6) | (s[i + 1] & 0x3F);
    }
    if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        length = 3;
        return (char32_t(b & 0x0F) << 12) | (char32_t(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
    }
    if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        length = 4;
        return (char32_t(b & 0x07) << 18) | (char32_t(s[i + 1] & 0x3F) << 12) | (char32_t(s[i + 2] & 0x3F) << 6) |
               (s[i + 3] & 0x3F);
    }
    length = 1;
    return 0xFFFD;
}

bool printable(char32_t c)
{
    // C0 and C1 controls, DEL, and the two separators that end a line in a
    // script.
    return !(c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFFFD);
}

std::int32_t saturate_i32(double v)
{
    if (std::isnan(v)) return 0;
    v = std::trunc(v);
    if (v <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (v >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

std::uint32_t saturate_u32(double v)
{
    if (std::isnan(v)) return 0;
    v = std::trunc(v);
    if (v <= 0) return 0;
    if (v >= std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

std::int32_t wrapping_sub(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

} // namespace

std::string js_string_literal(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        const char32_t c = next_code_point(text, i, length);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case 0:
            // "\0" before a digit would read as an octal escape.
            if (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') out += "\\u{0}";
            else out += "\\0";
            break;
        default:
            if (printable(c)) out.append(text.substr(i, length));
            else out += fmt::format("\\u{{{:x}}}", c == 0xFFFD ? static_cast<unsigned char>(text[i]) : c);
        }
        i += length;
    }
    out += '"';
    return out;
}

ScreenPickerRegionSelection region_selection(const ScreenPickerStateWindow& window,
                                             const ScreenPickerStateRegion& region, double s)
{
    ScreenPickerRegionSelection r;
    r.display_id = window.display_id;
    r.logical_x = wrapping_sub(region.x, window.x);
    r.logical_y = wrapping_sub(region.y, window.y);
    r.logical_width = region.width;
    r.logical_height = region.height;
    r.logical_absolute_x = region.x;
    r.logical_absolute_y = region.y;
    r.physical_x = saturate_i32(r.logical_x * s);
    r.physical_y = saturate_i32(r.logical_y * s);
    r.physical_width = saturate_u32(region.width * s);
    r.physical_height = saturate_u32(region.height * s);
    r.physical_absolute_x = saturate_i32(region.x * s);
    r.physical_absolute_y = saturate_i32(region.y * s);
    return r;
}

PickerCore::PickerCore(ScreenPickerMode mode, PickerHost& host) : mode_(mode), host_(host) { state_.mode = mode; }

dravel_error::Result<void> PickerCore::add_window(ScreenPickerStateWindow window)
{
    state_.windows.push_back(std::move(window));
    return send_state();
}

dravel_error::Result<void> PickerCore::send_state()
{
    for (std::size_t i = 0; i < state_.windows.size(); ++i) {
        if (!host_.window_exists(i)) continue;
        const std::string script = "window.stateManager.updateState(" + js_string_literal(write_state(state_)) + ")";
        if (auto r = host_.evaluate_script(i, script); !r) return r;
    }
    return {};
}

void PickerCore::handle_ipc_message(std::string_view text)
{
    auto event = read_ui_event(text);
    if (!event) {
        DRAVEL_ERROR(kLogTarget, "Error parsing IPC message: {}", event.error().message());
        return;
    }
    if (auto r = handle_ui_event(*event); !r)
        DRAVEL_ERROR(kLogTarget, "Error processing IPC message: {}", r.error().message());
}

dravel_error::Result<void> PickerCore::handle_ui_event(const ScreenPickerUIEvent& event)
{
    auto post = [&](PickerLoopEvent e, const char* what) -> dravel_error::Result<void> {
        if (auto r = host_.post(std::move(e)); !r) return dravel_error::fail(what + r.error().message());
        return {};
    };
    dravel_error::Result<void> posted;
    if (std::holds_alternative<ScreenPickerUIEvent::Cancel>(event.value)) {
        posted = post({PickerLoopEvent::Kind::Cancel, {}}, "Error sending cancel event: ");
    } else if (std::holds_alternative<ScreenPickerUIEvent::Confirm>(event.value)) {
        posted = post({PickerLoopEvent::Kind::ConfirmRegion, {}}, "Error sending confirm region event: ");
    } else if (const auto* u = std::get_if<ScreenPickerUIEvent::UpdateRegion>(&event.value)) {
        state_.current_region = u->region;
    } else if (const auto* l = std::get_if<ScreenPickerUIEvent::UpdateRegionAspectRatioLock>(&event.value)) {
        state_.region_aspect_ratio_lock = l->aspect_ratio_lock;
    } else if (const auto* e = std::get_if<ScreenPickerUIEvent::Error>(&event.value)) {
        posted = post({PickerLoopEvent::Kind::Error, e->error}, "Error sending error event: ");
    }
    if (!posted) return posted;
    return send_state();
}

PickerCore::Control PickerCore::handle_loop_event(const PickerLoopEvent& event)
{
    switch (event.kind) {
    case PickerLoopEvent::Kind::Cancel: return Control::Exit;
    case PickerLoopEvent::Kind::Error:
        page_error_ = event.error;
        return Control::Exit;
    case PickerLoopEvent::Kind::ConfirmRegion: break;
    }
    if (mode_ != ScreenPickerMode::Region) {
        not_implemented_ = true;
        return Control::Exit;
    }
    if (!state_.current_region) return Control::Exit;
    const ScreenPickerStateRegion& region = *state_.current_region;
    for (std::size_t i = 0; i < state_.windows.size(); ++i) {
        const ScreenPickerStateWindow& w = state_.windows[i];
        if (w.id != region.window_id || !host_.window_exists(i)) continue;
        selection_ = ScreenPickerSelection{region_selection(w, region, host_.scale_factor(i))};
        return Control::Exit;
    }
    DRAVEL_ERROR(kLogTarget, "Unable to find matching window for {}", region.window_id);
    return Control::Wait;
}

PickerCore::Control PickerCore::handle_window_closed() { return Control::Exit; }

dravel_error::Result<std::optional<ScreenPickerSelection>> PickerCore::outcome() const
{
    if (page_error_) return dravel_error::fail("UI Error: " + *page_error_);
    if (not_implemented_) return dravel_error::fail("not yet implemented");
    return selection_;
}

} // namespace dravel_screen_picker
