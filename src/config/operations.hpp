#pragma once

// The vocabulary a page may call by name: the application's commands and the
// web-view layer's own operations. Permission data naming anything else is
// malformed.

#include <array>
#include <string_view>

#include "commands/names.hpp"

namespace vezoror::config {

using commands::command_names;

inline constexpr std::array<std::string_view, 46> framework_operation_names{
    "window.show",
    "window.hide",
    "window.close",
    "window.minimize",
    "window.maximize",
    "window.unmaximize",
    "window.toggle_maximize",
    "window.set_focus",
    "window.start_dragging",
    "window.request_user_attention",
    "window.start_resize_dragging",
    "window.set_always_on_top",
    "window.set_skip_taskbar",
    "window.set_ignore_cursor_events",
    "window.set_position",
    "window.set_size",
    "window.list",
    "window.inner_position",
    "window.outer_position",
    "window.inner_size",
    "window.outer_size",
    "window.scale_factor",
    "window.is_maximized",
    "window.is_minimized",
    "window.is_visible",
    "window.is_focused",
    "window.is_always_on_top",
    "window.is_decorated",
    "window.is_resizable",
    "window.title",
    "webview.create",
    "event.emit",
    "event.emit_to",
    "log.write",
    "opener.open_url",
    "app.name",
    "app.version",
    "app.identifier",
    // Facilities whose permission sets exist but that no group is granted.
    "notification.notify",
    "notification.request_permission",
    "notification.is_permission_granted",
    "store.get",
    "store.set",
    "store.delete",
    "store.clear",
    "store.keys",
};

// The allow-list pattern before the web domains are filled in. url_allowed
// implements exactly this pattern; the web UI compiles it as a RegExp.
inline constexpr std::string_view open_url_pattern_template =
    "https://([a-z0-9-]+\\.)+({cloudWebDomains})(/.*)?";

constexpr bool is_command(std::string_view name) {
    for (auto command : command_names) {
        if (command == name) return true;
    }
    return false;
}

constexpr bool is_framework_operation(std::string_view name) {
    for (auto operation : framework_operation_names) {
        if (operation == name) return true;
    }
    return false;
}

}  // namespace vezoror::config
