// The views: making one (which web process it runs in: the overlays share
// one, the control window has its own), the page-to-native messages handed
// to the page calls (`PageCalls`), and the policy on what a page may do: where it
// may navigate (other origins are refused, links open outside through the
// allow-list) and which media permissions it gets (the control window's
// microphone only).

#include "webview/application_impl.hpp"
#include "webview/compat.hpp"
#include "webview/protocol.hpp"
#include "webview/page_calls.hpp"

#include "util/json.hpp"

#include <fmt/format.h>

namespace vezoror::webview {

using Impl = Application::Impl;

namespace {

std::size_t string_length(JSCValue* value) {
    JSCValue* length_of = jsc_context_evaluate(jsc_value_get_context(value), "(function (s) { return s.length; })", -1);
    JSCValue* length = jsc_value_function_call(length_of, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    const double units = jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
    g_object_unref(length);
    g_object_unref(length_of);
    return units > 0 ? std::size_t(units) : 0;
}

}  // namespace

gboolean content_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
    auto* w = static_cast<ViewWindow*>(data);
    std::string text;
    // Converting a string of many MiB to UTF-8 takes seconds of the main
    // loop; its length alone answers whether it can be a message at all
    // (every UTF-16 unit is at least one byte).
    const bool too_long = jsc_value_is_string(value) && string_length(value) > util::max_json_bytes;
    if (jsc_value_is_string(value) && !too_long) {
        g_autofree char* chars = jsc_value_to_string(value);
        text = chars ? chars : "";
    }
    // The URI is null before content has begun loading.
    const char* uri = webkit_web_view_get_uri(w->view);
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    auto answer = std::make_shared<Reply>([reply, js](const std::string& reply_json) {
        JSCValue* result = jsc_value_new_string(js, reply_json.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    });
    if (too_long) {
        (*answer)(std::unexpected(message_too_large()));
        return TRUE;
    }
    w->impl->page_calls.on_message(w->label, uri ? uri : "", text, std::move(answer));
    return TRUE;
}

namespace {

bool opens_outside(std::string_view uri) {
    return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:") ||
           uri.starts_with("tel:");
}

gboolean view_decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
    auto* w = static_cast<ViewWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Links to a new window never open a view: known schemes go to the
        // URL opener, which applies its allow-list.
        webkit_policy_decision_ignore(decision);
        if (!opens_outside(uri)) return TRUE;
        const auto& s = w->impl->settings;
        if (!s.url_allowed || !s.url_allowed(uri)) {
            error_line(fmt::format("webview {}: open {} refused by the allow-list", w->label, uri));
            return TRUE;
        }
        if (auto opened = w->impl->open_uri(uri); !opened)
            error_line(fmt::format("webview {}: opener.open_url failed: {}", w->label, opened.error()));
        return TRUE;
    }
    // A data: address is never shown as a page. In the control window it is
    // a file the page hands over (the share dialog's QR code): the download
    // handler saves it.
    if (uri.starts_with("data:") && w->label == control_label) {
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    if (w->impl->page_calls.is_own(uri) || uri == "about:blank") return FALSE;
    // Another origin (a link, a script, a dropped file) would get our
    // window without our checks: the view stays on its page.
    error_line(fmt::format("webview {}: navigation to {} refused", w->label, uri));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean view_permission_request_cb(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    auto* w = static_cast<ViewWindow*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    const bool control = w->label == control_label && w->impl->page_calls.is_own(uri ? uri : "");
    bool allow = false;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        allow = control && webkit_user_media_permission_is_for_audio_device(media) &&
                !webkit_user_media_permission_is_for_video_device(media) &&
                !webkit_user_media_permission_is_for_display_device(media);
    } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        // Microphone names for the device picker go with the microphone.
        allow = control;
    }
    if (allow) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

void view_uri_cb(WebKitWebView* view, GParamSpec*, gpointer data) {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && *uri) static_cast<ViewWindow*>(data)->page_uri = uri;
}

// Overlay windows, by label.
bool shares_overlay_process(std::string_view label) { return label.starts_with("ov-"); }

}  // namespace

WebKitWebView* Impl::make_view(ViewWindow* w, WebKitSettings* web) {
    // Overlay windows share one web process, so that each further overlay
    // costs a page rather than a process of its own; the control window
    // keeps its own, so a crash on an overlay page cannot end it. A view
    // joins the shared process of any overlay whose page still runs; with
    // none, it starts the shared process afresh. An overlay taken out of the
    // shared process after repeated crashes stays out, and nobody joins it.
    WebKitWebView* related = nullptr;
    w->shared_process = 0;
    if (shares_overlay_process(w->label) && !w->alone) {
        for (const auto& other : windows)
            if (other.get() != w && other->shared_process != 0 && !other->process_ended) {
                related = other->view;
                w->shared_process = other->shared_process;
                break;
            }
        if (related == nullptr) w->shared_process = ++shared_processes;
    }
    // A related view takes its context and automation state from the view
    // it joins; WebKit refuses them given twice.
    WebKitWebView* view =
        related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", web,
                                               "user-content-manager", w->content, nullptr))
                : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", web,
                                               "user-content-manager", w->content, "is-controlled-by-automation",
                                               test_mode ? TRUE : FALSE, nullptr));
    g_signal_connect(view, "decide-policy", G_CALLBACK(view_decide_policy_cb), w);
    g_signal_connect(view, "permission-request", G_CALLBACK(view_permission_request_cb), w);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(view_web_process_terminated_cb), w);
    // Before the page's own handler, which takes the press.
    g_signal_connect(view, "button-press-event", G_CALLBACK(view_button_press_cb), w);
    g_signal_connect(view, "button-release-event", G_CALLBACK(view_button_release_cb), w);
    g_signal_connect(view, "notify::uri", G_CALLBACK(view_uri_cb), w);
    if (test_mode) g_signal_connect(view, "load-changed", G_CALLBACK(view_load_changed_trust_cb), nullptr);
    if (w->transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    return view;
}

}  // namespace vezoror::webview
