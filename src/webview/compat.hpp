#pragma once

// Engine and toolkit quirks, each with what it works around and when it can go.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

namespace vezoror::webview::compat {

// A hidden control window must keep its 30 s session heartbeat and its
// sockets going, but WebKit throttles the DOM timers of hidden pages (aligning
// them to >= 1 s, growing further with "AutoIncreases"). Turn those features
// off by identifier; identifiers this engine version lacks are skipped.
// Remove when WebKit offers a per-view "background throttling: off" setting.
void keep_hidden_pages_running(WebKitSettings* settings);

// WebKit drops the backing store of a view whose window is not the active
// one ten seconds after it last drew, and the next change then draws the whole
// page again: for a control window maximised behind the streaming software,
// a full software repaint every ten seconds. The engine hears that its window
// went inactive only through a focus-out-event handler that it connects on
// the toplevel when the view is added; this adds `view` to `window` and holds
// that handler back. GTK's own focus handling is untouched, and so is the
// view's keyboard focus (the page still loses the focus and hears its blur);
// a hidden or minimised window still counts as not visible, so it draws
// nothing and may drop its store. Remove when WebKit offers a per-view
// setting to keep the backing store.
void add_keeping_backing_store(GtkWindow* window, GtkWidget* view);

// GTK 3 on X11 has no drop shadow for undecorated windows without client-side
// decorations, and client-side decorations would draw a title bar the web UI
// draws itself: the `shadow` setting is accepted and left to the window
// manager. Remove when moving to a toolkit with shadow-only decorations.
inline constexpr bool supports_undecorated_shadow = false;

// GDK keeps toplevel positions in logical pixels and truncates: at scale 2 a
// window the window manager put at physical x 451 reads as 450, and one can
// only be placed on even pixels. Positions that cross to the web UI are
// physical, so read and place toplevels through Xlib. Each answers nullopt /
// false off X11 or before the window is mapped; callers fall back to GDK.
// Remove when GDK reports and accepts device pixels for toplevels.
struct PhysicalPoint {
    int x = 0;
    int y = 0;
};
struct PhysicalSize {
    int width = 0;
    int height = 0;
};
// The outer top-left corner (the window manager's frame) or, with `frame`
// false, the top-left of the client area, in root coordinates.
std::optional<PhysicalPoint> physical_origin(GtkWidget* toplevel, bool frame);
// The outer (frame) or the client area's width and height.
std::optional<PhysicalSize> physical_size(GtkWidget* toplevel, bool frame);
// Asks for the outer top-left corner at (x, y).
bool move_physical(GtkWidget* toplevel, int x, int y);

}  // namespace vezoror::webview::compat
