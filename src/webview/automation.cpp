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
// for nothing else. Outside test mode no certificate is ever exempted.
void trust_test_certificate([[maybe_unused]] WebKitWebContext* context) {
#if VEZOROR_DEV_BUILD
    const char* file = std::getenv("VEZOROR_TEST_TLS_CERT");
    if (file == nullptr || *file == '\0') return;
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(file, &error);
    if (certificate == nullptr) {
        error_line(fmt::format("webview: test certificate {} not loaded: {}", file,
                               error != nullptr ? error->message : "unknown error"));
        g_clear_error(&error);
        return;
    }
    for (const char* host : {"localhost", "127.0.0.1"})
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
    g_object_unref(certificate);
#endif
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
