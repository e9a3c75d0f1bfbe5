#pragma once

#include <atomic>
#include <expected>
#include <string>
#include <string_view>

namespace vezoror::app {

// Set by the web UI while ending the process would cut off a live session.
extern std::atomic<bool> QUIT_PROTECTED;
// Set by a forced exit_app: the exit it asks for is no longer the web UI's to
// veto, whatever the flag above says by the time the request is handled.
extern std::atomic<bool> EXIT_FORCED;

using OpResult = std::expected<void, std::string>;

// The window operations the show and hide sequences need, on one window.
class ControlWindowOps {
public:
    virtual ~ControlWindowOps() = default;
    virtual OpResult set_skip_taskbar(bool skip) = 0;
    virtual OpResult show() = 0;
    virtual OpResult hide() = 0;
    virtual OpResult unminimize() = 0;
    virtual OpResult set_focus() = 0;
};

// What the tray and exit handlers need of the application.
class Shell {
public:
    virtual ~Shell() = default;
    // Never fails to the caller; its own failures go to standard error.
    virtual void show_control() = 0;
    // Sends a payload-less event to the window labelled "control".
    virtual OpResult emit_to_control(std::string_view event) = 0;
    virtual void request_exit(int code) = 0;
    // One line on standard error (the line break is added).
    virtual void error_line(std::string_view line) = 0;
};

// The show sequence on an existing control window; every step runs even
// after an earlier one failed.
void show_control_on(ControlWindowOps& window, Shell& shell);
// The hide sequence: hide, then off the taskbar.
void hide_control_on(ControlWindowOps& window, Shell& shell);

enum class TrayButton { left, middle, right };
enum class TrayIconEventKind { press, release, double_click, enter, move, leave };
struct TrayIconEvent {
    TrayIconEventKind kind;
    TrayButton button = TrayButton::left;
};

void on_tray_icon_event(Shell& shell, TrayIconEvent event);
void on_tray_menu_event(Shell& shell, std::string_view id);

// The exit-request part of the run-event callback: true when the exit must be
// prevented (quit protection is on), after the window was shown and asked.
bool on_exit_requested(Shell& shell);

void set_quit_protection(bool value);

// A forced exit_app: the flag goes down and the exit that follows is marked
// forced in the same step, so a set_quit_protection(true) that runs before
// the exit request is handled cannot veto it; a flag that was still up is
// logged, since it should not have been.
void drop_quit_protection_for_exit();

}  // namespace vezoror::app
