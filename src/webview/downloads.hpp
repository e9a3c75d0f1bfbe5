#pragma once

// Downloads that pages start (an anchor with `download`, a data: link): saved
// only for the views the caller allows, into the user's download directory
// under a safe name, never over an existing file.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace vezoror::webview::downloads {

// Whether `view` may save files; null for a download that no view started.
using MayDownload = std::function<bool(WebKitWebView* view)>;

// Handles every download of `context` for as long as the context lives.
void watch(WebKitWebContext* context, MayDownload may_download);

// The user's download directory; the home directory when none is set.
std::string directory();

}  // namespace vezoror::webview::downloads
