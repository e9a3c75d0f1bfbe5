#pragma once

// Engine and toolkit quirks, each with what it works around and when it can go.

#include <webkit2/webkit2.h>

namespace vezoror::webview::compat {

// A hidden control window must keep its 30 s session heartbeat and its
// sockets going, but WebKit throttles the DOM timers of hidden pages (aligning
// them to >= 1 s, growing further with "AutoIncreases"). Turn those features
// off by identifier; identifiers this engine version lacks are skipped.
// Remove when WebKit offers a per-view "background throttling: off" setting.
void keep_hidden_pages_running(WebKitSettings* settings);

// GTK 3 on X11 has no drop shadow for undecorated windows without client-side
// decorations, and client-side decorations would draw a title bar the web UI
// draws itself: the `shadow` setting is accepted and left to the window
// manager. Remove when moving to a toolkit with shadow-only decorations.
inline constexpr bool supports_undecorated_shadow = false;

}  // namespace vezoror::webview::compat
