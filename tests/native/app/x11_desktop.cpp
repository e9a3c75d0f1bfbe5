/*
 * Plays the desktop's part on a real X display: it finds application windows, asks them to close,
 * hosts a tray icon and sends input through XTEST. One connection and one tray window are shared
 * by the methods. become_tray_manager has to come before wait_for_dock_request and click_tray,
 * which need the tray window. Waiting runs pump, which embeds the first icon and stores it in
 * docked_. Xlib buffers requests, so methods flush or sync before they rely on an effect.
 */
#include <X11/Xlib.h>

#include "x11_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace vezoror::app::testing {

namespace {
// Side of the tray window in pixels, also used to size the icon and to work out where to click.
constexpr int tray_size = 32;

// The default handler ends the process; a window that went away between its
// dock request and our answer is not worth dying for.
int x_error_count = 0;
// The count lets pump see whether its own request failed, by comparing the value before and after
// a sync.
int ignore_x_error(Display*, XErrorEvent*) {
    ++x_error_count;
    return 0;
}
constexpr long system_tray_request_dock = 0;
constexpr long xembed_embedded_notify = 0;
}  // namespace

X11Desktop::X11Desktop() {
    // A null name means the display given by the DISPLAY variable.
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) throw std::runtime_error("no X display");
    // Xlib has one error handler per process, so this covers other connections as well.
    XSetErrorHandler(ignore_x_error);
}

X11Desktop::~X11Desktop() {
    // Zero until become_tray_manager has made the window.
    if (tray_ != 0) XDestroyWindow(display_, tray_);
    XCloseDisplay(display_);
}

std::optional<Window> X11Desktop::find_window(pid_t pid, const std::string& title) {
    const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
    const Atom name_atom = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    // Only direct children of the root are looked at, so a window wrapped in a window manager's
    // frame would not be found.
    Window root_return, parent_return, *children = nullptr;
    unsigned count = 0;
    std::optional<Window> best;
    // The comparison is strict, so windows without area never win and the first of two equal ones
    // stays. An 800 x 600 window (480000) beats a 10 x 10 helper of the same title (100).
    int best_area = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent_return, &children, &count)) {
        return std::nullopt;
    }
    for (unsigned i = 0; i < count; ++i) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        // Success alone is not enough: a window without the property also gives Success, but with
        // null data.
        if (XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) != Success || data == nullptr) {
            continue;
        }
        // Xlib hands 32-bit properties back as an array of C long, which is 64 bits wide on 64-bit
        // Linux, so reading an int pointer here would be wrong.
        const long window_pid = *reinterpret_cast<long*>(data);
        XFree(data);
        if (window_pid != pid) continue;
        data = nullptr;
        std::string name;
        // The length is counted in 32-bit units, so up to 1024 bytes of title are read; `items`
        // then counts bytes.
        if (XGetWindowProperty(display_, children[i], name_atom, 0, 256, False, utf8, &type, &format, &items, &after,
                               &data) == Success && data != nullptr) {
            name.assign(reinterpret_cast<char*>(data), items);
            XFree(data);
        }
        if (name != title) continue;
        XWindowAttributes attributes;
        // The window may have gone since the tree was read; it is then passed over.
        if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
        const int area = attributes.width * attributes.height;
        if (area > best_area) {
            best_area = area;
            best = children[i];
        }
    }
    // The child list belongs to the caller and has to be freed with XFree.
    if (children != nullptr) XFree(children);
    return best;
}

bool X11Desktop::is_viewable(Window window) {
    XWindowAttributes attributes;
    // Makes the server work through earlier requests first, so the state read next is current.
    XSync(display_, False);
    // IsViewable needs the window and all its ancestors to be mapped; being mapped alone is not
    // enough.
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

void X11Desktop::request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display_, window, False, NoEventMask, &event);
    // There is no reply to wait for, so without a flush the message could stay in the local
    // buffer.
    XFlush(display_);
}

bool X11Desktop::become_tray_manager() {
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    // Keeps a window manager from moving or framing the tray, so the position worked out in
    // click_tray stays true.
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, screen);
    // Eight pixels in from the right and bottom edges: on a 1280 pixel wide screen the tray starts
    // at x = 1240.
    tray_ = XCreateWindow(display_, DefaultRootWindow(display_), DisplayWidth(display_, screen) - tray_size - 8,
                          DisplayHeight(display_, screen) - tray_size - 8, tray_size, tray_size, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, tray_);
    // Each screen has its own tray selection; screen 0 gives _NET_SYSTEM_TRAY_S0.
    const std::string selection_name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom selection = XInternAtom(display_, selection_name.c_str(), False);
    XSetSelectionOwner(display_, selection, tray_, CurrentTime);
    // Setting the owner gives no answer, so asking for it is the way to learn whether we got it.
    if (XGetSelectionOwner(display_, selection) != tray_) return false;
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = DefaultRootWindow(display_);
    manager.xclient.message_type = XInternAtom(display_, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection);
    manager.xclient.data.l[2] = static_cast<long>(tray_);
    // Tells clients that are already running and listening on the root window that a tray is now
    // there, so they can ask to dock.
    XSendEvent(display_, DefaultRootWindow(display_), False, StructureNotifyMask, &manager);
    XSync(display_, False);
    return true;
}

// Empties the event queue without blocking. The first dock request is answered; other events and
// later requests are dropped.
void X11Desktop::pump() {
    const Atom opcode = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && event.xclient.message_type == opcode &&
            event.xclient.data.l[1] == system_tray_request_dock && !docked_) {
            const Window icon = static_cast<Window>(event.xclient.data.l[2]);
            // X errors arrive late, so the sync after reparenting is what makes this comparison
            // valid. If the icon is gone, docked_ stays empty and a later request can still be
            // taken.
            const int errors_before = x_error_count;
            XReparentWindow(display_, icon, tray_, 0, 0);
            XSync(display_, False);
            if (x_error_count != errors_before) continue;
            XResizeWindow(display_, icon, tray_size, tray_size);
            XMapRaised(display_, icon);
            // Tells the icon that it is embedded and names the tray window as its embedder.
            XEvent notify{};
            notify.xclient.type = ClientMessage;
            notify.xclient.window = icon;
            notify.xclient.message_type = XInternAtom(display_, "_XEMBED", False);
            notify.xclient.format = 32;
            notify.xclient.data.l[0] = CurrentTime;
            notify.xclient.data.l[1] = xembed_embedded_notify;
            notify.xclient.data.l[3] = static_cast<long>(tray_);
            XSendEvent(display_, icon, False, NoEventMask, &notify);
            XSync(display_, False);
            docked_ = icon;
        }
    }
}

// Events are handled only while this loop runs, so a dock request is answered here and not in the
// background. An icon that is already docked is returned at once; on timeout the result is empty.
std::optional<Window> X11Desktop::wait_for_dock_request(int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!docked_ && std::chrono::steady_clock::now() < until) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return docked_;
}

// Clicks six pixels inside the tray's corner, which a 16 pixel icon there still covers: on a 1280
// pixel wide screen x is 1280 - 8 - 32 + 6 = 1246.
void X11Desktop::click_tray(unsigned button) {
    const int screen = DefaultScreen(display_);
    // Windows shown meanwhile may cover the tray: bring it back on top.
    XRaiseWindow(display_, tray_);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Icons take the size they like (GTK's is 16 px) at the tray's corner.
    XTestFakeMotionEvent(display_, screen, DisplayWidth(display_, screen) - 8 - tray_size + 6,
                         DisplayHeight(display_, screen) - 8 - tray_size + 6, CurrentTime);
    XSync(display_, False);
    // Lets the pointer's arrival be handled before the button goes down.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
}

void X11Desktop::press_key(const char* keysym_name) {
    // XTEST wants the physical key code, so the name, such as "Return", is turned into a keysym
    // and then looked up in the current keyboard mapping.
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym_name));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XSync(display_, False);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
    // Gives the application time to act on the key before the test goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

}  // namespace vezoror::app::testing
