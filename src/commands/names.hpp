#pragma once

// The fifteen command names, in one place: the command handler dispatches on
// them and the configuration's permission data is checked against them.
// These are the application commands; the web-view layer's own operations
// (windows, events, the log) are framework operations, listed in
// config/operations.hpp. Which kind a new call should be:
// webview/page_calls.hpp.

#include <array>
#include <string_view>

namespace vezoror::commands {

inline constexpr std::array<std::string_view, 15> command_names = {
    "exit_app",
    "set_wake_lock",
    "set_click_through",
    "set_quit_protection",
    "keychain_set",
    "keychain_get",
    "keychain_remove",
    "keychain_clear",
    "set_schedule_alarms",
    "system_clock_format",
    "obs_register_topic",
    "obs_unregister_topic",
    "obs_publish_frame",
    "obs_set_lan_mode",
    "obs_get_server_info",
};

}  // namespace vezoror::commands
