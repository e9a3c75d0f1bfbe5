// The start-up benchmark's peer: one GTK window with one WebKit view whose
// page runs one script. It prints "first paint" once the page has drawn a
// frame with content, then exits (stays open with BARE_STAY set), so launch -> that line is the least any
// WebKitGTK program pays.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* page = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>bare</title></head>
<body><div id="root"></div><script>
document.getElementById('root').textContent = 'Ready';
requestAnimationFrame(() => setTimeout(() => window.webkit.messageHandlers.bench.postMessage('painted'), 0));
</script></body></html>)HTML";

void painted_cb(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    std::puts("first paint");
    std::fflush(stdout);
    // Kept open for a reading of its memory when asked.
    if (g_getenv("BARE_STAY") == nullptr) gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(painted_cb), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
