#pragma once

// The app menu on GTK: the menu bar of every window (items with `primary`),
// the pop-up app menu (items with `secondary`), context menus, accelerators,
// and the items chosen reported by id. Main thread only.

#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include <dravel_error/error.hpp>
#include <dravel_window/menu.hpp>

namespace dravel_window::gtk {

class AppMenu {
public:
    // `report` gets the id of every chosen item or checkbox.
    explicit AppMenu(std::function<void(std::string)> report);
    ~AppMenu();
    AppMenu(const AppMenu&) = delete;
    AppMenu& operator=(const AppMenu&) = delete;

    // Gives the window a menu bar in `container` (above the page) and the
    // app menu's accelerators.
    void attach(GtkWindow* window, GtkBox* container);
    void detach(GtkWindow* window);

    dravel_error::Result<void> update(std::vector<MenuItem> items);
    // The id of the item whose accelerator a page shortcut matches.
    std::optional<std::string> shortcut(bool ctrl, bool shift, bool meta, bool alt, std::string_view code) const;
    dravel_error::Result<void> show_context_menu(const std::vector<MenuItem>& items, GtkWindow* window);
    void show_menu(GtkWindow* window);

    const std::vector<MenuItem>& items() const { return items_; }
    // For tests: the labels of the menu bar of `window`, depth first.
    std::vector<std::string> bar_labels(GtkWindow* window) const;

private:
    struct Attached {
        GtkWindow* window;
        GtkWidget* bar;
        GtkAccelGroup* accel;
    };
    GtkWidget* build_item(const MenuItem& item, MenuSlot slot, GtkAccelGroup* accel, GtkWindow* owner);
    void fill_bar(Attached& a);

    std::function<void(std::string)> report_;
    std::vector<MenuItem> items_;
    std::vector<Attached> attached_;
    GtkWidget* popup_ = nullptr;
};

// The GDK key value of a key code, or 0 when GDK has none.
unsigned keyval_of(KeyCode code);

} // namespace dravel_window::gtk
