// The vezoror:// scheme: serves the UI's compiled-in files to the views, of our
// own origin only, with the content security policy on every answer.

#include "webview/application_impl.hpp"

namespace vezoror::webview {

using Impl = Application::Impl;

void scheme_request_cb(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<Asset> asset;
    // The lookup runs only for our own origin and when a provider is set; a foreign origin
    // therefore gets the same not-found error as a missing file.
    if (origin_of(uri ? uri : "") == app_origin && impl->settings.asset) asset = impl->settings.asset(path ? path : "/");
    if (!asset) {
        g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    // The body moves to the heap so that the GBytes can point at it without a copy. The stream
    // keeps its own reference and may be read after this handler returns, so the string is deleted
    // only when the last reference goes. The content type stays in the asset for use below.
    auto* body = new std::string(std::move(asset->body));
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!impl->settings.csp.empty())
        soup_message_headers_append(headers, "Content-Security-Policy", impl->settings.csp.c_str());
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    // The response takes ownership of the headers here, so they are not freed in this function;
    // the autoptr objects drop just this function's references.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace vezoror::webview
