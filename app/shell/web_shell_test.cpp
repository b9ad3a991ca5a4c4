// Builds real windows and web views in-process; needs a display (Xvfb under
// scripts/test.sh) and is skipped without one.
#include "app/shell/web_shell.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "app/external_imports.h"
#include "app/ipc/window_host.h"
#include "app/shell/app_context.h"
#include "app/shell/asset_protocol.h"
#include "app/shell/display_test_support.h"
#include "app/shell/embedded_asset_table.h"
#include "app/shell/gtk_app_handle.h"
#include "app/shell/main_window_bootstrap.h"
#include "app/shell/reader_presentation.h"
#include "core/utils/error_codes.h"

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
bq.invoke('bytes', {}).then(
  (value) => bq.invoke('report', { kind: 'bytes', isBuffer: value instanceof ArrayBuffer,
    values: Array.from(new Uint8Array(value)) }),
  (error) => bq.invoke('report', { kind: 'bytes', error }));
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

// The import listener is registered before "ready" is sent, so an import event that follows cannot
// come too early. After the reply to "ready" the page emits the bootstrap event for "reader" once
// and for "main" twice, which lets a test see how another label and a repeat are taken. With
// "silent" in the fragment it still calls "ready" but emits none of these events.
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

// The fragment holds two addresses joined by "|": the first is to be served, the second refused.
// Each fetch reports under its own kind on success and on failure, so a test can wait for all
// three reports whatever the outcome. Range ends are inclusive: bytes 2-5 of "0123456789" are
// "2345".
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

// Paints nothing of its own, so the web view's background shows.
constexpr std::string_view kBlankPage = "<!doctype html><html><body></body></html>";

// Gives three places to press: a plain span inside the region, a button inside the same region,
// and a separate block whose attribute is present but set to "false". The span has no attribute of
// its own, so it counts as part of the region only through its parent.
constexpr std::string_view kDragPage = R"html(<!doctype html><html><body style="margin:0">
<div id="region" data-bq-drag-region style="height:100px"><span id="inner">title</span>
<button id="button">b</button></div>
<div id="off" data-bq-drag-region="false" style="height:100px"></div>
</body></html>)html";

// Frames a document of its own origin (as a book's pages are framed) whose
// script looks for the input world's handler and makes up a key, a pointer
// release and the wheel; reports the user's input the shell sends.
constexpr std::string_view kInputPage = R"html(<!doctype html><html><body><script>
const bq = window.__BQ__;
bq.listen('brindle-quay:book-input', (e) => bq.invoke('report', { kind: 'input', input: e.payload }));
const book = `<body><p>page</p><script>
const handlers = window.webkit && window.webkit.messageHandlers;
const seen = typeof (handlers && handlers.bqInput);
const fire = (event) => document.body.dispatchEvent(event);
fire(new KeyboardEvent('keydown', { key: 'b', ctrlKey: true, bubbles: true }));
fire(new PointerEvent('pointerdown', { bubbles: true }));
fire(new PointerEvent('pointerup', { bubbles: true }));
fire(new WheelEvent('wheel', { deltaY: 100, bubbles: true }));
parent.postMessage(seen, '*');
<\/script></body>`;
const frame = document.createElement('iframe');
frame.src = URL.createObjectURL(new Blob([book], { type: 'text/html' }));
addEventListener('message', (e) => {
  frame.contentWindow.focus();
  bq.invoke('report', { kind: 'frame', handler: e.data });
});
document.body.append(frame);
</script></body></html>)html";

// Paths come with a leading slash and without query or fragment, so "input.html?allowJavaScript=1"
// is found as "/input.html". The bodies are constants with static storage and outlive every shell
// that serves them.
std::optional<EmbeddedAsset> test_assets(std::string_view path) {
  if (path == "/input.html") return EmbeddedAsset{"text/html", kInputPage};
  if (path == "/bridge.html") return EmbeddedAsset{"text/html", kBridgePage};
  if (path == "/index.html") return EmbeddedAsset{"text/html", kMainPage};
  if (path == "/range.html") return EmbeddedAsset{"text/html", kRangePage};
  if (path == "/reader.html") return EmbeddedAsset{"text/html", kReaderPage};
  if (path == "/blank.html") return EmbeddedAsset{"text/html", kBlankPage};
  if (path == "/drag.html") return EmbeddedAsset{"text/html", kDragPage};
  return std::nullopt;
}

// Turns the default GLib main loop by hand until `done` holds. GTK and WebKit deliver their
// callbacks through this loop, so a plain sleep would hold up the very work being waited for.
// `done` is tested before the deadline, so a condition that already holds succeeds whatever the
// timeout, and `done` may itself spin the loop, as the font test's does.
template <class F>
bool spin_until(F&& done, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // FALSE keeps the iteration from blocking, so the deadline is still looked at when no event
    // arrives. The 2 ms sleep with nothing pending keeps the wait from using a whole core.
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(2000);
  }
  return true;
}

// The condition never holds, so the loop runs for the full time and the false result is dropped.
// Tests use it where they check that something does not happen, since there is no event to wait
// for then.
void spin_for(std::chrono::milliseconds time) {
  spin_until([] { return false; }, time);
}

// Runs `body` as an async function in the page's world with `args` (a
// GVariant dictionary, or null) and returns what it resolves to as text; an
// exception or rejection gives "error: " and its message.
std::string run_page_function(WebKitWebView* view, const std::string& body,
                              GVariant* args = nullptr) {
  // Filled by the callback, which runs on this same thread from inside the spin_until below, so it
  // needs no lock.
  struct Outcome {
    bool done = false;
    std::string text;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, args, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        // The finish call gives null and sets the error when the script throws or its promise is
        // rejected. A value it does return belongs to the caller, as does the string made from it,
        // hence the unref and the g_free.
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          out->text = std::string("error: ") + (error ? error->message : "?");
          if (error) g_error_free(error);
        } else {
          gchar* text = jsc_value_to_string(value);
          out->text = text ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        // Set last and on both branches, so the waiting loop sees a finished text and a script
        // error ends the wait at once, not at the timeout.
        out->done = true;
      },
      &outcome);
  if (!spin_until([&] { return outcome.done; })) return "error: timed out";
  return outcome.text;
}

// A view that has not begun a load is not loading either, so the address is checked too: it stays
// null until a load starts. A null view counts as not loaded.
bool page_loaded(WebKitWebView* view) {
  return view && !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view);
}

class WebShellTest : public ::testing::Test {
 protected:
  // A skip or a failed assertion here leaves the test body unrun, but TearDown still runs, so it
  // has to cope with a null shell and an empty root.
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display";
    std::string pattern = (std::filesystem::temp_directory_path() / "bq-shell-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, which is why the pattern is a
    // modifiable string and is read again afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Links in the temporary directory's own path are resolved here, so the paths the tests build
    // are already in canonical form.
    root_ = fs::canonical(pattern);
    fs::create_directories(root_ / "data" / "src");
    std::ofstream(root_ / "data" / "src" / "frame.html") << kFramePage;
    remake_shell(base_options());
  }
  // Data and configuration get separate directories under the test's root, so saved window states
  // land in "config" and do not mix with the files offered to pages. No window definitions are
  // set, which the window host test relies on.
  ShellOptions base_options() const {
    ShellOptions options;
    options.app_data_dir = root_ / "data";
    options.config_dir = root_ / "config";
    options.assets = test_assets;
    return options;
  }
  // The old shell is destroyed before the new one is built, so two never exist side by side.
  // Windows, views and ready hooks taken from or added to the old one do not carry over: fetch or
  // add them again, and create an app handle only after this call. The recorded calls and reports
  // are kept.
  void remake_shell(ShellOptions options) {
    shell_.reset();
    shell_ = std::make_unique<WebShell>(std::move(options));
    shell_->set_dispatcher([this](InvokeRequest request) { return dispatch(std::move(request)); });
  }
  // The shell goes first, which closes its windows and views before their files are removed and
  // ends calls to the dispatcher while the vectors it writes to still exist.
  void TearDown() override {
    shell_.reset();
    // The engine's network process may still be closing its cache files
    // (a journal that vanishes mid-walk), so the tree is removed again until
    // it is gone rather than failing the test on the race.
    std::error_code ec;
    // An empty root means SetUp stopped before making the directory, and then nothing is removed.
    // The error_code overload keeps a failed removal from throwing, and after five tries the loop
    // gives up silently.
    for (int attempt = 0; !root_.empty() && attempt < 5 && fs::exists(root_); ++attempt) {
      fs::remove_all(root_, ec);
    }
  }

  // Stands in for the application's commands. The name is recorded before anything is decided, so
  // a test can also count commands that should not have come. False means the command is unknown
  // and no reply was given; the shell then answers the page itself, with "command_not_found".
  bool dispatch(InvokeRequest request) {
    calls_.push_back(request.command);
    if (request.command == "echo") {
      // The reply's text is JSON, so the page gets the payload back as an object and the quotes in
      // it must survive both directions.
      request.reply({true, request.payload.dump()});
    } else if (request.command == "bytes") {
      // The values include zero and bytes above 127, which would be cut short or altered if the
      // reply were handled as text anywhere on the way.
      request.reply(InvokeReply::of_bytes({0, 1, 127, 128, 255}));
    } else if (request.command == "report" || request.command == "ready") {
      if (request.command == "report") reports_.push_back(request.payload);
      if (request.command == "ready") ready_windows_.push_back(request.window_label);
      request.reply({true, "null"});
    } else if (request.command == "frame_invoke") {
      // Accepted although no page should get this far: if a frame's call did arrive, it would be
      // recorded in calls_ and the count in the bridge test would show it.
      request.reply({true, "null"});
    } else {
      return false;
    }
    return true;
  }

  // A shown window "main" on a blank page, once the page has loaded; null
  // when either fails.
  WebKitWebView* open_blank_main_window() {
    WindowDefinition definition;
    definition.label = "main";
    definition.url = "blank.html";
    definition.visible = true;
    if (!shell_->create_window(definition)) return nullptr;
    WebKitWebView* view = shell_->webview("main");
    if (!view || !spin_until([&] { return page_loaded(view); })) return nullptr;
    return view;
  }

  // Gives a copy of the first report of that kind, so it stays valid when later reports make the
  // vector grow. Being empty until the report arrives, it serves directly as a condition for
  // spin_until.
  std::optional<nlohmann::json> report(const std::string& kind) const {
    for (const auto& r : reports_) {
      if (r.value("kind", "") == kind) return r;
    }
    return std::nullopt;
  }
  size_t report_count(const std::string& kind) const {
    size_t n = 0;
    // The comparison adds 1 or 0, so a report without a "kind" counts for nothing unless the empty
    // kind is asked for.
    for (const auto& r : reports_) n += r.value("kind", "") == kind;
    return n;
  }

  // Empty until SetUp has made the directory; TearDown takes that as the sign that there is
  // nothing to remove.
  fs::path root_;
  // Members are destroyed in reverse order, so the vectors below would go before the shell whose
  // dispatcher fills them. TearDown resets the shell explicitly to avoid that.
  std::unique_ptr<WebShell> shell_;
  std::vector<std::string> calls_;
  std::vector<nlohmann::json> reports_;
  // One label for each "ready" call. The test pages call it once per load, so the size also tells
  // how often such a page has been loaded.
  std::vector<std::string> ready_windows_;
};

// The frame's address travels in the fragment, where the page's script picks it up for its iframe.
// The page and the frame both report through the page's bridge, the frame by way of postMessage,
// so the test only has to wait for reports to arrive.
TEST_F(WebShellTest, PagesCallCommandsAndReceiveEventsButFramesCannot) {
  WindowDefinition definition;
  definition.label = "main";
  definition.url = "bridge.html#" + asset_url(root_ / "data" / "src" / "frame.html");
  definition.visible = true;
  ASSERT_TRUE(shell_->create_window(definition));

  ASSERT_TRUE(spin_until([&] { return !ready_windows_.empty(); }))
      << "the page never called a command";
  EXPECT_EQ(ready_windows_, std::vector<std::string>{"main"});
  // The four replies are independent promises and may come in any order, so all are awaited before
  // one is looked at.
  ASSERT_TRUE(spin_until(
      [&] { return report("echo") && report("missing") && report("acl") && report("bytes"); }));
  EXPECT_EQ(
      *report("bytes"),
      (nlohmann::json{{"kind", "bytes"}, {"isBuffer", true}, {"values", {0, 1, 127, 128, 255}}}));
  EXPECT_EQ((*report("echo"))["value"], (nlohmann::json{{"text", "hi \"there\""}}));
  EXPECT_EQ((*report("missing"))["error"],
            (nlohmann::json{{"code", "command_not_found"},
                            {"message", "Command no_such_command not found"}}));
  EXPECT_EQ((*report("acl"))["error"],
            (nlohmann::json{{"code", "command_not_allowed"},
                            {"message", "Command plugin:window|hide not allowed by ACL"}}));

  // Each string holds characters that change meaning when put unescaped into script source or
  // HTML: both kinds of quotes, line ends including U+2028 and U+2029, a closing script tag and
  // characters outside ASCII. Comparing the whole object after the round trip shows that nothing
  // was altered or run on the way.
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
  // The frame sends its forged invocations before it posts its result, so they are already under
  // way when the report is in. The extra time lets a late one reach the dispatcher before the
  // count is taken.
  spin_for(300ms);
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "frame_invoke"), 0);
}

// The pages' interface text names the desktop's font first, read from GTK's
// settings when the view is made, and follows the desktop when it changes.
TEST_F(WebShellTest, PagesGetTheDesktopFontAndFollowItsChanges) {
  GtkSettings* settings = gtk_settings_get_default();
  ASSERT_NE(settings, nullptr);
  // The test's font names are set back for the tests after it.
  struct Restore {
    // The settings object is shared by the whole process, so the destructor puts the font back
    // even when a failed assertion leaves the test early. The name starts out null and is filled
    // by the g_object_get below, which has to come before the first change.
    GtkSettings* settings;
    gchar* name = nullptr;
    ~Restore() {
      g_object_set(settings, "gtk-font-name", name, nullptr);
      g_free(name);
    }
  } restore{settings};
  g_object_get(settings, "gtk-font-name", &restore.name, nullptr);
  g_object_set(settings, "gtk-font-name", "DejaVu Sans 10", nullptr);
  // The shell from SetUp was made under the earlier font; this one starts with the test's font
  // already in place.
  remake_shell(base_options());

  WebKitWebView* view = open_blank_main_window();
  ASSERT_TRUE(view);
  const std::string read =
      "return getComputedStyle(document.documentElement)"
      ".getPropertyValue('--desktop-font-family').trim();";
  // The point size is dropped and the family name is quoted: "DejaVu Sans 10" becomes "DejaVu
  // Sans" in quotes.
  EXPECT_EQ(run_page_function(view, read), "\"DejaVu Sans\"");

  // Two families in one setting show that the list is split at the comma and each name quoted by
  // itself. The view is not made again, so the new value can only come from following the change.
  g_object_set(settings, "gtk-font-name", "Cantarell, Noto Sans 11", nullptr);
  EXPECT_TRUE(spin_until(
      [&] { return run_page_function(view, read) == "\"Cantarell\", \"Noto Sans\""; }, 5s))
      << run_page_function(view, read);
}

// Program code in the generic monospace family is set at the size of the
// text around it, at the usual size and under a root scaled as the reader
// scales a book's text, where the engine's own default made it 13 pixels
// beside 16.
TEST_F(WebShellTest, MonospaceTextTakesTheSizeOfTheTextAroundIt) {
  WebKitWebView* view = open_blank_main_window();
  ASSERT_TRUE(view);
  struct Case {
    const char* root;
    const char* body;
    const char* sizes;
  };
  // The first two cases differ only in an explicit 1em on the body, which must not change the
  // result. In the third the root is 125% of 16 pixels, so paragraph, code and pre must all be 20.
  for (const Case& c : {Case{"", "", "16px 16px 16px"}, Case{"", "font-size:1em", "16px 16px 16px"},
                        Case{"font-size:125%", "", "20px 20px 20px"}}) {
    // Both style attributes and the body are written anew each time, so nothing of the previous
    // case is left in the page they share.
    const std::string measure = std::string("document.documentElement.style.cssText = '") + c.root +
                                "'; document.body.style.cssText = '" + c.body +
                                "'; document.body.innerHTML = '<p>Run <code>make</code></p><pre>$ make build</pre>';"
                                " const size = (s) => getComputedStyle(document.querySelector(s)).fontSize;"
                                " return [size('p'), size('code'), size('pre')].join(' ');";
    EXPECT_EQ(run_page_function(view, measure), c.sizes) << c.root << " " << c.body;
  }
}

// Both files lie in the data directory, one under "src" and one at its top, so what tells them
// apart is the scope of the protocol and not whether the file exists.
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
  // The refused fetch fails as a whole: the page gets no response object and so reports no status,
  // not even an error status.
  EXPECT_FALSE(report("refused")->contains("status")) << report("refused")->dump();
}

// Start-up is driven the way the application does it: the ready hook hands the window to
// bootstrap_main_window, the page announces itself, and either that or the timer shows the window.
// The page announces "main" twice, so showing the window and sending the paths must each be proof
// against repeats.
TEST_F(WebShellTest, TheMainWindowIsShownOnceOnReadyAndGetsTheBookPathsOnce) {
  GtkAppHandle app(root_ / "data", shell_.get());
  auto imports = std::make_shared<ExternalBookImportState>();
  *imports->pending_paths.lock() = {"a.epub", "rel/b.pdf", "a.epub"};
  // The import state is handed to the app before the window is created, so it is there whenever
  // the bootstrap asks for it.
  app.manage(imports);
  int shows = 0;
  shell_->add_window_ready_hook([&](WebShell& s, const std::string& label) {
    bootstrap_main_window(s, app, label, BootstrapTimings{4000ms, 60000ms});
    if (GtkWindow* w = s.window(label)) {
      // Connected while the window is still hidden, so the first show is counted along with any
      // later one.
      g_signal_connect(w, "show",
                       G_CALLBACK(+[](GtkWidget*, gpointer data) { ++*static_cast<int*>(data); }),
                       &shows);
    }
  });
  const AppContext context = build_application_context(AppAssets{test_assets, {}, {}});
  ASSERT_TRUE(shell_->create_window(context.config.windows.front()));
  GtkWindow* window = shell_->window("main");
  ASSERT_NE(window, nullptr);
  int width = 0, height = 0;
  gtk_window_get_default_size(window, &width, &height);
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, 680);
  // The minimum size is held as a size request on the window's child, so that is where it is read,
  // not on the window.
  gtk_widget_get_size_request(gtk_bin_get_child(GTK_BIN(window)), &width, &height);
  EXPECT_EQ(width, 680);
  EXPECT_EQ(height, 520);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));

  // The clock starts only after create_window has returned, when the 4000 ms timer may already
  // have been running for a while. The limit of 3500 ms leaves half a second for that, so a show
  // within it came from the page.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window)); }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms)
      << "shown by the timer, not by the ready event";
  ASSERT_TRUE(spin_until([&] { return report("import").has_value(); }));
  spin_for(4500ms);  // past the timer
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(report_count("import"), 1u);
  // Order and duplicates are kept: "a.epub" was queued twice and arrives twice. The queue is empty
  // afterwards, so a second ready event has nothing left to send.
  EXPECT_EQ((*report("import"))["paths"], (nlohmann::json{"a.epub", "rel/b.pdf", "a.epub"}));
  EXPECT_TRUE(imports->pending_paths.lock()->empty());
  app.detach();
}

// The start-up work that waits for the window runs once it has been shown,
// once, and not at all when the window goes first (an exit right after the
// start): then nothing of it has begun.
TEST_F(WebShellTest, DeferredStartUpWorkRunsOnceAfterTheShowOrNotAtAll) {
  const AppContext context = build_application_context(AppAssets{test_assets, {}, {}});
  struct Case {
    const char* name;
    std::chrono::milliseconds delay;
    bool close_after_show;
    int runs;
  };
  // In the first case the work is due 100 ms after the show and the window stays. In the second
  // the 2000 ms delay leaves time to close the window well before the work is due.
  for (const Case& c : {Case{"shown and kept", 100ms, false, 1},
                        Case{"closed before the work is due", 2000ms, true, 0}}) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh shell: the previous one may still have a window "main", and its
    // ready hook refers to locals of the earlier round.
    remake_shell(base_options());
    GtkAppHandle app(root_ / "data", shell_.get());
    int runs = 0;
    bool shown_when_run = false;
    shell_->add_window_ready_hook([&](WebShell& s, const std::string& label) {
      bootstrap_main_window(s, app, label, BootstrapTimings{4000ms, 60000ms, c.delay},
                            [&](AppHandle& handle) {
                              ++runs;
                              // Taken at the moment the work runs, since a check after the wait
                              // could not tell whether the window was visible by then. It also
                              // checks that the work is given this very app handle.
                              shown_when_run = &handle == &app && s.window("main") &&
                                               gtk_widget_get_visible(GTK_WIDGET(s.window("main")));
                            });
    });
    ASSERT_TRUE(shell_->create_window(context.config.windows.front()));
    ASSERT_TRUE(
        spin_until([&] { return gtk_widget_get_visible(GTK_WIDGET(shell_->window("main"))); }));
    if (c.close_after_show) ASSERT_TRUE(shell_->close_window("main"));
    // Waits half a second past the due time in both cases, so work that ran late or ran twice
    // would be counted.
    spin_for(c.delay + 500ms);
    if (c.close_after_show) ASSERT_TRUE(spin_until([&] { return !shell_->window("main"); }));
    EXPECT_EQ(runs, c.runs);
    if (c.runs) EXPECT_TRUE(shown_when_run);
    app.detach();
  }
}

TEST_F(WebShellTest, TheMainWindowIsShownAfterTheTimeoutWithoutReady) {
  GtkAppHandle app(root_ / "data", shell_.get());
  shell_->add_window_ready_hook([&](WebShell& s, const std::string& label) {
    bootstrap_main_window(s, app, label, BootstrapTimings{1500ms, 60000ms});
  });
  WindowDefinition definition;
  definition.url = "index.html#silent";
  // Unlike in the test of the ready event, the clock starts before the window is created. The
  // measured time then covers the whole timer, which makes 1500 ms a sound lower bound.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(shell_->create_window(definition));
  ASSERT_TRUE(
      spin_until([&] { return gtk_widget_get_visible(GTK_WIDGET(shell_->window("main"))); }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  // On a loaded machine the page may still be loading when the timer fires.
  spin_until([&] { return !ready_windows_.empty(); }, 10s);
  EXPECT_EQ(ready_windows_, std::vector<std::string>{"main"})
      << "the page loaded but never reported ready";
  app.detach();
}

// The reader is a second web view inside the main window. Presenting it swaps which of the two is
// visible, and closing it leaves the window with the library view. Before it exists, presenting it
// is an error with its own code and leaves nothing presented.
TEST_F(WebShellTest, TheEmbeddedReaderCoversTheWindowAndSwitchesWithTheLibraryView) {
  WindowDefinition definition;
  definition.url = "index.html#silent";
  definition.visible = true;
  ASSERT_TRUE(shell_->create_window(definition));
  EXPECT_FALSE(has_embedded_reader(*shell_));
  EXPECT_FALSE(embedded_reader_presented(*shell_));
  auto refused = present_embedded_reader(*shell_, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Embedded reader is unavailable");
  EXPECT_EQ(refused.error().code, error_code::kShellTargetMissing);

  ASSERT_TRUE(create_embedded_reader(*shell_, true));
  ASSERT_TRUE(has_embedded_reader(*shell_));
  EXPECT_EQ(shell_->window_of_webview("reader"), "main");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(shell_->webview("reader"))));
  EXPECT_FALSE(embedded_reader_presented(*shell_));
  // The address is null until the load begins, so it is tested before the comparison. The query
  // shows that the script permission given at creation reached the page.
  ASSERT_TRUE(spin_until([&] {
    const char* uri = webkit_web_view_get_uri(shell_->webview("reader"));
    return uri &&
           std::string(uri) == "bq-app://localhost/reader.html?singleWindow=1&allowJavaScript=1";
  }));
  // Asked for again with the same page (the library page asking as the
  // back end made it at start) the reader there is the one asked for;
  // another page is refused and leaves it.
  WebKitWebView* made = shell_->webview("reader");
  EXPECT_TRUE(create_embedded_reader(*shell_, true));
  EXPECT_FALSE(create_embedded_reader(*shell_, false));
  // The same pointer as before the two calls, so neither the repeated request nor the refused one
  // replaced the view.
  EXPECT_EQ(shell_->webview("reader"), made);

  ASSERT_TRUE(present_embedded_reader(*shell_, true));
  EXPECT_TRUE(embedded_reader_presented(*shell_));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell_->webview("reader"))));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(shell_->webview("main"))));
  // The reader's page is laid out for the view's size, so the view takes
  // every size the window takes, larger and smaller than the one it was
  // made in, or its page would be cropped or left in a corner.
  GtkWindow* window = shell_->window("main");
  GtkWidget* reader = GTK_WIDGET(shell_->webview("reader"));
  GtkWidget* area = gtk_bin_get_child(GTK_BIN(window));
  // The sizes go up, then down, then back to a middle one. A view that only grows with the window
  // would pass the first and fail the second.
  for (const auto [width, height] :
       {std::pair{1100, 760}, std::pair{760, 560}, std::pair{900, 680}}) {
    gtk_window_resize(window, width, height);
    GtkAllocation shown{}, client{};
    // Resizing takes effect over later turns of the loop, so window area and reader are compared
    // together until both have the new size. The last allocations read stay available for the
    // failure message.
    const bool covered = spin_until(
        [&] {
          gtk_widget_get_allocation(reader, &shown);
          gtk_widget_get_allocation(area, &client);
          return client.width == width && client.height == height && shown.x == 0 && shown.y == 0 &&
                 shown.width == width && shown.height == height;
        },
        5s);
    EXPECT_TRUE(covered) << width << "x" << height << ": the reader has " << shown.width << "x"
                         << shown.height << "+" << shown.x << "+" << shown.y
                         << ", the window's client area " << client.width << "x" << client.height;
  }
  ASSERT_TRUE(present_embedded_reader(*shell_, false));
  EXPECT_FALSE(embedded_reader_presented(*shell_));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell_->webview("main"))));

  ASSERT_TRUE(shell_->close_webview("reader"));
  EXPECT_FALSE(has_embedded_reader(*shell_));
}

// The reader made ahead for a book whose scripts run names that book's
// surface host in its address, and only a book host, only then: the host
// goes into an address the page trusts.
TEST(EmbeddedReaderPageTest, NamesOnlyABookHostAndOnlyWhereScriptsRun) {
  struct Case {
    bool scripts;
    const char* origin;
    const char* page;  // null: refused
  };
  // An empty origin means no book host is named, and the address then has no bookOrigin part. The
  // accepted form is "book-" and 1 to 40 lowercase hexadecimal digits: the long accepted case has
  // 40, the long refused one 41. A host with "&" or "." is refused, not escaped, so it cannot add
  // a parameter or name another host.
  const Case cases[] = {
      {false, "", "reader.html?singleWindow=1"},
      {true, "", "reader.html?singleWindow=1&allowJavaScript=1"},
      {true, "book-0f3a9c", "reader.html?singleWindow=1&allowJavaScript=1&bookOrigin=book-0f3a9c"},
      {true, "book-0123456789abcdef0123456789abcdef01234567",
       "reader.html?singleWindow=1&allowJavaScript=1&bookOrigin="
       "book-0123456789abcdef0123456789abcdef01234567"},
      {false, "book-0f3a9c", nullptr},
      {true, "book-", nullptr},
      {true, "book-0123456789abcdef0123456789abcdef012345678", nullptr},
      {true, "book-0F3A", nullptr},
      {true, "localhost", nullptr},
      {true, "book-ab&allowJavaScript=0", nullptr},
      {true, "book-ab.evil", nullptr},
      {true, "xbook-ab", nullptr},
  };
  for (const auto& c : cases) {
    auto page = embedded_reader_page(c.scripts, c.origin);
    if (c.page) {
      ASSERT_TRUE(page) << c.origin << ": " << page.error().display();
      EXPECT_EQ(*page, c.page) << c.origin;
    } else {
      EXPECT_FALSE(page) << c.origin << " gave " << *page;
    }
  }
}

// The library page behind a reader opened with a book from the command
// line: no page (and no web process) until the library view is shown.
TEST_F(WebShellTest, ADeferredPageLoadsOnlyWhenItsViewIsShown) {
  WindowDefinition definition;
  definition.url = "index.html#silent";
  definition.visible = true;
  // Has to come before create_window, which otherwise starts the page's load straight away.
  shell_->defer_page_load("main");
  ASSERT_TRUE(shell_->create_window(definition));
  EXPECT_TRUE(shell_->page_load_deferred("main"));
  ASSERT_TRUE(create_embedded_reader(*shell_, false));
  ASSERT_TRUE(present_embedded_reader(*shell_, true));
  ASSERT_TRUE(spin_until([&] { return page_loaded(shell_->webview("reader")); }));
  spin_for(500ms);
  // A null address shows that no load was even started; an empty list of ready calls alone could
  // also mean a page that was still loading.
  EXPECT_EQ(webkit_web_view_get_uri(shell_->webview("main")), nullptr);
  EXPECT_TRUE(ready_windows_.empty()) << "the deferred page ran";
  EXPECT_TRUE(shell_->page_load_deferred("main"));

  // Presenting the library view is what starts the deferred load. The mark is cleared at once,
  // while the page itself arrives later and is waited for.
  ASSERT_TRUE(present_embedded_reader(*shell_, false));
  EXPECT_FALSE(shell_->page_load_deferred("main"));
  ASSERT_TRUE(spin_until([&] { return !ready_windows_.empty(); }, 10s));
  EXPECT_EQ(ready_windows_, std::vector<std::string>{"main"});
  // Loaded once: showing it again, or asking again, loads nothing more.
  EXPECT_FALSE(shell_->load_deferred_page("main"));
  ASSERT_TRUE(present_embedded_reader(*shell_, true));
  ASSERT_TRUE(present_embedded_reader(*shell_, false));
  spin_for(500ms);
  // Still a single "ready" call after two more switches between the views, so a switch only
  // changes what is visible and does not reload.
  EXPECT_EQ(ready_windows_.size(), 1u);

  // Only the labels asked for wait; a window made later loads at once.
  WindowDefinition other;
  other.label = "other";
  other.url = "index.html#silent";
  ASSERT_TRUE(shell_->create_window(other));
  EXPECT_FALSE(shell_->page_load_deferred("other"));
  ASSERT_TRUE(spin_until([&] { return ready_windows_.size() == 2; }, 10s));
}

TEST_F(WebShellTest, WindowStateIsSavedAtomicallyAndReadBack) {
  WindowDefinition definition;
  definition.label = "reader";
  definition.url = "reader.html";
  definition.width = 700;
  definition.height = 600;
  definition.visible = true;
  ASSERT_TRUE(shell_->create_window(definition));
  // Gives the window time to be mapped and get its size, which is what the saved state is taken
  // from.
  spin_for(200ms);
  ASSERT_TRUE(shell_->save_window_states());
  // A separate store reads the file from disk, so the check covers what was really written and not
  // what the shell still holds in memory. The width is only required to be positive, since the
  // display decides the size a window is finally given.
  WindowStateStore store(root_ / "config" / ".window-state.json");
  ASSERT_TRUE(store.load());
  auto state = store.get("reader");
  ASSERT_TRUE(state);
  EXPECT_GT(state->width, 0);
  EXPECT_TRUE(state->visible);

  // Opening the file this way empties it first, so the good state is replaced by text that does
  // not parse. Loading must then report failure and leave no state for "reader", not a partly read
  // one.
  std::ofstream(root_ / "config" / ".window-state.json") << "{not json";
  WindowStateStore damaged(root_ / "config" / ".window-state.json");
  EXPECT_FALSE(damaged.load());
  EXPECT_FALSE(damaged.get("reader"));
}

AppContext test_context() { return build_application_context(AppAssets{test_assets, {}, {}}); }

TEST_F(WebShellTest, TheConfiguredWindowIsGreyAndKeepsItsMinimumSize) {
  // The context is a temporary that is gone after this line, so the definition is taken by value,
  // not by reference.
  WindowDefinition definition = test_context().config.windows.front();
  definition.url = "blank.html";
  definition.visible = true;
  ASSERT_TRUE(shell_->create_window(definition));
  GtkWindow* window = shell_->window("main");
  WebKitWebView* view = shell_->webview("main");
  EXPECT_STREQ(gtk_window_get_title(window), "Brindle Quay");
  EXPECT_TRUE(gtk_window_get_resizable(window));
  EXPECT_TRUE(gtk_window_get_decorated(window));
  // Turns a channel from 0..1 into 0..255 with rounding. 238 is stored as about 0.9333, and
  // without the added half a result slightly below 238 would be cut to 237.
  auto channel = [](double v) { return static_cast<int>(v * 255 + 0.5); };

  GdkRGBA color;
  webkit_web_view_get_background_color(view, &color);
  EXPECT_EQ(std::tuple(channel(color.red), channel(color.green), channel(color.blue),
                       channel(color.alpha)),
            std::tuple(238, 238, 238, 255));
  // The style context hands out a newly allocated colour for this property, so it has to be freed
  // below.
  GdkRGBA* window_color = nullptr;
  gtk_style_context_get(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STATE_FLAG_NORMAL,
                        "background-color", &window_color, nullptr);
  ASSERT_NE(window_color, nullptr);
  EXPECT_EQ(std::tuple(channel(window_color->red), channel(window_color->green),
                       channel(window_color->blue), channel(window_color->alpha)),
            std::tuple(238, 238, 238, 255));
  gdk_rgba_free(window_color);

  // Where the page paints nothing, the light grey shows, not white.
  ASSERT_TRUE(spin_until([&] { return page_loaded(view); }));
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<Shot*>(data);
        // No error object is asked for: a failed snapshot gives a null surface, and the assertion
        // after the wait catches that.
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        s->done = true;
      },
      &shot);
  ASSERT_TRUE(spin_until([&] { return shot.done; }));
  ASSERT_NE(shot.surface, nullptr);
  cairo_surface_flush(shot.surface);
  const unsigned char* pixels = cairo_image_surface_get_data(shot.surface);
  const int stride = cairo_image_surface_get_stride(shot.surface);
  // Goes down 20 rows by the stride in bytes, since rows may be padded, and then 20 pixels to the
  // right. Cairo keeps each pixel as a 32-bit number with alpha in the top byte, so the mask
  // leaves red, green and blue: 0xee is 238 in each.
  const auto* pixel = reinterpret_cast<const uint32_t*>(pixels + 20 * stride) + 20;
  EXPECT_EQ(*pixel & 0xffffffu, 0xeeeeeeu) << std::hex << *pixel;
  cairo_surface_destroy(shot.surface);

  // The user cannot make it smaller than 680 by 520.
  gtk_window_resize(window, 300, 200);
  spin_for(300ms);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_GE(width, 680);
  EXPECT_GE(height, 520);
}

TEST_F(WebShellTest, TheDefaultWindowIconIsTheContextsIcon) {
  const AppContext context = test_context();
  ShellOptions options = shell_options_from(context);
  options.app_data_dir = root_ / "data";
  // Building a shell from these options is what sets the icon. GTK keeps the default icon list for
  // the whole process, so it is read back without any window being made.
  remake_shell(std::move(options));
  GList* icons = gtk_window_get_default_icon_list();
  ASSERT_NE(icons, nullptr);
  auto* icon = GDK_PIXBUF(icons->data);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  const guint8* pixels = gdk_pixbuf_read_pixels(icon);
  const int stride = gdk_pixbuf_get_rowstride(icon);
  const auto& rgba = context.default_window_icon.rgba;
  // Samples both edges and the middle in each direction, all four channels. The context's pixels
  // are packed 32 to a row, so pixel 16,16 starts at (16 * 32 + 16) * 4 = 2112, while the pixbuf's
  // rows go by its own stride and may be longer.
  for (int y : {0, 16, 31}) {
    for (int x : {0, 16, 31}) {
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(pixels[y * stride + x * 4 + c], rgba[(y * 32 + x) * 4 + c]) << x << "," << y;
    }
  }
  // Only the list itself belongs to the caller; the icons in it stay with GTK and must not be
  // released here.
  g_list_free(icons);
}

TEST_F(WebShellTest, TheWindowHostBuildsTheConfiguredWindowsAgain) {
  {
    // The inner scope ends this handle before the shell it points to is replaced further down.
    GtkAppHandle app(root_ / "data", shell_.get());
    EXPECT_TRUE(app.window_host()->window_definition_labels().empty())
        << "a shell without definitions has no main window to build";
    EXPECT_FALSE(app.window_host()->build_window(0));
    app.detach();
  }
  ShellOptions options = shell_options_from(test_context());
  options.app_data_dir = root_ / "data";
  remake_shell(std::move(options));
  GtkAppHandle app(root_ / "data", shell_.get());
  WindowHost* host = app.window_host();
  EXPECT_EQ(host->window_definition_labels(), std::vector<std::string>{"main"});
  // The number is an index into the definitions listed just before, so 0 stands for "main". The
  // window is built hidden, as configured.
  ASSERT_TRUE(host->build_window(0));
  ASSERT_NE(shell_->window("main"), nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(shell_->window("main"))));
  EXPECT_FALSE(host->build_window(0)) << "the window exists already";
  // The window is gone as soon as this returns, with no turn of the loop in between, so it can be
  // built again directly under the same label.
  ASSERT_TRUE(host->destroy_window("main"));
  EXPECT_FALSE(host->has_window("main"));
  EXPECT_TRUE(host->build_window(0));
  app.detach();
}

// From the real main page, as the front end reads files of the data
// directory: fetch (whole and ranged) and <img>.
TEST_F(WebShellTest, TheMainPageReadsOnlyAdmittedFilesThroughTheAssetProtocol) {
  const fs::path data = root_ / "data";
  for (const char* dir : {"src", "reader-cache/a/b/c", "covers", "cache/tts"})
    fs::create_directories(data / dir);
  std::ofstream(data / "src" / "book one.txt") << "0123456789";
  std::ofstream(data / "reader-cache" / "a" / "b" / "c" / "deep.txt") << "abcdefgh";
  // The refused files differ in their reason: one lies at the top of the data directory, one in a
  // folder outside the scope, one has a name starting with a dot inside an admitted folder, and
  // one is a link from an admitted folder to the database.
  std::ofstream(data / "data.db") << "secret-db";
  std::ofstream(data / "covers" / "x.jpg") << "secret-cover";
  std::ofstream(data / "cache" / "tts" / ".hidden.mp3") << "secret-audio";
  std::ofstream(data / "cache" / "tts" / "ok.mp3") << "audio";
  fs::create_symlink(data / "data.db", data / "src" / "link.txt");
  // Three pixels wide and two high, so the width of 3 read back in the page shows that the image
  // was really decoded.
  GdkPixbuf* png = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
  gdk_pixbuf_fill(png, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(png, (data / "src" / "cover.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(png);

  ShellOptions options = base_options();
  options.assets = find_embedded_asset;
  remake_shell(std::move(options));
  // The check comes after the shell is made, but nothing has been opened yet, so skipping here
  // leaves only the usual clean-up to TearDown.
  if (!find_embedded_asset("/index.html")) GTEST_SKIP() << "built without the front end";
  WindowDefinition definition = test_context().config.windows.front();
  definition.visible = true;
  ASSERT_TRUE(shell_->create_window(definition));
  WebKitWebView* view = shell_->webview("main");
  ASSERT_TRUE(spin_until([&] {
    return page_loaded(view) &&
           std::string(webkit_web_view_get_uri(view)) == "bq-app://localhost/index.html";
  }));

  const std::vector<std::pair<fs::path, bool>> cases = {
      {data / "src" / "book one.txt", true},
      {data / "reader-cache" / "a" / "b" / "c" / "deep.txt", true},
      {data / "cache" / "tts" / "ok.mp3", true},
      {data / "src" / "cover.png", true},
      {data / "data.db", false},
      {data / "covers" / "x.jpg", false},
      {data / "cache" / "tts" / ".hidden.mp3", false},
      {data / "src" / "link.txt", false},  // leads out of the scope
      {data / "src" / "missing.txt", false},
  };
  nlohmann::json urls = nlohmann::json::array();
  for (const auto& [file, admitted] : cases) urls.push_back(asset_url(file));
  // Each dictionary entry becomes a variable of the script under its key. The list goes over as
  // one JSON string, which the script parses back into an array.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "urls", g_variant_new_string(urls.dump().c_str()));
  // Every address is read in three ways, each with its own failure path, so one refusal does not
  // keep the others from being tried. The addresses are handled one after another and one result
  // is pushed for each, so results and cases match by index.
  const std::string text = run_page_function(view, R"js(
    const out = [];
    for (const url of JSON.parse(urls)) {
      const r = {};
      try {
        const res = await fetch(url);
        r.status = res.status;
        r.body = await res.text();
      } catch (e) { r.failed = true; }
      try {
        const res = await fetch(url, { headers: { Range: 'bytes=1-3' } });
        r.rangeStatus = res.status;
        r.contentRange = res.headers.get('Content-Range');
        r.rangeBody = await res.text();
      } catch (e) { r.rangeFailed = true; }
      r.imageWidth = await new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(img.naturalWidth);
        img.onerror = () => resolve(-1);
        img.src = url;
      });
      out.push(r);
    }
    return JSON.stringify(out);)js",
                                             g_variant_builder_end(&args));
  // Parsing without exceptions turns bad input into a value that is not an array. If the script
  // failed, the assertion then prints its "error: " text.
  const auto results = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(results.is_array()) << text;
  ASSERT_EQ(results.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [file, admitted] = cases[i];
    const nlohmann::json& r = results[i];
    SCOPED_TRACE(file.string() + " " + r.dump());
    if (!admitted) {
      EXPECT_TRUE(r.value("failed", false));
      EXPECT_TRUE(r.value("rangeFailed", false));
      EXPECT_EQ(r["imageWidth"], -1);
      continue;
    }
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(r["status"], 200);
    EXPECT_EQ(r["rangeStatus"], 206);
    // The total is the size of the file on disk: "0123456789" gives "bytes 1-3/10" and the body
    // "123", the same as substr(1, 3).
    EXPECT_EQ(r["contentRange"], fmt::format("bytes 1-3/{}", bytes.size()));
    // A PNG is not text and would not survive res.text() unchanged, so it is judged by its decoded
    // width.
    if (file.extension() == ".png") {
      EXPECT_EQ(r["imageWidth"], 3);
    } else {
      EXPECT_EQ(r["body"], bytes);
      EXPECT_EQ(r["rangeBody"], bytes.substr(1, 3));
    }
  }
}

TEST_F(WebShellTest, ADragRegionMovesTheWindowButItsControlsDoNot) {
  WindowDefinition definition;
  definition.url = "drag.html";
  definition.visible = true;
  ASSERT_TRUE(shell_->create_window(definition));
  WebKitWebView* view = shell_->webview("main");
  ASSERT_TRUE(spin_until([&] { return page_loaded(view); }));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(view));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = gdk_seat_get_pointer(seat);
  // Plays a press and two moves with the button held down, 2 and then 30 pixels away from the
  // press in both directions. The events bubble, so a listener further up the page sees them with
  // the chosen element as their target.
  auto press_and_move = [&](const char* id) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "id", g_variant_new_string(id));
    return run_page_function(view, R"js(
      const target = document.getElementById(id);
      const fire = (type, x, buttons) => target.dispatchEvent(new MouseEvent(type,
        { bubbles: true, cancelable: true, button: 0, buttons, detail: 1, screenX: x, screenY: x }));
      fire('mousedown', 10, 1);
      fire('mousemove', 12, 1);
      fire('mousemove', 40, 1);
      return 'done';)js",
                             g_variant_builder_end(&args));
  };
  // These two come first because a successful drag leaves the pointer grabbed, which would make
  // their checks fail.
  for (const char* id : {"button", "off"}) {
    EXPECT_EQ(press_and_move(id), "done");
    spin_for(300ms);
    EXPECT_FALSE(gdk_display_device_is_grabbed(display, pointer)) << id;
  }
  EXPECT_EQ(press_and_move("inner"), "done");
  // Without a window manager GDK moves the window itself, holding the pointer.
  EXPECT_TRUE(spin_until([&] { return gdk_display_device_is_grabbed(display, pointer); }, 3s));
  // Releases the pointer, so the move does not go on into the tests that follow.
  gdk_seat_ungrab(seat);
}

// The user's keys in a frame reach the top page from the shell's own script
// world; nothing a frame's script makes up does, and the frame's script
// cannot reach that world's handler.
TEST_F(WebShellTest, OnlyTheUsersInputInAFrameReachesThePage) {
  WindowDefinition definition;
  // The witness watches the frames of pages that may show a book whose
  // scripts run.
  definition.url = "input.html?allowJavaScript=1";
  definition.visible = true;
  ASSERT_TRUE(shell_->create_window(definition));
  WebKitWebView* view = shell_->webview("main");
  // The book's script posts its message after firing its made-up events, and the page moves the
  // focus into the frame before it reports. Once this report is in, the forgeries are all sent and
  // the frame is ready to take the key.
  ASSERT_TRUE(spin_until([&] { return report("frame").has_value(); }))
      << "the framed document never reported";
  EXPECT_EQ((*report("frame"))["handler"], "undefined");
  gtk_widget_grab_focus(GTK_WIDGET(view));
  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  // Freeing the event also drops its reference to the window, so it is given one of its own here.
  key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view))));
  key->key.keyval = GDK_KEY_x;
  key->key.send_event = FALSE;
  key->key.time = GDK_CURRENT_TIME;
  // GDK expects a key event to name its device, and one made by hand has none until it is set.
  gdk_event_set_device(
      key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(key);
  gdk_event_free(key);
  // The made-up events came before the key: had they been reported, their
  // reports would be here before the key's.
  ASSERT_TRUE(spin_until([&] { return report("input").has_value(); }))
      << "the user's key in the frame was not reported";
  // Exactly one report: the frame's own keydown, pointer and wheel events produced none. The key
  // told of is also a plain "x", while the forged one was "b" with ctrl, so the two cannot be
  // confused.
  EXPECT_EQ(report_count("input"), 1u);
  EXPECT_EQ((*report("input"))["input"], (nlohmann::json{{"kind", "key"},
                                                         {"key", "x"},
                                                         {"shift", false},
                                                         {"ctrl", false},
                                                         {"alt", false},
                                                         {"editable", false}}));
}

}  // namespace
}  // namespace bq::app::shell
