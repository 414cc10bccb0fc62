// The app menu on real GTK widgets under a private X server.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>

#include "display.hpp"

#include "app_menu.hpp"

using namespace dravel_window;
using namespace dravel_window::gtk;

namespace {

MenuItemAccellerator ctrl(std::string key)
{
    MenuItemAccellerator a;
    a.key = std::move(key);
    a.cmd_or_control = true;
    return a;
}

GtkWidget* find_item(GtkWidget* shell, const std::string& label)
{
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) {
        GtkWidget* w = GTK_WIDGET(c->data);
        if (!GTK_IS_MENU_ITEM(w) || GTK_IS_SEPARATOR_MENU_ITEM(w)) continue;
        const char* l = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
        if (l && label == l) found = w;
        if (!found) {
            if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) found = find_item(sub, label);
        }
    }
    g_list_free(children);
    return found;
}

GtkWidget* bar_of(GtkWidget* box)
{
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    GtkWidget* bar = children ? GTK_WIDGET(children->data) : nullptr;
    g_list_free(children);
    return bar;
}

} // namespace

TEST(AppMenuOnGtk, BarShowsPrimaryItemsAndReportsChosenIds)
{
    shared_display();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    std::vector<std::string> chosen;
    AppMenu menu([&](std::string id) { chosen.push_back(std::move(id)); });
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    menu.attach(GTK_WINDOW(window), GTK_BOX(box));
    gtk_widget_show_all(window);
    EXPECT_FALSE(gtk_widget_get_visible(bar_of(box)));  // no items: no bar

    std::vector<MenuItem> items{
        {menu::Submenu{"File", true, true, true,
                       {{menu::Item{"open", "Open", true, true, true, ctrl("KeyO")}},
                        {menu::Separator{true, true}},
                        {menu::Item{"popup-only", "Popup only", true, false, true, std::nullopt}},
                        {menu::Checkbox{"rec", "Record", true, false, true, true, ctrl("KeyR")}},
                        {menu::Item{"off", "Disabled", false, true, true, ctrl("KeyD")}}}}},
        {menu::Builtin{"My Copy", false, true, true, BuiltinMenuItem::Copy}},
        {menu::Item{"secondary", "Secondary", true, false, true, std::nullopt}},
    };
    ASSERT_TRUE(menu.update(items));
    EXPECT_TRUE(gtk_widget_get_visible(bar_of(box)));
    EXPECT_EQ(menu.bar_labels(GTK_WINDOW(window)),
              (std::vector<std::string>{"File", "Open", "-", "Record", "Disabled", "My Copy"}));

    // Choosing: a check item flips its mark and reports its id; a disabled
    // item reports nothing; a built-in never reports and stays enabled.
    GtkWidget* record = find_item(bar_of(box), "Record");
    ASSERT_TRUE(record);
    gtk_menu_item_activate(GTK_MENU_ITEM(record));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(record)));
    gtk_menu_item_activate(GTK_MENU_ITEM(find_item(bar_of(box), "Disabled")));
    GtkWidget* copy = find_item(bar_of(box), "My Copy");
    EXPECT_TRUE(gtk_widget_is_sensitive(copy));
    gtk_menu_item_activate(GTK_MENU_ITEM(copy));
    EXPECT_EQ(chosen, (std::vector<std::string>{"rec"}));

    // Accelerators come from the descriptions.
    guint key = 0;
    GdkModifierType mods{};
    GList* closures = gtk_widget_list_accel_closures(find_item(bar_of(box), "Open"));
    ASSERT_TRUE(closures);
    GtkAccelGroup* group = gtk_accel_group_from_accel_closure(static_cast<GClosure*>(closures->data));
    GtkAccelKey* found = gtk_accel_group_find(group, +[](GtkAccelKey*, GClosure* c, gpointer data) -> gboolean {
        return c == data;
    }, closures->data);
    ASSERT_TRUE(found);
    key = found->accel_key;
    mods = found->accel_mods;
    g_list_free(closures);
    EXPECT_EQ(key, static_cast<guint>(GDK_KEY_o));
    EXPECT_EQ(mods & GDK_CONTROL_MASK, GDK_CONTROL_MASK);

    // Page shortcuts: enabled items only, the mark left alone.
    EXPECT_EQ(menu.shortcut(true, false, false, false, "KeyR"), "rec");
    EXPECT_EQ(menu.shortcut(true, false, false, false, "KeyD"), std::nullopt);
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(record)));

    // The same list again rebuilds nothing.
    ASSERT_TRUE(menu.update(items));
    EXPECT_EQ(find_item(bar_of(box), "Record"), record);

    menu.detach(GTK_WINDOW(window));
    gtk_widget_destroy(window);
}
