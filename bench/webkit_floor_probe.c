// The least a WebKitGTK 4.1 program can be: one window, one web view and a
// page of one line of text, with this program's settings for a machine
// without a graphics device (no compositing; GTK leaves GL alone and the
// engine gets no render node, so that the window side loads no GL driver).
// bench/webkit_floor.sh starts it as the cold start bench starts the
// program, for the share of start-up time and memory that any program built
// on the engine pays.
//
// Given the pictures of a book's pages (PNG files), it is the least page
// turn such a program can make instead: the pages shown one at a time at
// their own pixel size, the Right key showing the next one, which was
// decoded ahead, and the one after it then decoded ahead in turn. No
// frames, no text layer, no messages between pages: what is left of a turn
// is the engine's own path from the key to the new picture on the screen.
// bench/pdf_open_bench.py --floor times its turns as it times ours and
// Evince's (bench/page_turn_probe.c --last).
//
//   webkit_floor_probe [PAGE.png...]
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><body style=\"margin:0;background:#fff;font:20px sans-serif\">"
    "<p style=\"margin:0;padding:8px 12px\">The engine's own floor: one line of text</p>"
    "</body></html>";

static const char kPagesHead[] =
    "<!doctype html><html><head><style>"
    "html,body{margin:0;height:100%;background:#777;overflow:hidden}"
    "body{display:flex;align-items:center;justify-content:center}"
    "img{display:none;flex:none}img.shown{display:block}"
    "</style></head><body>";
static const char kPagesTail[] =
    "<script>"
    "const pages = Array.from(document.images);"
    "const ratio = devicePixelRatio || 1;"
    "let shown = 0;"
    "const ready = (i) => { const img = pages[i]; if (img) img.decode().catch(() => {}); };"
    "for (const img of pages) img.addEventListener('load', () => {"
    "  img.style.width = `${img.naturalWidth / ratio}px`;"
    "  img.style.height = `${img.naturalHeight / ratio}px`;"
    "}, { once: true });"
    "pages[0].classList.add('shown'); ready(1);"
    "addEventListener('keydown', (e) => {"
    "  if (e.key !== 'ArrowRight' || shown + 1 >= pages.length) return;"
    "  e.preventDefault();"
    "  pages[shown].classList.remove('shown');"
    "  shown += 1;"
    "  pages[shown].classList.add('shown');"
    "  ready(shown + 1);"
    "});"
    "</script></body></html>";

// The address of the file `name`, or null.
static gchar* file_address(const char* name) {
  gchar* path = g_canonicalize_filename(name, NULL);
  gchar* uri = g_filename_to_uri(path, NULL, NULL);
  g_free(path);
  return uri;
}

// The page of the pictures `names`, or null when one is no file name.
static GString* pages_page(char** names, int count) {
  GString* page = g_string_new(kPagesHead);
  for (int i = 0; i < count; i++) {
    gchar* uri = file_address(names[i]);
    if (!uri) {
      g_printerr("not a file name: %s\n", names[i]);
      g_string_free(page, TRUE);
      return NULL;
    }
    gchar* escaped = g_markup_escape_text(uri, -1);
    g_string_append_printf(page, "<img alt=\"\" src=\"%s\">", escaped);
    g_free(escaped);
    g_free(uri);
  }
  g_string_append(page, kPagesTail);
  return page;
}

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
  GString* pages = argc > 1 ? pages_page(argv + 1, argc - 1) : NULL;
  if (argc > 1 && !pages) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The pictures are files beside the page's own address.
  if (pages) webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (pages) {
    gchar* base = file_address(argv[1]);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), pages->str, base);
    g_free(base);
    g_string_free(pages, TRUE);
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  }
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}
