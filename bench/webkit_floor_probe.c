// The least a WebKitGTK 4.1 program can be: one window, one web view and a
// page of one line of text, with this program's settings for a machine
// without a graphics device (no compositing; GTK leaves GL alone and the
// engine gets no render node, so that the window side loads no GL driver).
// bench/webkit_floor.sh starts it as the cold start bench starts the
// program, for the share of start-up time and memory that any program built
// on the engine pays.
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><body style=\"margin:0;background:#fff;font:20px sans-serif\">"
    "<p style=\"margin:0;padding:8px 12px\">The engine's own floor: one line of text</p>"
    "</body></html>";

static void on_destroy(GtkWidget* widget, gpointer data) {
  (void)widget;
  (void)data;
  gtk_main_quit();
}

int main(int argc, char** argv) {
  setenv("GDK_GL", "disable", 0);
  setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", 0);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
