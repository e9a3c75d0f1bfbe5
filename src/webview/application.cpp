// The application: the GTK application and its command line (a second
// instance hands its arguments over), start-up (the web context, its data
// directories, the configured windows), tasks posted to the main loop, and
// the public Application, which hands each call to the window, view or
// page-call code that owns it (see application_impl.hpp for which file).

#include "webview/application_impl.hpp"
#include "webview/downloads.hpp"
#include "webview/page_calls.hpp"

#include <fmt/format.h>

#include <thread>

namespace vezoror::webview {

using Impl = Application::Impl;

namespace {

struct Task {
    std::weak_ptr<int> alive;
    std::function<void()> run;
};

gboolean task_run_cb(gpointer data) {
    auto* task = static_cast<Task*>(data);
    // The application that posted it may be gone; its tasks are dropped.
    if (!task->alive.expired()) task->run();
    return G_SOURCE_REMOVE;
}

void task_free_cb(gpointer data) { delete static_cast<Task*>(data); }

int app_command_line_cb(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (g_application_command_line_get_is_remote(command_line)) {
        std::vector<std::string> args;
        gint argc = 0;
        g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &argc);
        for (gint i = 0; i < argc; ++i) args.emplace_back(argv[i]);
        const char* cwd = g_application_command_line_get_cwd(command_line);
        if (impl->second_instance_hook) impl->second_instance_hook(std::move(args), cwd ? cwd : "");
        return 0;
    }
    if (!impl->started) impl->start();
    return 0;
}

}  // namespace

void Impl::post(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, task_run_cb, new Task{alive, std::move(task)}, task_free_cb);
}

void Impl::set_default_icon() {
    // The package installs the icon in the theme under the identifier, at
    // every size a task switcher asks for; run from a build tree there is
    // none there, and the compiled-in one stands in.
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), settings.identifier.c_str())) {
        gtk_window_set_default_icon_name(settings.identifier.c_str());
        return;
    }
    if (!settings.icon_rgba.empty() && settings.icon_width > 0 && settings.icon_height > 0 &&
        settings.icon_rgba.size() >= std::size_t(settings.icon_width) * settings.icon_height * 4) {
        g_autoptr(GBytes) pixels = g_bytes_new(settings.icon_rgba.data(), settings.icon_rgba.size());
        g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, settings.icon_width,
                                                              settings.icon_height, settings.icon_width * 4);
        gtk_window_set_default_icon(icon);
    }
}

void Impl::start() {
    started = true;
    // And the WM_CLASS class, as the tray icon's (GTK's initialisation sets
    // the prgname capitalised, so this comes after it).
    gdk_set_program_class(settings.identifier.c_str());
    set_default_icon();
    // Kept until quit: windows come and go (the control window hides to the
    // tray), and the end of the last one is an exit request like any other.
    g_application_hold(G_APPLICATION(app));

    std::string data_dir = settings.data_dir;
    if (data_dir.empty()) {
        g_autofree char* dir = g_build_filename(g_get_user_data_dir(), settings.identifier.c_str(), nullptr);
        data_dir = dir;
    }
    g_autofree char* cache_dir = g_build_filename(g_get_user_cache_dir(), settings.identifier.c_str(), nullptr);
    g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir, nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
    webkit_web_context_register_uri_scheme(context, std::string(app_scheme).c_str(), scheme_request_cb, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(app_scheme).c_str());
    // Only the control window's own pages save files.
    downloads::watch(context, [this](WebKitWebView* view) {
        for (const auto& w : windows) {
            if (w->view != view) continue;
            const char* uri = webkit_web_view_get_uri(view);
            return w->label == control_label && page_calls.is_own(uri ? uri : "");
        }
        return false;
    });
    if (test_mode) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(context_automation_started_cb), this);
        trust_test_certificate(context);
    }

    for (const auto& w : settings.windows) {
        if (auto made = page_calls.create_window(w); !made)
            error_line(fmt::format("webview: window {} not created: {}", w.label, made.error()));
    }
    if (setup_hook) {
        if (auto ok = setup_hook(); !ok) {
            error_line(fmt::format("setup failed: {}", ok.error()));
            quit(1);
        }
    }
}

// ---- Application ----

Application::Application(Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}
Application::~Application() = default;

void Application::set_command_handler(CommandHandler handler) { impl_->page_calls.set_command_handler(std::move(handler)); }
void Application::set_log_sink(LogSink sink) { impl_->page_calls.set_log_sink(std::move(sink)); }
void Application::on_setup(std::function<OpResult()> hook) { impl_->setup_hook = std::move(hook); }
void Application::on_second_instance(std::function<void(std::vector<std::string>, std::string)> hook) {
    impl_->second_instance_hook = std::move(hook);
}
void Application::on_exit_requested(std::function<bool(int)> hook) { impl_->exit_hook = std::move(hook); }
void Application::on_close_requested(std::function<bool(std::string_view)> hook) {
    impl_->close_hook = std::move(hook);
}

int Application::run(int argc, char** argv) {
    impl_->main_thread = std::this_thread::get_id();
    // No options of our own: unknown ones (WebKitWebDriver's --automation)
    // are then passed through instead of refused.
    // The windows' WM_CLASS name, which the desktop entry's StartupWMClass
    // names: the identifier, not whatever name the executable was started by.
    g_set_prgname(impl_->settings.identifier.c_str());
    impl_->app = gtk_application_new(impl_->settings.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(impl_->app, "command-line", G_CALLBACK(app_command_line_cb), impl_.get());
    const int status = g_application_run(G_APPLICATION(impl_->app), argc, argv);
    impl_->quitting = true;
    impl_->destroy_all();
    return impl_->quit_requested ? impl_->exit_code : status;
}

void Application::request_exit(int code) { impl_->request_exit(code); }
void Application::hold() { ++impl_->holds; }
void Application::release() {
    if (impl_->holds > 0 && --impl_->holds == 0 && impl_->started && impl_->windows.empty() && !impl_->quitting)
        impl_->request_exit(0);
}

void Application::post_to_main(std::function<void()> task) { impl_->post(std::move(task)); }

std::vector<std::string> Application::window_labels() const { return impl_->labels(); }
bool Application::has_window(std::string_view label) const { return impl_->exists(label); }
OpResult Application::create_window(const WindowSettings& settings) { return impl_->page_calls.create_window(settings); }
OpResult Application::show(std::string_view label) { return impl_->act(label, WindowAction::show); }
OpResult Application::hide(std::string_view label) { return impl_->act(label, WindowAction::hide); }
OpResult Application::close(std::string_view label) { return impl_->act(label, WindowAction::close); }
OpResult Application::minimize(std::string_view label) { return impl_->act(label, WindowAction::minimize); }
OpResult Application::unminimize(std::string_view label) { return impl_->act(label, WindowAction::unminimize); }
OpResult Application::maximize(std::string_view label) { return impl_->act(label, WindowAction::maximize); }
OpResult Application::unmaximize(std::string_view label) { return impl_->act(label, WindowAction::unmaximize); }
OpResult Application::set_focus(std::string_view label) { return impl_->act(label, WindowAction::set_focus); }
OpResult Application::set_skip_taskbar(std::string_view label, bool value) {
    return impl_->set_flag(label, WindowFlag::skip_taskbar, value);
}
OpResult Application::set_always_on_top(std::string_view label, bool value) {
    return impl_->set_flag(label, WindowFlag::always_on_top, value);
}
OpResult Application::set_ignore_cursor_events(std::string_view label, bool value) {
    return impl_->set_flag(label, WindowFlag::ignore_cursor_events, value);
}
OpResult Application::request_user_attention(std::string_view label) {
    return impl_->act(label, WindowAction::request_user_attention);
}
std::expected<bool, std::string> Application::is_visible(std::string_view label) const {
    auto answer = impl_->query(label, WindowQuery::is_visible);
    if (!answer) return std::unexpected(answer.error());
    return answer->get<bool>();
}

OpResult Application::emit(std::string_view event, const json& payload) {
    if (event.empty()) return std::unexpected(std::string("emit: an event name is required"));
    if (impl_->on_main()) return impl_->page_calls.emit(event, payload);
    // Checked here too, so the caller on its own thread learns of a refusal.
    if (auto ok = check_payload(payload); !ok) return ok;
    impl_->post([impl = impl_.get(), event = std::string(event), payload] { (void)impl->page_calls.emit(event, payload); });
    return {};
}

OpResult Application::emit_to(std::string_view label, std::string_view event, const json& payload) {
    if (event.empty()) return std::unexpected(std::string("emit_to: an event name is required"));
    if (impl_->on_main()) return impl_->page_calls.emit_to(label, event, payload);
    if (auto ok = check_payload(payload); !ok) return ok;
    impl_->post([impl = impl_.get(), label = std::string(label), event = std::string(event), payload] {
        (void)impl->page_calls.emit_to(label, event, payload);
    });
    return {};
}

}  // namespace vezoror::webview
