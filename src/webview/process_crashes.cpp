// A web process's end: the view's reload, its move into a process of its own
// after repeated crashes of the shared overlay process, or the end of
// reloads (the budget is in crash_reloads.hpp); the views made anew to join
// a new shared process; and the dialog that asks the host to reload the
// control window once its page is no longer reloaded by itself.

#include "webview/application_impl.hpp"
#include "webview/compat.hpp"
#include "webview/crash_reloads.hpp"
#include "webview/page_calls.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>

namespace vezoror::webview {

using Impl = Application::Impl;

void view_web_process_terminated_cb(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<ViewWindow*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    Impl* impl = w->impl;
    const bool shared = w->shared_process != 0;
    const auto next = impl->recovery.ended(w->shared_process, w->crashes, CrashReloads::Clock::now());
    std::string_view what = "reloading";
    if (next == CrashRecovery::Next::stop) what = "not reloading";
    if (next == CrashRecovery::Next::alone && shared) what = "reloading in a process of its own";
    const std::string line =
        fmt::format("webview {}: web process ended ({}), {} ({} within {} min)", w->label,
                    reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed", what,
                    next == CrashRecovery::Next::rejoin ? impl->recovery.shared_recent() : w->crashes.recent(),
                    std::chrono::duration_cast<std::chrono::minutes>(CrashReloads::default_window).count());
    error_line(line);
    if (auto log = spdlog::get("parlino_vezoror_lib::webview")) log->warn("{}", line);
    // No overlay may join a view whose process is gone.
    if (shared) w->process_ended = true;
    switch (next) {
    case CrashRecovery::Next::stop:
        // The window stays, blank: the control page must not go on believing
        // it shows its page.
        impl->emit_notice(reloads_stopped_event, json{{"label", w->label}});
        if (stopped_notice_for(w->label) == StoppedNotice::pages_and_host) impl->ask_host_to_reload(*w);
        return;
    case CrashRecovery::Next::alone:
        if (!shared) {
            webkit_web_view_reload(view);
            return;
        }
        w->alone = true;
        break;
    case CrashRecovery::Next::rejoin:
        break;
    }
    // A reloaded view would keep the relatedness it was made with. Every
    // overlay page of the ended process hears of it first, so the views are
    // made anew once they all have, and join one new process again (or,
    // taken out of it, each get one of their own).
    impl->post([impl, label = w->label] {
        if (ViewWindow* ended = impl->find(label); ended && ended->process_ended) impl->rebuild_view(ended);
    });
}

namespace {

void reload_dialog_response_cb(GtkDialog* dialog, gint response, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const std::string label = static_cast<const char*>(g_object_get_data(G_OBJECT(dialog), "vezoror-label"));
    impl->reload_dialog = nullptr;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response != GTK_RESPONSE_ACCEPT) return;
    ViewWindow* w = impl->find(label);
    if (!w) return;
    if (auto log = spdlog::get("parlino_vezoror_lib::webview")) log->info("webview {}: reloading at the host's request", label);
    error_line(fmt::format("webview {}: reloading at the host's request", label));
    w->crashes.reset();
    webkit_web_view_reload(w->view);
}

}  // namespace

void Impl::ask_host_to_reload(const ViewWindow& w) {
    if (reload_dialog != nullptr || quitting) return;
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(w.window), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_NONE, "The control window stopped working");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog),
        "Its page ended %zu times within %lld minutes and is no longer reloaded by itself, so the window stays blank. "
        "The overlays keep running.",
        w.crashes.recent(),
        static_cast<long long>(std::chrono::duration_cast<std::chrono::minutes>(CrashReloads::default_window).count()));
    gtk_window_set_title(GTK_WINDOW(dialog), fmt::format("{}: control window stopped", settings.name).c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Close", GTK_RESPONSE_CLOSE);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Reload", GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    g_object_set_data_full(G_OBJECT(dialog), "vezoror-label", g_strdup(w.label.c_str()), g_free);
    g_signal_connect(dialog, "response", G_CALLBACK(reload_dialog_response_cb), this);
    reload_dialog = dialog;
    const std::string line = fmt::format("webview {}: asking the host to reload it", w.label);
    error_line(line);
    if (auto log = spdlog::get("parlino_vezoror_lib::webview")) log->warn("{}", line);
    gtk_widget_show_all(dialog);
    if (GtkWidget* reload = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT))
        gtk_widget_grab_focus(reload);
    gtk_window_present(GTK_WINDOW(dialog));
}

// The window keeps its place, size and flags; only its page starts again,
// on the same address, settings and bridge.
void Impl::rebuild_view(ViewWindow* w) {
    WebKitWebView* old = w->view;
    g_autoptr(WebKitSettings) web = WEBKIT_SETTINGS(g_object_ref(webkit_web_view_get_settings(old)));
    g_signal_handlers_disconnect_by_data(old, w);
    w->process_ended = false;
    w->view = make_view(w, web);
    gtk_container_remove(GTK_CONTAINER(w->window), GTK_WIDGET(old));
    compat::add_keeping_backing_store(GTK_WINDOW(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));
    webkit_web_view_load_uri(w->view, w->page_uri.c_str());
}

}  // namespace vezoror::webview
