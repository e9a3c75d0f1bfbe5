#pragma once

// The one seam between the routing of calls (GTK-free, tested headless with a
// fake) and the platform that owns windows, views and the main loop.

#include "webview/webview.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vezoror::webview {

enum class WindowAction {
    show,
    hide,
    close,
    minimize,
    unminimize,
    maximize,
    unmaximize,
    toggle_maximize,
    set_focus,
    request_user_attention,
};

enum class WindowFlag { always_on_top, skip_taskbar, ignore_cursor_events };

enum class WindowQuery {
    inner_position,
    outer_position,
    inner_size,
    outer_size,
    scale_factor,
    is_maximized,
    is_minimized,
    is_visible,
    is_focused,
    is_always_on_top,
    is_decorated,
    is_resizable,
    title,
};

enum class ResizeEdge { east, north, north_east, north_west, south, south_east, south_west, west };

// The answer of one call, sent back to the page exactly once: a Reply that is
// dropped without an answer (its window went away mid-drag) still settles
// the page's promise with an error.
class Reply {
public:
    explicit Reply(std::function<void(const std::string& text)> send);
    ~Reply();
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    void operator()(const Answer& answer);
    bool settled() const { return !send_; }

private:
    std::function<void(const std::string& text)> send_;
};
using ReplyPtr = std::shared_ptr<Reply>;

class Backend {
public:
    virtual ~Backend() = default;

    // Runs `task` later on the main loop, in the order posted; any thread.
    virtual void post(std::function<void()> task) = 0;

    virtual std::vector<std::string> labels() const = 0;
    virtual bool exists(std::string_view label) const = 0;
    // `url` is already resolved against our origin.
    virtual OpResult create(const WindowSettings& settings, const std::string& url) = 0;

    virtual OpResult act(std::string_view label, WindowAction action) = 0;
    virtual OpResult set_flag(std::string_view label, WindowFlag flag, bool value) = 0;
    virtual OpResult set_position(std::string_view label, double x, double y, bool physical) = 0;
    virtual OpResult set_size(std::string_view label, double width, double height, bool physical) = 0;
    // A move drag (no edge) or a resize drag; `done` runs when the drag ends.
    virtual void start_drag(std::string_view label, std::optional<ResizeEdge> edge,
                            std::function<void(OpResult)> done) = 0;
    virtual Answer query(std::string_view label, WindowQuery query) const = 0;

    // Evaluates `script` in the page of window `label`; nothing when gone.
    virtual void evaluate(std::string_view label, const std::string& script) = 0;
    // Hands `url` to the desktop's default handler.
    virtual OpResult open_uri(const std::string& url) = 0;
};

std::string window_not_found(std::string_view label);

// Bounds of what a window may be asked to be, in the unit asked and again in
// physical pixels. A size beyond 16384 px is more than any screen and more
// than the engine can back with one surface; X11 refuses windows over
// 32767 px and its coordinates are 16-bit, so a position beyond that is on
// no screen (and far larger figures would not even convert to an int).
inline constexpr double max_window_size = 16384;
inline constexpr double max_window_coordinate = 32767;

// The layer's own notices (window created, moved, destroyed ...) carry this
// prefix; only the native side sends them, so a page can never forge one.
inline constexpr std::string_view native_event_prefix = "vezoror://";

// Sent to every window when a window's page has ended too often to be
// loaded again, payload {label}: the window stays, without its page.
inline constexpr std::string_view reloads_stopped_event = "vezoror://window-reloads-stopped";

// Sent to every window once a window exists, payload {label}; its page may
// not be listening yet.
inline constexpr std::string_view window_created_event = "vezoror://window-created";

}  // namespace vezoror::webview
