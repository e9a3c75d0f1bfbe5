#include "app/run.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vezoror::app {

namespace {

void app_activate_cb(GtkApplication* application, gpointer) {
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), "Parlino Vezoror");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>Parlino Vezoror</title>", nullptr);
    gtk_widget_show_all(window);
}

}  // namespace

int run(int argc, char** argv) {
    g_autoptr(GtkApplication) application =
        gtk_application_new("zereva.parlino.vezoror", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application, "activate", G_CALLBACK(app_activate_cb), nullptr);
    return g_application_run(G_APPLICATION(application), argc, argv);
}

}  // namespace vezoror::app
