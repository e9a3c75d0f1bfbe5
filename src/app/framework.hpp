#pragma once

// What the application needs of the desktop web-view layer, in one place, so
// the rest of src/app does not care how that layer spells it.

#include "app/shell.hpp"
#include "commands/commands.hpp"
#include "config/config.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vezoror::app::framework {

using Json = nlohmann::json;

enum class LogLevel { trace, debug, info, warn, error };

struct Hooks {
    // Once, on the main thread, when the event loop is ready and the
    // configured windows exist. An error is fatal.
    std::function<std::expected<void, std::string>()> setup;
    std::function<void()> second_instance;
    // Every exit request passes here; true prevents the exit.
    std::function<bool(int code)> exit_requested;
    std::function<std::expected<Json, std::string>(const commands::CallContext& caller, std::string_view name,
                                                   const Json& args)>
        command;
    std::function<void(LogLevel, std::string_view target, std::string_view message)> log;
};

// Builds the application from the configuration and runs its event loop;
// answers the exit status.
int run(int argc, char** argv, const config::AppConfig& config, Hooks hooks);

// Keeps the application running without a visible window (the tray).
void hold();

// Main thread only, once the loop runs.
bool has_window(std::string_view label);
OpResult window_show(std::string_view label);
OpResult window_hide(std::string_view label);
OpResult window_unminimize(std::string_view label);
OpResult window_maximize(std::string_view label);
OpResult window_set_focus(std::string_view label);
OpResult window_set_skip_taskbar(std::string_view label, bool skip);
OpResult window_request_user_attention(std::string_view label);
OpResult window_set_ignore_cursor_events(std::string_view label, bool ignore);
// The handler answers true to keep the window open.
OpResult on_close_requested(std::string_view label, std::function<bool()> handler);
OpResult emit_to(std::string_view label, std::string_view event, const Json& payload);
void request_exit(int code);
// The same a moment later, so a reply in flight reaches its page first.
void request_exit_soon(int code);
unsigned inhibit_idle(std::string_view reason);
void uninhibit(unsigned cookie);

// Any thread: runs `work` on the main thread, in the order posted.
void post_to_main(std::function<void()> work);

}  // namespace vezoror::app::framework
