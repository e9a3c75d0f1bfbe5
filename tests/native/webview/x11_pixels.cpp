/*
 * Reads back a root-window pixel, fills the root window with a colour, and records rectangles
 * drawn into a window over a time span. Each function opens its own connection to the named
 * display and closes it before returning, so calls share only what the X server holds. A display
 * that cannot be opened gives an empty result or false.
 */
#include "x11_pixels.hpp"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>

namespace vezoror::webview::testing {

std::optional<std::uint32_t> root_pixel(const std::string& display, int x, int y) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return std::nullopt;
    std::optional<std::uint32_t> colour;
    if (XImage* image = XGetImage(connection, DefaultRootWindow(connection), x, y, 1, 1, AllPlanes, ZPixmap)) {
        // Drops any bits above the low 24, so 0xff336699 becomes 0x336699.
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
    // Setting a background does not repaint the window; the clear makes the new tile show.
    XClearWindow(connection, root);
    for (const char* name : {"_XROOTPMAP_ID", "_XSETROOT_ID"}) {
        const Atom atom = XInternAtom(connection, name, False);
        // Format 32 makes Xlib read an array of C longs, which matches the width of a Pixmap id.
        XChangeProperty(connection, root, atom, XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&tile), 1);
    }
    // The pixmap must outlive this connection.
    XSetCloseDownMode(connection, RetainPermanent);
    XCloseDisplay(connection);
    return true;
}

std::optional<std::vector<Drawn>> drawn_during(const std::string& display, unsigned long window,
                                               std::chrono::milliseconds span) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return std::nullopt;
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(connection, &event_base, &error_base)) {
        XCloseDisplay(connection);
        return std::nullopt;
    }
    const Damage damage = XDamageCreate(connection, window, XDamageReportRawRectangles);
    // Makes the server process the damage request before the clock starts; False keeps events that
    // have already arrived.
    XSync(connection, False);
    std::vector<Drawn> drawn;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + span;
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
        pollfd ready{ConnectionNumber(connection), POLLIN, 0};
        // The cast rounds down, so with 0.4 ms left the timeout is 1 rather than 0, which would
        // spin.
        poll(&ready, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1);
        // Empties Xlib's queue before the next poll, which watches only the socket.
        while (XPending(connection) > 0) {
            XEvent event;
            XNextEvent(connection, &event);
            if (event.type != event_base + XDamageNotify) continue;
            const auto& notice = reinterpret_cast<const XDamageNotifyEvent&>(event);
            // Time of reading the event here, not the server's timestamp.
            const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            drawn.push_back({at, notice.area.x, notice.area.y, notice.area.width, notice.area.height});
        }
    }
    XDamageDestroy(connection, damage);
    XCloseDisplay(connection);
    return drawn;
}

}  // namespace vezoror::webview::testing
