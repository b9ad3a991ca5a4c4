#include "app/shell/native_page_layer.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <memory>
#include <string_view>
#include <utility>

#include "app/ipc/app_handle.h"
#include "app/runtime/runtime.h"
#include "app/shell/command_line_open.h"
#include "app/shell/main_loop_task.h"
#include "app/shell/reader_presentation.h"
#include "app/shell/shell_commands.h"
#include "app/shell/web_shell.h"
#include "app/state/app_state.h"
#include "core/library/books/book_state.h"
#include "core/services/books/ingest_input.h"
#include "core/services/settings/settings_store.h"
#include "core/utils/log.h"
#include "core/utils/sha256.h"
#include "formats/pdf/helper/pdf_helper.h"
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

// The reader's page colour without a theme of its own, which the reader
// page starts with and keeps: the margins around the page stay the same
// colour as the reader's page takes the layer's place.
std::string page_layer_colour(bool dark) { return dark ? "#1d1d1d" : "#fafafa"; }

namespace {

// The page index of a place, as the reader page reads it; none when it
// names none.
std::optional<int> page_of_place(std::string_view place) {
  const auto number = [](std::string_view digits) -> std::optional<int> {
    int n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (error != std::errc{} || end == digits.data()) return std::nullopt;
    return n;
  };
  constexpr std::string_view kReference = "pdf-page:";
  if (place.starts_with(kReference)) {
    const std::string_view digits = place.substr(kReference.size());
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return number(digits);
  }
  constexpr std::string_view kStep = "epubcfi(/6/";
  if (!place.starts_with(kStep)) return std::nullopt;
  const std::string_view rest = place.substr(kStep.size());
  const auto step = number(rest.substr(0, rest.find_first_not_of("0123456789")));
  if (!step || *step < 2 || *step % 2 != 0) return std::nullopt;
  return *step / 2 - 1;
}

}  // namespace

std::optional<int> saved_place_page(const std::optional<std::string>& location,
                                    std::optional<double> fraction) {
  if (location && !location->empty()) return page_of_place(*location);
  if (fraction && *fraction > 0) return std::nullopt;
  return 0;
}

namespace {

struct Drawn {
  formats::pdf::PdfPagePixels pixels;
  bool dark = false;
  int page = 0;
};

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
  int redrawn = 0;
  // Set once the drawing asked for last is no longer wanted (another is
  // asked for, or the layer goes), which ends it.
  std::shared_ptr<std::atomic<bool>> unwanted;
  // The page the reader opens the book at, once known; the page of the
  // drawing asked for last, and that drawing when it came before the page
  // was known (main thread).
  std::optional<int> page;
  int drawing_page = 0;
  std::optional<Drawn> early;
  // Asking the library: the book's uuid once its content is hashed, and
  // the next try while the library is not open yet, until the deadline.
  std::function<OpeningPage(const std::string&)> opening_page;
  std::string book_uuid;
  guint lookup_timer = 0;
  std::chrono::steady_clock::time_point library_deadline;
};

constexpr int kMostRedraws = 3;
constexpr guint kLibraryRetryMs = 25;

// The one layer of the process (main thread only).
std::shared_ptr<Layer> current;
bool listening = false;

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
  if (layer.lookup_timer) g_source_remove(layer.lookup_timer);
  layer.lookup_timer = 0;
  layer.early.reset();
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

void draw(const std::shared_ptr<Layer>& layer, int page);

void run_on_main(std::function<void()> task) {
  post_to_main_loop(std::move(task), G_PRIORITY_HIGH_IDLE);
}

// A new size: the reader page lays the page out again at it, and so does
// the layer until it has been shown a few times over (a window being
// resized by hand is left to the reader page).
void on_overlay_allocated(GtkWidget*, GdkRectangle* allocation, gpointer) {
  if (!current) return;
  if (allocation->width == current->view_width && allocation->height == current->view_height)
    return;
  if (current->redrawn++ == kMostRedraws) return drop_native_page("the window's size changed");
  take_down(*current);
  current->early.reset();
  current->view_width = allocation->width;
  current->view_height = allocation->height;
  draw(current, current->page.value_or(0));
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
  log::info("[Brindlequay][Shell] native page shown: page index {}, {}x{} pixels at {},{}",
            drawn.page, px.width, px.height, layer->place.x, layer->place.y);
}

// Main thread: draws the page on the blocking pool at the view's size now,
// and lays it over the view once drawn unless asked again meanwhile.
void draw(const std::shared_ptr<Layer>& layer, int page) {
  const int drawing = ++layer->drawing;
  layer->drawing_page = page;
  if (layer->unwanted) layer->unwanted->store(true);
  layer->unwanted = std::make_shared<std::atomic<bool>>(false);
  const formats::pdf::PageImageBox box{static_cast<double>(layer->view_width),
                                       static_cast<double>(layer->view_height),
                                       static_cast<double>(layer->scale)};
  std::weak_ptr<Layer> weak = layer;
  runtime::Runtime::shared().post_blocking(
      [pdf = layer->pdf, box, dark_desktop = layer->desktop_dark, theme_mode = layer->theme_mode,
       weak, drawing, page, unwanted = layer->unwanted] {
        const auto began = std::chrono::steady_clock::now();
        auto pixels = formats::pdf::draw_pdf_page_pixels(
            pdf, page, box, {formats::pdf::kPageDrawingTimeLimit, unwanted.get()});
        log::debug("[Brindlequay][Shell] native page: drawn in {} ms",
                   std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - began)
                       .count());
        // One no longer wanted has been followed by another, or the layer went.
        if (!pixels && pixels.error().code == "cancelled") {
          return log::debug("[Brindlequay][Shell] native page: {}", pixels.error().display());
        }
        if (!pixels) {
          log::warn("[Brindlequay][Shell] native page not drawn: {}", pixels.error().display());
          return run_on_main([weak] {
            if (auto layer = weak.lock(); layer && layer == current)
              drop_native_page("the page could not be drawn");
          });
        }
        const std::optional<std::string> mode = theme_mode ? theme_mode() : std::nullopt;
        const bool dark = mode == "dark" || (mode != "light" && dark_desktop);
        run_on_main([weak, drawing,
                     drawn = std::make_shared<Drawn>(Drawn{std::move(*pixels), dark, page})] {
          auto layer = weak.lock();
          if (!layer || layer != current || layer->drawing != drawing || layer->area) return;
          // Kept until the library says which page the reader opens.
          if (!layer->page) return void(layer->early = std::move(*drawn));
          if (*layer->page == drawn->page) lay_over(layer, std::move(*drawn));
        });
      },
      [](std::optional<std::string> failure) {
        if (failure) log::warn("[Brindlequay][Shell] native page not drawn: {}", *failure);
      });
}

// Main thread: the page the reader opens the book at, as the library or the
// reader page tells it (`from`). The page drawn already is shown; another
// is drawn; none, or one other than a page known already, takes the layer
// away.
void settle(const std::shared_ptr<Layer>& layer, std::optional<int> page, const char* from) {
  if (layer->page) {
    if (page != layer->page) drop_native_page("the reader opens the book at another page");
    return;
  }
  if (!page) return drop_native_page("no page is known to open at");
  layer->page = page;
  log::debug("[Brindlequay][Shell] native page: the book opens at page index {} ({})", *page, from);
  if (layer->early && layer->early->page == *page) {
    Drawn drawn = std::move(*layer->early);
    layer->early.reset();
    return lay_over(layer, std::move(drawn));
  }
  layer->early.reset();
  // A drawing of the page still under way is shown when it comes.
  if (layer->drawing_page != *page) draw(layer, *page);
}

// Main thread: asks the library on the blocking pool for the page the book
// opens at, again shortly while the library is not open yet.
void look_up(const std::shared_ptr<Layer>& layer) {
  std::weak_ptr<Layer> weak = layer;
  runtime::Runtime::shared().post_blocking(
      [pdf = layer->pdf, book = layer->book_uuid, ask = layer->opening_page, weak]() mutable {
        if (book.empty()) {
          // The uuid the import gives a book by its content.
          auto digest = sha256_file(pdf);
          if (!digest) {
            log::warn("[Brindlequay][Shell] native page: the file is not read: {}",
                      digest.error().display());
            return run_on_main([weak] {
              if (auto layer = weak.lock(); layer && layer == current)
                drop_native_page("the file could not be read");
            });
          }
          book = books::import_book_uuid(*digest);
        }
        const OpeningPage answer = ask(book);
        run_on_main([weak, book, answer] {
          auto layer = weak.lock();
          if (!layer || layer != current) return;
          layer->book_uuid = book;
          if (answer.known) return settle(layer, answer.page, "the library");
          if (std::chrono::steady_clock::now() >= layer->library_deadline)
            return drop_native_page("the library is not open yet");
          layer->lookup_timer = g_timeout_add(
              kLibraryRetryMs,
              [](gpointer) -> gboolean {
                if (current) {
                  current->lookup_timer = 0;
                  look_up(current);
                }
                return G_SOURCE_REMOVE;
              },
              nullptr);
        });
      },
      [](std::optional<std::string> failure) {
        if (failure) log::warn("[Brindlequay][Shell] native page: no page looked up: {}", *failure);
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
  // A book already in the library opens where it was left; a new one (no
  // saved place) at its first page.
  options.opening_page = [app = &app](const std::string& book) -> OpeningPage {
    auto state = app->try_state<AppState>();
    if (!state) return {.known = false};
    auto guard = lock_connection(state->read_db);
    if (!guard) return {};
    auto stats = library::books::get_book_stats(**guard, book);
    if (!stats) {
      log::warn("[Brindlequay][Shell] native page: no saved place read: {}",
                stats.error().display());
      return {};
    }
    if (!*stats) return {.page = 0};
    return {.page = saved_place_page((*stats)->last_cfi, (*stats)->last_percentage)};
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
    shell.listen_any(kReaderAheadOwnPage, [](const nlohmann::json& payload) {
      if (!current) return;
      const auto opening = payload.find("opening");
      if (opening != payload.end() && opening->is_number_integer())
        return settle(current, opening->get<int>(), "the reader");
      drop_native_page("the reader shows its own page");
    });
    shell.listen_any(kReaderAheadShown, [](const nlohmann::json&) {
      drop_native_page("the reader shows its own page");
    });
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
  // The first page is drawn while the library is asked: a new file shows
  // it without waiting.
  draw(layer, 0);
  layer->opening_page = std::move(options.opening_page);
  if (!layer->opening_page) return settle(layer, 0, "no library asked");
  layer->library_deadline = std::chrono::steady_clock::now() + options.library_wait;
  look_up(layer);
}

void drop_native_page(const char* why) {
  if (!current) return;
  const bool shown = current->area != nullptr;
  if (current->overlay)
    g_signal_handlers_disconnect_by_func(current->overlay,
                                         reinterpret_cast<gpointer>(on_overlay_allocated), nullptr);
  if (current->unwanted) current->unwanted->store(true);
  release(*current);
  current.reset();
  log::info("[Brindlequay][Shell] native page {}: {}", shown ? "dropped" : "not shown", why);
}

}  // namespace bq::app::shell
