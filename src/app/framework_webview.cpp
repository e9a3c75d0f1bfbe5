// The framework calls of src/app on our web-view layer.
#include "app/framework.hpp"

#include "webview/from_config.hpp"
#include "webview/webview.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace vezoror::app::framework {

namespace {

// Never destroyed: the alarm thread and the overlay server's threads may post
// to it until the process ends.
webview::Application* application = nullptr;

webview::Application& app() { return *application; }

}  // namespace

int run(int argc, char** argv, const config::AppConfig& config, Hooks hooks) {
    application = new webview::Application(
        webview::settings_from_config(std::make_shared<const config::AppConfig>(config)));
    if (hooks.command) app().set_command_handler(std::move(hooks.command));
    if (hooks.log) {
        app().set_log_sink([log = std::move(hooks.log)](webview::LogLevel level, std::string_view message,
                                                        std::string_view target) {
            log(static_cast<LogLevel>(level), target, message);
        });
    }
    app().on_setup(std::move(hooks.setup));
    app().on_second_instance(
        [second = std::move(hooks.second_instance)](std::vector<std::string>, std::string) { second(); });
    app().on_exit_requested(std::move(hooks.exit_requested));
    const int status = app().run(argc, argv);
    return status;
}

void hold() { app().hold(); }

bool has_window(std::string_view label) { return app().has_window(label); }
OpResult window_show(std::string_view label) { return app().show(label); }
OpResult window_hide(std::string_view label) { return app().hide(label); }
OpResult window_unminimize(std::string_view label) { return app().unminimize(label); }
OpResult window_maximize(std::string_view label) { return app().maximize(label); }
OpResult window_set_focus(std::string_view label) { return app().set_focus(label); }
OpResult window_set_skip_taskbar(std::string_view label, bool skip) { return app().set_skip_taskbar(label, skip); }
OpResult window_request_user_attention(std::string_view label) { return app().request_user_attention(label); }
OpResult window_set_ignore_cursor_events(std::string_view label, bool ignore) {
    return app().set_ignore_cursor_events(label, ignore);
}

OpResult on_close_requested(std::string_view label, std::function<bool()> handler) {
    if (!app().has_window(label)) return std::unexpected("window " + std::string(label) + " not found");
    app().on_close_requested([label = std::string(label), handler = std::move(handler)](std::string_view closing) {
        return closing == label && handler();
    });
    return {};
}

OpResult emit_to(std::string_view label, std::string_view event, const Json& payload) {
    return app().emit_to(label, event, payload);
}

void request_exit(int code) { app().request_exit(code); }

namespace {
gboolean exit_timeout_cb(gpointer data) {
    request_exit(GPOINTER_TO_INT(data));
    return G_SOURCE_REMOVE;
}
}  // namespace

void request_exit_soon(int code) {
    // The bridge hands the reply to WebKit, whose IPC delivers it from the main
    // loop; quitting at once could end the process with the reply unsent.
    constexpr guint reply_grace_ms = 100;
    app().post_to_main([code] { g_timeout_add(reply_grace_ms, exit_timeout_cb, GINT_TO_POINTER(code)); });
}

// The layer keeps the GtkApplication to itself; it is the process's default
// application once it runs.
unsigned inhibit_idle(std::string_view reason) {
    GApplication* running = g_application_get_default();
    if (running == nullptr || !GTK_IS_APPLICATION(running)) return 0;
    return gtk_application_inhibit(GTK_APPLICATION(running), nullptr, GTK_APPLICATION_INHIBIT_IDLE,
                                   std::string(reason).c_str());
}

void uninhibit(unsigned cookie) {
    GApplication* running = g_application_get_default();
    if (running != nullptr && GTK_IS_APPLICATION(running)) gtk_application_uninhibit(GTK_APPLICATION(running), cookie);
}

void post_to_main(std::function<void()> work) { app().post_to_main(std::move(work)); }

}  // namespace vezoror::app::framework
