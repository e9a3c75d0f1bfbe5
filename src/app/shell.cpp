/*
 * Turns tray clicks, menu choices and exit requests into calls on a Shell, and runs the show and
 * hide sequences on a ControlWindowOps. Two process-wide atomics decide what a quit does: with
 * protection up and no forced exit, the control window is shown and sent "quit-requested" instead
 * of the exit going through. Failed window operations and events become lines on standard error
 * and stop nothing.
 */
#include "app/shell.hpp"

#include "app/log_file.hpp"

#include <spdlog/spdlog.h>

namespace vezoror::app {

std::atomic<bool> QUIT_PROTECTED{false};
std::atomic<bool> EXIT_FORCED{false};

namespace {

void report(Shell& shell, std::string_view prefix, const OpResult& result) {
    if (!result) {
        shell.error_line(std::string(prefix) + result.error());
    }
}

void ask_control_to_decide(Shell& shell, std::string_view failure_prefix) {
    shell.show_control();
    report(shell, failure_prefix, shell.emit_to_control("quit-requested"));
}

}  // namespace

void show_control_on(ControlWindowOps& window, Shell& shell) {
    report(shell, "show_control: window.set_skip_taskbar failed: ", window.set_skip_taskbar(false));
    report(shell, "show_control: window.show failed: ", window.show());
    report(shell, "show_control: window.unminimize failed: ", window.unminimize());
    report(shell, "show_control: window.set_focus failed: ", window.set_focus());
}

void hide_control_on(ControlWindowOps& window, Shell& shell) {
    report(shell, "hide_control: window.hide failed: ", window.hide());
    report(shell, "hide_control: window.set_skip_taskbar failed: ", window.set_skip_taskbar(true));
}

void on_tray_icon_event(Shell& shell, TrayIconEvent event) {
    // A click arrives as a press and then a release, so acting on the release alone shows the
    // window once for it.
    if (event.kind == TrayIconEventKind::release && event.button == TrayButton::left) {
        shell.show_control();
    }
}

void on_tray_menu_event(Shell& shell, std::string_view id) {
    auto log = log_target(lib_target);
    if (id == "open") {
        log->info("tray: open");
        shell.show_control();
    } else if (id == "settings") {
        log->info("tray: settings");
        shell.show_control();
        report(shell, "tray settings: emit open-settings failed: ", shell.emit_to_control("open-settings"));
    } else if (id == "quit") {
        // Read once, so the logged value and the branch below agree even if another thread changes
        // the flag in between.
        const bool protected_now = QUIT_PROTECTED.load();
        log->info("tray: quit (protected={})", protected_now);
        if (!protected_now) {
            shell.request_exit(0);
        } else {
            ask_control_to_decide(shell, "tray quit: emit quit-requested failed: ");
        }
    }
}

bool on_exit_requested(Shell& shell) {
    if (EXIT_FORCED.load() || !QUIT_PROTECTED.load()) {
        return false;
    }
    ask_control_to_decide(shell, "exit-requested: emit quit-requested failed: ");
    return true;
}

void set_quit_protection(bool value) {
    log_target(lib_target)->info("set_quit_protection: protected={}", value);
    QUIT_PROTECTED.store(value, std::memory_order_seq_cst);
}

void drop_quit_protection_for_exit() {
    // Stored before protection is lowered: an exit request handled between the two steps already
    // finds the exit forced.
    EXIT_FORCED.store(true, std::memory_order_seq_cst);
    // The exchange reads and clears in one step, so the warning appears only when this call took
    // the protection down.
    if (QUIT_PROTECTED.exchange(false, std::memory_order_seq_cst)) {
        log_target(lib_target)->warn("exit_app: quitting past quit protection");
    }
}

}  // namespace vezoror::app
