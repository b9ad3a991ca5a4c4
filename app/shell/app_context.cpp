/*
 * Assembles the application context from constants compiled into the program and turns it into the
 * options the shell starts with. build_application_context fills the configuration first and then
 * derives the package record from it, so the name and version have one source. A constant that
 * does not parse ends the program, since no user action could mend it. The assets come from the
 * caller, which lets a test pass its own.
 */
#include "app/shell/app_context.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "app/app_dir.h"
#include "app/shell/command_access.h"
#include "app/shell/embedded_asset_table.h"
#include "core/utils/log.h"

namespace bq::app::shell {

namespace {

constexpr const char* kDevUrl = "http://localhost:1420/";
constexpr const char* kFrontendDist = "../dist";
constexpr const char* kPackageName = "brindlequay";
constexpr int kIconSize = 32;
// Four bytes for each pixel: 32 * 32 * 4 = 4096.
constexpr size_t kIconBytes = kIconSize * kIconSize * 4;

// The program icon drawn at 32x32, RGBA, made by tools/artwork/make_artwork.py.
constexpr uint8_t kDefaultWindowIcon[] = {
#include "app/shell/default_window_icon.inc"
};
// The pixels come from an included file, so the build stops if that file does not hold exactly
// 4096 bytes.
static_assert(sizeof(kDefaultWindowIcon) == kIconBytes, "the window icon is 32x32 RGBA");

// The span points at static data, so any number of contexts can share the pixels and none has to
// free them.
std::span<const uint8_t> default_window_icon_pixels() { return kDefaultWindowIcon; }

// Never returns, so callers may use the parsed value right after the check.
[[noreturn]] void broken_constant(const std::string& what) {
  log::error("[Brindlequay] fatal: {}", what);
  std::abort();
}

// Each field is set even where the value may equal the default, so the window does not change when
// a default does. A reset field means "not given": no maximum size, no fixed position.
WindowDefinition main_window() {
  WindowDefinition w;
  w.label = "main";
  w.url = "index.html";
  w.title = kAppDisplayName;
  w.width = 900;
  w.height = 680;
  w.min_width = 680;
  w.min_height = 520;
  w.max_width.reset();
  w.max_height.reset();
  w.x.reset();
  w.y.reset();
  w.center = false;
  w.create = true;
  w.visible = false;  // shown by the main-window bootstrap
  w.focus = true;
  w.focusable = true;
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.decorations = true;
  w.transparent = false;
  w.fullscreen = false;
  w.maximized = false;
  w.always_on_top = false;
  w.always_on_bottom = false;
  w.skip_taskbar = false;
  w.visible_on_all_workspaces = false;
  w.background_color = Rgba{238, 238, 238, 255};
  w.title_bar_style = TitleBarStyle::kOverlay;
  w.hidden_title = true;
  w.drag_drop_enabled = true;
  w.zoom_hotkeys_enabled = false;
  w.javascript_disabled = false;
  w.devtools.reset();
  w.user_agent.reset();
  return w;
}

// Takes the URL apart into strings of its own. Text that GUri rejects ends the program, so this is
// for built-in constants and not for input.
ParsedUrl parse_url(const char* text) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text, G_URI_FLAGS_NONE, &error);
  if (!uri) broken_constant(fmt::format("cannot parse {}: {}", text, error->message));
  ParsedUrl out;
  // g_uri_to_string hands over a new string that the caller must free, while the getters below
  // return pointers into the GUri.
  gchar* written = g_uri_to_string(uri);
  out.text = written;
  g_free(written);
  out.scheme = g_uri_get_scheme(uri);
  // GUri gives null for a URL without a host, and a std::string cannot be built from null.
  out.host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  out.port = g_uri_get_port(uri);
  out.path = g_uri_get_path(uri);
  // Only now may the GUri go, since every part has been copied out of it.
  g_uri_unref(uri);
  return out;
}

// The window labels and manifest names are written in sorted order; a new entry belongs at its
// sorted place.
CapabilitySets capability_sets() {
  CapabilitySets sets;
  sets.window_labels = {"debug", "main", "reader"};
  sets.granted_commands = granted_shell_commands();
  sets.opener_url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  sets.own_commands_restricted = false;
  sets.permission_manifests = {
      "clipboard-manager", "core",      "core:app",       "core:event", "core:image",
      "core:menu",         "core:path", "core:resources", "core:tray",  "core:webview",
      "core:window",       "dialog",    "opener",         "shell",      "window-state"};
  return sets;
}

}  // namespace

AppContext build_application_context(AppAssets assets) {
  AppContext context;
  AppConfiguration& config = context.config;
  // Identity: the display name is also the binary's name.
  config.product_name = kAppDisplayName;
  config.main_binary_name = kAppDisplayName;
  config.version = kAppVersion;
  config.identifier = kAppIdentifier;
  config.windows.push_back(main_window());
  config.asset_protocol_scope = default_asset_scope_patterns();
  config.dev_url = parse_url(kDevUrl);
  // Build settings and packaging icons; no plugin takes settings.
  config.frontend_dist = kFrontendDist;
  config.bundle_icons = {"icons/32x32.png",   "icons/48x48.png",      "icons/64x64.png",
                         "icons/128x128.png", "icons/128x128@2x.png", "icons/256x256.png",
                         "icons/icon.png",    "icons/icon.icns",      "icons/icon.ico"};
  config.plugins.clear();
  context.capabilities = capability_sets();
  // The version is a constant of the build, so one that does not parse is a
  // build mistake and stops the program.
  auto version = parse_semantic_version(config.version);
  // The dereference of version below relies on this check.
  if (!version) broken_constant(version.error().display());
  // The package record repeats the identity above.
  context.package.name = config.product_name;
  context.package.version = *version;
  context.package.package_name = kPackageName;
  context.package.authors = "you";
  context.package.description = "A desktop e-book reader and personal library";
  // Only the span is stored, so the context does not copy the 4096 bytes.
  context.default_window_icon = WindowIcon{kIconSize, kIconSize, default_window_icon_pixels()};
  context.assets = std::move(assets);
  return context;
}

// The result points into config.windows, so it holds only while the configuration lives and its
// list is unchanged.
const WindowDefinition* main_window_definition(const AppConfiguration& config) {
  for (const WindowDefinition& w : config.windows) {
    if (w.label == "main") return &w;
  }
  return config.windows.empty() ? nullptr : &config.windows.front();
}

// Copies the values out of the context. The version is written from the parsed form, not from the
// configuration's text.
ShellOptions shell_options_from(const AppContext& context) {
  ShellOptions options;
  options.assets = context.assets.lookup;
  options.asset_patterns = context.config.asset_protocol_scope;
  options.app_name = context.config.product_name;
  options.app_version = context.package.version.to_string();
  options.app_identifier = context.config.identifier;
  options.windows = context.config.windows;
  options.default_window_icon = context.default_window_icon;
  return options;
}

// page_hashes stays empty, as the compiled set has no inline scripts or styles to list.
AppAssets embedded_app_assets() {
  AppAssets assets;
  assets.lookup = find_embedded_asset;
  assets.script_hashes = embedded_script_hashes();
  return assets;
}

}  // namespace bq::app::shell
