#include "webview/webview.hpp"

#include "webview/backend.hpp"
#include "webview/compat.hpp"
#include "webview/crash_reloads.hpp"
#include "webview/downloads.hpp"
#include "webview/protocol.hpp"
#include "webview/router.hpp"

#include "util/json.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vezoror::webview {

bool test_mode_from_env() {
#if VEZOROR_DEV_BUILD
    const char* value = std::getenv("VEZOROR_TEST_MODE");
    return value != nullptr && std::string_view(value) == "1";
#else
    // Automation would let any local process drive the host's signed-in
    // windows: only development builds have it.
    return false;
#endif
}

namespace {

constexpr std::string_view control_label = "control";
// A drag whose end we never see (the pointer vanished) still settles.
constexpr guint drag_poll_ms = 10;
constexpr gint64 drag_limit_us = 5 * 60 * G_USEC_PER_SEC;
// After the button is up the window manager still places the window for
// the last time; the drag answers once the window has been still this long,
// so a position read right after the answer is the final one.
constexpr gint64 drag_settle_us = 150 * 1000;

void error_line(std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); }

// Test mode only: the loopback stand-in of the cloud service serves a
// self-signed certificate, which the views accept for the loopback names and
// for nothing else. Outside test mode no certificate is ever exempted.
void trust_test_certificate([[maybe_unused]] WebKitWebContext* context) {
#if VEZOROR_DEV_BUILD
    const char* file = std::getenv("VEZOROR_TEST_TLS_CERT");
    if (file == nullptr || *file == '\0') return;
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(file, &error);
    if (certificate == nullptr) {
        error_line(fmt::format("webview: test certificate {} not loaded: {}", file,
                               error != nullptr ? error->message : "unknown error"));
        g_clear_error(&error);
        return;
    }
    for (const char* host : {"localhost", "127.0.0.1"})
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
    g_object_unref(certificate);
#endif
}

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

}  // namespace

struct ViewWindow {
    Application::Impl* impl = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool always_on_top = false;
    bool transparent = false;
    int last_x = G_MININT, last_y = G_MININT, last_width = -1, last_height = -1;
    // The view's own budget, spent while it has a process of its own.
    CrashReloads crashes;
    // The shared overlay process the view runs in, by number; 0 for a view
    // with a process of its own.
    std::uint64_t shared_process = 0;
    // An overlay taken out of the shared process after repeated crashes.
    bool alone = false;
    // An overlay whose page's web process has ended, with no new one running it yet.
    bool process_ended = false;
    // The page's last address: a view forgets its own when its process ends.
    std::string page_uri;
    gint64 last_configure_us = 0;
    // A physical position GDK cannot express (odd at scale 2), applied once
    // the window is mapped.
    std::optional<compat::PhysicalPoint> pending_place;
    // The last button press on the page (root, logical). A drag asked for by
    // the page arrives a script round trip after the press, when the pointer
    // may already have moved; the drag starts from here instead.
    struct Press {
        guint button;
        gint x, y;
    };
    std::optional<Press> last_press;
    // Where that press's button came up again, if it has: right after a
    // resize the view holds the page's events back, and a quick drag can be
    // over before the page asks for it.
    std::optional<Press> last_release;
};

struct Application::Impl final : Backend {
    explicit Impl(Settings s) : settings(std::move(s)), router(*this, settings) {}

    Settings settings;
    Router router;
    bool test_mode = test_mode_from_env();
    std::thread::id main_thread = std::this_thread::get_id();
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    std::function<OpResult()> setup_hook;
    std::function<void(std::vector<std::string>, std::string)> second_instance_hook;
    std::function<bool(int)> exit_hook;
    std::function<bool(std::string_view)> close_hook;

    GtkApplication* app = nullptr;
    WebKitWebContext* context = nullptr;
    std::vector<std::unique_ptr<ViewWindow>> windows;
    CrashRecovery recovery;
    std::uint64_t shared_processes = 0;
    bool started = false;
    bool quitting = false;
    bool quit_requested = false;
    int exit_code = 0;
    int holds = 0;
    bool automation_handed_first = false;
    int automation_windows = 0;

    ~Impl() override {
        alive.reset();
        quitting = true;
        destroy_all();
        g_clear_object(&context);
        g_clear_object(&app);
    }

    bool on_main() const { return std::this_thread::get_id() == main_thread; }

    // ---- Backend ----

    void post(std::function<void()> task) override {
        g_idle_add_full(G_PRIORITY_DEFAULT, task_run_cb, new Task{alive, std::move(task)}, task_free_cb);
    }

    ViewWindow* find(std::string_view label) const {
        for (const auto& w : windows)
            if (w->label == label) return w.get();
        return nullptr;
    }

    std::vector<std::string> labels() const override {
        std::vector<std::string> out;
        for (const auto& w : windows) out.push_back(w->label);
        return out;
    }

    bool exists(std::string_view label) const override { return find(label) != nullptr; }

    OpResult create(const WindowSettings& s, const std::string& url) override;
    WebKitWebView* make_view(ViewWindow* w, WebKitSettings* web);
    void rebuild_view(ViewWindow* w);
    OpResult act(std::string_view label, WindowAction action) override;
    OpResult set_flag(std::string_view label, WindowFlag flag, bool value) override;
    OpResult set_position(std::string_view label, double x, double y, bool physical) override;
    OpResult set_size(std::string_view label, double width, double height, bool physical) override;
    void start_drag(std::string_view label, std::optional<ResizeEdge> edge,
                    std::function<void(OpResult)> done) override;
    Answer query(std::string_view label, WindowQuery query) const override;

    void evaluate(std::string_view label, const std::string& script) override {
        if (ViewWindow* w = find(label))
            webkit_web_view_evaluate_javascript(w->view, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
    }

    OpResult open_uri(const std::string& url) override {
        g_autoptr(GError) error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
            return std::unexpected(std::string(error ? error->message : "no handler for the URL"));
        return {};
    }

    // ---- life cycle ----

    void forget(ViewWindow* w);
    void destroy_all() {
        // Newest first, so the configured windows go last.
        while (!windows.empty()) {
            GtkWidget* widget = windows.back()->window;
            gtk_widget_destroy(widget);
        }
    }

    void request_exit(int code) {
        post([this, code] {
            if (exit_hook && exit_hook(code)) return;
            quit(code);
        });
    }

    void quit(int code) {
        exit_code = code;
        quit_requested = true;
        quitting = true;
        destroy_all();
        if (app) g_application_quit(G_APPLICATION(app));
    }

    void start();
    void set_default_icon();
    // Every window hears of the request, then the hook decides; true: kept.
    bool close_requested(const std::string& label) {
        emit_notice("vezoror://window-close-requested", json{{"label", label}});
        return close_hook && close_hook(label);
    }
    // Our own small payloads, always within the limits.
    void emit_notice(std::string_view event, json payload) { (void)router.emit(event, payload); }

    // The one dialog that tells the host a window's page is no longer
    // reloaded; at most one at a time.
    GtkWidget* reload_dialog = nullptr;
    void ask_host_to_reload(const ViewWindow& w);
    int scale(const ViewWindow& w) const { return std::max(1, gtk_widget_get_scale_factor(w.window)); }
    // The scale a window made now would get.
    int screen_scale() const {
        GdkScreen* screen = gdk_screen_get_default();
        return screen ? std::max(1, gdk_window_get_scale_factor(gdk_screen_get_root_window(screen))) : 1;
    }
    // Puts the outer top-left corner at a physical position.
    void place(ViewWindow& w, long x, long y) {
        if (compat::move_physical(w.window, int(x), int(y))) return;
        const int s = scale(w);
        gtk_window_move(GTK_WINDOW(w.window), int(x / s), int(y / s));
        w.pending_place.reset();
        if (x % s != 0 || y % s != 0) w.pending_place = compat::PhysicalPoint{int(x), int(y)};
    }
};

namespace {

using Impl = Application::Impl;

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

// ---- view signals ----

std::size_t string_length(JSCValue* value) {
    JSCValue* length_of = jsc_context_evaluate(jsc_value_get_context(value), "(function (s) { return s.length; })", -1);
    JSCValue* length = jsc_value_function_call(length_of, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    const double units = jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
    g_object_unref(length);
    g_object_unref(length_of);
    return units > 0 ? std::size_t(units) : 0;
}

gboolean content_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
    auto* w = static_cast<ViewWindow*>(data);
    std::string text;
    // Converting a string of many MiB to UTF-8 takes seconds of the main
    // loop; its length alone answers whether it can be a message at all
    // (every UTF-16 unit is at least one byte).
    const bool too_long = jsc_value_is_string(value) && string_length(value) > util::max_json_bytes;
    if (jsc_value_is_string(value) && !too_long) {
        g_autofree char* chars = jsc_value_to_string(value);
        text = chars ? chars : "";
    }
    // The URI is null before content has begun loading.
    const char* uri = webkit_web_view_get_uri(w->view);
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    auto answer = std::make_shared<Reply>([reply, js](const std::string& reply_json) {
        JSCValue* result = jsc_value_new_string(js, reply_json.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    });
    if (too_long) {
        (*answer)(std::unexpected(message_too_large()));
        return TRUE;
    }
    w->impl->router.on_message(w->label, uri ? uri : "", text, std::move(answer));
    return TRUE;
}

bool opens_outside(std::string_view uri) {
    return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:") ||
           uri.starts_with("tel:");
}

gboolean view_decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
    auto* w = static_cast<ViewWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Links to a new window never open a view: known schemes go to the
        // URL opener, which applies its allow-list.
        webkit_policy_decision_ignore(decision);
        if (!opens_outside(uri)) return TRUE;
        const auto& s = w->impl->settings;
        if (!s.url_allowed || !s.url_allowed(uri)) {
            error_line(fmt::format("webview {}: open {} refused by the allow-list", w->label, uri));
            return TRUE;
        }
        if (auto opened = w->impl->open_uri(uri); !opened)
            error_line(fmt::format("webview {}: opener.open_url failed: {}", w->label, opened.error()));
        return TRUE;
    }
    // A data: address is never shown as a page. In the control window it is
    // a file the page hands over (the share dialog's QR code): the download
    // handler saves it.
    if (uri.starts_with("data:") && w->label == control_label) {
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    if (w->impl->router.is_own(uri) || uri == "about:blank") return FALSE;
    // Another origin (a link, a script, a dropped file) would get our
    // window without our checks: the view stays on its page.
    error_line(fmt::format("webview {}: navigation to {} refused", w->label, uri));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean view_permission_request_cb(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    auto* w = static_cast<ViewWindow*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    const bool control = w->label == control_label && w->impl->router.is_own(uri ? uri : "");
    bool allow = false;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        allow = control && webkit_user_media_permission_is_for_audio_device(media) &&
                !webkit_user_media_permission_is_for_video_device(media) &&
                !webkit_user_media_permission_is_for_display_device(media);
    } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        // Microphone names for the device picker go with the microphone.
        allow = control;
    }
    if (allow) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

void view_uri_cb(WebKitWebView* view, GParamSpec*, gpointer data) {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && *uri) static_cast<ViewWindow*>(data)->page_uri = uri;
}

// Overlay windows, by label.
bool shares_overlay_process(std::string_view label) { return label.starts_with("ov-"); }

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

// ---- the asset scheme ----

void scheme_request_cb(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<Asset> asset;
    if (origin_of(uri ? uri : "") == app_origin && impl->settings.asset) asset = impl->settings.asset(path ? path : "/");
    if (!asset) {
        g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    auto* body = new std::string(std::move(asset->body));
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!impl->settings.csp.empty())
        soup_message_headers_append(headers, "Content-Security-Policy", impl->settings.csp.c_str());
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

// ---- automation (test mode) ----

WebKitWebView* session_create_web_view_cb(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // The driver's first browsing context is the window the app opened.
    if (!impl->automation_handed_first && !impl->windows.empty()) {
        impl->automation_handed_first = true;
        return impl->windows.front()->view;
    }
    WindowSettings s;
    s.label = fmt::format("automation-{}", ++impl->automation_windows);
    s.title = s.label;
    if (!impl->create(s, "about:blank")) return nullptr;
    return impl->find(s.label)->view;
}

void context_automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->settings.name.c_str());
    guint64 major = 0, minor = 0, micro = 0;
    std::sscanf(impl->settings.version.c_str(), "%lu.%lu.%lu", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(session_create_web_view_cb), impl);
}

// ---- the application ----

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
            return w->label == control_label && router.is_own(uri ? uri : "");
        }
        return false;
    });
    if (test_mode) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(context_automation_started_cb), this);
        trust_test_certificate(context);
    }

    for (const auto& w : settings.windows) {
        if (auto made = router.create_window(w); !made)
            error_line(fmt::format("webview: window {} not created: {}", w.label, made.error()));
    }
    if (setup_hook) {
        if (auto ok = setup_hook(); !ok) {
            error_line(fmt::format("setup failed: {}", ok.error()));
            quit(1);
        }
    }
}

WebKitWebView* Impl::make_view(ViewWindow* w, WebKitSettings* web) {
    // Overlay windows share one web process, so that each further overlay
    // costs a page rather than a process of its own; the control window
    // keeps its own, so a crash on an overlay page cannot end it. A view
    // joins the shared process of any overlay whose page still runs; with
    // none, it starts the shared process afresh. An overlay taken out of the
    // shared process after repeated crashes stays out, and nobody joins it.
    WebKitWebView* related = nullptr;
    w->shared_process = 0;
    if (shares_overlay_process(w->label) && !w->alone) {
        for (const auto& other : windows)
            if (other.get() != w && other->shared_process != 0 && !other->process_ended) {
                related = other->view;
                w->shared_process = other->shared_process;
                break;
            }
        if (related == nullptr) w->shared_process = ++shared_processes;
    }
    // A related view takes its context and automation state from the view
    // it joins; WebKit refuses them given twice.
    WebKitWebView* view =
        related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", web,
                                               "user-content-manager", w->content, nullptr))
                : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", web,
                                               "user-content-manager", w->content, "is-controlled-by-automation",
                                               test_mode ? TRUE : FALSE, nullptr));
    g_signal_connect(view, "decide-policy", G_CALLBACK(view_decide_policy_cb), w);
    g_signal_connect(view, "permission-request", G_CALLBACK(view_permission_request_cb), w);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(view_web_process_terminated_cb), w);
    // Before the page's own handler, which takes the press.
    g_signal_connect(view, "button-press-event", G_CALLBACK(view_button_press_cb), w);
    g_signal_connect(view, "button-release-event", G_CALLBACK(view_button_release_cb), w);
    g_signal_connect(view, "notify::uri", G_CALLBACK(view_uri_cb), w);
    if (w->transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    return view;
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
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));
    webkit_web_view_load_uri(w->view, w->page_uri.c_str());
}

OpResult Impl::create(const WindowSettings& s, const std::string& url) {
    if (context == nullptr) return std::unexpected(std::string("the application is not running"));
    // The router checked the logical figures; the window is made at the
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
        bridge_script(s.label, router.own_origin(), settings.dev_url.empty() ? std::string_view() : settings.csp);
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
    // screen; drawn directly, a change costs the pixels it covers. Overlay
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
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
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

// ---- Application ----

Application::Application(Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}
Application::~Application() = default;

void Application::set_command_handler(CommandHandler handler) { impl_->router.set_command_handler(std::move(handler)); }
void Application::set_log_sink(LogSink sink) { impl_->router.set_log_sink(std::move(sink)); }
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
OpResult Application::create_window(const WindowSettings& settings) { return impl_->router.create_window(settings); }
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
    if (impl_->on_main()) return impl_->router.emit(event, payload);
    // Checked here too, so the caller on its own thread learns of a refusal.
    if (auto ok = check_payload(payload); !ok) return ok;
    impl_->post([impl = impl_.get(), event = std::string(event), payload] { (void)impl->router.emit(event, payload); });
    return {};
}

OpResult Application::emit_to(std::string_view label, std::string_view event, const json& payload) {
    if (event.empty()) return std::unexpected(std::string("emit_to: an event name is required"));
    if (impl_->on_main()) return impl_->router.emit_to(label, event, payload);
    if (auto ok = check_payload(payload); !ok) return ok;
    impl_->post([impl = impl_.get(), label = std::string(label), event = std::string(event), payload] {
        (void)impl->router.emit_to(label, event, payload);
    });
    return {};
}

}  // namespace vezoror::webview
