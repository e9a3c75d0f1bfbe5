// Test mode: whether it is on (development builds only), the WebDriver
// session's windows (the first one it asks for is the window the app
// opened) and the loopback test certificate the views accept.

#include "webview/application_impl.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace vezoror::webview {

using Impl = Application::Impl;

bool test_mode_from_env() {
#if VEZOROR_DEV_BUILD
    const char* value = std::getenv("VEZOROR_TEST_MODE");
    return value != nullptr && std::string_view(value) == "1";
#else
    // Automation would let any local process drive the host's signed-in
    // windows: only development builds have it.
    return false;
#endif
}

// Test mode only: the loopback stand-in of the cloud service serves a
// self-signed certificate, which the views accept for the loopback names and
// for nothing else. Outside test mode no certificate is ever exempted. The
// exemption lives in the network process alone: one that WebKit starts anew
// (the old one ended or stopped answering) knows nothing of it, and every
// request to the stand-in then fails as a network error. So it is given
// again at every page load, which a page made after such a restart does.
void trust_test_certificate([[maybe_unused]] WebKitWebContext* context) {
#if VEZOROR_DEV_BUILD
    static GTlsCertificate* certificate = [] -> GTlsCertificate* {
        const char* file = std::getenv("VEZOROR_TEST_TLS_CERT");
        if (file == nullptr || *file == '\0') return nullptr;
        GError* error = nullptr;
        GTlsCertificate* loaded = g_tls_certificate_new_from_file(file, &error);
        if (loaded == nullptr) {
            error_line(fmt::format("webview: test certificate {} not loaded: {}", file,
                                   error != nullptr ? error->message : "unknown error"));
            g_clear_error(&error);
        }
        return loaded;
    }();
    if (certificate == nullptr) return;
    for (const char* host : {"localhost", "127.0.0.1"})
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
#endif
}

void view_load_changed_trust_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_STARTED) trust_test_certificate(webkit_web_view_get_context(view));
}

namespace {

WebKitWebView* session_create_web_view_cb(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // The driver's first browsing context is the window the app opened.
    if (!impl->automation_handed_first && !impl->windows.empty()) {
        impl->automation_handed_first = true;
        return impl->windows.front()->view;
    }
    WindowSettings s;
    s.label = fmt::format("automation-{}", ++impl->automation_windows);
    s.title = s.label;
    if (!impl->create(s, "about:blank")) return nullptr;
    return impl->find(s.label)->view;
}

}  // namespace

void context_automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->settings.name.c_str());
    guint64 major = 0, minor = 0, micro = 0;
    std::sscanf(impl->settings.version.c_str(), "%lu.%lu.%lu", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(session_create_web_view_cb), impl);
}

}  // namespace vezoror::webview
