#pragma once

// The colour of one pixel of a display's root window, as composited. Xlib
// stays out of this header: its macros clash with GoogleTest.

#include <cstdint>
#include <optional>
#include <string>

namespace vezoror::webview::testing {

// 0xRRGGBB, or nothing when the display or the pixel cannot be read.
std::optional<std::uint32_t> root_pixel(const std::string& display, int x, int y);

// Paints the root window in 0xRRGGBB and publishes it as the desktop
// background, which compositors (xcompmgr) draw below the windows; a plain
// `xsetroot -solid` sets no background pixmap, so they would draw grey.
bool set_root_colour(const std::string& display, std::uint32_t colour);

}  // namespace vezoror::webview::testing
