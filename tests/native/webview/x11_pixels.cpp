#include "x11_pixels.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vezoror::webview::testing {

std::optional<std::uint32_t> root_pixel(const std::string& display, int x, int y) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return std::nullopt;
    std::optional<std::uint32_t> colour;
    if (XImage* image = XGetImage(connection, DefaultRootWindow(connection), x, y, 1, 1, AllPlanes, ZPixmap)) {
        colour = std::uint32_t(XGetPixel(image, 0, 0)) & 0xffffffu;
        XDestroyImage(image);
    }
    XCloseDisplay(connection);
    return colour;
}

}  // namespace vezoror::webview::testing
