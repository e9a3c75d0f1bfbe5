#pragma once

// The colour of one pixel of a display's root window, as composited, and what
// a client draws into a window. Xlib stays out of this header: its macros
// clash with GoogleTest.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vezoror::webview::testing {

// 0xRRGGBB, or nothing when the display or the pixel cannot be read.
std::optional<std::uint32_t> root_pixel(const std::string& display, int x, int y);

// Paints the root window in 0xRRGGBB and publishes it as the desktop
// background, which compositors (xcompmgr) draw below the windows; a plain
// `xsetroot -solid` sets no background pixmap, so they would draw grey.
bool set_root_colour(const std::string& display, std::uint32_t colour);

// One rectangle a client drew into a window, in the window's coordinates,
// and when, from the start of the watch.
struct Drawn {
    std::chrono::milliseconds at{0};
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Every rectangle drawn into the window with X id `window` during `span`, as
// the DAMAGE extension reports them one by one (the first report covers the
// whole window); nothing when the display or the extension is missing.
std::optional<std::vector<Drawn>> drawn_during(const std::string& display, unsigned long window,
                                               std::chrono::milliseconds span);

}  // namespace vezoror::webview::testing
