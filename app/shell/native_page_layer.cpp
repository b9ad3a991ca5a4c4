#include "app/shell/native_page_layer.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <memory>
#include <string_view>
#include <utility>

#include "app/ipc/app_handle.h"
#include "app/runtime/runtime.h"
#include "app/shell/command_line_open.h"
#include "app/shell/reader_presentation.h"
#include "app/shell/shell_commands.h"
#include "app/shell/web_shell.h"
#include "app/state/app_state.h"
#include "core/services/settings/settings_store.h"
#include "core/utils/log.h"
#include "formats/pdf/pdf_page_image.h"

namespace bq::app::shell {

PageLayerPlace page_layer_place(int pixel_width, int pixel_height, int view_width, int view_height,
                                int scale) {
  const double s = scale > 0 ? scale : 1;
  const double width = pixel_width / s;
  const double height = pixel_height / s;
  // Centred, the corner rounded to the nearest device pixel.
  const auto corner = [&](double view, double side) {
    return std::round((view - side) / 2 * s) / s;
  };
  return {corner(view_width, width), corner(view_height, height), width, height};
}

// The reader page's start-up page colour, which its own image of the page
// stands on until PDF.js's page takes its place.
std::string page_layer_colour(bool dark) { return dark ? "#101010" : "#eeeeee"; }

namespace {

struct Layer {
  // The window's overlay, which holds the web views; the layer's own
  // widget once shown (both main thread).
  GtkWidget* overlay = nullptr;
  GtkWidget* area = nullptr;
  cairo_surface_t* image = nullptr;
  int view_width = 0;
  int view_height = 0;
  int scale = 1;
  PageLayerPlace place;
  double surround[3] = {1, 1, 1};
  guint timer = 0;
  // What the drawing needs, and the drawing asked for last: one of an
  // earlier size is not shown.
  std::filesystem::path pdf;
  bool desktop_dark = false;
  std::function<std::optional<std::string>()> theme_mode;
  int drawing = 0;
};

constexpr int kMostDrawings = 4;

// The one layer of the process (main thread only).
std::shared_ptr<Layer> current;
bool listening = false;

struct Drawn {
  formats::pdf::PdfPagePixels pixels;
  bool dark = false;
};

// The layer's widget and image go; it may be drawn again.
void take_down(Layer& layer) {
  if (GtkWidget* area = std::exchange(layer.area, nullptr)) {
    g_object_remove_weak_pointer(G_OBJECT(area), reinterpret_cast<gpointer*>(&layer.area));
    gtk_widget_destroy(area);
  }
  if (layer.image) cairo_surface_destroy(std::exchange(layer.image, nullptr));
}

void release(Layer& layer) {
  if (layer.timer) g_source_remove(layer.timer);
  layer.timer = 0;
  take_down(layer);
  if (layer.overlay)
    g_object_remove_weak_pointer(G_OBJECT(layer.overlay),
                                 reinterpret_cast<gpointer*>(&layer.overlay));
  layer.overlay = nullptr;
}

void set_surround(Layer& layer, const std::string& hex) {
  GdkRGBA rgba;
  if (!gdk_rgba_parse(&rgba, hex.c_str())) return;
  layer.surround[0] = rgba.red;
  layer.surround[1] = rgba.green;
  layer.surround[2] = rgba.blue;
}

gboolean draw_layer(GtkWidget*, cairo_t* cr, gpointer) {
  if (!current || !current->image) return FALSE;
  const Layer& layer = *current;
  cairo_set_source_rgb(cr, layer.surround[0], layer.surround[1], layer.surround[2]);
  cairo_paint(cr);
  cairo_set_source_surface(cr, layer.image, layer.place.x, layer.place.y);
  cairo_paint(cr);
  return TRUE;
}

void draw(const std::shared_ptr<Layer>& layer);

// A new size: the reader page lays the page out again at it, and so does
// the layer until it has been shown a few times over (a window being
// resized by hand is left to the reader page).
void on_overlay_allocated(GtkWidget*, GdkRectangle* allocation, gpointer) {
  if (!current) return;
  if (allocation->width == current->view_width && allocation->height == current->view_height)
    return;
  if (current->drawing >= kMostDrawings) return drop_native_page("the window's size changed");
  take_down(*current);
  current->view_width = allocation->width;
  current->view_height = allocation->height;
  draw(current);
}

// Main thread: the drawing has come.
void lay_over(const std::shared_ptr<Layer>& layer, Drawn drawn) {
  if (!layer->overlay) return drop_native_page("the window went");
  auto& px = drawn.pixels;
  layer->image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, px.width, px.height);
  if (cairo_surface_status(layer->image) != CAIRO_STATUS_SUCCESS)
    return drop_native_page("no image surface");
  cairo_surface_flush(layer->image);
  const int stride = cairo_image_surface_get_stride(layer->image);
  unsigned char* data = cairo_image_surface_get_data(layer->image);
  for (int row = 0; row < px.height; ++row)
    std::copy_n(px.bgra.data() + static_cast<std::size_t>(row) * px.width * 4, px.width * 4,
                data + static_cast<std::size_t>(row) * stride);
  cairo_surface_mark_dirty(layer->image);
  cairo_surface_set_device_scale(layer->image, layer->scale, layer->scale);
  layer->place =
      page_layer_place(px.width, px.height, layer->view_width, layer->view_height, layer->scale);
  set_surround(*layer, page_layer_colour(drawn.dark));

  layer->area = gtk_drawing_area_new();
  // Null once destroyed with the window.
  g_object_add_weak_pointer(G_OBJECT(layer->area), reinterpret_cast<gpointer*>(&layer->area));
  gtk_widget_set_name(layer->area, "native-page");
  g_signal_connect(layer->area, "draw", G_CALLBACK(draw_layer), nullptr);
  gtk_overlay_add_overlay(GTK_OVERLAY(layer->overlay), layer->area);
  // Pointer and keys reach the reader page beneath.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(layer->overlay), layer->area, TRUE);
  gtk_widget_show(layer->area);
  log::info("[Brindlequay][Shell] native page shown: {}x{} pixels at {},{}", px.width, px.height,
            layer->place.x, layer->place.y);
}

// Main thread: draws the page on the blocking pool at the view's size now,
// and lays it over the view once drawn unless asked again meanwhile.
void draw(const std::shared_ptr<Layer>& layer) {
  const int drawing = ++layer->drawing;
  const formats::pdf::PageImageBox box{static_cast<double>(layer->view_width),
                                       static_cast<double>(layer->view_height),
                                       static_cast<double>(layer->scale)};
  std::weak_ptr<Layer> weak = layer;
  const auto on_main = [](std::function<void()> task) {
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  };
  runtime::Runtime::shared().post_blocking(
      [pdf = layer->pdf, box, dark_desktop = layer->desktop_dark, theme_mode = layer->theme_mode,
       weak, drawing, on_main] {
        const auto began = std::chrono::steady_clock::now();
        auto pixels = formats::pdf::render_pdf_page_pixels(pdf, 0, box);
        log::debug("[Brindlequay][Shell] native page: drawn in {} ms",
                   std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - began)
                       .count());
        if (!pixels) {
          log::warn("[Brindlequay][Shell] native page not drawn: {}", pixels.error().display());
          return on_main([weak] {
            if (auto layer = weak.lock(); layer && layer == current)
              drop_native_page("the page could not be drawn");
          });
        }
        const std::optional<std::string> mode = theme_mode ? theme_mode() : std::nullopt;
        const bool dark = mode == "dark" || (mode != "light" && dark_desktop);
        on_main([weak, drawing, drawn = std::make_shared<Drawn>(Drawn{std::move(*pixels), dark})] {
          auto layer = weak.lock();
          if (layer && layer == current && layer->drawing == drawing && !layer->area)
            lay_over(layer, std::move(*drawn));
        });
      },
      [](std::optional<std::string> failure) {
        if (failure) log::warn("[Brindlequay][Shell] native page not drawn: {}", *failure);
      });
}

}  // namespace

NativePageOptions native_page_options(AppHandle& app) {
  NativePageOptions options;
  // The handle outlives the runtime whose worker asks.
  options.theme_mode = [app = &app]() -> std::optional<std::string> {
    auto state = app->try_state<AppState>();
    if (!state) return std::nullopt;
    auto guard = lock_connection(state->read_db);
    if (!guard) return std::nullopt;
    const settings::SettingsStore store{**guard, *state->secrets};
    auto mode = settings::read_setting_value(store, "app.theme_mode");
    return mode ? std::optional<std::string>(*mode) : std::nullopt;
  };
  return options;
}

void show_native_page(WebShell& shell, const std::filesystem::path& pdf,
                      NativePageOptions options) {
  drop_native_page("another book");
  GtkWindow* window = shell.window("main");
  WebKitWebView* reader = shell.webview("reader");
  GtkWidget* overlay = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  if (!overlay || !GTK_IS_OVERLAY(overlay) || !reader) return;
  auto size = shell.inner_size("main");
  if (!size) return;
  auto layer = std::make_shared<Layer>();
  layer->overlay = overlay;
  g_object_add_weak_pointer(G_OBJECT(overlay), reinterpret_cast<gpointer*>(&layer->overlay));
  layer->view_width = size->first;
  layer->view_height = size->second;
  layer->scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  current = layer;

  if (!listening) {
    listening = true;
    const auto own_page = [](const nlohmann::json&) {
      drop_native_page("the reader shows its own page");
    };
    shell.listen_any(kReaderAheadOwnPage, own_page);
    shell.listen_any(kReaderAheadShown, own_page);
  }
  g_signal_connect(overlay, "size-allocate", G_CALLBACK(on_overlay_allocated), nullptr);
  g_signal_connect(reader, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
                     drop_native_page("the reader's web process ended");
                   }),
                   nullptr);
  layer->timer = g_timeout_add(
      static_cast<guint>(options.timeout.count()),
      [](gpointer) -> gboolean {
        if (current) current->timer = 0;
        drop_native_page("timed out");
        return G_SOURCE_REMOVE;
      },
      nullptr);

  layer->pdf = pdf;
  // The web view takes a dark variant named in GTK_THEME as dark too.
  const std::string_view variant = g_getenv("GTK_THEME") ? g_getenv("GTK_THEME") : "";
  layer->desktop_dark = window_theme(GTK_WIDGET(window)) == "dark" || variant.ends_with(":dark");
  layer->theme_mode = std::move(options.theme_mode);
  draw(layer);
}

void drop_native_page(const char* why) {
  if (!current) return;
  const bool shown = current->area != nullptr;
  if (current->overlay)
    g_signal_handlers_disconnect_by_func(current->overlay,
                                         reinterpret_cast<gpointer>(on_overlay_allocated), nullptr);
  release(*current);
  current.reset();
  log::info("[Brindlequay][Shell] native page {}: {}", shown ? "dropped" : "not shown", why);
}

bool native_page_shown() { return current && current->area; }

}  // namespace bq::app::shell
