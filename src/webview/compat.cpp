/*
 * Adjusts how WebKit treats hidden and inactive windows, and reads or sets toplevel geometry
 * through Xlib. The three geometry functions share one path: xid_of yields the X window and its
 * display, or 0, which ends the call before any Xlib request. The requests then run inside a GDK
 * error trap, and the popped error code decides between a value and nullopt or false. Nothing is
 * kept between calls, so an answer is only as fresh as its call.
 */
#include "webview/compat.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vezoror::webview::compat {

void keep_hidden_pages_running(WebKitSettings* settings) {
    static constexpr const char* off[] = {
        "HiddenPageDOMTimerThrottling",
        "HiddenPageDOMTimerThrottlingAutoIncreases",
        "PageVisibilityBasedProcessSuppression",
    };
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        for (const char* identifier : off) {
            if (std::strcmp(webkit_feature_get_identifier(feature), identifier) == 0)
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
    }
    // The list is owned here but the features taken from it are borrowed, so it goes only after
    // the last of them was used.
    webkit_feature_list_unref(features);
}

namespace {

// The handlers of `signal` on `instance` that run today.
std::vector<gulong> unblocked_handlers(gpointer instance, guint signal) {
    std::vector<gulong> found;
    // Handlers that were already blocked do not match, so they are neither reported nor unblocked
    // by the second loop.
    const auto running = GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
    // Each one found is held back so the next search passes it; all are let go after.
    while (const gulong handler = g_signal_handler_find(instance, running, signal, 0, nullptr, nullptr, nullptr)) {
        g_signal_handler_block(instance, handler);
        found.push_back(handler);
    }
    for (const gulong handler : found) g_signal_handler_unblock(instance, handler);
    return found;
}

}  // namespace

void add_keeping_backing_store(GtkWindow* window, GtkWidget* view) {
    const guint focus_out = g_signal_lookup("focus-out-event", GTK_TYPE_WIDGET);
    // Must be taken before the add, as the engine's handler is told apart only by being new: with
    // 12 before and 12 and 57 after, 57 alone is blocked.
    const std::vector<gulong> before = unblocked_handlers(window, focus_out);
    gtk_container_add(GTK_CONTAINER(window), view);
    for (const gulong handler : unblocked_handlers(window, focus_out))
        if (std::find(before.begin(), before.end(), handler) == before.end()) g_signal_handler_block(window, handler);
}

namespace {

::Window xid_of(GtkWidget* toplevel, Display** display) {
    GdkWindow* gdk = gtk_widget_get_window(toplevel);
    // An unrealized toplevel has no GdkWindow at all. On 0 `display` is left unset, so callers
    // must test the result before using it.
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk) || !gdk_window_is_visible(gdk)) return 0;
    *display = GDK_WINDOW_XDISPLAY(gdk);
    return GDK_WINDOW_XID(gdk);
}

// The child of the root that holds `window`: the frame, or the window itself
// without a window manager.
::Window top_of(Display* display, ::Window window) {
    for (;;) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        // A window that vanished ends the climb here; the X error this raises is seen by the
        // caller's trap.
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return window;
        if (children != nullptr) XFree(children);
        // For a client inside a decoration inside a frame, the climb goes client, decoration,
        // frame, and stops there because the frame's parent is the root.
        if (parent == 0 || parent == root) return window;
        window = parent;
    }
}

}  // namespace

std::optional<PhysicalPoint> physical_origin(GtkWidget* toplevel, bool frame) {
    Display* display = nullptr;
    const ::Window window = xid_of(toplevel, &display);
    if (window == 0) return std::nullopt;
    // The window can be destroyed between the check above and these requests, and outside a trap
    // GDK ends the process on an X error.
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    const ::Window target = frame ? top_of(display, window) : window;
    int x = 0, y = 0;
    ::Window child = 0;
    const bool ok = XTranslateCoordinates(display, target, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XWindowAttributes attributes{};
    // A frame's border lies outside its origin.
    const bool bordered = frame && XGetWindowAttributes(display, target, &attributes);
    // The pop stands first so that it runs even when `ok` is false: each push needs its pop.
    if (gdk_x11_display_error_trap_pop(gdk_display_get_default()) != 0 || !ok) return std::nullopt;
    if (bordered) {
        x -= attributes.border_width;
        y -= attributes.border_width;
    }
    return PhysicalPoint{x, y};
}

std::optional<PhysicalSize> physical_size(GtkWidget* toplevel, bool frame) {
    Display* display = nullptr;
    const ::Window window = xid_of(toplevel, &display);
    if (window == 0) return std::nullopt;
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    const ::Window target = frame ? top_of(display, window) : window;
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    const bool ok = XGetGeometry(display, target, &root, &x, &y, &width, &height, &border, &depth);
    if (gdk_x11_display_error_trap_pop(gdk_display_get_default()) != 0 || !ok) return std::nullopt;
    // X leaves the border out of width and height, and it lies on both sides: 800 wide with a
    // border of 2 gives 804.
    if (frame) {
        width += 2 * border;
        height += 2 * border;
    }
    return PhysicalSize{int(width), int(height)};
}

bool move_physical(GtkWidget* toplevel, int x, int y) {
    Display* display = nullptr;
    const ::Window window = xid_of(toplevel, &display);
    if (window == 0) return false;
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    // With the default north-west gravity the window manager puts the outer
    // corner of the frame at the requested place.
    XMoveWindow(display, window, x, y);
    XFlush(display);
    // The pop waits for the server, so a bad window shows up here. True means the request raised
    // no error, not that the window already stands at (x, y).
    return gdk_x11_display_error_trap_pop(gdk_display_get_default()) == 0;
}

}  // namespace vezoror::webview::compat
