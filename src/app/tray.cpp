/*
 * Builds the GTK status icon and its menu, and translates their signals into the two handlers
 * given to Tray::create. Each signal carries the Impl pointer as its user data, and the callbacks
 * reach the handlers and the menu through it. Menu items share one callback and are told apart by
 * an id attached to the widget. The destructor undoes the connections and references that create
 * made, also when create gives up halfway.
 */
#include "app/tray.hpp"

#include "app/log_file.hpp"
#include "app/tray_icon.hpp"

#include <gtk/gtk.h>

namespace vezoror::app {

struct Tray::Impl {
    IconHandler on_icon;
    MenuHandler on_menu;
    GtkStatusIcon* icon = nullptr;
    GtkWidget* menu = nullptr;
};

namespace {

struct MenuItem {
    const char* id;
    const char* label;
};
constexpr MenuItem menu_items[] = {
    {"open", "Open"},
    {"settings", "Settings\u2026"},
    {"quit", "Quit"},
};

// GDK numbers the buttons 1 left, 2 middle, 3 right; any further one, such as 8, is reported as
// right too.
TrayButton button_of(guint button) {
    switch (button) {
        case 1: return TrayButton::left;
        case 2: return TrayButton::middle;
        default: return TrayButton::right;
    }
}

void menu_item_activate_cb(GtkMenuItem* item, gpointer data) {
    auto* impl = static_cast<Tray::Impl*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vezoror-item-id"));
    if (id != nullptr) impl->on_menu(id);
}

void popup_menu(Tray::Impl* impl, const GdkEvent* event) {
    gtk_menu_popup_at_pointer(GTK_MENU(impl->menu), event);
}

gboolean icon_button_press_cb(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* impl = static_cast<Tray::Impl*>(data);
    // GDK sends the plain presses of a double click as well as the GDK_2BUTTON_PRESS event, so the
    // handler sees press events in addition to double_click.
    const TrayIconEventKind kind =
        event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS ? TrayIconEventKind::double_click
                                                                               : TrayIconEventKind::press;
    impl->on_icon({kind, button_of(event->button)});
    // The menu opens on the right button only, never on a left click.
    if (event->button == 3 && event->type == GDK_BUTTON_PRESS) {
        popup_menu(impl, reinterpret_cast<const GdkEvent*>(event));
    }
    // TRUE marks the press as handled, so GTK does not go on to emit popup-menu for the same right
    // click.
    return TRUE;
}

gboolean icon_button_release_cb(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    static_cast<Tray::Impl*>(data)->on_icon({TrayIconEventKind::release, button_of(event->button)});
    return TRUE;
}

// Keyboard users open the menu with the menu key.
void icon_popup_menu_cb(GtkStatusIcon*, guint, guint, gpointer data) {
    // This signal brings no event of its own; with null, GTK falls back on the current one.
    popup_menu(static_cast<Tray::Impl*>(data), nullptr);
}

void pixels_free_cb(guchar*, gpointer) {}

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(IconHandler on_icon, MenuHandler on_menu) {
    auto owned = std::make_unique<Impl>();
    owned->on_icon = std::move(on_icon);
    owned->on_menu = std::move(on_menu);
    // Moving the unique_ptr leaves the Impl where it is on the heap, so this pointer stays valid
    // as signal data for as long as the Tray lives.
    Impl* impl = owned.get();
    // Owned from here on, so an early return frees whatever was made.
    std::unique_ptr<Tray> tray(new Tray(std::move(owned)));

    impl->menu = gtk_menu_new();
    if (impl->menu == nullptr) return std::unexpected(std::string("tray menu could not be created"));
    // A new menu has a floating reference; sinking it gives the Impl a reference of its own, which
    // the destructor drops.
    g_object_ref_sink(impl->menu);
    for (const MenuItem& item : menu_items) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.label);
        if (widget == nullptr) {
            return std::unexpected(std::string("tray menu item ") + item.id + " could not be created");
        }
        // Only the pointer is stored, which works because the ids are string literals that last as
        // long as the program.
        g_object_set_data(G_OBJECT(widget), "vezoror-item-id", const_cast<char*>(item.id));
        g_signal_connect(widget, "activate", G_CALLBACK(menu_item_activate_cb), impl);
        gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), widget);
    }
    gtk_widget_show_all(impl->menu);

    // The pixels are static data of the program, so nothing needs freeing.
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_data(
        tray_icon_pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, tray_icon_size, tray_icon_size, tray_icon_size * 4,
        pixels_free_cb, nullptr);
    if (pixbuf == nullptr) return std::unexpected(std::string("tray icon image could not be created"));

    // GtkStatusIcon is deprecated in GTK 3 but is still the only tray API
    // GTK 3 offers on X11; its successor needs libappindicator.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    impl->icon = gtk_status_icon_new_from_pixbuf(pixbuf);
    if (impl->icon == nullptr) return std::unexpected(std::string("tray icon could not be created"));
    gtk_status_icon_set_tooltip_text(impl->icon, std::string(product_name).c_str());
    gtk_status_icon_set_title(impl->icon, std::string(product_name).c_str());
    gtk_status_icon_set_name(impl->icon, std::string(app_identifier).c_str());
    gtk_status_icon_set_visible(impl->icon, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(impl->icon, "button-press-event", G_CALLBACK(icon_button_press_cb), impl);
    g_signal_connect(impl->icon, "button-release-event", G_CALLBACK(icon_button_release_cb), impl);
    g_signal_connect(impl->icon, "popup-menu", G_CALLBACK(icon_popup_menu_cb), impl);

    return tray;
}

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Tray::~Tray() {
    if (impl_->icon != nullptr) {
        // Disconnected before the unref: if something else still holds the icon, a later signal
        // would otherwise reach a freed Impl.
        g_signal_handlers_disconnect_by_data(impl_->icon, impl_.get());
        g_object_unref(impl_->icon);
    }
    if (impl_->menu != nullptr) {
        // Destroying takes down the menu with its items; the unref then returns the reference
        // taken in create.
        gtk_widget_destroy(impl_->menu);
        g_object_unref(impl_->menu);
    }
}

}  // namespace vezoror::app
