#include "app/shell/app_context.h"

#include <gtest/gtest.h>

#include "app/shell/command_access.h"

namespace bq::app::shell {
namespace {

// Knows one path and gives nothing for others, which is enough to tell whether the lookup passed
// in is the one that comes out.
std::optional<EmbeddedAsset> one_page(std::string_view path) {
  if (path == "/index.html") return EmbeddedAsset{"text/html", "<p>hi</p>"};
  return std::nullopt;
}

AppContext context() {
  // Static because AppAssets keeps only a span of the hashes; an ordinary local array would be
  // gone once the context is returned.
  static const char* const hashes[] = {"'sha256-a'", "'sha256-b'"};
  return build_application_context(AppAssets{one_page, hashes, {}});
}

// The expected texts are spelled out instead of taken from the constants, so a changed identity
// has to be changed here too.
TEST(AppContext, IdentityPackageAndBuildSettings) {
  const AppContext c = context();
  EXPECT_EQ(c.config.product_name, "Brindle Quay");
  EXPECT_EQ(c.config.main_binary_name, "Brindle Quay");
  EXPECT_EQ(c.config.version, "1.9.3");
  EXPECT_EQ(c.config.identifier, "com.morvai.brindlequay");
  EXPECT_EQ(c.config.frontend_dist, "../dist");
  EXPECT_EQ(c.config.dev_url.text, "http://localhost:1420/");
  EXPECT_EQ(c.config.dev_url.scheme, "http");
  EXPECT_EQ(c.config.dev_url.host, "localhost");
  EXPECT_EQ(c.config.dev_url.port, 1420);
  EXPECT_EQ(c.config.dev_url.path, "/");
  EXPECT_EQ(
      c.config.bundle_icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/48x48.png", "icons/64x64.png",
                                "icons/128x128.png", "icons/128x128@2x.png", "icons/256x256.png",
                                "icons/icon.png", "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_TRUE(c.config.plugins.empty());

  EXPECT_EQ(c.package.name, "Brindle Quay");
  EXPECT_EQ(c.package.package_name, "brindlequay");
  // The last two fields are the empty pre-release and build parts.
  EXPECT_EQ(c.package.version, (SemanticVersion{1, 9, 3, "", ""}));
  EXPECT_TRUE(c.package.version.pre_release.empty());
  EXPECT_FALSE(c.package.authors.empty());
  EXPECT_FALSE(c.package.description.empty());

  EXPECT_EQ(c.default_window_icon.width, 32);
  EXPECT_EQ(c.default_window_icon.height, 32);
  ASSERT_EQ(c.default_window_icon.rgba.size(), 32u * 32u * 4u);
  size_t opaque = 0;
  // The alpha byte is the last of each four, so the walk visits 3, 7, 11 and so on, 1024 pixels in
  // all. One that is not fully transparent is enough.
  for (size_t i = 3; i < c.default_window_icon.rgba.size(); i += 4)
    opaque += c.default_window_icon.rgba[i] != 0;
  EXPECT_GT(opaque, 0u) << "the icon is blank";

  ASSERT_TRUE(c.assets.lookup);
  EXPECT_TRUE(c.assets.lookup("/index.html"));
  EXPECT_EQ(c.assets.script_hashes.size(), 2u);
  EXPECT_TRUE(c.assets.page_hashes.empty());
}

// Exactly one window is defined, so front() is the main window and not merely the first of
// several.
TEST(AppContext, TheMainWindowDefinition) {
  const AppContext c = context();
  ASSERT_EQ(c.config.windows.size(), 1u);
  const WindowDefinition& w = c.config.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Brindle Quay");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(900, 680));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(680, 520));
  // These are optionals, so the test is whether a value is present; even a stored 0 would fail it.
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.create);
  // The window starts hidden and is shown later by the bootstrap.
  EXPECT_FALSE(w.visible);
  // The flags are grouped by expected value. A failure tells which group is wrong, not which flag.
  for (bool on : {w.focus, w.focusable, w.resizable, w.maximizable, w.minimizable, w.closable,
                  w.decorations, w.drag_drop_enabled, w.hidden_title})
    EXPECT_TRUE(on);
  for (bool off :
       {w.transparent, w.fullscreen, w.maximized, w.always_on_top, w.always_on_bottom,
        w.skip_taskbar, w.visible_on_all_workspaces, w.zoom_hotkeys_enabled, w.javascript_disabled})
    EXPECT_FALSE(off);
  EXPECT_EQ(w.background_color, (Rgba{238, 238, 238, 255}));
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::kOverlay);
  EXPECT_FALSE(w.devtools.has_value());
  EXPECT_FALSE(w.user_agent.has_value());
}

TEST(AppContext, ScopeAndCapabilities) {
  const AppContext c = context();
  EXPECT_EQ(
      c.config.asset_protocol_scope,
      (std::vector<std::string>{
          "$APPDATA/src/*", "$APPDATA/src/**", "$APPDATA/src/incoming/*",
          "$APPDATA/src/incoming/**", "$APPDATA/reader-cache/*", "$APPDATA/reader-cache/**",
          "$APPDATA/cloud-cache/*", "$APPDATA/cloud-cache/**", "$APPDATA/cache/tts/*",
          "$APPDATA/cache/tts/**", "$APPDATA/ReaderThemeAssets/*", "$APPDATA/ReaderThemeAssets/**",
          "$APPDATA/ReaderThemePackageCache/*", "$APPDATA/ReaderThemePackageCache/**"}));
  const CapabilitySets& caps = c.capabilities;
  EXPECT_EQ(caps.window_labels, (std::vector<std::string>{"debug", "main", "reader"}));
  EXPECT_EQ(caps.granted_commands, granted_shell_commands());
  // The line above compares the list with its own source and would follow any change there. The
  // fixed count makes adding or removing a granted command a deliberate step.
  EXPECT_EQ(caps.granted_commands.size(), 116u);
  EXPECT_EQ(caps.opener_url_scope,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_FALSE(caps.own_commands_restricted);
  EXPECT_EQ(caps.permission_manifests,
            (std::vector<std::string>{"clipboard-manager", "core", "core:app", "core:event",
                                      "core:image", "core:menu", "core:path", "core:resources",
                                      "core:tray", "core:webview", "core:window", "dialog",
                                      "opener", "shell", "window-state"}));
}

// Follows values from the context into the options and compares some with literal texts, so an
// error in both places cannot cancel out.
TEST(AppContext, ShellOptionsComeFromTheContext) {
  const AppContext c = context();
  const ShellOptions o = shell_options_from(c);
  EXPECT_EQ(o.app_name, "Brindle Quay");
  EXPECT_EQ(o.app_version, "1.9.3");
  EXPECT_EQ(o.app_identifier, "com.morvai.brindlequay");
  EXPECT_EQ(o.asset_patterns, c.config.asset_protocol_scope);
  // Stops the test before front() is called on an empty list.
  ASSERT_EQ(o.windows.size(), 1u);
  EXPECT_EQ(o.windows.front().background_color, (Rgba{238, 238, 238, 255}));
  ASSERT_TRUE(o.assets);
  EXPECT_TRUE(o.assets("/index.html"));
  ASSERT_TRUE(o.default_window_icon);
  // Equal addresses show that the pixels are shared and not copied.
  EXPECT_EQ(o.default_window_icon->rgba.data(), c.default_window_icon.rgba.data());
}

TEST(AppContext, MainWindowDefinitionPrefersTheLabelMain) {
  // Builds a configuration whose windows differ only in their labels and keep the order given.
  auto labelled = [](std::vector<std::string> labels) {
    AppConfiguration config;
    for (auto& l : labels) {
      WindowDefinition w;
      w.label = l;
      config.windows.push_back(w);
    }
    return config;
  };
  struct Case {
    std::vector<std::string> labels;
    const char* expected;  // null: none
  };
  // The cases cover a lone "main", a "main" that is not first, a list without one, where the first
  // entry "reader" is taken, and an empty list, which gives null.
  for (const Case& c : std::vector<Case>{{{"main"}, "main"},
                                         {{"reader", "main"}, "main"},
                                         {{"reader", "debug"}, "reader"},
                                         {{}, nullptr}}) {
    // Kept in a named local because the pointer found below refers to a window inside it.
    const AppConfiguration config = labelled(c.labels);
    const WindowDefinition* found = main_window_definition(config);
    if (!c.expected) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->label, c.expected);
    }
  }
}

}  // namespace
}  // namespace bq::app::shell
