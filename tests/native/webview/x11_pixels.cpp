#include "x11_pixels.hpp"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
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

bool set_root_colour(const std::string& display, std::uint32_t colour) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return false;
    const int screen = DefaultScreen(connection);
    const ::Window root = RootWindow(connection, screen);
    const Pixmap tile = XCreatePixmap(connection, root, 1, 1, DefaultDepth(connection, screen));
    GC gc = XCreateGC(connection, tile, 0, nullptr);
    XSetForeground(connection, gc, colour);
    XFillRectangle(connection, tile, gc, 0, 0, 1, 1);
    XFreeGC(connection, gc);
    XSetWindowBackgroundPixmap(connection, root, tile);
    XClearWindow(connection, root);
    for (const char* name : {"_XROOTPMAP_ID", "_XSETROOT_ID"}) {
        const Atom atom = XInternAtom(connection, name, False);
        XChangeProperty(connection, root, atom, XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&tile), 1);
    }
    // The pixmap must outlive this connection.
    XSetCloseDownMode(connection, RetainPermanent);
    XCloseDisplay(connection);
    return true;
}

}  // namespace vezoror::webview::testing
