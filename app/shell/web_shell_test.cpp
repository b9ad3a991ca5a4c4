// Builds real windows and web views in-process; needs a display (Xvfb under
// scripts/test.sh) and is skipped without one.
#include "app/shell/web_shell.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "app/external_imports.h"
#include "app/shell/app_context.h"
#include "app/shell/asset_protocol.h"
#include "app/shell/gtk_app_handle.h"
#include "app/shell/main_window_bootstrap.h"
#include "app/shell/reader_presentation.h"

namespace bq::app::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A page that loads the bridge test on start: it calls a command, hosts a
// cross-origin frame and reports back through "report".
constexpr std::string_view kBridgePage = R"html(<!doctype html><html><body>
<script>
const bq = window.__BQ__;
window.addEventListener('message', (e) => { bq.invoke('report', { kind: 'frame', result: e.data }); });
bq.listen('payload-test', (e) => { bq.invoke('report', { kind: 'event', payload: e.payload }); });
bq.invoke('echo', { text: 'hi "there"' }).then(
  (value) => bq.invoke('report', { kind: 'echo', value }),
  (error) => bq.invoke('report', { kind: 'echo-error', error }));
bq.invoke('no_such_command', {}).catch((error) => bq.invoke('report', { kind: 'missing', error }));
bq.invoke('plugin:window|hide', {}).catch((error) => bq.invoke('report', { kind: 'acl', error }));
const frame = document.createElement('iframe');
frame.src = document.location.hash.slice(1);
document.body.appendChild(frame);
bq.invoke('ready', {});
</script></body></html>)html";

// Served through the asset protocol: another origin than the app page.
constexpr std::string_view kFramePage = R"html(<!doctype html><html><body><script>
const result = { bq: typeof window.__BQ__, webkit: typeof window.webkit, parentBq: 'blocked' };
try { result.parentBq = typeof window.parent.__BQ__; } catch (e) { result.parentBq = 'blocked'; }
document.dispatchEvent(new CustomEvent('bq:to-native',
  { detail: JSON.stringify({ type: 'invoke', id: 99, cmd: 'frame_invoke', args: {} }) }));
try {
  window.parent.document.dispatchEvent(new CustomEvent('bq:to-native',
    { detail: JSON.stringify({ type: 'invoke', id: 98, cmd: 'frame_invoke', args: {} }) }));
} catch (e) {}
window.parent.postMessage(result, '*');
</script></body></html>)html";

constexpr std::string_view kMainPage = R"html(<!doctype html><html><body><script>
const bq = window.__BQ__;
bq.listen('brindle-quay:external-book-import', (e) => bq.invoke('report', { kind: 'import', paths: e.payload }));
bq.invoke('ready', {}).then(() => {
  if (!document.location.hash.includes('silent')) {
    bq.emit('brindle-quay:window-bootstrap-ready', { label: 'reader' });
    bq.emit('brindle-quay:window-bootstrap-ready', { label: 'main' });
    bq.emit('brindle-quay:window-bootstrap-ready', { label: 'main' });
  }
});
</script></body></html>)html";

constexpr std::string_view kRangePage = R"html(<!doctype html><html><body><script>
const bq = window.__BQ__;
const [allowed, refused] = document.location.hash.slice(1).split('|');
fetch(allowed, { headers: { Range: 'bytes=2-5' } })
  .then(async (r) => bq.invoke('report', { kind: 'range', status: r.status,
    contentRange: r.headers.get('Content-Range'), body: await r.text() }))
  .catch((e) => bq.invoke('report', { kind: 'range', error: String(e) }));
fetch(allowed).then(async (r) => bq.invoke('report', { kind: 'whole', status: r.status, body: await r.text() }))
  .catch((e) => bq.invoke('report', { kind: 'whole', error: String(e) }));
fetch(refused).then((r) => bq.invoke('report', { kind: 'refused', status: r.status }))
  .catch((e) => bq.invoke('report', { kind: 'refused', error: 'failed' }));
</script></body></html>)html";

constexpr std::string_view kReaderPage = "<!doctype html><html><body>reader</body></html>";

std::optional<EmbeddedAsset> test_assets(std::string_view path) {
  if (path == "/bridge.html") return EmbeddedAsset{"text/html", kBridgePage};
  if (path == "/index.html") return EmbeddedAsset{"text/html", kMainPage};
  if (path == "/range.html") return EmbeddedAsset{"text/html", kRangePage};
  if (path == "/reader.html") return EmbeddedAsset{"text/html", kReaderPage};
  return std::nullopt;
}

bool have_display() {
  static const bool ok = [] {
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    return (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) &&
           gtk_init_check(nullptr, nullptr);
  }();
  return ok;
}

template <class F>
bool spin_until(F&& done, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(2000);
  }
  return true;
}

void spin_for(std::chrono::milliseconds time) {
  spin_until([] { return false; }, time);
}

class WebShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display";
    char pattern[] = "/tmp/bq-shell-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = fs::canonical(pattern);
    ShellOptions options;
    options.app_data_dir = root_ / "data";
    options.config_dir = root_ / "config";
    options.assets = test_assets;
    fs::create_directories(root_ / "data" / "src");
    std::ofstream(root_ / "data" / "src" / "frame.html") << kFramePage;
    shell_ = std::make_unique<WebShell>(std::move(options));
    shell_->set_dispatcher([this](InvokeRequest request) { return dispatch(std::move(request)); });
  }
  void TearDown() override {
    shell_.reset();
    if (!root_.empty()) fs::remove_all(root_);
  }

  bool dispatch(InvokeRequest request) {
    calls_.push_back(request.command);
    if (request.command == "echo") {
      request.reply({true, request.payload.dump()});
    } else if (request.command == "report" || request.command == "ready") {
      if (request.command == "report") reports_.push_back(request.payload);
      if (request.command == "ready") ready_windows_.push_back(request.window_label);
      request.reply({true, "null"});
    } else if (request.command == "frame_invoke") {
      request.reply({true, "null"});
    } else {
      return false;
    }
    return true;
  }

  std::optional<nlohmann::json> report(const std::string& kind) const {
    for (const auto& r : reports_) {
      if (r.value("kind", "") == kind) return r;
    }
    return std::nullopt;
  }
  size_t report_count(const std::string& kind) const {
    size_t n = 0;
    for (const auto& r : reports_) n += r.value("kind", "") == kind;
    return n;
  }

  fs::path root_;
  std::unique_ptr<WebShell> shell_;
  std::vector<std::string> calls_;
  std::vector<nlohmann::json> reports_;
  std::vector<std::string> ready_windows_;
};

TEST_F(WebShellTest, PagesCallCommandsAndReceiveEventsButFramesCannot) {
  WindowDefinition definition;
  definition.label = "main";
  definition.url = "bridge.html#" + asset_url(root_ / "data" / "src" / "frame.html");
  definition.visible = true;
  ASSERT_TRUE(shell_->create_window(definition));

  ASSERT_TRUE(spin_until([&] { return !ready_windows_.empty(); }))
      << "the page never called a command";
  EXPECT_EQ(ready_windows_, std::vector<std::string>{"main"});
  ASSERT_TRUE(spin_until([&] { return report("echo") && report("missing") && report("acl"); }));
  EXPECT_EQ((*report("echo"))["value"], (nlohmann::json{{"text", "hi \"there\""}}));
  EXPECT_EQ((*report("missing"))["error"], "Command no_such_command not found");
  EXPECT_EQ((*report("acl"))["error"], "Command plugin:window|hide not allowed by ACL");

  const nlohmann::json payload = {
      {"quote", "say \"hi\" and 'bye'"},
      {"lines", "one\ntwo\r\nthree\u2028four\u2029"},
      {"html", "</script><script>window.__pwned = 1</script><!--"},
      {"nested", {{"list", {1, 2.5, nullptr, true}}, {"unicode", "\u4e2d\u6587 \U0001F600"}}},
  };
  shell_->emit_to("main", "payload-test", payload);
  ASSERT_TRUE(spin_until([&] { return report("event").has_value(); }));
  EXPECT_EQ((*report("event"))["payload"], payload);

  ASSERT_TRUE(spin_until([&] { return report("frame").has_value(); }))
      << "the frame never reported";
  const nlohmann::json frame = (*report("frame"))["result"];
  EXPECT_EQ(frame["bq"], "undefined");
  EXPECT_EQ(frame["webkit"], "undefined");
  EXPECT_EQ(frame["parentBq"], "blocked");
  spin_for(300ms);
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "frame_invoke"), 0);
}

TEST_F(WebShellTest, TheAssetProtocolServesAllowedFilesWithByteRanges) {
  std::ofstream(root_ / "data" / "src" / "book.txt") << "0123456789";
  std::ofstream(root_ / "data" / "data.db") << "secret";
  WindowDefinition definition;
  definition.url = "range.html#" + asset_url(root_ / "data" / "src" / "book.txt") + "|" +
                   asset_url(root_ / "data" / "data.db");
  ASSERT_TRUE(shell_->create_window(definition));
  ASSERT_TRUE(spin_until([&] { return report("range") && report("whole") && report("refused"); }));
  EXPECT_EQ(
      *report("range"),
      (nlohmann::json{
          {"kind", "range"}, {"status", 206}, {"contentRange", "bytes 2-5/10"}, {"body", "2345"}}));
  EXPECT_EQ((*report("whole"))["body"], "0123456789");
  EXPECT_FALSE(report("refused")->contains("status")) << report("refused")->dump();
}

TEST_F(WebShellTest, TheMainWindowIsShownOnceOnReadyAndGetsTheBookPathsOnce) {
  GtkAppHandle app(root_ / "data", shell_.get());
  auto imports = std::make_shared<ExternalBookImportState>();
  *imports->pending_paths.lock() = {"a.epub", "rel/b.pdf", "a.epub"};
  app.manage(imports);
  int shows = 0;
  shell_->add_window_ready_hook([&](WebShell& s, const std::string& label) {
    bootstrap_main_window(s, app, label, BootstrapTimings{4000ms, 60000ms});
    if (GtkWindow* w = s.window(label)) {
      g_signal_connect(w, "show",
                       G_CALLBACK(+[](GtkWidget*, gpointer data) { ++*static_cast<int*>(data); }),
                       &shows);
    }
  });
  const AppContext context = build_application_context();
  ASSERT_TRUE(shell_->create_window(context.windows.front()));
  GtkWindow* window = shell_->window("main");
  ASSERT_NE(window, nullptr);
  int width = 0, height = 0;
  gtk_window_get_default_size(window, &width, &height);
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, 680);
  gtk_widget_get_size_request(gtk_bin_get_child(GTK_BIN(window)), &width, &height);
  EXPECT_EQ(width, 680);
  EXPECT_EQ(height, 520);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window)); }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms)
      << "shown by the timer, not by the ready event";
  ASSERT_TRUE(spin_until([&] { return report("import").has_value(); }));
  spin_for(4500ms);  // past the timer
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(report_count("import"), 1u);
  EXPECT_EQ((*report("import"))["paths"], (nlohmann::json{"a.epub", "rel/b.pdf", "a.epub"}));
  EXPECT_TRUE(imports->pending_paths.lock()->empty());
  app.detach();
}

TEST_F(WebShellTest, TheMainWindowIsShownAfterTheTimeoutWithoutReady) {
  GtkAppHandle app(root_ / "data", shell_.get());
  shell_->add_window_ready_hook([&](WebShell& s, const std::string& label) {
    bootstrap_main_window(s, app, label, BootstrapTimings{1500ms, 60000ms});
  });
  WindowDefinition definition;
  definition.url = "index.html#silent";
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(shell_->create_window(definition));
  ASSERT_TRUE(
      spin_until([&] { return gtk_widget_get_visible(GTK_WIDGET(shell_->window("main"))); }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(ready_windows_, std::vector<std::string>{"main"})
      << "the page loaded but never reported ready";
  app.detach();
}

TEST_F(WebShellTest, TheEmbeddedReaderSwitchesWithTheLibraryView) {
  WindowDefinition definition;
  definition.url = "index.html#silent";
  definition.visible = true;
  ASSERT_TRUE(shell_->create_window(definition));
  EXPECT_FALSE(has_embedded_reader(*shell_));
  EXPECT_FALSE(embedded_reader_presented(*shell_));
  auto refused = present_embedded_reader(*shell_, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Embedded reader is unavailable");

  ASSERT_TRUE(create_embedded_reader(*shell_, true));
  ASSERT_TRUE(has_embedded_reader(*shell_));
  EXPECT_EQ(shell_->window_of_webview("reader"), "main");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(shell_->webview("reader"))));
  EXPECT_FALSE(embedded_reader_presented(*shell_));
  ASSERT_TRUE(spin_until([&] {
    const char* uri = webkit_web_view_get_uri(shell_->webview("reader"));
    return uri &&
           std::string(uri) == "bq-app://localhost/reader.html?singleWindow=1&allowJavaScript=1";
  }));

  ASSERT_TRUE(present_embedded_reader(*shell_, true));
  EXPECT_TRUE(embedded_reader_presented(*shell_));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell_->webview("reader"))));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(shell_->webview("main"))));
  ASSERT_TRUE(present_embedded_reader(*shell_, false));
  EXPECT_FALSE(embedded_reader_presented(*shell_));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell_->webview("main"))));

  ASSERT_TRUE(shell_->close_webview("reader"));
  EXPECT_FALSE(has_embedded_reader(*shell_));
}

TEST_F(WebShellTest, WindowStateIsSavedAtomicallyAndReadBack) {
  WindowDefinition definition;
  definition.label = "reader";
  definition.url = "reader.html";
  definition.width = 700;
  definition.height = 600;
  definition.visible = true;
  ASSERT_TRUE(shell_->create_window(definition));
  spin_for(200ms);
  ASSERT_TRUE(shell_->save_window_states());
  WindowStateStore store(root_ / "config" / ".window-state.json");
  ASSERT_TRUE(store.load());
  auto state = store.get("reader");
  ASSERT_TRUE(state);
  EXPECT_GT(state->width, 0);
  EXPECT_TRUE(state->visible);

  std::ofstream(root_ / "config" / ".window-state.json") << "{not json";
  WindowStateStore damaged(root_ / "config" / ".window-state.json");
  EXPECT_FALSE(damaged.load());
  EXPECT_FALSE(damaged.get("reader"));
}

}  // namespace
}  // namespace bq::app::shell
