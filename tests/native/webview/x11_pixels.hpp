#pragma once

// The colour of one pixel of a display's root window, as composited. Xlib
// stays out of this header: its macros clash with GoogleTest.

#include <cstdint>
#include <optional>
#include <string>

namespace vezoror::webview::testing {

// 0xRRGGBB, or nothing when the display or the pixel cannot be read.
std::optional<std::uint32_t> root_pixel(const std::string& display, int x, int y);

}  // namespace vezoror::webview::testing
