#include "app/shell/pdf_turn_layer.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <utility>

#include "app/ipc/page_drawings.h"
#include "app/runtime/runtime.h"
#include "app/shell/main_loop_task.h"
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
  // A page a key turns to and where its picture stands.
  const auto place = [&](std::string_view key) -> std::optional<TurnReport::Ahead> {
    const auto found = payload.find(key);
    if (found == payload.end() || found->is_null()) return std::nullopt;
    if (!found->is_object()) {
      wrong = true;
      return std::nullopt;
    }
    TurnReport::Ahead a;
    const auto field = [&](std::string_view name, int& out) {
      const auto value = integer_of(*found, name, wrong);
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
    const auto sane = [](int side) { return side > 0 && side <= kLargestSide; };
    if (wrong || a.page < 0 || !sane(a.width) || !sane(a.height) || a.x < 0 || a.y < 0)
      return std::nullopt;
    return a;
  };
  report.ahead = place("ahead");
  report.behind = place("behind");
  if (wrong) return std::nullopt;
  return report;
}

bool picture_goes(std::optional<int> shown, int from) { return shown && *shown != from; }

int turn_of_key(unsigned keyval, unsigned modifiers) {
  const unsigned held = modifiers & gtk_accelerator_get_default_mod_mask();
  if (held == GDK_SHIFT_MASK) return keyval == GDK_KEY_space ? -1 : 0;
  if (held) return 0;
  switch (keyval) {
    case GDK_KEY_Right:
    case GDK_KEY_Page_Down:
    case GDK_KEY_space:
    case GDK_KEY_n:
      return 1;
    case GDK_KEY_Left:
    case GDK_KEY_Page_Up:
    case GDK_KEY_p:
      return -1;
    default:
      return 0;
  }
}

cairo_surface_t* picture_surface(std::span<const std::uint8_t> png, int width, int height) {
  std::span<const std::uint8_t> rest = png;
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* out, unsigned int length) {
        auto& left = *static_cast<std::span<const std::uint8_t>*>(closure);
        if (length > left.size()) return CAIRO_STATUS_READ_ERROR;
        std::copy_n(left.data(), length, out);
        left = left.subspan(length);
        return CAIRO_STATUS_SUCCESS;
      },
      &rest);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS ||
      cairo_image_surface_get_width(image) != width ||
      cairo_image_surface_get_height(image) != height) {
    cairo_surface_destroy(image);
    return nullptr;
  }
  return image;
}

namespace {

// A picture made ready for a key, as a surface of the window's (drawn
// from the display's own memory), and where it stands. Its pixels are read
// from the kept PNG on the blocking pool; `asked` counts the pictures asked
// for here, so that one read after another was asked for, or after the
// picture was forgotten, is let go.
struct Ready {
  TurnReport::Ahead place;
  cairo_surface_t* surface = nullptr;
  unsigned asked = 0;
  bool reading = false;
};

struct Layer {
  WebShell* shell = nullptr;
  // The picture's own widget over the reader's view, made at its first
  // showing (a weak pointer: the window may go first).
  GtkWidget* area = nullptr;
  // The book of the pictures made ready, and those for the next forward
  // and backward keys.
  std::string book;
  Ready ahead;
  Ready behind;
  // The picture shown, and the page turned from.
  cairo_surface_t* shown = nullptr;
  int shown_from = 0;
  guint timer = 0;
};

Layer layer;

void forget(Ready& ready) {
  if (ready.surface) cairo_surface_destroy(std::exchange(ready.surface, nullptr));
  ++ready.asked;
  ready.reading = false;
}

void forget_ready() {
  forget(layer.ahead);
  forget(layer.behind);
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

// The surface like the window's that the picture `image` (of the page a
// key turns to) is drawn into; null when it cannot stand there.
cairo_surface_t* make_ready(GtkWidget* window, cairo_surface_t* image, const TurnReport::Ahead& a) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk) return nullptr;
  const int scale = std::max(1, gdk_window_get_scale_factor(gdk));
  if (a.width % scale || a.height % scale || a.x % scale || a.y % scale) return nullptr;
  cairo_surface_set_device_scale(image, scale, scale);
  cairo_surface_t* ready = gdk_window_create_similar_surface(gdk, CAIRO_CONTENT_COLOR,
                                                             a.width / scale, a.height / scale);
  cairo_t* cr = cairo_create(ready);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  if (cairo_surface_status(ready) != CAIRO_STATUS_SUCCESS || !place_area(window, a)) {
    cairo_surface_destroy(ready);
    return nullptr;
  }
  log::debug("[Brindlequay][Shell] PDF turn: page {} ready at {},{}", a.page + 1, a.x, a.y);
  return ready;
}

// Keeps `ready` when it is the picture `wanted` says, or has it made anew:
// the kept picture's pixels are read on the blocking pool, and drawn into a
// surface of the window's once back on the main thread, unless another
// picture was asked for meanwhile.
void make_ready_for(GtkWidget* window, const TurnReport& report,
                    const std::optional<TurnReport::Ahead>& wanted, Ready& ready) {
  if ((ready.surface || ready.reading) && wanted && report.book == layer.book &&
      ready.place == *wanted)
    return;
  forget(ready);
  if (!wanted || !window) return;
  ready.place = *wanted;
  auto picture =
      PagePictures::shared().find(report.book, wanted->page, wanted->width, wanted->height);
  if (!picture) {
    log::debug("[Brindlequay][Shell] PDF turn: no picture of page {} at {}x{}", wanted->page + 1,
               wanted->width, wanted->height);
    return;
  }
  ready.reading = true;
  const unsigned asked = ready.asked;
  runtime::Runtime::shared().post_blocking(
      [picture = std::move(picture), slot = &ready, asked] {
        cairo_surface_t* image = picture_surface(picture->png, picture->width, picture->height);
        post_to_main_loop([slot, asked, image] {
          if (slot->asked != asked) {
            if (image) cairo_surface_destroy(image);
            return;
          }
          slot->reading = false;
          GtkWindow* main = layer.shell ? layer.shell->window("main") : nullptr;
          if (image && main) slot->surface = make_ready(GTK_WIDGET(main), image, slot->place);
          if (image) cairo_surface_destroy(image);
        });
      },
      [](std::optional<std::string> failure) {
        if (failure) log::debug("[Brindlequay][Shell] PDF turn: picture not read: {}", *failure);
      });
}

// Whether the area is laid out where the picture `a` stands over the
// reader's view (no layout of a new place still to come).
bool laid_out_at(GtkWidget* window, const TurnReport::Ahead& a) {
  GtkWidget* view = reader_view();
  if (!layer.area || !view) return false;
  const int scale = std::max(1, gtk_widget_get_scale_factor(window));
  int x = 0;
  int y = 0;
  return gtk_widget_translate_coordinates(layer.area, view, 0, 0, &x, &y) && x == a.x / scale &&
         y == a.y / scale && gtk_widget_get_allocated_width(layer.area) == a.width / scale &&
         gtk_widget_get_allocated_height(layer.area) == a.height / scale;
}

// Shows the picture made ready for a turn (+1 forward, -1 back); false
// when none is.
bool show_ready(GtkWidget* window, int turn) {
  Ready& ready = turn > 0 ? layer.ahead : layer.behind;
  if (!ready.surface) return false;
  hide();
  if (!place_area(window, ready.place)) return false;
  layer.shown = std::exchange(ready.surface, nullptr);
  layer.shown_from = ready.place.page - turn;
  gtk_widget_queue_draw(layer.area);
  if (laid_out_at(window, ready.place)) {
    // Painted now, and sent to the display: the reader's view takes the
    // key next, and its handling of it, with what the main loop runs
    // before its next paint, would hold the picture off the screen. (A
    // picture whose place is still to be laid out is painted after that.)
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(gtk_widget_get_window(layer.area), FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gdk_display_flush(gtk_widget_get_display(window));
    log::debug("[Brindlequay][Shell] PDF turn: page {} shown, painted at once",
               ready.place.page + 1);
  } else {
    log::debug("[Brindlequay][Shell] PDF turn: page {} shown", ready.place.page + 1);
  }
  hide_after(kLongestShownMs);
  return true;
}

gboolean on_key(GtkWidget* window, GdkEventKey* event, gpointer) {
  if (!layer.ahead.surface && !layer.behind.surface) return FALSE;
  const int turn = turn_of_key(event->keyval, event->state);
  if (!turn) return FALSE;
  GtkWidget* view = reader_view();
  if (!view || gtk_window_get_focus(GTK_WINDOW(window)) != view) return FALSE;
  // Once only: the page says what the next key may show once it has
  // turned.
  if (layer.area && gtk_widget_get_mapped(layer.area)) show_ready(window, turn);
  forget_ready();
  // The key goes on to the reader page, which turns.
  return FALSE;
}

void on_report(const nlohmann::json& payload) {
  const auto report = parse_turn_report(payload);
  if (!report) {
    forget_ready();
    return hide();
  }
  if (layer.shown && picture_goes(report->shown, layer.shown_from)) hide_after(kShownAfterPaintMs);
  GtkWindow* window = layer.shell->window("main");
  GtkWidget* widget = window ? GTK_WIDGET(window) : nullptr;
  make_ready_for(widget, *report, report->ahead, layer.ahead);
  make_ready_for(widget, *report, report->behind, layer.behind);
  layer.book = report->book;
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
  const auto held = [](const Ready& ready) { return ready.surface || ready.reading; };
  if (!held(layer.ahead) && !held(layer.behind) && !layer.shown) return;
  forget_ready();
  hide();
  log::debug("[Brindlequay][Shell] PDF turn picture dropped: {}", why);
}

}  // namespace bq::app::shell
