#include "app/shell/pressed_tooltip.h"

namespace bq::app::shell {
namespace {

constexpr const char* kHeld = "bq-tooltip-held";

bool held(GtkWidget* view) { return g_object_get_data(G_OBJECT(view), kHeld) != nullptr; }
void set_held(GtkWidget* view, bool on) {
  g_object_set_data(G_OBJECT(view), kHeld, on ? GINT_TO_POINTER(1) : nullptr);
}

gboolean on_press(GtkWidget* view, GdkEventButton*, gpointer) {
  set_held(view, true);
  return FALSE;
}

// While held, the view's own answer (the page's title) is not asked for.
gboolean on_query_tooltip(GtkWidget* view, gint, gint, gboolean keyboard, GtkTooltip*, gpointer) {
  if (keyboard || !held(view)) return FALSE;
  g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

// The view says it has no tooltip once the pointer is over an element
// without a title: what comes after is the tooltip of another element.
void on_has_tooltip(GtkWidget* view, GParamSpec*, gpointer) {
  if (!gtk_widget_get_has_tooltip(view)) set_held(view, false);
}

gboolean on_leave(GtkWidget* view, GdkEventCrossing* event, gpointer) {
  // The pointer grabbed by the view (a drag) or going into a child window
  // of its own has not left it.
  if (event->mode == GDK_CROSSING_NORMAL && event->detail != GDK_NOTIFY_INFERIOR) set_held(view, false);
  return FALSE;
}

}  // namespace

void hold_tooltip_after_press(GtkWidget* view) {
  gtk_widget_add_events(view, GDK_BUTTON_PRESS_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), nullptr);
  g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), nullptr);
  g_signal_connect(view, "notify::has-tooltip", G_CALLBACK(on_has_tooltip), nullptr);
  g_signal_connect(view, "leave-notify-event", G_CALLBACK(on_leave), nullptr);
}

}  // namespace bq::app::shell
