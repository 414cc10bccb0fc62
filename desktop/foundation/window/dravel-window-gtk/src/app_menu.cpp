#include "app_menu.hpp"

#include <cstring>

#include <dravel_log/log.hpp>

namespace dravel_window::gtk {

namespace {

struct Chosen {
    std::function<void(std::string)>* report;
    std::string id;
};

void free_chosen(gpointer data, GClosure*) { delete static_cast<Chosen*>(data); }

void on_activate(GtkMenuItem* item, gpointer data)
{
    auto* chosen = static_cast<Chosen*>(data);
    // A check item's mark flips before this runs (GTK's own toggling).
    if (!gtk_widget_is_sensitive(GTK_WIDGET(item))) return;
    (*chosen->report)(chosen->id);
}

// Ctrl+X/C/V for the focused widget, as four key events each.
void synthesize(GtkWindow* window, unsigned keyval)
{
    GtkWidget* focus = window ? gtk_window_get_focus(window) : nullptr;
    GdkWindow* target = focus ? gtk_widget_get_window(focus) : window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (!target) return;
    GdkDisplay* display = gdk_window_get_display(target);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
    const unsigned sequence[4][2] = {{GDK_KEY_Control_L, 1}, {keyval, 1}, {keyval, 0}, {GDK_KEY_Control_L, 0}};
    for (const auto& [kv, press] : sequence) {
        GdkEvent* e = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
        e->key.window = GDK_WINDOW(g_object_ref(target));
        e->key.send_event = TRUE;
        e->key.time = GDK_CURRENT_TIME;
        e->key.keyval = kv;
        e->key.state = (kv == GDK_KEY_Control_L) ? (press ? 0 : GDK_CONTROL_MASK) : GDK_CONTROL_MASK;
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), kv, &keys, &n) && n > 0)
            e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        g_free(keys);
        if (keyboard) gdk_event_set_device(e, keyboard);
        gtk_main_do_event(e);
        gdk_event_free(e);
    }
}

struct Builtin {
    BuiltinMenuItem kind;
    GtkWindow* owner;
};

void free_builtin(gpointer data, GClosure*) { delete static_cast<Builtin*>(data); }

void on_builtin(GtkMenuItem* item, gpointer data)
{
    auto* b = static_cast<Builtin*>(data);
    GtkWindow* window = b->owner;
    if (!window) {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(item));
        window = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
    }
    switch (b->kind) {
    case BuiltinMenuItem::Hide:
        if (window) gtk_widget_hide(GTK_WIDGET(window));
        break;
    case BuiltinMenuItem::Cut: synthesize(window, GDK_KEY_x); break;
    case BuiltinMenuItem::Copy: synthesize(window, GDK_KEY_c); break;
    case BuiltinMenuItem::Paste: synthesize(window, GDK_KEY_v); break;
    default: break;  // About, Services, HideOthers, ShowAll: nothing here
    }
}

} // namespace

unsigned keyval_of(KeyCode code)
{
    const std::string name(code.name());
    auto starts = [&](const char* p) { return name.rfind(p, 0) == 0; };
    if (starts("Key") && name.size() == 4) return gdk_keyval_from_name(std::string(1, char(name[3] - 'A' + 'a')).c_str());
    if (starts("Digit")) return gdk_keyval_from_name(name.substr(5).c_str());
    if (name.size() <= 3 && name[0] == 'F') return gdk_keyval_from_name(name.c_str());
    if (starts("Numpad") && name.size() == 7) return gdk_keyval_from_name(("KP_" + name.substr(6)).c_str());
    static const std::pair<const char*, const char*> table[] = {
        {"Backquote", "grave"}, {"Backslash", "backslash"}, {"BracketLeft", "bracketleft"},
        {"BracketRight", "bracketright"}, {"Comma", "comma"}, {"Equal", "equal"}, {"Minus", "minus"},
        {"Period", "period"}, {"Quote", "apostrophe"}, {"Semicolon", "semicolon"}, {"Slash", "slash"},
        {"Backspace", "BackSpace"}, {"Enter", "Return"}, {"Space", "space"}, {"Tab", "Tab"}, {"Delete", "Delete"},
        {"End", "End"}, {"Home", "Home"}, {"Insert", "Insert"}, {"PageDown", "Page_Down"}, {"PageUp", "Page_Up"},
        {"ArrowDown", "Down"}, {"ArrowLeft", "Left"}, {"ArrowRight", "Right"}, {"ArrowUp", "Up"},
        {"Escape", "Escape"}, {"PrintScreen", "Print"}, {"ScrollLock", "Scroll_Lock"}, {"Pause", "Pause"},
        {"NumpadAdd", "KP_Add"}, {"NumpadSubtract", "KP_Subtract"}, {"NumpadMultiply", "KP_Multiply"},
        {"NumpadDivide", "KP_Divide"}, {"NumpadDecimal", "KP_Decimal"}, {"NumpadEnter", "KP_Enter"},
        {"NumpadEqual", "KP_Equal"}, {"ContextMenu", "Menu"}, {"Help", "Help"}, {"CapsLock", "Caps_Lock"},
        {"NumLock", "Num_Lock"}};
    for (const auto& [w3c, gdk] : table)
        if (name == w3c) return gdk_keyval_from_name(gdk);
    return 0;
}

AppMenu::AppMenu(std::function<void(std::string)> report) : report_(std::move(report)) {}

AppMenu::~AppMenu()
{
    if (popup_) gtk_widget_destroy(popup_);
    for (auto& a : attached_) g_object_unref(a.accel);
}

GtkWidget* AppMenu::build_item(const MenuItem& item, MenuSlot slot, GtkAccelGroup* accel, GtkWindow* owner)
{
    auto add_accelerator = [&](GtkWidget* w, const std::optional<MenuItemAccellerator>& a) {
        auto native = convert_accelerator(a);
        if (!native || !accel) return;
        const unsigned keyval = keyval_of(native->key);
        if (!keyval) return;
        unsigned mods = 0;
        if (native->modifiers.shift) mods |= GDK_SHIFT_MASK;
        if (native->modifiers.control) mods |= GDK_CONTROL_MASK;
        if (native->modifiers.alt) mods |= GDK_MOD1_MASK;
        if (native->modifiers.super) mods |= GDK_SUPER_MASK;
        gtk_widget_add_accelerator(w, "activate", accel, keyval, static_cast<GdkModifierType>(mods), GTK_ACCEL_VISIBLE);
    };
    auto connect = [&](GtkWidget* w, const std::string& id) {
        g_signal_connect_data(w, "activate", G_CALLBACK(on_activate), new Chosen{&report_, id}, free_chosen,
                              static_cast<GConnectFlags>(0));
    };
    return std::visit(
        [&](const auto& x) -> GtkWidget* {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, menu::Item>) {
                GtkWidget* w = gtk_menu_item_new_with_label(x.label.c_str());
                gtk_widget_set_sensitive(w, x.enabled);
                add_accelerator(w, x.accelerator);
                connect(w, x.id);
                return w;
            } else if constexpr (std::is_same_v<T, menu::Checkbox>) {
                GtkWidget* w = gtk_check_menu_item_new_with_label(x.label.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), x.checked);
                gtk_widget_set_sensitive(w, x.enabled);
                add_accelerator(w, x.accelerator);
                connect(w, x.id);
                return w;
            } else if constexpr (std::is_same_v<T, menu::Submenu>) {
                GtkWidget* w = gtk_menu_item_new_with_label(x.label.c_str());
                gtk_widget_set_sensitive(w, x.enabled);
                GtkWidget* sub = gtk_menu_new();
                if (accel) gtk_menu_set_accel_group(GTK_MENU(sub), accel);
                for (const auto& child : x.items) {
                    if (!shown_in(child, slot)) continue;
                    gtk_menu_shell_append(GTK_MENU_SHELL(sub), build_item(child, slot, accel, owner));
                }
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
                return w;
            } else if constexpr (std::is_same_v<T, menu::Separator>) {
                return gtk_separator_menu_item_new();
            } else {
                // Built-in items are always enabled and show their own label.
                GtkWidget* w = gtk_menu_item_new_with_label(x.label.c_str());
                g_signal_connect_data(w, "activate", G_CALLBACK(on_builtin), new Builtin{x.item, owner}, free_builtin,
                                      static_cast<GConnectFlags>(0));
                return w;
            }
        },
        item.value);
}

void AppMenu::fill_bar(Attached& a)
{
    GList* children = gtk_container_get_children(GTK_CONTAINER(a.bar));
    for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
    bool any = false;
    for (const auto& item : items_) {
        if (!shown_in(item, MenuSlot::Bar)) continue;
        gtk_menu_shell_append(GTK_MENU_SHELL(a.bar), build_item(item, MenuSlot::Bar, a.accel, a.window));
        any = true;
    }
    // An empty menu bar would only take room from the page.
    if (any) {
        // The bar itself is left out of show_all (no_show_all); its items not.
        GList* items = gtk_container_get_children(GTK_CONTAINER(a.bar));
        for (GList* c = items; c; c = c->next) gtk_widget_show_all(GTK_WIDGET(c->data));
        g_list_free(items);
        gtk_widget_show(a.bar);
    } else {
        gtk_widget_hide(a.bar);
    }
}

void AppMenu::attach(GtkWindow* window, GtkBox* container)
{
    Attached a{window, gtk_menu_bar_new(), gtk_accel_group_new()};
    gtk_window_add_accel_group(window, a.accel);
    gtk_box_pack_start(container, a.bar, FALSE, FALSE, 0);
    gtk_widget_set_no_show_all(a.bar, TRUE);
    fill_bar(a);
    attached_.push_back(a);
}

void AppMenu::detach(GtkWindow* window)
{
    for (auto it = attached_.begin(); it != attached_.end(); ++it) {
        if (it->window != window) continue;
        g_object_unref(it->accel);
        attached_.erase(it);
        return;
    }
}

dravel_error::Result<void> AppMenu::update(std::vector<MenuItem> items)
{
    if (items.size() == items_.size() && std::equal(items.begin(), items.end(), items_.begin())) return {};
    items_ = std::move(items);
    for (auto& a : attached_) fill_bar(a);
    if (popup_) {
        gtk_widget_destroy(popup_);
        popup_ = nullptr;
    }
    return {};
}

std::optional<std::string> AppMenu::shortcut(bool ctrl, bool shift, bool meta, bool alt, std::string_view code) const
{
    return find_shortcut(items_, ctrl, shift, meta, alt, code);
}

dravel_error::Result<void> AppMenu::show_context_menu(const std::vector<MenuItem>& items, GtkWindow* window)
{
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(item, MenuSlot::Bar, nullptr, window));
    gtk_widget_show_all(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(window), nullptr);
    // The menu goes when it closes.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                         g_idle_add(+[](gpointer w) -> gboolean { gtk_widget_destroy(GTK_WIDGET(w)); return G_SOURCE_REMOVE; }, m);
                     }), nullptr);
    gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
    return {};
}

void AppMenu::show_menu(GtkWindow* window)
{
    if (popup_) gtk_widget_destroy(popup_);
    popup_ = gtk_menu_new();
    for (const auto& item : items_) {
        if (!shown_in(item, MenuSlot::Popup)) continue;
        gtk_menu_shell_append(GTK_MENU_SHELL(popup_), build_item(item, MenuSlot::Popup, nullptr, window));
    }
    gtk_widget_show_all(popup_);
    gtk_menu_attach_to_widget(GTK_MENU(popup_), GTK_WIDGET(window), nullptr);
    gtk_menu_popup_at_pointer(GTK_MENU(popup_), nullptr);
}

std::vector<std::string> AppMenu::bar_labels(GtkWindow* window) const
{
    std::vector<std::string> out;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* shell) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
        for (GList* c = children; c; c = c->next) {
            GtkWidget* w = GTK_WIDGET(c->data);
            if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
                out.emplace_back("-");
                continue;
            }
            if (const char* l = gtk_menu_item_get_label(GTK_MENU_ITEM(w))) out.emplace_back(l);
            if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) walk(sub);
        }
        g_list_free(children);
    };
    for (const auto& a : attached_)
        if (a.window == window) walk(a.bar);
    return out;
}

} // namespace dravel_window::gtk
