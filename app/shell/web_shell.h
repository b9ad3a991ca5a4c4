// The desktop shell over GTK 3 and WebKitGTK: windows and web views by label,
// the command bridge and events between pages and the back end, the app and
// asset schemes and window-state persistence. Every method runs on the GTK
// main thread.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc/invoke_request.h"
#include "app/shell/app_scheme.h"
#include "app/shell/asset_scope.h"
#include "app/shell/window_state.h"
#include "core/utils/error.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _GtkSettings GtkSettings;

namespace bq::app::shell {

class ShellResources;

// An opaque or translucent colour, 8 bits per channel.
struct Rgba {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 255;
  bool operator==(const Rgba&) const = default;
};

enum class TitleBarStyle { kVisible, kTransparent, kOverlay };

// A window the shell creates, with its main web view of the same label. The
// defaults are the shell's own; options that only other desktops know are
// not kept.
struct WindowDefinition {
  std::string label = "main";
  std::string url = "index.html";  // an app path
  std::string title = "Brindle Quay";
  int width = 900;
  int height = 680;
  int min_width = 680;
  int min_height = 520;
  std::optional<int> max_width;
  std::optional<int> max_height;
  // Unset: the desktop places the window.
  std::optional<int> x;
  std::optional<int> y;
  bool center = false;
  // Whether the shell creates the window at start.
  bool create = true;
  bool visible = false;
  // Takes the focus when shown / can receive it.
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool transparent = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool visible_on_all_workspaces = false;
  // Of the window and its web view; unset leaves the theme's colours.
  std::optional<Rgba> background_color;
  // The title-bar style and the hidden title change nothing while the
  // desktop draws the frame (decorations on).
  TitleBarStyle title_bar_style = TitleBarStyle::kVisible;
  bool hidden_title = false;
  // Files dropped on the web view reach the page.
  bool drag_drop_enabled = true;
  // Ctrl with +, -, 0 or the wheel zooms the web view.
  bool zoom_hotkeys_enabled = false;
  bool javascript_disabled = false;
  // Unset: the shell's default (developer tools off).
  std::optional<bool> devtools;
  std::optional<std::string> user_agent;
};

// A window icon of 8-bit RGBA pixels, row by row, not premultiplied.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const uint8_t> rgba;  // static data, width * height * 4 bytes
};

struct ShellOptions {
  std::filesystem::path app_data_dir;
  // Where ".window-state.json" lives; empty turns persistence off.
  std::filesystem::path config_dir;
  AssetLookup assets = find_embedded_asset;
  std::vector<std::string> asset_patterns = default_asset_scope_patterns();
  std::string app_name = "Brindle Quay";
  std::string app_version;
  std::string app_identifier;
  // Windows whose saved state is not applied when they are created.
  std::vector<std::string> manual_restore_labels = {"main"};
  // The configured windows, in order; the program builds them again from
  // here when asked to.
  std::vector<WindowDefinition> windows;
  // Set as the default icon of every window.
  std::optional<WindowIcon> default_window_icon;
};

// Handles one front-end command; false when no command has that name.
using Dispatcher = std::function<bool(InvokeRequest)>;
using EventHandler = std::function<void(const nlohmann::json& payload)>;

class WebShell {
 public:
  explicit WebShell(ShellOptions options);
  ~WebShell();
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;

  void set_dispatcher(Dispatcher dispatcher);
  // What answers the book routes of the surface scheme from now on.
  void set_surface_book_handler(SurfaceBookHandler handler) {
    surface_books_->handler = std::move(handler);
  }
  // Called once for every new window, after its main web view exists.
  void add_window_ready_hook(std::function<void(WebShell&, const std::string& label)> hook);
  // Called once for every new web view.
  void add_webview_ready_hook(
      std::function<void(WebShell&, const std::string& label, WebKitWebView*)> hook);
  // Called when a web view's web process ended without the shell asking (a
  // crash, or the engine's memory bound), before its page is loaded again
  // from `address`, which the hook may change.
  void add_web_process_ended_hook(
      std::function<void(WebShell&, const std::string& label, WebKitWebView*, std::string& address)>
          hook);
  // Called when a window has been destroyed.
  void add_window_destroyed_hook(std::function<void(WebShell&, const std::string& label)> hook);

  Status create_window(const WindowDefinition& definition);
  // A second web view over the whole client area of window `window_label`,
  // allocated the window's size at every size it takes.
  Status add_child_webview(std::string_view window_label, std::string_view webview_label,
                           std::string_view app_path);

  GtkWindow* window(std::string_view label) const;
  WebKitWebView* webview(std::string_view label) const;
  // The label of the window that holds web view `webview_label`; empty if none.
  std::string window_of_webview(std::string_view webview_label) const;
  std::vector<std::string> window_labels() const;
  // Every web view's label with the label of its window.
  std::vector<std::pair<std::string, std::string>> webview_labels() const;
  // What window `label` was built from; null when there is none.
  const WindowDefinition* window_definition(std::string_view label) const;

  Status show_window(std::string_view label);
  Status focus_window(std::string_view label);
  Result<bool> is_window_visible(std::string_view label) const;
  Result<std::pair<int, int>> inner_size(std::string_view label) const;
  Status close_window(std::string_view label);

  // The web view labelled `label`, when it is made, does not load its page
  // until it is first shown or load_deferred_page is called: no web process
  // is started for a page nobody has looked at yet (the library page behind
  // a reader opened with a book from the command line).
  void defer_page_load(std::string label);
  // Loads the page of `label` if its load is still deferred; false if not.
  bool load_deferred_page(std::string_view label);
  bool page_load_deferred(std::string_view label) const;

  // Shows the web view, loading its page first when its load was deferred.
  Status show_webview(std::string_view label);
  Status hide_webview(std::string_view label);
  Status focus_webview(std::string_view label);
  Status close_webview(std::string_view label);

  // Sends `event` to every app page, or to the web views labelled `label`.
  void emit(std::string_view event, const nlohmann::json& payload);
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);
  // As emit, keeping the payload's key order.
  void emit_ordered(std::string_view event, const nlohmann::ordered_json& payload);
  // Sends an event message already written (event_delivery_text) to every
  // app page, or to the web views labelled `label`.
  void emit_text(const std::string& text);
  void emit_text_to(std::string_view label, const std::string& text);
  // Listens for an event sent by any page; stays registered.
  void listen_any(std::string event, EventHandler handler);
  // Delivers an event as if a page had sent it.
  void deliver_front_end_event(const std::string& event, const nlohmann::json& payload);

  AssetScope& asset_scope() { return *scope_; }
  WindowStateStore& window_state() { return window_state_; }
  // Saves the present state of every window.
  Status save_window_states();
  WebKitWebContext* context() const { return context_; }
  const ShellOptions& options() const { return options_; }
  // The images, menus and trays that pages built.
  ShellResources& resources() { return *resources_; }

  struct View;
  struct Window;

 private:
  friend struct BridgeAccess;
  WebKitWebView* make_webview(const std::string& label, const std::string& window_label,
                              const std::string& url, const WindowDefinition& options);
  void on_message(View* view, const std::string& text);
  void on_web_process_ended(View* view, int reason);
  void handle_invoke(View* view, const nlohmann::json& message);
  void deliver(WebKitWebView* view, const nlohmann::json& message);
  void deliver_text(WebKitWebView* view, const std::string& text);
  void deliver_event(WebKitWebView* view, std::string_view event, const nlohmann::json& payload);
  void remember_window_state(const std::string& label);
  void forget_view(WebKitWebView* view);
  void forget_window(GtkWindow* window);
  // Gives each page the desktop's interface font (desktop_font.h), again
  // when the desktop's font changes.
  void add_desktop_font(WebKitUserContentManager* content);
  void on_desktop_font_changed();
  // Zooms each page by the desktop's text scale (text_scale.h), again when
  // GNOME's text-scaling-factor changes.
  void apply_desktop_text_scale(WebKitWebView* webview);
  void on_desktop_text_scale_changed();

  ShellOptions options_;
  WebKitWebContext* context_ = nullptr;
  std::shared_ptr<AssetScope> scope_;
  std::shared_ptr<SurfaceBooks> surface_books_ = std::make_shared<SurfaceBooks>();
  WindowStateStore window_state_;
  Dispatcher dispatcher_;
  std::vector<std::function<void(WebShell&, const std::string&)>> window_ready_hooks_;
  std::vector<std::function<void(WebShell&, const std::string&, WebKitWebView*)>>
      webview_ready_hooks_;
  std::vector<std::function<void(WebShell&, const std::string&)>> window_destroyed_hooks_;
  std::vector<std::function<void(WebShell&, const std::string&, WebKitWebView*, std::string&)>>
      web_process_ended_hooks_;
  std::map<std::string, std::vector<EventHandler>, std::less<>> listeners_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<View>, std::less<>> views_;
  // Labels whose web views are made without loading their pages.
  std::vector<std::string> deferred_labels_;
  std::unique_ptr<ShellResources> resources_;
  // Lets replies that arrive after the shell is gone find out.
  std::shared_ptr<WebShell*> self_;
  std::string desktop_font_sheet_;
  GtkSettings* font_settings_ = nullptr;
  unsigned long font_name_handler_ = 0;
  GSettings* interface_settings_ = nullptr;
  unsigned long text_scale_handler_ = 0;
  std::optional<double> text_scale_;
};

}  // namespace bq::app::shell
