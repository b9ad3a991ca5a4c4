// The real dispatcher behind the real bridge: a page in a web view calls
// commands and receives exactly the replies that the headless driver gets.
// Needs a display (Xvfb under scripts/test.sh); skipped without one.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/ipc/dispatch.h"
#include "app/ipc/error_reply.h"
#include "app/ipc/headless_app_handle.h"
#include "app/shell/display_test_support.h"
#include "app/shell/gtk_app_handle.h"
#include "app/shell/web_shell.h"

namespace bq::app::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each call's outcome is sent back through "report" as the JSON the bridge
// resolved or rejected with.
constexpr std::string_view kPage = R"html(<!doctype html><html><body><script>
const bq = window.__BQ__;
const calls = [
  ['greet', { name: 'x "quoted" <\/script>' }],
  ['greet', {}],
  ['greet', { name: 5 }],
  ['get_importable_book_extensions', {}],
  ['Greet', {}],
];
calls.forEach(([cmd, args], index) => {
  bq.invoke(cmd, args).then(
    (value) => bq.invoke('report', { index, ok: true, value }),
    (error) => bq.invoke('report', { index, ok: false, value: error }));
});
</script></body></html>)html";

// The window's url "calls.html" is asked for here with a leading slash. Any other path gives no
// asset.
std::optional<EmbeddedAsset> test_assets(std::string_view path) {
  if (path == "/calls.html") return EmbeddedAsset{"text/html", kPage};
  return std::nullopt;
}

// The reply the headless driver gets for the same call, as the value a page
// would see (the result, or the error text).
nlohmann::json headless_reply(HeadlessAppHandle& app, const std::string& command,
                              const nlohmann::json& args, bool& ok) {
  // The callback writes to this local variable, so the reply has to come before the function
  // returns. The check after dispatch holds the commands to that.
  std::optional<InvokeReply> reply;
  InvokeRequest request;
  request.command = command;
  request.payload = args;
  request.window_label = "main";
  request.webview_label = "main";
  request.reply = [&reply](InvokeReply r) { reply = std::move(r); };
  // dispatch returns false for a name it does not know and sends no reply, so the error text is
  // built here. "Greet" takes this way, since names are matched by case.
  if (!dispatch(app, std::move(request))) {
    ok = false;
    return nlohmann::json::parse(error_reply_body(command_not_found(command)));
  }
  EXPECT_TRUE(reply.has_value()) << command << " did not reply synchronously";
  // EXPECT_TRUE records the failure and goes on, so an absent reply must not be read below.
  if (!reply) return nullptr;
  ok = reply->ok;
  return nlohmann::json::parse(reply->json);
}

TEST(BridgeDispatch, APageGetsTheSameRepliesAsTheHeadlessDriver) {
  if (!have_display()) GTEST_SKIP() << "no display";
  std::string pattern = (std::filesystem::temp_directory_path() / "bq-bridge-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  // The temporary path may go through symbolic links. The canonical form gives the shell and the
  // clean-up one real path.
  const fs::path root = fs::canonical(pattern);

  ShellOptions options;
  options.app_data_dir = root / "data";
  options.assets = test_assets;
  fs::create_directories(options.app_data_dir);
  WebShell shell(options);
  // The handle holds a pointer to the shell, so the shell is made first and destroyed last.
  GtkAppHandle app(options.app_data_dir, &shell);

  std::vector<nlohmann::json> reports;
  // "report" is the test's own command and is taken out before the real dispatcher sees it. It is
  // answered like any other, with the JSON text null, so the page's promise settles.
  shell.set_dispatcher([&](InvokeRequest request) {
    if (request.command == "report") {
      reports.push_back(request.payload);
      request.reply({true, "null"});
      return true;
    }
    return dispatch(app, std::move(request));
  });

  WindowDefinition window;
  window.label = "main";
  window.url = "calls.html";
  window.visible = true;
  ASSERT_TRUE(shell.create_window(window));

  // The page runs only while this thread turns the main loop. The steps do not block, so the
  // deadline is looked at between them, and a page that never reports fails the test after 30
  // seconds instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (reports.size() < 5 && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    // Sleep 2 ms only when nothing waits, to spare the processor without slowing the replies.
    if (!g_main_context_pending(nullptr)) g_usleep(2000);
  }
  ASSERT_EQ(reports.size(), 5u) << "the page did not report every call";

  // The same calls in the same order as in kPage, since a report names its call by index. The page
  // writes the closing tag as <\/script> to keep its own script open; JavaScript reads that as the
  // plain text used here.
  const std::vector<std::pair<std::string, nlohmann::json>> calls = {
      {"greet", {{"name", "x \"quoted\" </script>"}}},
      {"greet", nlohmann::json::object()},
      {"greet", {{"name", 5}}},
      {"get_importable_book_extensions", nlohmann::json::object()},
      {"Greet", nlohmann::json::object()},
  };
  // A data folder of its own keeps the two handles from sharing files.
  HeadlessAppHandle headless(root / "headless");
  for (const auto& report : reports) {
    // Replies may come in any order, so the expected one is found by the index in the report,
    // checked before it is used.
    const size_t index = report.at("index").get<size_t>();
    ASSERT_LT(index, calls.size());
    bool ok = false;
    const nlohmann::json expected =
        headless_reply(headless, calls[index].first, calls[index].second, ok);
    EXPECT_EQ(report.at("ok").get<bool>(), ok) << calls[index].first;
    EXPECT_EQ(report.at("value"), expected) << calls[index].first;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace bq::app::shell
