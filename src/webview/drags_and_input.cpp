// Drags and input: the last press and release on a page (a drag the page
// asks for starts from there), moving and resizing a window with the
// pointer until the window manager has placed it, and the window flags,
// among them the input shape that lets clicks fall through an overlay.

#include "webview/application_impl.hpp"

#include <cmath>

namespace vezoror::webview {

using Impl = Application::Impl;

namespace {

// A drag whose end we never see (the pointer vanished) still settles.
constexpr guint drag_poll_ms = 10;
constexpr gint64 drag_limit_us = 5 * 60 * G_USEC_PER_SEC;
// After the button is up the window manager still places the window for
// the last time; the drag answers once the window has been still this long,
// so a position read right after the answer is the final one.
constexpr gint64 drag_settle_us = 150 * 1000;

}  // namespace

gboolean view_button_press_cb(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<ViewWindow*>(data);
    if (event->type == GDK_BUTTON_PRESS) {
        w->last_press =
            ViewWindow::Press{event->button, gint(std::lround(event->x_root)), gint(std::lround(event->y_root))};
        w->last_release.reset();
    }
    return FALSE;
}

gboolean view_button_release_cb(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<ViewWindow*>(data);
    if (w->last_press && w->last_press->button == event->button && !w->last_release)
        w->last_release =
            ViewWindow::Press{event->button, gint(std::lround(event->x_root)), gint(std::lround(event->y_root))};
    return FALSE;
}

OpResult Impl::set_flag(std::string_view label, WindowFlag flag, bool value) {
    ViewWindow* w = find(label);
    if (!w) return std::unexpected(window_not_found(label));
    GtkWindow* window = GTK_WINDOW(w->window);
    switch (flag) {
    case WindowFlag::always_on_top:
        w->always_on_top = value;
        gtk_window_set_keep_above(window, value ? TRUE : FALSE);
        break;
    case WindowFlag::skip_taskbar:
        gtk_window_set_skip_taskbar_hint(window, value ? TRUE : FALSE);
        gtk_window_set_skip_pager_hint(window, value ? TRUE : FALSE);
        break;
    case WindowFlag::ignore_cursor_events:
        if (value) {
            // An empty input shape: clicks fall through to what lies below.
            cairo_region_t* nothing = cairo_region_create();
            gtk_widget_input_shape_combine_region(w->window, nothing);
            cairo_region_destroy(nothing);
        } else {
            gtk_widget_input_shape_combine_region(w->window, nullptr);
        }
        break;
    }
    return {};
}

namespace {

GdkWindowEdge gdk_edge(ResizeEdge edge) {
    switch (edge) {
    case ResizeEdge::east: return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::north: return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::north_east: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::north_west: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::south: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::south_east: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::south_west: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeEdge::west: return GDK_WINDOW_EDGE_WEST;
    }
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

struct Drag {
    Impl* impl;
    std::weak_ptr<int> alive;
    std::string label;
    std::optional<ResizeEdge> edge;
    guint button;
    // Where the button went down (root, logical), or failing that where the
    // pointer was when the drag was asked for.
    gint press_x, press_y;
    int threshold;
    // The window manager (or GDK without one) has taken the pointer.
    bool begun = false;
    gint64 started;
    gint64 released = 0;
    std::function<void(OpResult)> done;
    // Where the window stood when the move was handed to the window manager,
    // and whether the window was since moved by hand to where the drag ended.
    gint begun_x = 0, begun_y = 0;
    bool caught_up = false;
};

GdkDevice* pointer_of(GtkWidget* widget) {
    return gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
}

GdkModifierType buttons_held(GtkWidget* widget) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk == nullptr) return GdkModifierType(0);
    GdkModifierType mask{};
    gdk_window_get_device_position(gdk, pointer_of(widget), nullptr, nullptr, &mask);
    return GdkModifierType(mask & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK |
                                   GDK_BUTTON5_MASK));
}

GdkModifierType button_mask(guint button) { return GdkModifierType(GDK_BUTTON1_MASK << (button - 1)); }

void begin_drag(Drag& drag, ViewWindow& w) {
    drag.begun = true;
    GtkWindow* window = GTK_WINDOW(w.window);
    gtk_window_get_position(window, &drag.begun_x, &drag.begun_y);
    // From the pressed place, so the window keeps under the pointer the
    // point that was pressed.
    if (drag.edge) {
        gtk_window_begin_resize_drag(window, gdk_edge(*drag.edge), gint(drag.button), drag.press_x, drag.press_y,
                                     GDK_CURRENT_TIME);
    } else {
        gtk_window_begin_move_drag(window, gint(drag.button), drag.press_x, drag.press_y, GDK_CURRENT_TIME);
    }
}

// Moves the window by the way the pointer went from the press to where the
// button came up, when that is past the drag threshold; false otherwise.
bool catch_up(Drag& drag, ViewWindow& w) {
    drag.caught_up = true;
    const auto release = std::exchange(w.last_release, std::nullopt);
    if (!release || release->button != drag.button) return false;
    const gint dx = release->x - drag.press_x, dy = release->y - drag.press_y;
    if (std::abs(dx) <= drag.threshold && std::abs(dy) <= drag.threshold) return false;
    GtkWindow* window = GTK_WINDOW(w.window);
    gint x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_move(window, x + dx, y + dy);
    return true;
}

gboolean drag_poll_cb(gpointer data) {
    auto* drag = static_cast<Drag*>(data);
    if (drag->alive.expired()) return G_SOURCE_REMOVE;
    ViewWindow* w = drag->impl->find(drag->label);
    // A window destroyed mid-drag drops `done`, which answers the page.
    if (w == nullptr) return G_SOURCE_REMOVE;
    const gint64 now = g_get_monotonic_time();
    const bool timed_out = now - drag->started >= drag_limit_us;
    if (drag->released == 0) {
        if ((buttons_held(w->window) & button_mask(drag->button)) != 0 && !timed_out) {
            if (!drag->begun) {
                gint x = 0, y = 0;
                gdk_device_get_position(pointer_of(w->window), nullptr, &x, &y);
                if (std::abs(x - drag->press_x) > drag->threshold || std::abs(y - drag->press_y) > drag->threshold)
                    begin_drag(*drag, *w);
            }
            return G_SOURCE_CONTINUE;
        }
        // Released before the move was begun: a click, which the page has
        // seen whole, unless the pointer travelled meanwhile (the page's ask
        // came late, while the view held its events back after a resize).
        if (!drag->begun) {
            if (drag->edge || !catch_up(*drag, *w)) {
                std::exchange(drag->done, nullptr)(OpResult{});
                return G_SOURCE_REMOVE;
            }
        }
        drag->released = now;
    }
    if (now - std::max(drag->released, w->last_configure_us) < drag_settle_us && !timed_out) return G_SOURCE_CONTINUE;
    // A move handed to the window manager after the button had come up
    // again is dropped by it: the window stands where it was.
    if (drag->begun && !drag->edge && !drag->caught_up && !timed_out) {
        gint x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
        if (x == drag->begun_x && y == drag->begun_y && catch_up(*drag, *w)) {
            drag->released = now;
            return G_SOURCE_CONTINUE;
        }
    }
    std::exchange(drag->done, nullptr)(OpResult{});
    return G_SOURCE_REMOVE;
}

}  // namespace

void Impl::start_drag(std::string_view label, std::optional<ResizeEdge> edge, std::function<void(OpResult)> done) {
    ViewWindow* w = find(label);
    if (!w) {
        done(std::unexpected(window_not_found(label)));
        return;
    }
    // Whichever button is down drives the drag; none (a click on a drag
    // region already released) means there is nothing to drag.
    const GdkModifierType held = buttons_held(w->window);
    guint button = 0;
    for (guint b = 1; b <= 5 && button == 0; ++b)
        if ((held & button_mask(b)) != 0) button = b;
    gint threshold = 8;
    g_object_get(gtk_widget_get_settings(w->window), "gtk-dnd-drag-threshold", &threshold, nullptr);
    threshold = std::max(1, threshold);
    if (button == 0) {
        // The page asks for a move only once it has seen the pointer move
        // with the button down. Asked when the button is already up, the
        // page was held back (the view had just changed size) and the whole
        // drag is over: the window goes where the drag would have taken it.
        const auto press = std::exchange(w->last_press, std::nullopt);
        const auto release = std::exchange(w->last_release, std::nullopt);
        GtkWindow* window = GTK_WINDOW(w->window);
        const bool placed = gtk_window_is_maximized(window) ||
                            (gtk_widget_get_window(w->window) != nullptr &&
                             (gdk_window_get_state(gtk_widget_get_window(w->window)) & GDK_WINDOW_STATE_FULLSCREEN));
        if (edge || !press || !release || placed ||
            (std::abs(release->x - press->x) <= threshold && std::abs(release->y - press->y) <= threshold)) {
            done({});
            return;
        }
        gint x = 0, y = 0;
        gtk_window_get_position(window, &x, &y);
        gtk_window_move(window, x + release->x - press->x, y + release->y - press->y);
        const gint64 now = g_get_monotonic_time();
        // Answered, like a drag, once the window manager has placed it.
        g_timeout_add_full(G_PRIORITY_DEFAULT, drag_poll_ms, drag_poll_cb,
                           new Drag{this, alive, std::string(label), edge, press->button, press->x, press->y,
                                    threshold, true, now, now, std::move(done), 0, 0, true},
                           [](gpointer p) { delete static_cast<Drag*>(p); });
        return;
    }
    gint x = 0, y = 0;
    if (w->last_press && w->last_press->button == button) {
        x = w->last_press->x;
        y = w->last_press->y;
    } else {
        gdk_device_get_position(pointer_of(w->window), nullptr, &x, &y);
    }
    // The move begins only once the pointer has gone past the drag
    // threshold: the window manager's grab would swallow the release, and a
    // press that does not move must stay a click (and a double-click).
    g_timeout_add_full(G_PRIORITY_DEFAULT, drag_poll_ms, drag_poll_cb,
                       new Drag{this, alive, std::string(label), edge, button, x, y, threshold, false,
                                g_get_monotonic_time(), 0, std::move(done)},
                       [](gpointer p) { delete static_cast<Drag*>(p); });
}

}  // namespace vezoror::webview
