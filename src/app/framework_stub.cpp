// Stand-in for the web-view layer until src/webview lands: one GtkApplication
// and one plain control window, enough to run the shell around it.
#include "app/framework.hpp"

#include "app/log_file.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>

namespace vezoror::app::framework {

namespace {

// The one set of data behind the free functions below. It carries no lock, so it belongs to the
// main thread; other threads come in through post_to_main.
struct State {
    GtkApplication* application = nullptr;
    Hooks hooks;
    bool set_up = false;
    int exit_code = 0;
    // std::less<> lets a string_view be looked up without building a std::string first.
    std::map<std::string, GtkWindow*, std::less<>> windows;
    std::map<std::string, std::function<bool()>, std::less<>> close_handlers;
};
State state;

GtkWindow* find(std::string_view label) {
    auto it = state.windows.find(label);
    return it == state.windows.end() ? nullptr : it->second;
}

// Runs op only when the label is known, otherwise answers an error naming it. The GTK calls made
// in op report nothing back, so success means that the window was found.
OpResult with_window(std::string_view label, const std::function<void(GtkWindow*)>& op) {
    GtkWindow* window = find(label);
    if (window == nullptr) return std::unexpected("window not found: " + std::string(label));
    op(window);
    return {};
}

// TRUE tells GTK that the close was dealt with, which keeps the window; FALSE lets the default
// handler destroy it. A label with no handler therefore closes normally.
gboolean window_delete_event_cb(GtkWidget*, GdkEvent*, gpointer data) {
    const std::string label = static_cast<const char*>(data);
    auto it = state.close_handlers.find(label);
    return it != state.close_handlers.end() && it->second() ? TRUE : FALSE;
}

void create_control_window() {
    GtkWidget* window = gtk_application_window_new(state.application);
    gtk_window_set_title(GTK_WINDOW(window), std::string(product_name).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>Parlino Vezoror</title>", nullptr);
    // The callback keeps this pointer for the life of the window, so it has to be a string literal
    // or something that lives as long. The text must equal the key used in state.windows and in
    // on_close_requested.
    g_signal_connect(window, "delete-event", G_CALLBACK(window_delete_event_cb), const_cast<char*>("control"));
    state.windows.emplace("control", GTK_WINDOW(window));
    gtk_widget_show_all(window);
}

// GApplication emits activate for the first launch and again when another process starts with the
// same application id. The first call builds the window and runs setup; later ones only tell the
// second_instance hook.
void app_activate_cb(GtkApplication*, gpointer) {
    if (state.set_up) {
        if (state.hooks.second_instance) state.hooks.second_instance();
        return;
    }
    // Set before the work below, so an activation that arrives during setup cannot build a second
    // window.
    state.set_up = true;
    // The window comes before the setup hook, which may look it up by label or attach a close
    // handler to it.
    create_control_window();
    if (auto result = state.hooks.setup(); !result) {
        std::fprintf(stderr, "error while running the application: setup failed: %s\n", result.error().c_str());
        std::exit(1);
    }
}

struct Posted {
    std::function<void()> work;
};

// G_SOURCE_REMOVE makes this a one-time call; GLib then runs posted_free_cb, which deletes the
// Posted object.
gboolean posted_run_cb(gpointer data) {
    static_cast<Posted*>(data)->work();
    return G_SOURCE_REMOVE;
}

void posted_free_cb(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

int run(int argc, char** argv, const config::AppConfig&, Hooks hooks) {
    // Stored before the loop starts, because activate fires inside g_application_run and reads the
    // hooks.
    state.hooks = std::move(hooks);
    state.application = gtk_application_new(std::string(app_identifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(state.application, "activate", G_CALLBACK(app_activate_cb), nullptr);
    const int status = g_application_run(G_APPLICATION(state.application), argc, argv);
    g_clear_object(&state.application);
    // A failure status from GLib wins; otherwise the code given to request_exit is used. With
    // status 0 and request_exit(3), the process answers 3.
    return status != 0 ? status : state.exit_code;
}

void hold() { g_application_hold(G_APPLICATION(state.application)); }

bool has_window(std::string_view label) { return find(label) != nullptr; }

OpResult window_show(std::string_view label) {
    return with_window(label, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}
OpResult window_hide(std::string_view label) {
    return with_window(label, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}
OpResult window_unminimize(std::string_view label) { return with_window(label, gtk_window_deiconify); }
OpResult window_maximize(std::string_view label) { return with_window(label, gtk_window_maximize); }
// gtk_window_present also shows a hidden window and restores a minimized one before asking for
// focus.
OpResult window_set_focus(std::string_view label) { return with_window(label, gtk_window_present); }
OpResult window_set_skip_taskbar(std::string_view label, bool skip) {
    return with_window(label, [skip](GtkWindow* w) { gtk_window_set_skip_taskbar_hint(w, skip); });
}
OpResult window_request_user_attention(std::string_view label) {
    return with_window(label, [](GtkWindow* w) { gtk_window_set_urgency_hint(w, TRUE); });
}
OpResult window_set_ignore_cursor_events(std::string_view label, bool ignore) {
    return with_window(label, [ignore](GtkWindow* w) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        // A window that is not realized has no GdkWindow yet, so there is nothing to shape.
        if (gdk == nullptr) return;
        if (ignore) {
            cairo_region_t* empty = cairo_region_create();
            // An empty input region leaves no spot that takes the pointer, so clicks pass to
            // whatever lies beneath. The null region in the other branch removes the shape and
            // restores normal input.
            gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
            cairo_region_destroy(empty);
        } else {
            gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
        }
    });
}
OpResult on_close_requested(std::string_view label, std::function<bool()> handler) {
    if (find(label) == nullptr) return std::unexpected("window not found: " + std::string(label));
    // One handler per label: registering again replaces the earlier one.
    state.close_handlers.insert_or_assign(std::string(label), std::move(handler));
    return {};
}
OpResult emit_to(std::string_view label, std::string_view, const Json&) {
    if (find(label) == nullptr) return std::unexpected("window not found: " + std::string(label));
    return {};
}
void request_exit(int code) {
    if (state.hooks.exit_requested && state.hooks.exit_requested(code)) return;
    // Recorded only once the hook has let the exit through, and before quitting, since run() reads
    // it after the loop ends.
    state.exit_code = code;
    g_application_quit(G_APPLICATION(state.application));
}
unsigned inhibit_idle(std::string_view reason) {
    return gtk_application_inhibit(state.application, nullptr, GTK_APPLICATION_INHIBIT_IDLE,
                                   std::string(reason).c_str());
}
void uninhibit(unsigned cookie) { gtk_application_uninhibit(state.application, cookie); }

// From another thread GLib queues the work for the main loop; on the thread that owns the default
// context it runs it before this call returns. Either way the Posted object is freed after the
// run.
void post_to_main(std::function<void()> work) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, posted_run_cb, new Posted{std::move(work)},
                               posted_free_cb);
}

}  // namespace vezoror::app::framework
