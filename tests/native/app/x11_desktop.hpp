#pragma once

// Just enough of a desktop on the test's X display to see the application's
// windows, ask them to close, and host its tray icon: a tray manager after the
// system-tray protocol, with real pointer and key input through XTEST.

#include <optional>
#include <string>
#include <sys/types.h>

// Xlib stays out of this header: its macros (None, True, Status) clash with
// GoogleTest.
struct _XDisplay;

namespace vezoror::app::testing {

using Window = unsigned long;

class X11Desktop {
public:
    X11Desktop();  // throws when there is no display
    ~X11Desktop();

    // The largest top-level window of process `pid` titled `title`.
    std::optional<Window> find_window(pid_t pid, const std::string& title);
    bool is_viewable(Window window);
    // What a window manager sends when the user clicks the close button.
    void request_close(Window window);

    // Takes the tray selection; docking icons land in our tray window.
    bool become_tray_manager();
    // The icon window of the first dock request within the timeout.
    std::optional<Window> wait_for_dock_request(int timeout_ms);
    void click_tray(unsigned button);
    void press_key(const char* keysym_name);

private:
    void pump();

    _XDisplay* display_ = nullptr;
    Window tray_ = 0;
    std::optional<Window> docked_;
};

}  // namespace vezoror::app::testing
