#include "dravel_window/menu.hpp"

#include <array>
#include <mutex>

#include <dravel_log/log.hpp>

namespace dravel_window {

namespace {

constexpr const char* kTarget = "dravel_window::menu";

std::vector<std::string> build_key_names()
{
    std::vector<std::string> names;
    for (char c = 'A'; c <= 'Z'; ++c) names.push_back(std::string("Key") + c);
    for (char c = '0'; c <= '9'; ++c) names.push_back(std::string("Digit") + c);
    for (int i = 1; i <= 24; ++i) names.push_back("F" + std::to_string(i));
    for (char c = '0'; c <= '9'; ++c) names.push_back(std::string("Numpad") + c);
    for (const char* n :
         {"NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal", "NumpadEnter",
          "NumpadEqual", "NumpadComma", "NumpadParenLeft", "NumpadParenRight", "NumpadBackspace", "NumLock",
          "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Equal", "Minus", "Period", "Quote",
          "Semicolon", "Slash", "IntlBackslash", "IntlRo", "IntlYen", "AltLeft", "AltRight", "Backspace", "CapsLock",
          "ContextMenu", "ControlLeft", "ControlRight", "Enter", "MetaLeft", "MetaRight", "ShiftLeft", "ShiftRight",
          "Space", "Tab", "Convert", "NonConvert", "KanaMode", "Lang1", "Lang2", "Delete", "End", "Help", "Home",
          "Insert", "PageDown", "PageUp", "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp", "Escape", "Fn", "FnLock",
          "PrintScreen", "ScrollLock", "Pause", "BrowserBack", "BrowserFavorites", "BrowserForward", "BrowserHome",
          "BrowserRefresh", "BrowserSearch", "BrowserStop", "Eject", "LaunchApp1", "LaunchApp2", "LaunchMail",
          "MediaPlayPause", "MediaSelect", "MediaStop", "MediaTrackNext", "MediaTrackPrevious", "Power", "Sleep",
          "AudioVolumeDown", "AudioVolumeMute", "AudioVolumeUp", "WakeUp", "Again", "Copy", "Cut", "Find", "Open",
          "Paste", "Props", "Select", "Undo", "Hiragana", "Katakana"}) {
        names.emplace_back(n);
    }
    return names;
}

const std::vector<std::string>& key_names()
{
    static const std::vector<std::string> names = build_key_names();
    return names;
}

bool flag(const std::optional<bool>& f) { return f.value_or(false); }

bool shown_list_equal(const std::vector<MenuItem>& a, const std::vector<MenuItem>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

} // namespace

bool accelerator_equal(const std::optional<MenuItemAccellerator>& a, const std::optional<MenuItemAccellerator>& b)
{
    if (!a || !b) return !a && !b;
    return a->key == b->key && a->shift == b->shift && a->meta == b->meta && a->alt == b->alt &&
           a->control == b->control && a->cmd_or_control == b->cmd_or_control;
}

bool operator==(const MenuItem& a, const MenuItem& b)
{
    if (a.value.index() != b.value.index()) return false;
    return std::visit(
        [&](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            const auto& y = std::get<T>(b.value);
            if constexpr (std::is_same_v<T, menu::Item>) {
                return x.id == y.id && x.label == y.label && x.enabled == y.enabled && x.primary == y.primary &&
                       x.secondary == y.secondary && accelerator_equal(x.accelerator, y.accelerator);
            } else if constexpr (std::is_same_v<T, menu::Submenu>) {
                return x.label == y.label && x.enabled == y.enabled && shown_list_equal(x.items, y.items) &&
                       x.primary == y.primary && x.secondary == y.secondary;
            } else if constexpr (std::is_same_v<T, menu::Separator>) {
                return x.primary == y.primary && x.secondary == y.secondary;
            } else if constexpr (std::is_same_v<T, menu::Checkbox>) {
                return x.id == y.id && x.label == y.label && x.enabled == y.enabled && x.checked == y.checked &&
                       x.primary == y.primary && x.secondary == y.secondary &&
                       accelerator_equal(x.accelerator, y.accelerator);
            } else {
                return x.label == y.label && x.enabled == y.enabled && x.item == y.item && x.primary == y.primary &&
                       x.secondary == y.secondary;
            }
        },
        a.value);
}

MenuItem from_store(const dravel_store::MenuItem& item)
{
    using S = dravel_store::MenuItem;
    return std::visit(
        [](const auto& x) -> MenuItem {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, S::Item>) {
                return {menu::Item{x.id, x.label, x.enabled, x.primary, x.secondary, x.accelerator}};
            } else if constexpr (std::is_same_v<T, S::Submenu>) {
                menu::Submenu s{x.label, x.enabled, x.primary, x.secondary, {}};
                for (const auto& child : x.items) s.items.push_back(from_store(child));
                return {std::move(s)};
            } else if constexpr (std::is_same_v<T, S::Builtin>) {
                return {menu::Builtin{x.label, x.enabled, x.primary, x.secondary, x.item}};
            } else if constexpr (std::is_same_v<T, S::Checkbox>) {
                return {menu::Checkbox{x.id, x.label, x.enabled, x.checked, x.primary, x.secondary, x.accelerator}};
            } else {
                return {menu::Separator{x.primary, x.secondary}};
            }
        },
        item.value);
}

bool shown_in(const MenuItem& item, MenuSlot slot)
{
    return std::visit([&](const auto& x) { return slot == MenuSlot::Bar ? x.primary : x.secondary; }, item.value);
}

bool matches(const MenuItemAccellerator& a, bool ctrl, bool shift, bool meta, bool alt, std::string_view code)
{
    const bool control = flag(a.control) ? true : flag(a.cmd_or_control);
    return ctrl == control && shift == flag(a.shift) && meta == flag(a.meta) && alt == flag(a.alt) && code == a.key;
}

std::optional<std::string> find_shortcut(const std::vector<MenuItem>& items, bool ctrl, bool shift, bool meta, bool alt,
                                         std::string_view code)
{
    for (const auto& item : items) {
        if (const auto* i = std::get_if<menu::Item>(&item.value)) {
            if (i->enabled && i->accelerator && matches(*i->accelerator, ctrl, shift, meta, alt, code)) return i->id;
        } else if (const auto* c = std::get_if<menu::Checkbox>(&item.value)) {
            if (c->enabled && c->accelerator && matches(*c->accelerator, ctrl, shift, meta, alt, code)) return c->id;
        } else if (const auto* s = std::get_if<menu::Submenu>(&item.value)) {
            if (auto found = find_shortcut(s->items, ctrl, shift, meta, alt, code)) return found;
        }
    }
    return std::nullopt;
}

std::string_view KeyCode::name() const { return key_names().at(index); }

dravel_error::Result<KeyCode> KeyCode::from_str(std::string_view text)
{
    const auto& names = key_names();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return KeyCode{static_cast<std::uint16_t>(i)};
    return dravel_error::fail("Unrecognized code");
}

std::size_t key_code_count() { return key_names().size(); }

std::string Accelerator::text() const
{
    std::string out;
    if (modifiers.shift) out += "shift+";
    if (modifiers.control) out += "control+";
    if (modifiers.alt) out += "alt+";
    if (modifiers.super) out += "super+";
    out += key.name();
    return out;
}

std::optional<Accelerator> convert_accelerator(const std::optional<MenuItemAccellerator>& accelerator)
{
    if (!accelerator) return std::nullopt;
    auto key = KeyCode::from_str(accelerator->key);
    if (!key) {
        DRAVEL_WARN(kTarget, "Failed to parse accelerator key: {}", key.error().display());
        return std::nullopt;
    }
    Modifiers m;
    m.shift = flag(accelerator->shift);
    m.super = flag(accelerator->meta);
    m.alt = flag(accelerator->alt);
    m.control = flag(accelerator->control) || flag(accelerator->cmd_or_control);
    return Accelerator{m, *key};
}

} // namespace dravel_window
