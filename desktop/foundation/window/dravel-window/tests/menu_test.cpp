#include <gtest/gtest.h>

#include <dravel_window/menu.hpp>

using namespace dravel_window;

namespace {
MenuItemAccellerator acc(std::string key, std::optional<bool> control = {}, std::optional<bool> cmd = {},
                         std::optional<bool> shift = {}, std::optional<bool> meta = {}, std::optional<bool> alt = {})
{
    MenuItemAccellerator a;
    a.key = std::move(key);
    a.control = control;
    a.cmd_or_control = cmd;
    a.shift = shift;
    a.meta = meta;
    a.alt = alt;
    return a;
}
MenuItem item(std::string id, std::optional<MenuItemAccellerator> a, bool enabled = true)
{
    return {menu::Item{std::move(id), "Label", enabled, true, true, std::move(a)}};
}
} // namespace

TEST(MenuShortcut, MatchesAsThePageReportsIt)
{
    struct Case {
        MenuItemAccellerator a;
        bool ctrl, shift, meta, alt;
        std::string code;
        bool match;
    };
    const std::vector<Case> cases = {
        {acc("KeyZ", {}, true), true, false, false, false, "KeyZ", true},
        {acc("KeyZ", {}, true), false, false, false, false, "KeyZ", false},
        {acc("KeyZ"), false, false, false, false, "KeyZ", true},
        {acc("KeyZ"), true, false, false, false, "KeyZ", false},
        {acc("KeyZ", false, true), true, false, false, false, "KeyZ", true},  // control false: cmd_or_control decides
        {acc("KeyZ", true, false), true, false, false, false, "KeyZ", true},
        {acc("KeyZ", true), true, false, false, false, "keyz", false},  // case counts
        {acc("KeyS", true, {}, true), true, true, false, false, "KeyS", true},
        {acc("KeyS", true, {}, true), true, false, false, false, "KeyS", false},
        {acc("KeyM", {}, {}, {}, true, true), false, false, true, true, "KeyM", true},
        {acc("Ctrl+Z", true), true, false, false, false, "Ctrl+Z", true},  // texts are compared, not parsed
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(matches(c.a, c.ctrl, c.shift, c.meta, c.alt, c.code), c.match) << i;
    }
}

TEST(MenuShortcut, FirstEnabledMatchDepthFirst)
{
    std::vector<MenuItem> items{
        item("disabled", acc("KeyZ", true), false),
        {menu::Submenu{"Edit", true, true, true,
                       {{menu::Separator{}}, item("nested", acc("KeyZ", true)),
                        {menu::Checkbox{"check", "C", true, false, true, true, acc("KeyY", true)}}}}},
        item("later", acc("KeyZ", true)),
        {menu::Builtin{"Copy", true, true, true, BuiltinMenuItem::Copy}},
    };
    EXPECT_EQ(find_shortcut(items, true, false, false, false, "KeyZ"), "nested");
    EXPECT_EQ(find_shortcut(items, true, false, false, false, "KeyY"), "check");
    EXPECT_EQ(find_shortcut(items, true, false, false, false, "KeyC"), std::nullopt);
}

TEST(MenuItems, EqualityTellsAbsentFromFalse)
{
    EXPECT_EQ(item("a", acc("KeyZ", true)), item("a", acc("KeyZ", true)));
    EXPECT_FALSE(item("a", acc("KeyZ", true, {})) == item("a", acc("KeyZ", true, false)));
    EXPECT_FALSE(item("a", acc("KeyZ")) == item("a", std::nullopt));
    EXPECT_FALSE(item("a", std::nullopt) == item("b", std::nullopt));
    MenuItem sub1{menu::Submenu{"S", true, true, false, {item("x", std::nullopt)}}};
    MenuItem sub2{menu::Submenu{"S", true, true, false, {item("x", std::nullopt), {menu::Separator{}}}}};
    EXPECT_EQ(sub1, sub1);
    EXPECT_FALSE(sub1 == sub2);
    EXPECT_FALSE((MenuItem{menu::Separator{true, false}}) == (MenuItem{menu::Separator{false, true}}));
    EXPECT_TRUE(shown_in({menu::Separator{false, true}}, MenuSlot::Popup));
    EXPECT_FALSE(shown_in({menu::Separator{false, true}}, MenuSlot::Bar));
}

TEST(KeyCodes, ExactW3cNames)
{
    for (const char* name : {"KeyA", "KeyZ", "Digit0", "F1", "F24", "ArrowLeft", "Backquote", "NumpadEnter", "Space"}) {
        auto code = KeyCode::from_str(name);
        ASSERT_TRUE(code) << name;
        EXPECT_EQ(code->name(), name);
    }
    for (const char* name : {"keyz", "Ctrl+Z", "", "Key", "F25", "Left"}) {
        auto code = KeyCode::from_str(name);
        ASSERT_FALSE(code) << name;
        EXPECT_EQ(code.error().display(), "Unrecognized code");
    }
}

TEST(KeyCodes, AcceleratorConversion)
{
    auto a = convert_accelerator(acc("KeyZ", {}, true));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text(), "control+KeyZ");
    auto meta = convert_accelerator(acc("KeyK", {}, {}, true, true, true));
    ASSERT_TRUE(meta);
    EXPECT_TRUE(meta->modifiers.super);
    EXPECT_EQ(meta->text(), "shift+alt+super+KeyK");
    EXPECT_FALSE(convert_accelerator(acc("Ctrl+Z", true)));
    EXPECT_FALSE(convert_accelerator(std::nullopt));
}

TEST(MenuItems, FromTheStoreKeepIdsAndDropCommands)
{
    dravel_store::MenuItem::Checkbox c;
    c.id = "rec";
    c.label = "Record";
    c.enabled = true;
    c.checked = true;
    c.primary = false;
    c.secondary = true;
    c.accelerator = acc("KeyR", true);
    dravel_store::MenuItem::Submenu s;
    s.label = "File";
    s.enabled = true;
    s.primary = true;
    s.secondary = true;
    s.items.push_back(dravel_store::MenuItem(c));
    auto converted = from_store(dravel_store::MenuItem(s));
    const auto& sub = std::get<menu::Submenu>(converted.value);
    ASSERT_EQ(sub.items.size(), 1u);
    EXPECT_EQ(sub.items[0], (MenuItem{menu::Checkbox{"rec", "Record", true, true, false, true, acc("KeyR", true)}}));
}
