#pragma once

// Our desktop web-view layer: one GtkApplication, windows by label, each a
// GtkWindow holding one WebKitWebView, pages served from one fixed origin, and
// the bridge between pages and the native side. GTK stays behind this header.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vezoror::commands {
struct CallContext;
}

namespace vezoror::webview {

using json = nlohmann::json;
using OpResult = std::expected<void, std::string>;
using Answer = std::expected<json, std::string>;

// Every page of every window comes from this origin (unless a development URL
// is set); local storage belongs to it, so it never changes.
inline constexpr std::string_view app_scheme = "vezoror";
inline constexpr std::string_view app_origin = "vezoror://app";

// One window as created at start-up or at run time. Sizes and positions are
// logical pixels.
struct WindowSettings {
    std::string label;
    // Relative to our origin ("index.html?window=vezoror&..."); the index page
    // when empty. An absolute URL must name our own origin.
    std::string url = "index.html";
    std::string title;
    std::optional<double> x;
    std::optional<double> y;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool center = false;
    bool maximized = false;
    bool visible = true;
    bool transparent = false;
    bool decorations = true;
    bool shadow = true;
    bool resizable = true;
    bool focus = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
};

struct Asset {
    std::string body;
    std::string content_type;
};

// What the layer takes from the application configuration.
struct Settings {
    std::string name;        // app.name, and the title of windows without one
    std::string version;     // app.version
    std::string identifier;  // app.identifier, the GApplication id, the data folder's name
    // Windows created when the application starts, in this order.
    std::vector<WindowSettings> windows;
    // Content security policy sent with every served page.
    std::string csp;
    // Development server root ("http://localhost:1420"); when set its origin
    // counts as our own, pages come from there and `csp` is put in force in
    // them by the injected script. Empty: the embedded assets. Only a
    // development build (VEZOROR_DEV_BUILD) ever sets it from the environment.
    std::string dev_url;
    // Default window icon, 8-bit RGBA rows; empty for none.
    std::vector<std::uint8_t> icon_rgba;
    int icon_width = 0;
    int icon_height = 0;
    // The permission check; answers the refusal text
    // ("Command <name> not allowed by ACL") when `operation` is not granted.
    std::function<OpResult(std::string_view label, bool own_origin, std::string_view operation)>
        check_access;
    // The check of a page's event before it is delivered anywhere: may the
    // page in window `label` send `event` to window `target` (none: to every
    // window)? Answers the refusal text. Unset: pages send no events.
    std::function<OpResult(std::string_view label, std::string_view event, std::optional<std::string_view> target)>
        check_event;
    // The URL opener's allow-list.
    std::function<bool(std::string_view url)> url_allowed;
    // The asset scheme's lookup (falls back to the index page itself).
    std::function<std::optional<Asset>(std::string_view path)> asset;
    // Website data (local storage, ...) lives here; empty means
    // $XDG_DATA_HOME/<identifier>.
    std::string data_dir;
};

// Runs one application command: the caller's label, the name, the JSON
// arguments; answers the value or the error text passed to the page unchanged.
using CommandHandler = std::function<Answer(const commands::CallContext& caller,
                                            std::string_view name, const json& args)>;

enum class LogLevel { trace, debug, info, warn, error };
// log.write from a page: level, message, target (the page's, or "webview").
using LogSink = std::function<void(LogLevel level, std::string_view message, std::string_view target)>;

// True when VEZOROR_TEST_MODE=1 in a development build (always false in
// others): WebDriver automation, developer extras and mock capture devices;
// VEZOROR_TEST_TLS_CERT then names a PEM certificate that views accept for
// localhost and 127.0.0.1 (the test stand-in of the cloud service).
bool test_mode_from_env();

class Application {
public:
    explicit Application(Settings settings);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // ---- hooks; install before run(); each is called on the main thread ----

    // Application commands (the fifteen names); other names are the layer's own.
    void set_command_handler(CommandHandler handler);
    void set_log_sink(LogSink sink);
    // Called once when the event loop is ready, after the configured windows
    // exist. An error ends run() with status 1 (the text goes to stderr).
    void on_setup(std::function<OpResult()> hook);
    // A second start of the program handed over its arguments and working
    // directory; that second process then exits 0.
    void on_second_instance(std::function<void(std::vector<std::string> args, std::string cwd)> hook);
    // Every exit request passes here (request_exit, and the last window gone);
    // answer true to prevent the exit.
    void on_exit_requested(std::function<bool(int code)> hook);
    // A close request for a window (window manager, window.close); answer true
    // to keep the window. Without a hook, or when it answers false, the
    // window is destroyed. Every window still gets the close-requested notice.
    void on_close_requested(std::function<bool(std::string_view label)> hook);

    // Registers the application (single instance), runs the event loop and
    // answers the exit status. A second instance answers 0 at once. Unknown
    // command-line options (WebKitWebDriver's --automation) are accepted.
    // In test mode every view is controlled by automation and a WebDriver
    // session's first browsing context is the first configured window.
    int run(int argc, char** argv);

    // Any thread. Goes through the exit-request hook on the main loop; when
    // not prevented, run() ends with `code`.
    void request_exit(int code);
    // Keep the application running without windows (the tray). Main thread.
    void hold();
    void release();

    // Any thread; tasks run on the main loop in the order posted, never
    // inside the caller. Tasks left when the application ends are dropped.
    // Threads that post must be done before the Application is destroyed.
    void post_to_main(std::function<void()> task);

    // ---- windows; main thread only ----
    std::vector<std::string> window_labels() const;
    bool has_window(std::string_view label) const;
    // Error when the label exists, is not plain, or the URL is foreign.
    OpResult create_window(const WindowSettings& settings);
    // Every operation fails with "window <label> not found" for an unknown label.
    OpResult show(std::string_view label);
    OpResult hide(std::string_view label);
    OpResult close(std::string_view label);
    OpResult minimize(std::string_view label);
    OpResult unminimize(std::string_view label);
    OpResult maximize(std::string_view label);
    OpResult unmaximize(std::string_view label);
    OpResult set_focus(std::string_view label);
    OpResult set_skip_taskbar(std::string_view label, bool value);
    OpResult set_always_on_top(std::string_view label, bool value);
    // Click-through: an empty input shape while on.
    OpResult set_ignore_cursor_events(std::string_view label, bool value);
    // Urgency hint, cleared when the window gets the focus.
    OpResult request_user_attention(std::string_view label);
    std::expected<bool, std::string> is_visible(std::string_view label) const;

    // ---- events; any thread (posted in order from other threads) ----
    // To every window.
    OpResult emit(std::string_view event, const json& payload);
    // Only to the window labelled `label`; no such window delivers nothing.
    OpResult emit_to(std::string_view label, std::string_view event, const json& payload);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vezoror::webview
