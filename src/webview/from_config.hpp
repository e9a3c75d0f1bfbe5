#pragma once

// The layer's settings taken from the application configuration.

#include "config/config.hpp"
#include "webview/webview.hpp"

#include <memory>

namespace vezoror::webview {

// Identity, the control window, the security policy, the icon, the
// permission check, the allow-list and the asset lookup of `config`; the
// hooks share the record. With VEZOROR_DEV_URL set, pages come from that
// development server under the development policy.
Settings settings_from_config(std::shared_ptr<const config::AppConfig> config);

// The control window of the configuration as the layer creates it.
WindowSettings window_from_config(const config::WindowDefinition& window);

}  // namespace vezoror::webview
