#pragma once

// Menu descriptions the runtime sends the window system (the app menu and
// context menus), the key codes of accelerators, and the rules that do not
// need a native menu: equality, which items a menu shows, accelerator
// conversion and page-shortcut matching.
//
// A description carries no command: the runtime keeps, per item id, what to
// do when the item is chosen; the window system reports the id back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <dravel_store/commands.hpp>

namespace dravel_window {

using MenuItemAccellerator = dravel_store::MenuItemAccellerator;
using BuiltinMenuItem = dravel_store::BuiltinMenuItem;

struct MenuItem;

namespace menu {
struct Item {
    std::string id;
    std::string label;
    bool enabled = true;
    bool primary = true;
    bool secondary = true;
    std::optional<MenuItemAccellerator> accelerator;
};
struct Submenu {
    std::string label;
    bool enabled = true;
    bool primary = true;
    bool secondary = true;
    std::vector<MenuItem> items;
};
struct Separator {
    bool primary = true;
    bool secondary = true;
};
struct Checkbox {
    std::string id;
    std::string label;
    bool enabled = true;
    bool checked = false;
    bool primary = true;
    bool secondary = true;
    std::optional<MenuItemAccellerator> accelerator;
};
struct Builtin {
    std::string label;
    bool enabled = true;
    bool primary = true;
    bool secondary = true;
    BuiltinMenuItem item = BuiltinMenuItem::About;
};
} // namespace menu

struct MenuItem {
    std::variant<menu::Item, menu::Submenu, menu::Separator, menu::Checkbox, menu::Builtin> value;
};

// Texts byte for byte; an absent accelerator flag equals only an absent one.
bool accelerator_equal(const std::optional<MenuItemAccellerator>& a, const std::optional<MenuItemAccellerator>& b);
bool operator==(const MenuItem& a, const MenuItem& b);

// The store's menu item without its commands.
MenuItem from_store(const dravel_store::MenuItem& item);

// Which of the app menu's two native menus is being built: the menu bar
// (items with `primary`) or the pop-up app menu (items with `secondary`).
enum class MenuSlot : std::uint8_t { Bar = 0, Popup = 1 };
bool shown_in(const MenuItem& item, MenuSlot slot);

// A page shortcut matches when ctrl equals control (or, when control is not
// set, cmd_or_control), shift, meta and alt equal their flags (absent is
// false) and the code equals the key byte for byte.
bool matches(const MenuItemAccellerator& accelerator, bool ctrl, bool shift, bool meta, bool alt, std::string_view code);

// The id of the first enabled item or checkbox, depth first, whose
// accelerator matches.
std::optional<std::string> find_shortcut(const std::vector<MenuItem>& items, bool ctrl, bool shift, bool meta, bool alt,
                                         std::string_view code);

// ---- key codes ----------------------------------------------------------

// W3C UI Events `code` values ("KeyZ", "Digit1", "ArrowLeft", "F12", ...).
// `index` is the position in the table; `name` gives the text back.
struct KeyCode {
    std::uint16_t index = 0;
    std::string_view name() const;
    // Exact, case counts; any other text: the error "Unrecognized code".
    static dravel_error::Result<KeyCode> from_str(std::string_view text);
    friend bool operator==(KeyCode, KeyCode) = default;
};
std::size_t key_code_count();

struct Modifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    // The platform's super ("Windows") key; a description's meta lands here.
    bool super = false;
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct Accelerator {
    Modifiers modifiers;
    KeyCode key;
    // "shift+control+alt+super+KeyZ" with only the modifiers present.
    std::string text() const;
    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// A description's accelerator as a native one. An unknown key logs the warning
// "Failed to parse accelerator key: Unrecognized code" (target
// dravel_window::menu) and gives none; the item is still built.
std::optional<Accelerator> convert_accelerator(const std::optional<MenuItemAccellerator>& accelerator);

} // namespace dravel_window
