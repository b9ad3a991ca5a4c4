// The desktop program: set-up, then the main window with the web front end.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app_dir.h"
#include "app/setup.h"
#include "app/shell/app_scheme.h"
#include "core/utils/log.h"

namespace {

struct Options {
  std::string data_dir;
  bool quit_after_load = false;
};

Options parse_options(int& argc, char**& argv) {
  Options options;
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc) {
      options.data_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--quit-after-load") == 0) {
      options.quit_after_load = true;
    } else {
      argv[out++] = argv[i];
    }
  }
  argc = out;
  return options;
}

// --quit-after-load (used by the start-up test): the exit status tells
// whether the main page loaded.
struct LoadWatch {
  bool quit_after_load = false;
  bool failed = false;
  bool finished = false;
};

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* watch = static_cast<LoadWatch*>(data);
  watch->failed = true;
  bq::log::error("[Brindlequay][Shell] page load failed uri={} error={}", uri, error->message);
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* watch = static_cast<LoadWatch*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  watch->finished = true;
  if (!watch->failed) bq::log::info("[Brindlequay][Shell] main window page loaded");
  if (watch->quit_after_load) gtk_main_quit();
}

gboolean on_load_timeout(gpointer) {
  bq::log::error("[Brindlequay][Shell] main window page did not load in time");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  gtk_init(&argc, &argv);

  std::filesystem::path app_dir = options.data_dir;
  if (app_dir.empty()) {
    auto dir = bq::app::default_app_data_dir();
    if (!dir) {
      bq::log::error("{}", dir.error().chain());
      return 1;
    }
    app_dir = *dir;
  }
  auto setup = bq::app::run_app_setup(app_dir);
  if (!setup) {
    bq::log::error("{}", setup.error().chain());
    return 1;
  }

  WebKitWebContext* context = webkit_web_context_get_default();
  bq::app::shell::register_app_scheme(context);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Brindle Quay");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_widget_set_name(window, "main");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new_with_context(context);
  LoadWatch watch;
  watch.quit_after_load = options.quit_after_load;
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &watch);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &watch);
  if (options.quit_after_load) g_timeout_add_seconds(60, on_load_timeout, nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), bq::app::shell::kAppStartUrl);

  gtk_widget_show_all(window);
  gtk_main();
  if (options.quit_after_load) return watch.finished && !watch.failed ? 0 : 1;
  return 0;
}
