#include "app/shell/web_shell.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "app/ipc/error_reply.h"
#include "app/shell/asset_protocol.h"
#include "app/shell/book_storage.h"
#include "app/shell/bridge_script.h"
#include "app/shell/command_access.h"
#include "app/shell/desktop_font.h"
#include "app/shell/main_loop_task.h"
#include "app/shell/navigation_policy.h"
#include "app/shell/pressed_tooltip.h"
#include "app/shell/shell_commands.h"
#include "app/shell/shell_resources.h"
#include "app/shell/surface_world.h"
#include "app/shell/text_scale.h"
#include "app/shell/user_input_witness.h"
#include "app/shell/web_process_end.h"
#include "app/shell/web_process_id.h"
#include "app/shell/window_gl.h"
#include "core/utils/base64.h"
#include "core/utils/log.h"

namespace bq::app::shell {

// Requests larger than this are refused before they are parsed.
constexpr size_t kMaxMessageBytes = 64u << 20;

struct WebShell::View {
  WebShell* shell = nullptr;
  std::string label;
  std::string window_label;
  WebKitWebView* webview = nullptr;
  // Counts committed page loads, so that a reply for an earlier page is
  // not handed to the page that replaced it.
  uint64_t generation = 0;
  // The page's address while its load waits until the view is shown.
  std::optional<std::string> deferred_url;
  WebKitUserContentManager* content = nullptr;
  // The input witness, in `content` only while the page may show a book
  // whose scripts run (page_needs_input_witness).
  WebKitUserScript* witness = nullptr;
  bool witness_added = false;
  gulong message_handler = 0;
  gulong input_handler = 0;
  gulong load_handler = 0;
  gulong policy_handler = 0;
  gulong end_handler = 0;
  RestartBudget restarts;

  View() = default;
  View(const View&) = delete;
  ~View() {
    if (content) {
      g_signal_handler_disconnect(content, message_handler);
      g_signal_handler_disconnect(content, input_handler);
      g_object_unref(content);
    }
    if (witness) webkit_user_script_unref(witness);
    if (webview && load_handler) g_signal_handler_disconnect(webview, load_handler);
    if (webview && policy_handler) g_signal_handler_disconnect(webview, policy_handler);
    if (webview && end_handler) g_signal_handler_disconnect(webview, end_handler);
  }
};

struct WebShell::Window {
  WebShell* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  GtkWidget* overlay = nullptr;
  // What the window was built from; its web views follow its view options.
  WindowDefinition definition;
};

struct BridgeAccess {
  static void message(WebShell::View* view, const std::string& text) {
    view->shell->on_message(view, text);
  }
  static void input(WebShell::View* view, const nlohmann::json& payload) {
    view->shell->deliver_event(view->webview, kBookInputEvent, payload);
  }
  static void ended(WebShell::View* view, WebKitWebProcessTerminationReason reason) {
    view->shell->on_web_process_ended(view, reason);
  }
};

namespace {

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* view = static_cast<WebShell::View*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  BridgeAccess::message(view, message);
}

// The user's input in the page's frames, as the shell's own world saw it,
// goes to the page's top frame, which acts on it where a frame's own script
// could have made it up.
void on_input_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* view = static_cast<WebShell::View*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::optional<nlohmann::json> payload = input_witness_payload(text ? text : "");
  g_free(text);
  if (payload) BridgeAccess::input(view, *payload);
}

// The witness goes into the view's scripts before a page that needs it
// starts to load (its navigation is decided before any of it arrives), so
// that every frame the page makes has it. A navigation can also be a
// frame's, which may not take it away: it leaves once a page that does not
// need it is committed in the top frame, where at worst a frame or two of
// that page still get it.
void add_input_witness_for(WebShell::View* view, std::string_view uri) {
  if (view->witness_added || !page_needs_input_witness(uri)) return;
  webkit_user_content_manager_add_script(view->content, view->witness);
  view->witness_added = true;
}

void drop_input_witness_unless(WebShell::View* view, std::string_view uri) {
  if (!view->witness_added || page_needs_input_witness(uri)) return;
  webkit_user_content_manager_remove_script(view->content, view->witness);
  view->witness_added = false;
}

gboolean on_navigation_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                              WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri) add_input_witness_for(static_cast<WebShell::View*>(data), uri);
  return FALSE;
}

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* view = static_cast<WebShell::View*>(data);
  ++view->generation;
  const char* uri = webkit_web_view_get_uri(webview);
  drop_input_witness_unless(view, uri ? uri : "");
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  BridgeAccess::ended(static_cast<WebShell::View*>(data), reason);
}

bool is_app_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && is_app_page_url(uri);
}

Error not_found(std::string_view what, std::string_view label) {
  return Error(fmt::format("{} {} not found", what, label));
}

// `widget`, the `what` named `label`, or its "not found" error when absent.
template <class Widget>
Result<Widget*> found(Widget* widget, std::string_view what, std::string_view label) {
  if (!widget) return fail(not_found(what, label));
  return widget;
}

GdkRGBA gdk_rgba_of(const Rgba& c) {
  return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
}

// The window's own background, seen wherever the web view has not painted.
void set_window_background(GtkWidget* window, const Rgba& c) {
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = fmt::format("window {{ background-color: rgba({}, {}, {}, {}); }}",
                                       c.red, c.green, c.blue, c.alpha / 255.0);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

void set_default_window_icon(const WindowIcon& icon) {
  const size_t expected = static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height) * 4;
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != expected) {
    log::warn("[Brindlequay][Shell] default window icon ignored: {}x{} with {} bytes", icon.width,
              icon.height, icon.rgba.size());
    return;
  }
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

// The window manager functions a definition turns off; 0 when none.
guint refused_window_functions(const WindowDefinition& d) {
  guint refused = 0;
  if (!d.maximizable) refused |= GDK_FUNC_MAXIMIZE;
  if (!d.minimizable) refused |= GDK_FUNC_MINIMIZE;
  if (!d.closable) refused |= GDK_FUNC_CLOSE;
  return refused;
}

void apply_window_options(GtkWindow* window, const WindowDefinition& d) {
  GtkWidget* widget = GTK_WIDGET(window);
  gtk_window_set_title(window, d.title.c_str());
  gtk_window_set_default_size(window, d.width, d.height);
  gtk_window_set_resizable(window, d.resizable);
  gtk_window_set_deletable(window, d.closable);
  gtk_window_set_decorated(window, d.decorations);
  gtk_window_set_focus_on_map(window, d.focus);
  gtk_window_set_accept_focus(window, d.focusable);
  gtk_window_set_keep_above(window, d.always_on_top);
  gtk_window_set_keep_below(window, d.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, d.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, d.skip_taskbar);
  if (d.visible_on_all_workspaces) gtk_window_stick(window);
  if (d.max_width || d.max_height) {
    GdkGeometry geometry{};
    geometry.max_width = d.max_width.value_or(G_MAXINT16);
    geometry.max_height = d.max_height.value_or(G_MAXINT16);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MAX_SIZE);
  }
  if (d.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  } else if (d.x || d.y) {
    gtk_window_move(window, d.x.value_or(0), d.y.value_or(0));
  }
  if (d.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
      gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  if (d.background_color) set_window_background(widget, *d.background_color);
  if (const guint refused = refused_window_functions(d)) {
    g_signal_connect(widget, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                       gdk_window_set_functions(
                           gtk_widget_get_window(w),
                           static_cast<GdkWMFunction>(GDK_FUNC_ALL | GPOINTER_TO_UINT(data)));
                     }),
                     GUINT_TO_POINTER(refused));
  }
  if (d.maximized) gtk_window_maximize(window);
  if (d.fullscreen) gtk_window_fullscreen(window);
}

// Without a graphics device the pages (a grid, book pages, the drawings
// of PDF pages) are painted into one buffer without the compositor: on the
// software rasteriser its layer tree, its threads and their tiles cost a web
// process 40-100 MB more and scroll no faster. With a GPU the engine's own
// choice stands: it composites in the GPU's memory and keeps scrolling and
// zooming smooth. Without the compositor the page's own thread paints: a
// paint that redraws a large blurred shadow (the settings panel's, after a
// pause) holds the keys typed next for about 100 ms each. They still arrive
// in order; a click sent in that moment can pass them, as the engine queues
// clicks apart from keys.
void apply_memory_settings(WebKitSettings* settings) {
  if (machine_has_graphics_device()) return;
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// What a web process may keep before it lets go of what it can rebuild. A
// page's garbage (the documents of the book pages turned past, their
// canvases and text layers) is otherwise freed only when the script engine
// next collects, which its own heuristics put off while the page is idle:
// 60 PDF pages turned left a reader process 30-45 MB larger, and 60 turns
// of a novel (every chapter a document of its own, laid out ahead of its
// first page and let go of once read) left it 18-20 MB larger, hovering at
// the first mark. Above the conservative mark (about 80 MB) each check
// drops the engine's caches; just above it (the strict mark, about 82 MB)
// it also collects the garbage at once, which takes such a reader back to
// its size once the book was open. The library page, a PDF in the reader
// (about 45 MB, its pages drawn by the back end) and an EPUB just opened
// (about 60 MB) stay under both, so an idle page is not collected again
// and again. The engine ends no process for its size: the shell bounds
// them while a book's scripts run (web_process_memory.h).
constexpr guint kWebProcessMemoryLimitMb = 240;
constexpr double kWebProcessConservativeShare = 0.33;
constexpr double kWebProcessStrictShare = 0.34;
constexpr double kWebProcessMemoryCheckSeconds = 10.0;

WebKitWebContext* make_web_context(WebKitWebsiteDataManager* manager) {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure,
                                                             kWebProcessConservativeShare);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, kWebProcessStrictShare);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kWebProcessMemoryCheckSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(
      manager
          ? g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                         "memory-pressure-settings", pressure, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  // Each web process tells its views which process it is (web_process_id.h).
  std::error_code ec;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (const auto dir = find_web_process_module_dir(
          web_process_module_dirs(ec ? std::filesystem::path() : executable)))
    webkit_web_context_set_web_extensions_directory(context, dir->c_str());
  else
    log::warn(
        "[Brindlequay][Shell] {} is missing: a book's scripts are watched without the CPU "
        "time of the reader's web process",
        kWebProcessModuleFileName);
  return context;
}

}  // namespace

WebShell::WebShell(ShellOptions options)
    : options_(std::move(options)),
      window_state_(options_.config_dir.empty() ? std::filesystem::path()
                                                : options_.config_dir / kWindowStateFileName),
      self_(std::make_shared<WebShell*>(this)) {
  std::error_code ec;
  auto root = std::filesystem::weakly_canonical(options_.app_data_dir, ec);
  if (ec) root = options_.app_data_dir;
  scope_ = std::make_shared<AssetScope>(root, options_.asset_patterns);
  resources_ = std::make_unique<ShellResources>(*this);
  if (options_.default_window_icon) set_default_window_icon(*options_.default_window_icon);
  // The pages' own storage (the start-up theme, the reader's open request)
  // belongs to the data directory, so that two data directories, or a test
  // beside the user's program, never read each other's.
  if (!options_.app_data_dir.empty()) {
    const auto web_dir = options_.app_data_dir / "webview";
    // Before the engine starts a process: what a book stored in an earlier
    // run (book_storage.h).
    clear_book_storage_leftovers(web_dir);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", (web_dir / "data").c_str(), "base-cache-directory",
        (web_dir / "cache").c_str(), nullptr);
    context_ = make_web_context(manager);
    g_object_unref(manager);
  } else {
    context_ = make_web_context(nullptr);
  }
  register_app_scheme(context_, options_.assets);
  register_surface_scheme(context_, options_.assets, surface_books_);
  register_asset_protocol(context_, scope_);
  if (!options_.config_dir.empty()) {
    if (auto st = window_state_.load(); !st)
      log::warn("[Brindlequay][Shell] {}", st.error().display());
  }
}

WebShell::~WebShell() {
  *self_ = nullptr;
  if (font_name_handler_) g_signal_handler_disconnect(font_settings_, font_name_handler_);
  if (interface_settings_) {
    g_signal_handler_disconnect(interface_settings_, text_scale_handler_);
    g_object_unref(interface_settings_);
  }
  std::vector<GtkWindow*> open;
  for (auto& [label, window] : windows_) open.push_back(window->window);
  window_destroyed_hooks_.clear();
  for (GtkWindow* window : open) gtk_widget_destroy(GTK_WIDGET(window));
  windows_.clear();
  views_.clear();
  g_object_unref(context_);
  if (!options_.app_data_dir.empty()) {
    empty_engine_temp_dir(engine_temp_dir(options_.app_data_dir));
    remove_book_databases(options_.app_data_dir / "webview");
  }
}

namespace {

std::string gtk_font_name(GtkSettings* settings) {
  gchar* name = nullptr;
  g_object_get(settings, "gtk-font-name", &name, nullptr);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// The delivery text that hands a command's reply to the page.
std::string reply_text(int64_t call_id, InvokeReply result) {
  if (result.bytes) {
    // Raw bytes travel as Base64 text that the page turns back into an
    // ArrayBuffer.
    return delivery_text(nlohmann::json{{"type", "reply"},
                                        {"id", call_id},
                                        {"ok", true},
                                        {"bytes", true},
                                        {"value", base64_encode(*result.bytes)}});
  }
  nlohmann::json value = nlohmann::json::parse(result.json, nullptr, false);
  bool ok = result.ok;
  if (value.is_discarded()) {
    ok = false;
    value = "invalid command reply";
  }
  return delivery_text(
      nlohmann::json{{"type", "reply"}, {"id", call_id}, {"ok", ok}, {"value", std::move(value)}});
}

void add_style_sheet(WebKitUserContentManager* content, const std::string& css) {
  if (css.empty()) return;
  WebKitUserStyleSheet* sheet =
      webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
}

}  // namespace

void WebShell::add_desktop_font(WebKitUserContentManager* content) {
  if (!font_name_handler_) {
    font_settings_ = gtk_settings_get_default();
    if (!font_settings_) return;
    desktop_font_sheet_ = desktop_font_style_sheet(gtk_font_name(font_settings_));
    font_name_handler_ = g_signal_connect_swapped(
        font_settings_, "notify::gtk-font-name",
        G_CALLBACK(+[](WebShell* shell) { shell->on_desktop_font_changed(); }), this);
  }
  add_style_sheet(content, desktop_font_sheet_);
}

void WebShell::on_desktop_font_changed() {
  desktop_font_sheet_ = desktop_font_style_sheet(gtk_font_name(font_settings_));
  // The shell adds no other style sheet to its pages.
  for (const auto& [label, view] : views_) {
    webkit_user_content_manager_remove_all_style_sheets(view->content);
    add_style_sheet(view->content, desktop_font_sheet_);
  }
}

void WebShell::apply_desktop_text_scale(WebKitWebView* webview) {
  if (!text_scale_) {
    interface_settings_ = desktop_interface_settings();
    if (interface_settings_) {
      text_scale_handler_ = g_signal_connect_swapped(
          interface_settings_, "changed::text-scaling-factor",
          G_CALLBACK(+[](WebShell* shell) { shell->on_desktop_text_scale_changed(); }), this);
    }
    text_scale_ = current_desktop_text_scale(interface_settings_);
  }
  webkit_web_view_set_zoom_level(webview, *text_scale_);
}

void WebShell::on_desktop_text_scale_changed() {
  text_scale_ = current_desktop_text_scale(interface_settings_);
  for (const auto& [label, view] : views_)
    webkit_web_view_set_zoom_level(view->webview, *text_scale_);
}

void WebShell::set_dispatcher(Dispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }

void WebShell::add_window_ready_hook(std::function<void(WebShell&, const std::string&)> hook) {
  window_ready_hooks_.push_back(std::move(hook));
}

void WebShell::add_webview_ready_hook(
    std::function<void(WebShell&, const std::string&, WebKitWebView*)> hook) {
  webview_ready_hooks_.push_back(std::move(hook));
}

void WebShell::add_web_process_ended_hook(
    std::function<void(WebShell&, const std::string&, WebKitWebView*, std::string&)> hook) {
  web_process_ended_hooks_.push_back(std::move(hook));
}

void WebShell::add_window_destroyed_hook(std::function<void(WebShell&, const std::string&)> hook) {
  window_destroyed_hooks_.push_back(std::move(hook));
}

WebKitWebView* WebShell::make_webview(const std::string& label, const std::string& window_label,
                                      const std::string& url, const WindowDefinition& options) {
  auto view = std::make_unique<View>();
  view->shell = this;
  view->label = label;
  view->window_label = window_label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_in_world(content, kBridgeHandler,
                                                                       kBridgeWorld);
  view->content = content;
  view->message_handler =
      g_signal_connect(content, (std::string("script-message-received::") + kBridgeHandler).c_str(),
                       G_CALLBACK(on_script_message), view.get());
  webkit_user_content_manager_register_script_message_handler_in_world(content, kInputHandler,
                                                                       kInputWorld);
  view->input_handler =
      g_signal_connect(content, (std::string("script-message-received::") + kInputHandler).c_str(),
                       G_CALLBACK(on_input_message), view.get());
  const std::string isolated(isolated_bridge_script());
  const std::string page(page_bridge_script());
  const std::string drag(drag_region_script());
  WebKitUserScript* bridge = webkit_user_script_new_for_world(
      isolated.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  WebKitUserScript* api =
      webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* drag_regions =
      webkit_user_script_new(drag.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_content_manager_add_script(content, api);
  webkit_user_content_manager_add_script(content, drag_regions);
  const std::string witness(input_witness_script());
  view->witness = webkit_user_script_new_for_world(
      witness.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kInputWorld, nullptr, nullptr);
  add_input_witness_for(view.get(), url);
  const char* surface_pages[] = {kSurfacePagePattern, kBookSurfacePagePattern, nullptr};
  WebKitUserScript* surface = webkit_user_script_new_for_world(
      std::string(surface_loader_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kSurfaceWorld, surface_pages, nullptr);
  webkit_user_content_manager_add_script(content, surface);
  webkit_user_script_unref(surface);
  webkit_user_script_unref(bridge);
  webkit_user_script_unref(api);
  webkit_user_script_unref(drag_regions);
  add_desktop_font(content);

  // Read-aloud plays one sentence file after another from script: WebKit
  // refuses play() without a user gesture unless the view allows autoplay.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // The settings the page is made with: any set after may reach a page
  // that is already loading.
  WebKitSettings* made_with = webkit_settings_new();
  apply_memory_settings(made_with);
  // The program's own pages are local (register_surface_scheme): they reach
  // the frames below them, the surface the documents of a book of another
  // origin, which it lays out. The books' documents are not local.
  webkit_settings_set_allow_universal_access_from_file_urls(made_with, TRUE);
  // Text in the generic monospace family takes the size of the text around
  // it, as other text does: the engine's own default for it is smaller (13
  // pixels beside 16), so the program code of a book that sizes none of its
  // text (a Kindle book calibre made, a manual) was set smaller than its
  // words, where the same book as an EPUB that names its body's size was not.
  webkit_settings_set_default_monospace_font_size(made_with,
                                                  webkit_settings_get_default_font_size(made_with));
  auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                               "settings", made_with, "user-content-manager",
                                               content, "website-policies", policies, nullptr));
  g_object_unref(made_with);
  g_object_unref(policies);
  view->webview = webview;
  apply_desktop_text_scale(webview);
  if (options.background_color) {
    const GdkRGBA background = gdk_rgba_of(*options.background_color);
    webkit_web_view_set_background_color(webview, &background);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(webview);
  if (options.javascript_disabled) webkit_settings_set_enable_javascript(settings, FALSE);
  if (options.devtools) webkit_settings_set_enable_developer_extras(settings, *options.devtools);
  if (options.user_agent) webkit_settings_set_user_agent(settings, options.user_agent->c_str());
  // With debug logging the pages' console lines join the log (on stdout),
  // which is how their timing marks are read.
  if (log::min_level() <= log::Level::kDebug)
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  if (!options.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(webview));
  hold_tooltip_after_press(GTK_WIDGET(webview));
  refuse_foreign_navigation(webview, label);
  view->policy_handler =
      g_signal_connect(webview, "decide-policy", G_CALLBACK(on_navigation_policy), view.get());
  view->load_handler =
      g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), view.get());
  view->end_handler = g_signal_connect(webview, "web-process-terminated",
                                       G_CALLBACK(on_web_process_terminated), view.get());
  g_signal_connect(webview, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     static_cast<WebShell*>(data)->forget_view(WEBKIT_WEB_VIEW(widget));
                   }),
                   this);
  const auto deferred = std::find(deferred_labels_.begin(), deferred_labels_.end(), label);
  if (deferred != deferred_labels_.end()) {
    deferred_labels_.erase(deferred);
    view->deferred_url = url;
    log::debug("[Brindlequay][Shell] page of {} waits until it is shown", label);
  } else {
    webkit_web_view_load_uri(webview, url.c_str());
  }
  views_[label] = std::move(view);
  for (auto& hook : webview_ready_hooks_) hook(*this, label, webview);
  return webview;
}

Status WebShell::create_window(const WindowDefinition& definition) {
  if (windows_.count(definition.label)) {
    return fail(fmt::format("a window labelled {} already exists", definition.label));
  }
  if (views_.count(definition.label)) {
    return fail(fmt::format("a webview labelled {} already exists", definition.label));
  }
  auto window = std::make_unique<Window>();
  window->shell = this;
  window->label = definition.label;
  window->definition = definition;
  window->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  apply_window_options(window->window, definition);
  gtk_widget_set_name(GTK_WIDGET(window->window), definition.label.c_str());
  window->overlay = gtk_overlay_new();
  gtk_widget_set_size_request(window->overlay, definition.min_width, definition.min_height);
  gtk_container_add(GTK_CONTAINER(window->window), window->overlay);

  Window* raw = window.get();
  g_signal_connect(window->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     auto* w = static_cast<Window*>(data);
                     w->shell->remember_window_state(w->label);
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(window->window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     static_cast<WebShell*>(data)->forget_window(GTK_WINDOW(widget));
                   }),
                   this);
  windows_[definition.label] = std::move(window);

  WebKitWebView* webview =
      make_webview(definition.label, definition.label, app_page_url(definition.url), definition);
  gtk_container_add(GTK_CONTAINER(raw->overlay), GTK_WIDGET(webview));
  gtk_widget_show_all(raw->overlay);

  const auto& manual = options_.manual_restore_labels;
  if (std::find(manual.begin(), manual.end(), definition.label) == manual.end()) {
    (void)window_state_.restore(definition.label, raw->window, kStateAll);
  }
  if (definition.visible) gtk_widget_show(GTK_WIDGET(raw->window));
  const std::string label = definition.label;
  for (auto& hook : window_ready_hooks_) hook(*this, label);
  return {};
}

Status WebShell::add_child_webview(std::string_view window_label, std::string_view webview_label,
                                   std::string_view app_path) {
  auto it = windows_.find(window_label);
  if (it == windows_.end()) return fail(not_found("window", window_label));
  if (views_.count(webview_label))
    return fail(fmt::format("a webview labelled {} already exists", webview_label));
  GtkWidget* overlay = it->second->overlay;
  // A view laid over a window's own (the reader over the library) has a web
  // process of its own: a book's pages, and its scripts where they are
  // allowed, never run beside the library page, and a reader whose process
  // fails leaves the library standing. Sharing one would save about 50 MB
  // but hold the reader's page behind the library page's load.
  WebKitWebView* webview = make_webview(std::string(webview_label), std::string(window_label),
                                        app_page_url(app_path), it->second->definition);
  GtkWidget* widget = GTK_WIDGET(webview);
  // Filled to the overlay, which the window allocates its client area: the
  // view's page is laid out again at every size the window takes. A size
  // request would hold the view at the window's size when it was made,
  // cropped in a smaller window and in a corner of a larger one.
  gtk_widget_set_halign(widget, GTK_ALIGN_FILL);
  gtk_widget_set_valign(widget, GTK_ALIGN_FILL);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), widget);
  gtk_widget_show(widget);
  return {};
}

std::vector<std::pair<std::string, std::string>> WebShell::webview_labels() const {
  std::vector<std::pair<std::string, std::string>> labels;
  for (const auto& [label, view] : views_) labels.emplace_back(label, view->window_label);
  return labels;
}

const WindowDefinition* WebShell::window_definition(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second->definition;
}

GtkWindow* WebShell::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->window;
}

WebKitWebView* WebShell::webview(std::string_view label) const {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : it->second->webview;
}

std::string WebShell::window_of_webview(std::string_view webview_label) const {
  auto it = views_.find(webview_label);
  return it == views_.end() ? std::string() : it->second->window_label;
}

std::vector<std::string> WebShell::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

Status WebShell::show_window(std::string_view label) {
  GtkWindow* w = BQ_TRY(found(window(label), "window", label));
  gtk_widget_show(GTK_WIDGET(w));
  return {};
}

Status WebShell::focus_window(std::string_view label) {
  GtkWindow* w = BQ_TRY(found(window(label), "window", label));
  gtk_window_present(w);
  return {};
}

Result<bool> WebShell::is_window_visible(std::string_view label) const {
  GtkWindow* w = BQ_TRY(found(window(label), "window", label));
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w)));
}

Result<std::pair<int, int>> WebShell::inner_size(std::string_view label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(not_found("window", label));
  if (gtk_widget_get_realized(it->second->overlay)) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(it->second->overlay, &allocation);
    if (allocation.width > 1 && allocation.height > 1)
      return std::pair{allocation.width, allocation.height};
  }
  int width = 0, height = 0;
  gtk_window_get_size(it->second->window, &width, &height);
  return std::pair{width, height};
}

Status WebShell::close_window(std::string_view label) {
  GtkWindow* w = BQ_TRY(found(window(label), "window", label));
  gtk_window_close(w);
  return {};
}

void WebShell::defer_page_load(std::string label) { deferred_labels_.push_back(std::move(label)); }

bool WebShell::load_deferred_page(std::string_view label) {
  auto it = views_.find(label);
  if (it == views_.end() || !it->second->deferred_url) return false;
  const std::string url = *std::exchange(it->second->deferred_url, std::nullopt);
  log::info("[Brindlequay][Shell] page of {} loaded: it was asked for", label);
  webkit_web_view_load_uri(it->second->webview, url.c_str());
  return true;
}

bool WebShell::page_load_deferred(std::string_view label) const {
  auto it = views_.find(label);
  return it != views_.end() && it->second->deferred_url.has_value();
}

Status WebShell::show_webview(std::string_view label) {
  WebKitWebView* v = BQ_TRY(found(webview(label), "webview", label));
  load_deferred_page(label);
  gtk_widget_show(GTK_WIDGET(v));
  return {};
}

Status WebShell::hide_webview(std::string_view label) {
  WebKitWebView* v = BQ_TRY(found(webview(label), "webview", label));
  gtk_widget_hide(GTK_WIDGET(v));
  return {};
}

Status WebShell::focus_webview(std::string_view label) {
  WebKitWebView* v = BQ_TRY(found(webview(label), "webview", label));
  gtk_widget_grab_focus(GTK_WIDGET(v));
  return {};
}

Status WebShell::close_webview(std::string_view label) {
  WebKitWebView* v = BQ_TRY(found(webview(label), "webview", label));
  gtk_widget_destroy(GTK_WIDGET(v));
  return {};
}

void WebShell::deliver(WebKitWebView* view, const nlohmann::json& message) {
  deliver_text(view, delivery_text(message));
}

void WebShell::deliver_text(WebKitWebView* view, const std::string& text) {
  if (!is_app_page(view)) return;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "m", g_variant_new_string(text.c_str()));
  // The view reads the arguments without taking them: a floating one
  // handed over would never be freed (the whole message, each time).
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
  webkit_web_view_call_async_javascript_function(view, kDeliveryFunction, -1, arguments,
                                                 kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

void WebShell::deliver_event(WebKitWebView* view, std::string_view event,
                             const nlohmann::json& payload) {
  deliver_text(view, event_delivery_text(event, payload));
}

void WebShell::emit(std::string_view event, const nlohmann::json& payload) {
  emit_text(event_delivery_text(event, payload));
}

void WebShell::emit_to(std::string_view label, std::string_view event,
                       const nlohmann::json& payload) {
  if (views_.count(label)) emit_text_to(label, event_delivery_text(event, payload));
}

void WebShell::emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) {
  emit_text(event_delivery_text(event, payload));
}

void WebShell::emit_text(const std::string& text) {
  for (const auto& [label, view] : views_) deliver_text(view->webview, text);
}

void WebShell::emit_text_to(std::string_view label, const std::string& text) {
  if (auto it = views_.find(label); it != views_.end()) deliver_text(it->second->webview, text);
}

void WebShell::listen_any(std::string event, EventHandler handler) {
  listeners_[std::move(event)].push_back(std::move(handler));
}

void WebShell::deliver_front_end_event(const std::string& event, const nlohmann::json& payload) {
  if (auto it = listeners_.find(event); it != listeners_.end()) {
    const std::vector<EventHandler> handlers = it->second;
    for (const auto& handler : handlers) handler(payload);
  }
  emit(event, payload);
}

void WebShell::on_message(View* view, const std::string& text) {
  // Only the program's own pages reach the back end; the bridge is never in
  // other frames, and this check covers a page that navigated elsewhere.
  if (!is_app_page(view->webview) || !windows_.count(view->window_label)) {
    log::warn("[Brindlequay][Shell] dropped a bridge message from a page that is not an app page");
    return;
  }
  if (text.size() > kMaxMessageBytes) {
    log::warn("[Brindlequay][Shell] dropped a bridge message of {} bytes", text.size());
    return;
  }
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return;
  if (*type == "invoke") {
    handle_invoke(view, message);
  } else if (*type == "emit") {
    auto event = message.find("event");
    if (event == message.end() || !event->is_string()) return;
    auto payload = message.find("payload");
    deliver_front_end_event(event->get<std::string>(),
                            payload == message.end() ? nlohmann::json() : *payload);
  }
}

void WebShell::handle_invoke(View* view, const nlohmann::json& message) {
  auto id = message.find("id");
  auto cmd = message.find("cmd");
  if (id == message.end() || !id->is_number_integer() || cmd == message.end() || !cmd->is_string())
    return;
  const int64_t call_id = id->get<int64_t>();
  const std::string name = cmd->get<std::string>();

  std::weak_ptr<WebShell*> self = self_;
  const std::string view_label = view->label;
  const uint64_t generation = view->generation;
  auto reply = [self, view_label, generation, call_id](InvokeReply result) {
    // The reply's text is made where the reply is given, on the worker of
    // a command that runs on one: a long reply is read and written there,
    // and the main loop only hands the text to the page.
    std::string text = reply_text(call_id, std::move(result));
    post_to_main_loop([self, view_label, generation, text = std::move(text)] {
      auto shell = self.lock();
      if (!shell || !*shell) return;
      auto it = (*shell)->views_.find(view_label);
      if (it == (*shell)->views_.end() || it->second->generation != generation) return;
      (*shell)->deliver_text(it->second->webview, text);
    });
  };
  auto refuse = [&](const Error& error) { reply(InvokeReply{false, error_reply_body(error)}); };

  if (auto st = check_command_access(name, true, view->window_label); !st) {
    refuse(st.error());
    return;
  }
  InvokeRequest request;
  request.command = name;
  if (auto args = message.find("args"); args != message.end() && !args->is_null())
    request.payload = *args;
  request.window_label = view->window_label;
  request.webview_label = view->label;
  request.reply = reply;
  const bool handled = name.rfind("plugin:", 0) == 0
                           ? run_shell_command(*this, std::move(request))
                           : (dispatcher_ && dispatcher_(std::move(request)));
  if (!handled) refuse(command_not_found(name));
}

void WebShell::on_web_process_ended(View* view, int reason) {
  // Replies to the page that was are not handed to the one loaded next.
  ++view->generation;
  // Who ends a process loads what follows.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "grew past the engine's memory bound"
                        : "crashed or was killed";
  if (!view->restarts.take(RestartBudget::Clock::now())) {
    log::error(
        "[Brindlequay][Shell] the web process of {} {}; it ended {} times within {} s and its page "
        "is not loaded again",
        view->label, why, RestartBudget::kRestarts + 1, RestartBudget::kWindow.count());
    return;
  }
  const char* current = webkit_web_view_get_uri(view->webview);
  std::string address = current ? current : "";
  if (address.empty()) return;
  const std::string label = view->label;
  WebKitWebView* webview = view->webview;
  const auto hooks = web_process_ended_hooks_;
  for (const auto& hook : hooks) hook(*this, label, webview, address);
  log::warn("[Brindlequay][Shell] the web process of {} {}: its page is loaded again", label, why);
  webkit_web_view_load_uri(webview, address.c_str());
}

void WebShell::remember_window_state(const std::string& label) {
  GtkWindow* w = window(label);
  if (!w || window_state_.file().empty()) return;
  window_state_.put(label, WindowStateStore::capture(w));
  if (auto st = window_state_.save(); !st)
    log::warn("[Brindlequay][Shell] {}", st.error().display());
}

Status WebShell::save_window_states() {
  if (window_state_.file().empty()) return {};
  for (const auto& [label, window] : windows_)
    window_state_.put(label, WindowStateStore::capture(window->window));
  return window_state_.save();
}

void WebShell::forget_view(WebKitWebView* webview) {
  for (auto it = views_.begin(); it != views_.end(); ++it) {
    if (it->second->webview == webview) {
      views_.erase(it);
      return;
    }
  }
}

void WebShell::forget_window(GtkWindow* gtk_window) {
  std::string label;
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second->window == gtk_window) {
      label = it->first;
      windows_.erase(it);
      break;
    }
  }
  if (label.empty()) return;
  for (auto it = views_.begin(); it != views_.end();) {
    it = it->second->window_label == label ? views_.erase(it) : std::next(it);
  }
  const auto hooks = window_destroyed_hooks_;
  for (const auto& hook : hooks) hook(*this, label);
}

}  // namespace bq::app::shell
