#pragma once

// The native half's reading of the configuration: the files in the
// repository's config/ folder (app.json, permissions.json, policy.json),
// compiled into the executable, turned into one read-only record at
// start-up, and the permission check over it. Free of GTK so the
// permission engine and the asset table are tested headless. (The web UI's
// reading of the same policy file is web/src/config/.)

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vezoror::config {

struct Identity {
    std::string product_name;  // "Parlino Vezoror"
    std::string version;       // "0.1.0"
    std::string identifier;    // "zereva.parlino.vezoror"
    std::string authors;
    std::string description;
    std::string package_name;
    std::string package_version;
};

// The one window that exists from the start. Sizes are logical pixels.
struct WindowDefinition {
    std::string label;  // "control"
    std::string url;    // "index.html", relative to the application origin
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool center = false;
    bool maximized = false;
    bool visible = false;
    bool transparent = false;
    bool decorations = true;
    bool shadow = false;
    bool resizable = false;
    bool maximizable = false;
    bool minimizable = false;
    bool closable = false;
    bool focus = false;
    bool fullscreen = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool drag_drop_enabled = false;
};

struct ContentSecurityPolicy {
    std::string release;      // served with the embedded pages
    std::string development;  // served when pages come from the dev server
};

struct Domains {
    std::string cloud_web_primary;    // first web domain of the cloud service
    std::string cloud_web_secondary;  // its second web domain
    std::string cloud_provider;       // the cloud provider's domain
};

struct DevelopmentSettings {
    std::string dev_url;        // "http://localhost:1420"
    std::string frontend_dist;  // "../dist", relative to the config folder
};

// 8-bit RGBA, row by row, width * height * 4 bytes.
struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

struct Permission {
    std::string identifier;               // e.g. "allow-exit-app"
    std::vector<std::string> operations;  // the operation names it allows
};

struct CapabilityGroup {
    std::string identifier;                // e.g. "control-capability"
    std::vector<std::string> windows;      // label globs; only "*" is special
    std::vector<std::string> permissions;  // permission identifiers
};

// Who may send which event to whom. Events pass the bus between pages
// unchecked by the grants (event.emit and event.emit_to are granted to
// every window), so names and targets are checked here.
struct EventSender {
    std::vector<std::string> windows;  // label globs of the senders
    std::vector<std::string> events;   // event-name globs they may send
    std::vector<std::string> targets;  // label globs they may send to; "*" alone also allows every window
};

struct EventRules {
    // Names with this prefix are the native side's own notices; no page
    // sends them.
    std::string native_prefix;
    // Names only the native side or the control window send.
    std::vector<std::string> control_only;
    std::vector<EventSender> senders;
};

struct AppConfig {
    Identity identity;
    WindowDefinition control_window;
    Domains domains;
    ContentSecurityPolicy csp;
    DevelopmentSettings development;
    std::vector<std::string> bundle_icons;  // paths relative to the config folder
    Icon default_icon;                      // 32 x 32
    std::string url_allow_pattern;          // regular expression, matched whole
    std::vector<std::string> injected_globals;
    std::vector<Permission> permissions;  // application manifest + framework sets
    std::vector<CapabilityGroup> capabilities;
    EventRules events;
    // Resolved once: operation name -> every label glob that is granted it.
    std::map<std::string, std::vector<std::string>, std::less<>> grants;
};

// Builds and validates the record from the embedded data. An error means the
// embedded data is malformed; start-up must stop (never run with partial
// permissions).
std::expected<AppConfig, std::string> build_app_config();

// The texts the record is built from; build_app_config() uses the embedded
// ones, tests hand in their own.
struct ConfigSources {
    std::string_view app_json;           // identity, window, development, icons
    std::string_view policy_json;        // policy templates and domain defaults
    std::string_view permissions_json;   // manifest, framework sets, groups
    std::string_view default_icon_rgba;  // 32 * 32 * 4 bytes
    Domains domains;                     // the build's settings
};
ConfigSources embedded_sources();
std::expected<AppConfig, std::string> build_app_config_from(const ConfigSources& sources);

// "*" stands for any sequence of characters; every other character for itself.
bool label_matches(std::string_view pattern, std::string_view label);

// The permission check made before any call from a page runs. Pages that are
// not of the application's own origin are granted nothing. A refusal is
// "Command <operation> not allowed by ACL", also for names that are no
// operation at all.
std::expected<void, std::string> check_access(const AppConfig& config, std::string_view label,
                                              bool own_origin, std::string_view operation);

// The event check made before a page's emit is delivered anywhere: `target`
// is the window of event.emit_to, none for event.emit (every window).
std::expected<void, std::string> check_event(const AppConfig& config, std::string_view label,
                                             std::string_view event, std::optional<std::string_view> target);

// The URL-opening allow-list: true only when the whole URL matches.
bool url_allowed(const AppConfig& config, std::string_view url);

struct Asset {
    std::string body;
    std::string content_type;
};

// The application's asset protocol: "index.html" names "/index.html"; a path
// that names no embedded file answers the index page (single-page fallback).
std::optional<Asset> app_asset(std::string_view path);

// The overlay server's provider: the exact file or nothing, never the index
// page in place of an unknown path.
std::optional<Asset> vezoror_asset(std::string_view path);

}  // namespace vezoror::config
