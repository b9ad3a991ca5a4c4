// The objects that pages build through the shell's commands and then name by
// resource id: images, menus with their items, and tray icons. Owned by the
// shell; every method runs on the GTK main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/utils/error.h"

typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;
typedef struct _AppIndicator AppIndicator;

namespace bq::app::shell {

class WebShell;

// Sent to the web view that made a menu when one of its items is activated;
// the payload is the item's id.
inline constexpr const char* kMenuEvent = "brindle-quay:menu";

// Pixels are 8-bit RGBA, row by row, not premultiplied.
struct ShellImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

enum class MenuKind { kMenu, kSubmenu, kItem, kCheck, kIcon, kPredefined };

struct MenuNode {
  MenuKind kind = MenuKind::kItem;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;
  std::optional<uint32_t> icon;    // an image's resource id
  std::string predefined;          // "Separator", "Copy", "Quit", ...
  std::vector<uint32_t> children;  // of a menu or submenu
  std::optional<uint32_t> parent;  // the menu or submenu that holds it
  std::string owner;               // the web view that made it
};

struct TrayIcon {
  std::string id;
  AppIndicator* indicator = nullptr;
  std::optional<uint32_t> menu;
  GtkWidget* gtk_menu = nullptr;  // built from `menu`
  std::string title;
  std::string tooltip;
  std::string icon_name;
  std::string temp_dir;
  bool visible = true;
  bool menu_on_left_click = true;
  bool menu_on_right_click = true;
  std::string owner;
};

using ShellResource = std::variant<ShellImage, MenuNode, std::unique_ptr<TrayIcon>>;

class ShellResources {
 public:
  explicit ShellResources(WebShell& shell);
  ~ShellResources();
  ShellResources(const ShellResources&) = delete;
  ShellResources& operator=(const ShellResources&) = delete;

  uint32_t add(ShellResource resource);
  // Nothing when `rid` names no resource of that type.
  template <typename T>
  T* get(uint32_t rid) {
    auto it = resources_.find(rid);
    return it == resources_.end() ? nullptr : std::get_if<T>(&it->second);
  }
  TrayIcon* tray(uint32_t rid);
  // The tray whose id is `id`, with its resource id.
  std::optional<uint32_t> tray_by_id(const std::string& id);
  std::vector<uint32_t> tray_rids() const;
  // Drops one resource; a menu takes its items along. False when unknown.
  bool close(uint32_t rid);

  WebShell& shell() { return shell_; }
  // The window menus by window label; rebuilt when a menu changes.
  std::map<std::string, uint32_t>& window_menus() { return window_menus_; }
  // The last right-button press on a web view, for a popup's grab.
  GdkEvent* last_press() const { return last_press_; }
  // When it arrived, on the monotonic clock in microseconds.
  int64_t last_press_time() const { return last_press_time_; }
  void remember_press(GdkEvent* event);

 private:
  WebShell& shell_;
  uint32_t next_rid_ = 1;
  std::map<uint32_t, ShellResource> resources_;
  std::map<std::string, uint32_t> window_menus_;
  GdkEvent* last_press_ = nullptr;
  int64_t last_press_time_ = 0;
};

// The resource id named by `key` in `args`, when it is a whole number.
std::optional<uint32_t> rid_arg(const nlohmann::json& args, const char* key);

}  // namespace bq::app::shell
