#pragma once

// What the files of the application share, and nothing outside them: the
// state of one window and its view (ViewWindow), the application's own
// state behind the public Application (Impl), and the GTK and WebKit
// handlers one file connects and another defines. Which file owns what:
//   application.cpp        start-up, the main loop, the public Application
//   windows.cpp            making windows, their signals, actions and queries
//   views.cpp              making views, the page-to-native messages,
//                          navigation and media permission policy
//   asset_scheme.cpp       the app:// scheme that serves the UI's files
//   process_crashes.cpp    a web process's end: reload, rejoin or stop, and
//                          the control window's reload dialog
//   drags_and_input.cpp    window drags and resizes, window flags and the
//                          input shape
//   automation.cpp         test mode: WebDriver sessions and the test certificate

#include "webview/backend.hpp"
#include "webview/webview.hpp"
#include "webview/compat.hpp"
#include "webview/crash_reloads.hpp"
#include "webview/downloads.hpp"
#include "webview/protocol.hpp"
#include "webview/page_calls.hpp"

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

inline constexpr std::string_view control_label = "control";

inline void error_line(std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); }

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
    explicit Impl(Settings s) : settings(std::move(s)), page_calls(*this, settings) {}

    Settings settings;
    PageCalls page_calls;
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

    void post(std::function<void()> task) override;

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
    void emit_notice(std::string_view event, json payload) { (void)page_calls.emit(event, payload); }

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

// Handlers defined in one file and connected in another.
void trust_test_certificate(WebKitWebContext* context);
void view_load_changed_trust_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer);
void context_automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
void scheme_request_cb(WebKitURISchemeRequest* request, gpointer data);
gboolean content_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data);
void view_web_process_terminated_cb(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
gboolean view_button_press_cb(GtkWidget*, GdkEventButton* event, gpointer data);
gboolean view_button_release_cb(GtkWidget*, GdkEventButton* event, gpointer data);

}  // namespace vezoror::webview
