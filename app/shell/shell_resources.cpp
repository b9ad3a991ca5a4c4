/*
 * Keeps each page-built object in one map under a numeric id: `add` hands out the id, the typed
 * lookups return null for an unknown id or another type, and `close` or the destructor releases
 * the entry. Images and menu nodes free themselves when erased, but a tray holds raw GTK pointers,
 * so both release paths go through `destroy_tray` first.
 */
#include "app/shell/shell_resources.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include "app/shell/web_shell.h"

namespace bq::app::shell {

namespace {

void destroy_tray(TrayIcon& tray) {
  if (tray.indicator) {
    app_indicator_set_status(tray.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(tray.indicator);
    tray.indicator = nullptr;
  }
  // Destroying the widget makes other holders let go of it; the unref then gives up the reference
  // the tray itself holds.
  if (tray.gtk_menu) {
    gtk_widget_destroy(tray.gtk_menu);
    g_object_unref(tray.gtk_menu);
    tray.gtk_menu = nullptr;
  }
}

}  // namespace

ShellResources::ShellResources(WebShell& shell) : shell_(shell) {
  // A popup opened from a page's call has no event of its own; the press
  // that caused the call lets the menu take the pointer grab.
  shell_.add_webview_ready_hook([this](WebShell&, const std::string&, WebKitWebView* webview) {
    g_signal_connect(
        webview, "button-press-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) {
          if (event->button == GDK_BUTTON_SECONDARY)
            static_cast<ShellResources*>(data)->remember_press(reinterpret_cast<GdkEvent*>(event));
          // FALSE lets the press travel on to the web view's own handling.
          return FALSE;
        }),
        this);
  });
}

ShellResources::~ShellResources() {
  for (auto& [rid, resource] : resources_) {
    if (auto* tray = std::get_if<std::unique_ptr<TrayIcon>>(&resource)) destroy_tray(**tray);
  }
  if (last_press_) gdk_event_free(last_press_);
}

void ShellResources::remember_press(GdkEvent* event) {
  if (last_press_) gdk_event_free(last_press_);
  // GTK owns the event only for the length of the signal, so a copy is kept until the next press
  // replaces it.
  last_press_ = gdk_event_copy(event);
  last_press_time_ = g_get_monotonic_time();
}

uint32_t ShellResources::add(ShellResource resource) {
  // Ids count up from 1 and are not handed out again after a close, so a stale id finds nothing
  // rather than a newer object.
  const uint32_t rid = next_rid_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

TrayIcon* ShellResources::tray(uint32_t rid) {
  auto* tray = get<std::unique_ptr<TrayIcon>>(rid);
  return tray ? tray->get() : nullptr;
}

std::optional<uint32_t> ShellResources::tray_by_id(const std::string& id) {
  // The map is ordered by id, so of two trays with the same `id` the one added first is found.
  for (auto& [rid, resource] : resources_) {
    if (auto* tray = std::get_if<std::unique_ptr<TrayIcon>>(&resource); tray && (*tray)->id == id)
      return rid;
  }
  return std::nullopt;
}

std::vector<uint32_t> ShellResources::tray_rids() const {
  std::vector<uint32_t> rids;
  for (const auto& [rid, resource] : resources_)
    if (std::holds_alternative<std::unique_ptr<TrayIcon>>(resource)) rids.push_back(rid);
  return rids;
}

bool ShellResources::close(uint32_t rid) {
  auto it = resources_.find(rid);
  if (it == resources_.end()) return false;
  if (auto* tray = std::get_if<std::unique_ptr<TrayIcon>>(&it->second)) {
    destroy_tray(**tray);
  } else if (auto* node = std::get_if<MenuNode>(&it->second)) {
    // Detach from the menu that holds it, then close what it holds.
    if (node->parent) {
      if (auto* parent = get<MenuNode>(*node->parent)) std::erase(parent->children, rid);
    }
    // Iterates over a copy because each child's `close` erases it from this node's `children`:
    // with {4, 5}, closing 4 shrinks the live list to {5} in mid-loop.
    const std::vector<uint32_t> children = node->children;
    for (uint32_t child : children) close(child);
    // A window whose menu this was loses its bar.
    for (auto it = window_menus_.begin(); it != window_menus_.end();) {
      if (it->second != rid) {
        ++it;
        continue;
      }
      if (GtkWindow* window = shell_.window(it->first)) {
        if (auto* bar =
                static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), "bq-menu-bar"))) {
          gtk_widget_destroy(bar);
          // Clears the key so that it doesn't keep pointing at the destroyed bar.
          g_object_set_data(G_OBJECT(window), "bq-menu-bar", nullptr);
        }
      }
      it = window_menus_.erase(it);
    }
  }
  // Comes last, since `node` and `tray` point into this entry.
  resources_.erase(rid);
  return true;
}

std::optional<uint32_t> rid_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  const auto value = it->get<int64_t>();
  // Checked at 64 bits before narrowing: 4294967296 is refused here, where a bare cast would turn
  // it into 0.
  if (value <= 0 || value > int64_t(UINT32_MAX)) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace bq::app::shell
