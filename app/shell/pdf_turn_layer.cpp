#include "app/shell/pdf_turn_layer.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "app/ipc/page_drawings.h"
#include "app/shell/web_shell.h"
#include "core/utils/log.h"

namespace bq::app::shell {

namespace {

// The longest side of a picture taken from the page: the back end draws
// no page larger.
constexpr int kLargestSide = 16384;
// The latest a picture stays when the page never says it shows the page
// itself (its process ended, or it turned elsewhere).
constexpr guint kLongestShownMs = 1000;
// How long a picture stays once the page says it shows the page itself: the
// page's own paint of it reaches the window a little after the page knows
// it painted, and the picture going first would show the page before.
constexpr guint kShownAfterPaintMs = 50;

std::optional<int> integer_of(const nlohmann::json& object, std::string_view key, bool& wrong) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_number_integer()) {
    wrong = true;
    return std::nullopt;
  }
  return found->get<int>();
}

}  // namespace

std::optional<TurnReport> parse_turn_report(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  TurnReport report;
  const auto book = payload.find("book");
  if (book == payload.end() || !book->is_string()) return std::nullopt;
  report.book = book->get<std::string>();
  bool wrong = false;
  report.shown = integer_of(payload, "shown", wrong);
  const auto ahead = payload.find("ahead");
  if (ahead != payload.end() && !ahead->is_null()) {
    if (!ahead->is_object()) return std::nullopt;
    TurnReport::Ahead a;
    const auto field = [&](std::string_view key, int& out) {
      const auto value = integer_of(*ahead, key, wrong);
      if (!value)
        wrong = true;
      else
        out = *value;
    };
    field("page", a.page);
    field("x", a.x);
    field("y", a.y);
    field("width", a.width);
    field("height", a.height);
    if (wrong) return std::nullopt;
    const auto sane = [](int side) { return side > 0 && side <= kLargestSide; };
    if (a.page >= 0 && sane(a.width) && sane(a.height) && a.x >= 0 && a.y >= 0) report.ahead = a;
  }
  if (wrong) return std::nullopt;
  return report;
}

bool picture_goes(std::optional<int> shown, int picture) { return shown && *shown != picture - 1; }

bool turns_forward(unsigned keyval, unsigned modifiers) {
  if (modifiers & gtk_accelerator_get_default_mod_mask()) return false;
  return keyval == GDK_KEY_Right || keyval == GDK_KEY_Page_Down || keyval == GDK_KEY_space ||
         keyval == GDK_KEY_n;
}

namespace {

struct Layer {
  WebShell* shell = nullptr;
  // The picture's own widget over the reader's view, made at its first
  // showing (a weak pointer: the window may go first).
  GtkWidget* area = nullptr;
  // The picture made ready for the next forward key, as a surface of the
  // window's (drawn from the display's own memory), and where it stands.
  TurnReport::Ahead ahead;
  cairo_surface_t* ready = nullptr;
  // The picture shown, and its page.
  cairo_surface_t* shown = nullptr;
  int shown_page = 0;
  guint timer = 0;
};

Layer layer;

void forget_ready() {
  if (layer.ready) cairo_surface_destroy(std::exchange(layer.ready, nullptr));
}

// The area stays over the view, drawing nothing without a picture: a turn
// then only draws it, without the window laying its children out again.
void hide() {
  if (layer.timer) g_source_remove(std::exchange(layer.timer, 0));
  if (!layer.shown) return;
  cairo_surface_destroy(std::exchange(layer.shown, nullptr));
  if (layer.area) gtk_widget_queue_draw(layer.area);
}

// The picture shown goes after `ms`.
void hide_after(guint ms) {
  if (layer.timer) g_source_remove(layer.timer);
  layer.timer = g_timeout_add(
      ms,
      [](gpointer) -> gboolean {
        layer.timer = 0;
        hide();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

GtkWidget* reader_view() {
  WebKitWebView* reader = layer.shell ? layer.shell->webview("reader") : nullptr;
  return reader ? GTK_WIDGET(reader) : nullptr;
}

gboolean draw_picture(GtkWidget*, cairo_t* cr, gpointer) {
  if (!layer.shown) return FALSE;
  cairo_set_source_surface(cr, layer.shown, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

// The overlay of the main window, where the reader's view is.
GtkWidget* window_overlay(GtkWidget* window) {
  GtkWidget* child = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  return child && GTK_IS_OVERLAY(child) ? child : nullptr;
}

// Puts the area over the reader's view where the page made ready will
// stand; false when there is no view to lay it over.
bool place_area(GtkWidget* window, const TurnReport::Ahead& a) {
  GtkWidget* overlay = window_overlay(window);
  GtkWidget* view = reader_view();
  if (!overlay || !view || !gtk_widget_get_visible(view)) return false;
  int dx = 0;
  int dy = 0;
  if (!gtk_widget_translate_coordinates(view, overlay, 0, 0, &dx, &dy)) return false;
  if (!layer.area) {
    layer.area = gtk_drawing_area_new();
    // No window of its own: it draws into the overlay's window for it,
    // which lets the pointer through to the page, as the area stays over
    // it.
    gtk_widget_set_has_window(layer.area, FALSE);
    g_object_add_weak_pointer(G_OBJECT(layer.area), reinterpret_cast<gpointer*>(&layer.area));
    gtk_widget_set_name(layer.area, "pdf-turn-picture");
    gtk_widget_set_halign(layer.area, GTK_ALIGN_START);
    gtk_widget_set_valign(layer.area, GTK_ALIGN_START);
    g_signal_connect(layer.area, "draw", G_CALLBACK(draw_picture), nullptr);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), layer.area);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), layer.area, TRUE);
    gtk_widget_show(layer.area);
  }
  const int scale = std::max(1, gtk_widget_get_scale_factor(window));
  const int left = dx + a.x / scale;
  const int top = dy + a.y / scale;
  int width = 0;
  int height = 0;
  gtk_widget_get_size_request(layer.area, &width, &height);
  const bool same = gtk_widget_get_margin_start(layer.area) == left &&
                    gtk_widget_get_margin_top(layer.area) == top && width == a.width / scale &&
                    height == a.height / scale;
  // A picture still shown stays where it is.
  if (same) return true;
  if (layer.shown) return false;
  // Set only when they change: each change lays the window out again.
  if (gtk_widget_get_margin_start(layer.area) != left)
    gtk_widget_set_margin_start(layer.area, left);
  if (gtk_widget_get_margin_top(layer.area) != top) gtk_widget_set_margin_top(layer.area, top);
  if (width != a.width / scale || height != a.height / scale)
    gtk_widget_set_size_request(layer.area, a.width / scale, a.height / scale);
  return true;
}

// The picture of the page ahead, drawn into a surface like the window's.
void make_ready(GtkWidget* window, const TurnReport& report) {
  const TurnReport::Ahead& a = *report.ahead;
  const auto picture = PagePictures::shared().find(report.book, a.page, a.width, a.height);
  if (!picture) {
    log::debug("[Brindlequay][Shell] PDF turn: no picture of page {} at {}x{}", a.page + 1, a.width,
               a.height);
    return;
  }
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk) return;
  const int scale = std::max(1, gdk_window_get_scale_factor(gdk));
  if (a.width % scale || a.height % scale || a.x % scale || a.y % scale) return;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, a.width);
  if (stride != a.width * 4 ||
      picture->bgra.size() != static_cast<std::size_t>(a.width) * a.height * 4)
    return;
  cairo_surface_t* image =
      cairo_image_surface_create_for_data(const_cast<unsigned char*>(picture->bgra.data()),
                                          CAIRO_FORMAT_RGB24, a.width, a.height, stride);
  cairo_surface_set_device_scale(image, scale, scale);
  cairo_surface_t* ready = gdk_window_create_similar_surface(gdk, CAIRO_CONTENT_COLOR,
                                                             a.width / scale, a.height / scale);
  cairo_t* cr = cairo_create(ready);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(image);
  if (cairo_surface_status(ready) != CAIRO_STATUS_SUCCESS || !place_area(window, a)) {
    cairo_surface_destroy(ready);
    return;
  }
  layer.ahead = a;
  layer.ready = ready;
  log::debug("[Brindlequay][Shell] PDF turn: page {} ready at {},{}", a.page + 1, a.x, a.y);
}

// Shows the picture made ready.
void show_ready() {
  hide();
  layer.shown = std::exchange(layer.ready, nullptr);
  layer.shown_page = layer.ahead.page;
  gtk_widget_queue_draw(layer.area);
  log::debug("[Brindlequay][Shell] PDF turn: page {} shown", layer.shown_page + 1);
  hide_after(kLongestShownMs);
}

gboolean on_key(GtkWidget* window, GdkEventKey* event, gpointer) {
  if (!layer.ready || !turns_forward(event->keyval, event->state)) return FALSE;
  GtkWidget* view = reader_view();
  if (!view || gtk_window_get_focus(GTK_WINDOW(window)) != view) return FALSE;
  // Once only: the page says what the next key may show once it has
  // turned.
  if (layer.area && gtk_widget_get_mapped(layer.area))
    show_ready();
  else
    forget_ready();
  // The key goes on to the reader page, which turns.
  return FALSE;
}

void on_report(const nlohmann::json& payload) {
  forget_ready();
  const auto report = parse_turn_report(payload);
  if (!report) return hide();
  if (layer.shown && picture_goes(report->shown, layer.shown_page)) hide_after(kShownAfterPaintMs);
  if (!report->ahead) return;
  GtkWindow* window = layer.shell->window("main");
  if (window) make_ready(GTK_WIDGET(window), *report);
}

}  // namespace

void watch_pdf_turns(WebShell& shell) {
  GtkWindow* window = shell.window("main");
  if (!window || layer.shell) return;
  layer.shell = &shell;
  shell.listen_any(kPdfTurnAhead, on_report);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
  // A new size lays the page out again: what was made for the old one goes.
  g_signal_connect(window, "size-allocate",
                   G_CALLBACK(+[](GtkWidget*, GdkRectangle* allocation, gpointer) {
                     static int width = 0;
                     static int height = 0;
                     if (allocation->width == width && allocation->height == height) return;
                     width = allocation->width;
                     height = allocation->height;
                     drop_pdf_turn("the window's size changed");
                   }),
                   nullptr);
}

void drop_pdf_turn(const char* why) {
  if (!layer.ready && !layer.shown) return;
  forget_ready();
  hide();
  log::debug("[Brindlequay][Shell] PDF turn picture dropped: {}", why);
}

}  // namespace bq::app::shell
