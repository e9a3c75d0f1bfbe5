// The windows: making one (its GTK window, settings and view), its signals
// (close requests, moves and resizes told to the pages, mapping, focus,
// the transparent background), its end, and the actions and queries on it.

#include "webview/application_impl.hpp"
#include "webview/compat.hpp"
#include "webview/protocol.hpp"
#include "webview/page_calls.hpp"

#include <fmt/format.h>

#include <cmath>

namespace vezoror::webview {

using Impl = Application::Impl;

namespace {

// ---- window signals ----

gboolean window_delete_cb(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<ViewWindow*>(data);
    return w->impl->close_requested(w->label) ? TRUE : FALSE;
}

void window_destroy_cb(GtkWidget*, gpointer data) {
    auto* w = static_cast<ViewWindow*>(data);
    w->impl->forget(w);
}

gboolean window_configure_cb(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* w = static_cast<ViewWindow*>(data);
    w->last_configure_us = g_get_monotonic_time();
    const int s = w->impl->scale(*w);
    int x = event->x * s, y = event->y * s, width = event->width * s, height = event->height * s;
    // The same exact physical figures as the position and size queries.
    if (auto origin = compat::physical_origin(w->window, true)) {
        x = origin->x;
        y = origin->y;
    }
    if (auto size = compat::physical_size(w->window, true)) {
        width = size->width;
        height = size->height;
    }
    if (x != w->last_x || y != w->last_y) {
        w->last_x = x;
        w->last_y = y;
        w->impl->emit_notice("vezoror://window-moved", json{{"label", w->label}, {"x", x}, {"y", y}});
    }
    if (width != w->last_width || height != w->last_height) {
        w->last_width = width;
        w->last_height = height;
        w->impl->emit_notice("vezoror://window-resized",
                             json{{"label", w->label}, {"width", width}, {"height", height}});
    }
    return FALSE;
}

gboolean window_map_cb(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* w = static_cast<ViewWindow*>(data);
    if (auto place = std::exchange(w->pending_place, std::nullopt)) compat::move_physical(widget, place->x, place->y);
    return FALSE;
}

gboolean window_focus_in_cb(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
    return FALSE;
}

// A transparent window has no background of its own: clear to nothing and
// let the page paint everything.
gboolean window_draw_cb(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* w = static_cast<ViewWindow*>(data);
    if (!w->transparent) return FALSE;
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
}

}  // namespace

OpResult Impl::create(const WindowSettings& s, const std::string& url) {
    if (context == nullptr) return std::unexpected(std::string("the application is not running"));
    // The page calls checked the logical figures; the window is made at the
    // screen's scale, so they must fit in physical pixels too, as for
    // set_size and set_position.
    if (const int scale = screen_scale(); scale > 1) {
        if (s.width * scale > max_window_size || s.height * scale > max_window_size)
            return std::unexpected(
                fmt::format("size {} x {} is beyond {} physical pixels", s.width, s.height, max_window_size));
        if (std::abs(s.x.value_or(0) * scale) > max_window_coordinate ||
            std::abs(s.y.value_or(0) * scale) > max_window_coordinate)
            return std::unexpected(fmt::format("position {}, {} is beyond {} physical pixels", s.x.value_or(0),
                                               s.y.value_or(0), max_window_coordinate));
    }
    auto owned = std::make_unique<ViewWindow>();
    ViewWindow* w = owned.get();
    w->impl = this;
    w->label = s.label;
    w->always_on_top = s.always_on_top;
    w->transparent = s.transparent;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    w->content = content;
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "vezoror", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::vezoror", G_CALLBACK(content_message_cb), w);
    // The development server sends no policy of its own: its pages get ours.
    const std::string script =
        bridge_script(s.label, page_calls.own_origin(), settings.dev_url.empty() ? std::string_view() : settings.csp);
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    g_autoptr(WebKitSettings) web = webkit_settings_new();
    webkit_settings_set_enable_media_stream(web, TRUE);
    webkit_settings_set_enable_webaudio(web, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(web, FALSE);
    if (test_mode) {
        webkit_settings_set_enable_mock_capture_devices(web, TRUE);
        webkit_settings_set_enable_developer_extras(web, TRUE);
    }
    compat::keep_hidden_pages_running(web);
    // No window composites. Composited, WebKit draws the whole window again
    // for every change it shows, and without a GPU (software GL) that costs
    // a core or more for the control window's level meter alone on a large
    // screen; drawn directly, a change costs the pixels it covers, as long as
    // the page keeps what changes often in boxes of fixed size. Overlay
    // pages draw text on a transparent window, and without compositing their
    // shared web process never loads the GL stack, which here is most of a
    // process's memory. The price is the glass blur (backdrop-filter), which
    // needs compositing: the pages draw those surfaces flat instead.
    webkit_settings_set_hardware_acceleration_policy(web, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    w->view = make_view(w, web);

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    w->window = GTK_WIDGET(window);
    gtk_window_set_title(window, (s.title.empty() ? settings.name : s.title).c_str());
    gtk_window_set_default_size(window, int(std::lround(s.width)), int(std::lround(s.height)));
    if (s.min_width || s.min_height) {
        GdkGeometry hints{};
        hints.min_width = int(std::lround(s.min_width.value_or(0)));
        hints.min_height = int(std::lround(s.min_height.value_or(0)));
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (s.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (s.x || s.y) {
        // Logical, so a fractional place (a physical position divided by the
        // scale) lands on its physical pixel.
        const int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
        place(*w, std::lround(s.x.value_or(0) * scale), std::lround(s.y.value_or(0) * scale));
    }
    gtk_window_set_decorated(window, s.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(window, s.resizable ? TRUE : FALSE);
    gtk_window_set_keep_above(window, s.always_on_top ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(window, s.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_skip_pager_hint(window, s.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_focus_on_map(window, s.focus ? TRUE : FALSE);
    if (s.maximized) gtk_window_maximize(window);
    if (s.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window)))
            gtk_widget_set_visual(w->window, visual);
        gtk_widget_set_app_paintable(w->window, TRUE);
    }
    compat::add_keeping_backing_store(window, GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));
    gtk_application_add_window(app, window);

    g_signal_connect(window, "delete-event", G_CALLBACK(window_delete_cb), w);
    g_signal_connect(window, "destroy", G_CALLBACK(window_destroy_cb), w);
    g_signal_connect(window, "configure-event", G_CALLBACK(window_configure_cb), w);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(window_focus_in_cb), w);
    g_signal_connect(window, "map-event", G_CALLBACK(window_map_cb), w);
    g_signal_connect(window, "draw", G_CALLBACK(window_draw_cb), w);

    windows.push_back(std::move(owned));
    w->page_uri = url;
    webkit_web_view_load_uri(w->view, url.c_str());
    if (s.visible) {
        gtk_widget_show(w->window);
        if (s.focus) gtk_window_present(window);
    }
    return {};
}

void Impl::forget(ViewWindow* w) {
    // The view dies after this handler; nothing of it may call back into us.
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(w->window, w);
    webkit_user_content_manager_unregister_script_message_handler(w->content, "vezoror");
    g_signal_handlers_disconnect_by_data(w->content, w);
    g_clear_object(&w->content);
    const std::string label = w->label;
    auto it = std::find_if(windows.begin(), windows.end(), [w](const auto& p) { return p.get() == w; });
    if (it != windows.end()) windows.erase(it);
    if (quitting) return;
    emit_notice("vezoror://window-destroyed", json{{"label", label}});
    if (windows.empty() && holds == 0) request_exit(0);
}

OpResult Impl::act(std::string_view label, WindowAction action) {
    ViewWindow* w = find(label);
    if (!w) return std::unexpected(window_not_found(label));
    GtkWindow* window = GTK_WINDOW(w->window);
    switch (action) {
    case WindowAction::show:
        gtk_widget_show(w->window);
        break;
    case WindowAction::hide:
        gtk_widget_hide(w->window);
        break;
    case WindowAction::close:
        if (gtk_widget_get_realized(w->window)) {
            // The close request arrives as a delete event, as from the
            // window manager.
            gtk_window_close(window);
            break;
        }
        // Never shown: gtk_window_close does nothing for such a window, so
        // the request runs here, and the window goes unless the hook keeps it.
        if (const std::string name = w->label; !close_requested(name)) {
            gtk_widget_destroy(w->window);
            if (exists(name)) return std::unexpected(fmt::format("window {} could not be closed", name));
        }
        return {};
    case WindowAction::minimize:
        gtk_window_iconify(window);
        break;
    case WindowAction::unminimize:
        gtk_window_deiconify(window);
        break;
    case WindowAction::maximize:
        gtk_window_maximize(window);
        break;
    case WindowAction::unmaximize:
        gtk_window_unmaximize(window);
        break;
    case WindowAction::toggle_maximize:
        if (gtk_window_is_maximized(window)) {
            gtk_window_unmaximize(window);
        } else {
            gtk_window_maximize(window);
        }
        break;
    case WindowAction::set_focus:
        gtk_window_present(window);
        break;
    case WindowAction::request_user_attention:
        gtk_window_set_urgency_hint(window, TRUE);
        break;
    }
    return {};
}
OpResult Impl::set_position(std::string_view label, double x, double y, bool physical) {
    ViewWindow* w = find(label);
    if (!w) return std::unexpected(window_not_found(label));
    const double s = physical ? 1 : scale(*w);
    if (std::abs(x * s) > max_window_coordinate || std::abs(y * s) > max_window_coordinate)
        return std::unexpected(fmt::format("position {}, {} is beyond {} physical pixels", x, y, max_window_coordinate));
    place(*w, std::lround(x * s), std::lround(y * s));
    return {};
}

OpResult Impl::set_size(std::string_view label, double width, double height, bool physical) {
    ViewWindow* w = find(label);
    if (!w) return std::unexpected(window_not_found(label));
    const double s = physical ? scale(*w) : 1;
    const int lw = std::max(1, int(std::lround(width / s))), lh = std::max(1, int(std::lround(height / s)));
    if (lw * scale(*w) > max_window_size || lh * scale(*w) > max_window_size)
        return std::unexpected(fmt::format("size {} x {} is beyond {} physical pixels", width, height, max_window_size));
    GtkWindow* window = GTK_WINDOW(w->window);
    // A window the user may not resize still follows the page's own sizing.
    if (!gtk_window_get_resizable(window)) gtk_widget_set_size_request(w->window, lw, lh);
    gtk_window_resize(window, lw, lh);
    return {};
}

Answer Impl::query(std::string_view label, WindowQuery q) const {
    ViewWindow* w = find(label);
    if (!w) return std::unexpected(window_not_found(label));
    GtkWindow* window = GTK_WINDOW(w->window);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    const int s = scale(*w);
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    switch (q) {
    case WindowQuery::inner_position:
    case WindowQuery::outer_position: {
        if (auto exact = compat::physical_origin(w->window, q == WindowQuery::outer_position))
            return json{{"x", exact->x}, {"y", exact->y}};
        int x = 0, y = 0;
        if (gdk && gtk_widget_get_visible(w->window)) {
            if (q == WindowQuery::inner_position) {
                gdk_window_get_origin(gdk, &x, &y);
            } else {
                GdkRectangle frame{};
                gdk_window_get_frame_extents(gdk, &frame);
                x = frame.x;
                y = frame.y;
            }
        } else {
            gtk_window_get_position(window, &x, &y);
        }
        return json{{"x", x * s}, {"y", y * s}};
    }
    case WindowQuery::inner_size:
    case WindowQuery::outer_size: {
        if (auto exact = compat::physical_size(w->window, q == WindowQuery::outer_size))
            return json{{"width", exact->width}, {"height", exact->height}};
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        if (q == WindowQuery::outer_size && gdk && gtk_widget_get_visible(w->window)) {
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gdk, &frame);
            width = std::max(width, frame.width);
            height = std::max(height, frame.height);
        }
        return json{{"width", width * s}, {"height", height * s}};
    }
    case WindowQuery::scale_factor:
        return json(double(s));
    case WindowQuery::is_maximized:
        return json(bool(gtk_window_is_maximized(window)));
    case WindowQuery::is_minimized:
        return json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    case WindowQuery::is_visible:
        return json(bool(gtk_widget_get_visible(w->window)));
    case WindowQuery::is_focused:
        return json(bool(gtk_window_is_active(window)));
    case WindowQuery::is_always_on_top:
        return json(w->always_on_top);
    case WindowQuery::is_decorated:
        return json(bool(gtk_window_get_decorated(window)));
    case WindowQuery::is_resizable:
        return json(bool(gtk_window_get_resizable(window)));
    case WindowQuery::title: {
        const char* title = gtk_window_get_title(window);
        return json(std::string(title ? title : ""));
    }
    }
    return std::unexpected(std::string("unknown window query"));
}

}  // namespace vezoror::webview
