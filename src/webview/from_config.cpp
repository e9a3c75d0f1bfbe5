/*
 * Turns the application's configuration record into the settings the web-view layer runs on. Plain
 * values are taken over once, when settings_from_config runs, while the permission and address
 * checks are hooks that go back to the record at call time. window_from_config fills in the
 * control window, the one window put in the list here.
 */
#include "webview/from_config.hpp"

#include <cstdlib>

namespace vezoror::webview {

WindowSettings window_from_config(const config::WindowDefinition& window) {
    WindowSettings w;
    w.label = window.label;
    w.url = window.url;
    w.title = window.title;
    w.width = window.width;
    w.height = window.height;
    // 0 stands for "no minimum" in the configuration.
    if (window.min_width > 0) w.min_width = window.min_width;
    // A positive value such as 400 sets the minimum; 0 or less leaves the field as WindowSettings
    // initialises it.
    if (window.min_height > 0) w.min_height = window.min_height;
    w.center = window.center;
    w.maximized = window.maximized;
    w.visible = window.visible;
    w.transparent = window.transparent;
    w.decorations = window.decorations;
    w.shadow = window.shadow;
    w.resizable = window.resizable;
    w.focus = window.focus;
    w.always_on_top = window.always_on_top;
    w.skip_taskbar = window.skip_taskbar;
    return w;
}

// The pointer is dereferenced at once, so it must not be null.
Settings settings_from_config(std::shared_ptr<const config::AppConfig> config) {
    Settings s;
    s.name = config->identity.product_name;
    s.version = config->identity.version;
    s.identifier = config->identity.identifier;
    s.windows.push_back(window_from_config(config->control_window));
    s.csp = config->csp.release;
#if VEZOROR_DEV_BUILD
    // Its origin becomes our own, with the control window's grants: a
    // release build must not let the environment choose it.
    const char* dev = std::getenv("VEZOROR_DEV_URL");
    // A variable that is set but empty counts as unset, so the release policy assigned above stays
    // in force.
    if (dev != nullptr && *dev != '\0') {
        s.dev_url = dev;
        s.csp = config->csp.development;
    }
#endif
    s.icon_rgba = config->default_icon.rgba;
    s.icon_width = config->default_icon.width;
    s.icon_height = config->default_icon.height;
    // Capturing the shared pointer by value keeps the record alive as long as the hook exists,
    // even after the caller lets go of it.
    s.check_access = [config](std::string_view label, bool own_origin, std::string_view operation) {
        return config::check_access(*config, label, own_origin, operation);
    };
    s.check_event = [config](std::string_view label, std::string_view event, std::optional<std::string_view> target) {
        return config::check_event(*config, label, event, target);
    };
    s.url_allowed = [config](std::string_view url) { return config::url_allowed(*config, url); };
    s.asset = [](std::string_view path) -> std::optional<Asset> {
        auto found = config::app_asset(path);
        if (!found) return std::nullopt;
        return Asset{std::move(found->body), std::move(found->content_type)};
    };
    return s;
}

}  // namespace vezoror::webview
