/*
 * Drives the window commands through the dispatcher against a fake host that keeps windows and web
 * views in plain containers. The fake logs the requests it accepts as "what:label" strings, so a
 * test can compare the exact calls and their order. WindowHandle supplies the fake to the
 * commands, and the fixture puts that handle in place of the usual one. Other tests use the plain
 * headless handle, which has no host, to see how the commands behave without a display.
 */
#include "app/commands/window_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "app/commands/command_test_support.h"
#include "app/external_imports.h"
#include "app/ipc/dispatch.h"
#include "app/ipc/window_host.h"
#include "core/utils/error_codes.h"

namespace bq::app::testing {
namespace {

// Windows and web views by label, recording each request; `refuse` names a
// request that fails.
class FakeWindowHost : public WindowHost {
 public:
  // std::less<> lets the containers be searched with a string_view without first making a string.
  std::set<std::string, std::less<>> windows;
  std::map<std::string, std::string, std::less<>> webviews;  // web view -> window
  std::vector<std::string> definitions;
  std::vector<std::string> calls;
  // Holds a whole call as record() spells it, such as "show:main"; while empty it matches no call.
  std::string refuse;
  // Starts true, so that a test can see the flag being cleared.
  bool presented = true;

  bool has_window(std::string_view label) const override { return windows.count(label) > 0; }
  bool has_webview(std::string_view label) const override { return webviews.count(label) > 0; }
  // Gives an empty string for an unknown web view, which equals no window label in use here, so a
  // missing reader does not pass for an embedded one.
  std::string window_of_webview(std::string_view label) const override {
    auto it = webviews.find(label);
    return it == webviews.end() ? "" : it->second;
  }
  Status unminimize_window(std::string_view l) override { return record("unminimize", l); }
  Status show_window(std::string_view l) override { return record("show", l); }
  Status focus_window(std::string_view l) override { return record("focus", l); }
  // A refused request returns before the containers change. A granted one also removes the web
  // views inside the window, so later has_webview calls see them gone.
  Status destroy_window(std::string_view l) override {
    BQ_CHECK(record("destroy", l));
    windows.erase(std::string(l));
    std::erase_if(webviews, [&](const auto& v) { return v.second == l; });
    return {};
  }
  // Label and title are logged as one entry, for example "title:main=Brindle Quay".
  Status set_window_title(std::string_view l, std::string_view title) override {
    return record("title", std::string(l) + "=" + std::string(title));
  }
  Status show_webview(std::string_view l) override { return record("show_webview", l); }
  Status close_webview(std::string_view l) override {
    BQ_CHECK(record("close_webview", l));
    webviews.erase(std::string(l));
    return {};
  }
  Status focus_webview(std::string_view l) override { return record("focus_webview", l); }
  std::vector<std::string> window_definition_labels() const override { return definitions; }
  // at() throws for an index outside the definitions, so a wrong index fails the test instead of
  // reading past the end.
  Status build_window(size_t index) override {
    BQ_CHECK(record("build", definitions.at(index)));
    windows.insert(definitions[index]);
    return {};
  }
  void close_batch_theme_sessions(std::string_view l) override { record("close_themes", l); }
  void set_embedded_reader_presented(bool p) override { presented = p; }
  // Logs the choice in words: scripts allowed with the origin book-0a1b gives
  // "create_reader:scripts for book-0a1b", and scripts off with no origin gives
  // "create_reader:plain".
  Status create_embedded_reader(bool allow_javascript, std::string_view book_origin) override {
    std::string made = allow_javascript ? "scripts" : "plain";
    if (!book_origin.empty()) made += " for " + std::string(book_origin);
    BQ_CHECK(record("create_reader", made));
    // The reader is placed in the window "main", which is what makes it embedded, and starts
    // hidden.
    webviews["reader"] = "main";
    presented = false;
    return {};
  }
  Status present_embedded_reader(bool reader) override {
    // Refused before record(), so a request without a reader leaves no entry in `calls`.
    if (!has_embedded_reader())
      return fail(Error(::bq::error_code::kShellTargetMissing, "Embedded reader is unavailable"));
    BQ_CHECK(record("present", reader ? "reader" : "main"));
    presented = reader;
    return {};
  }
  bool has_embedded_reader() const override { return window_of_webview("reader") == "main"; }
  // Needs both the web view and the flag, so a flag still true from its initial value does not
  // count without a reader.
  bool embedded_reader_presented() const override { return has_embedded_reader() && presented; }
  void set_page_language(std::string_view language) override { record("language", language); }

 private:
  // A call equal to `refuse` fails and is not logged, so `calls` lists just what went through
  // before it.
  Status record(std::string_view what, std::string_view label) {
    std::string call = std::string(what) + ":" + std::string(label);
    if (call == refuse) return fail("shell refused " + call);
    calls.push_back(call);
    return {};
  }
};

class WindowHandle : public HeadlessAppHandle {
 public:
  using HeadlessAppHandle::HeadlessAppHandle;
  WindowHost* window_host() override { return &host; }
  FakeWindowHost host;
};

class WindowCommandsTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // The handle made by the base set-up is replaced, so manage_states must come afterwards to put
    // the states into the new one.
    auto handle = std::make_unique<WindowHandle>(dir_ / "app");
    // Taken before the move, because app_ then owns the handle through its base type. The pointer
    // is good for as long as app_ keeps this handle.
    handle_ = handle.get();
    app_ = std::move(handle);
    manage_states();
  }
  FakeWindowHost& host() { return handle_->host; }
  WindowHandle* handle_ = nullptr;
};

using Calls = std::vector<std::string>;

// Checks the order restore, show, focus, and then that a refusal in the middle stops the rest:
// with "show:main" refused, only the restore is logged and no focus follows.
TEST_F(WindowCommandsTest, FocusRestoresShowsAndFocusesAnExistingMainWindow) {
  host().windows = {"main"};
  EXPECT_EQ(call("focus_or_create_main_window").json, "null");
  EXPECT_EQ(host().calls, (Calls{"unminimize:main", "show:main", "focus:main"}));

  host().calls.clear();
  host().refuse = "show:main";
  EXPECT_EQ(error_text(call("focus_or_create_main_window")), "shell refused show:main");
  EXPECT_EQ(host().calls, (Calls{"unminimize:main"}));
}

// Three cases in a row: a definition labelled "main" in second place is chosen over the first,
// without one the first is built, and with no definitions there is an error.
TEST_F(WindowCommandsTest, FocusBuildsTheMainDefinitionWhenTheWindowIsGone) {
  host().definitions = {"other", "main"};
  EXPECT_EQ(call("focus_or_create_main_window").json, "null");
  EXPECT_EQ(host().calls, (Calls{"build:main"}));

  // The build above added "main" to the windows; without clearing them the next call would focus
  // that window instead of building one.
  host().windows.clear();
  host().calls.clear();
  host().definitions = {"first", "second"};
  EXPECT_EQ(call("focus_or_create_main_window").json, "null");
  EXPECT_EQ(host().calls, (Calls{"build:first"}));

  host().windows.clear();
  host().definitions.clear();
  EXPECT_EQ(error_text(call("focus_or_create_main_window")), "missing main window config");
}

// A missing, false and null closeOwner must all lead to the same calls in the same order, even
// though the request comes from the reader itself.
TEST_F(WindowCommandsTest, ClosingTheEmbeddedReaderRevealsTheMainWebView) {
  host().windows = {"main"};
  host().webviews = {{"main", "main"}, {"reader", "main"}};
  for (nlohmann::json payload : {nlohmann::json::object(), nlohmann::json{{"closeOwner", false}},
                                 nlohmann::json{{"closeOwner", nullptr}}}) {
    // Closing removes the reader's web view from the fake and clears the flag, so each round puts
    // both back.
    host().webviews["reader"] = "main";
    host().calls.clear();
    host().presented = true;
    EXPECT_EQ(call("close_reader_window", payload, "reader").json, "null");
    EXPECT_EQ(host().calls,
              (Calls{"show_webview:main", "close_webview:reader", "close_themes:reader",
                     "title:main=Brindle Quay", "focus_webview:main"}));
    EXPECT_FALSE(host().presented);
    // Takes the events out of the handle, so each round sees its own single event.
    auto events = app_->take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "main");
    EXPECT_EQ(events[0].event, "reader:main-revealed");
    EXPECT_TRUE(events[0].payload.is_null());
  }
}

// From the reader, closeOwner ends in one destroy call. The presented flag stays as it was and no
// event is sent, because this path returns before the steps that reveal the library.
TEST_F(WindowCommandsTest, CloseOwnerFromTheEmbeddedReaderDestroysTheMainWindow) {
  host().windows = {"main"};
  host().webviews = {{"main", "main"}, {"reader", "main"}};
  EXPECT_EQ(call("close_reader_window", {{"closeOwner", true}}, "reader").json, "null");
  EXPECT_EQ(host().calls, (Calls{"destroy:main"}));
  EXPECT_TRUE(host().presented);
  EXPECT_TRUE(app_->take_events().empty());
}

TEST_F(WindowCommandsTest, EmbeddedReaderWithoutMainWebViewFails) {
  // The reader web view sits in the window "main", but the main web view is
  // gone.
  host().windows = {"main"};
  host().webviews = {{"reader", "main"}};
  EXPECT_EQ(error_text(call("close_reader_window", {}, "reader")), "Main webview is unavailable");
  // No call at all was logged, so the reader stays in place when there is nothing to reveal.
  EXPECT_TRUE(host().calls.empty());
}

// Here the web view "reader" is in a window of the same label, so it is not embedded and
// closeOwner makes no difference: the reader window goes and "main" stays.
TEST_F(WindowCommandsTest, SeparateReaderWindowIsDestroyedAndNoReaderIsANoOp) {
  host().windows = {"main", "reader"};
  host().webviews = {{"main", "main"}, {"reader", "reader"}};
  EXPECT_EQ(call("close_reader_window", {{"closeOwner", true}}, "reader").json, "null");
  EXPECT_EQ(host().calls, (Calls{"destroy:reader"}));

  host().calls.clear();
  // The fake dropped the window and its web view in the first call, so this one finds no reader
  // and succeeds without doing anything.
  EXPECT_EQ(call("close_reader_window").json, "null");
  EXPECT_TRUE(host().calls.empty());
  EXPECT_TRUE(app_->take_events().empty());
}

// The first request gets the URL and the second gets null, because taking it clears it.
TEST_F(WindowCommandsTest, PendingWidgetUrlIsHandedOverOnce) {
  auto state = app_->try_state<ExternalBookImportState>();
  *state->pending_widget_url.lock() = "brindlequay://widget/open";
  EXPECT_EQ(call("take_pending_widget_url").json, "\"brindlequay://widget/open\"");
  EXPECT_EQ(call("take_pending_widget_url").json, "null");
  // After poisoning, a URL is stored again, yet the reply is null: the command checks for
  // poisoning before it looks at the value.
  state->pending_widget_url.poison();
  *state->pending_widget_url.lock() = "x";
  EXPECT_EQ(call("take_pending_widget_url").json, "null");
}

// Uses a bare headless handle and goes through dispatch directly, without the fixture's help, so
// the error is the one a real request would get.
TEST(WindowCommandsHeadless, WindowCommandsFailWithoutADisplay) {
  HeadlessAppHandle app(std::filesystem::temp_directory_path());
  std::string reply;
  InvokeRequest request;
  request.command = "focus_or_create_main_window";
  // Writes into a local variable by reference, which works because the reply arrives before the
  // test function ends.
  request.reply = [&](InvokeReply r) { reply = r.json; };
  // Synchronous commands reply inside the dispatcher's call.
  ASSERT_TRUE(dispatch(app, std::move(request)));
  EXPECT_EQ(reply, error_json("unexpected", commands::kNoWindowsText));
}

// The steps build on each other through one host: the reader is absent, then made but hidden, then
// presented, then put behind the library again. Presenting before it exists gives the shell's own
// error code, shell_target_missing.
TEST_F(WindowCommandsTest, TheEmbeddedReaderCommandsGoToTheShell) {
  host().windows = {"main"};
  host().webviews = {{"main", "main"}};
  // Cleared first, so that the state after creation starts from a hidden reader.
  host().presented = false;
  struct Step {
    const char* command;
    nlohmann::json payload;
    std::string reply;
  };
  const Step steps[] = {
      {"embedded_reader_exists", {}, "false"},
      {"embedded_reader_presented", {}, "false"},
      {"present_embedded_reader",
       {{"reader", true}},
       error_json("shell_target_missing", "Embedded reader is unavailable")},
      {"create_embedded_reader", {{"allowJavaScript", true}}, "null"},
      {"embedded_reader_exists", {}, "true"},
      {"embedded_reader_presented", {}, "false"},
      {"present_embedded_reader", {{"reader", true}}, "null"},
      {"embedded_reader_presented", {}, "true"},
      {"present_embedded_reader", {{"reader", false}}, "null"},
      {"embedded_reader_presented", {}, "false"},
      {"create_embedded_reader",
       {},
       error_json("invalid_args",
                  "invalid args `allowJavaScript` for command `create_embedded_reader`: command "
                  "create_embedded_reader missing required key allowJavaScript",
                  {{"key", "allowJavaScript"}})},
      // The surface host of the book it opens first goes to the shell,
      // which checks it; no host is none.
      {"create_embedded_reader", {{"allowJavaScript", true}, {"bookOrigin", "book-0a1b"}}, "null"},
      {"create_embedded_reader", {{"allowJavaScript", true}, {"bookOrigin", nullptr}}, "null"},
      {"create_embedded_reader",
       {{"allowJavaScript", true}, {"bookOrigin", 7}},
       error_json("invalid_args",
                  "invalid args `bookOrigin` for command `create_embedded_reader`: invalid "
                  "type: integer `7`, expected a string",
                  {{"key", "bookOrigin"}})},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(call(step.command, step.payload).json, step.reply) << step.command;
  }
  // Queries, refused arguments and the early present request leave no entry. The last two entries
  // show that a given origin is passed on and a null one counts as none.
  EXPECT_EQ(host().calls, (Calls{"create_reader:scripts", "present:reader", "present:main",
                                 "create_reader:scripts for book-0a1b", "create_reader:scripts"}));
}

// The reader made at start, ahead of the library page: only for a book
// that "Continue reading" shows, with books' scripts off (a reader for a
// book whose scripts run needs that book's own host), and never a second.
TEST_F(WindowCommandsTest, TheReaderIsMadeAtStartOnlyForABookToContinueWithScriptsOff) {
  host().windows = {"main"};
  host().webviews = {{"main", "main"}};
  exec("INSERT INTO books(uuid, title, path, size, added_at, updated_at) "
       "VALUES('b1', 'T', 'books/b1.epub', 0, 1, 1)");
  // The theme travels as JSON text inside a JSON string, so it is parsed, changed in one key and
  // written back whole, which keeps the other settings as they were.
  const auto scripts = [&](bool allowed) {
    nlohmann::json theme = nlohmann::json::parse(ok("get_reader_theme").get<std::string>());
    theme["allowJavaScript"] = allowed;
    ok("update_reader_theme", {{"json", theme.dump()}});
  };
  // `calls` is the complete log expected after the step, not what the step adds.
  struct Step {
    const char* library;
    std::function<void()> change;
    Calls calls;
  };
  const Step steps[] = {
      {"a book never opened", [] {}, {}},
      {"a book read, scripts allowed",
       [&] {
         // Now there is a recent book, so the allowed scripts are the only thing left to keep the
         // reader from being made.
         ok("record_book_reading_activity", {{"bookUuid", "b1"}});
         scripts(true);
       },
       {}},
      {"a book read, then taken off the home",
       [&] {
         // Scripts are turned off before the book is removed, so the missing book alone must stop
         // the reader.
         scripts(false);
         ok("remove_book_from_recent_reading", {{"bookUuid", "b1"}});
       },
       {}},
      {"a book to continue, scripts off",
       [&] { ok("mark_book_opened", {{"bookUuid", "b1"}}); },
       {"create_reader:plain"}},
      {"a reader already there", [] {}, {"create_reader:plain"}},
  };
  // The log is not cleared between steps. The last one expects the same single entry as the step
  // before, which shows that no second reader was made.
  for (const Step& step : steps) {
    step.change();
    commands::make_reader_for_continue(*app_);
    EXPECT_EQ(host().calls, step.calls) << step.library;
  }
  // Making the reader ahead of time must not bring it to the front.
  EXPECT_FALSE(host().embedded_reader_presented());
}

// Accepted tags must reach the host unchanged; refused ones must get the same error, naming the
// key, and not reach it.
TEST_F(WindowCommandsTest, TheInterfaceLanguageGoesToThePagesOnlyAsALanguageTag) {
  struct Case {
    nlohmann::json payload;
    std::string reply;
  };
  const std::string refused = error_json(
      "invalid_args",
      "invalid args `language` for command `set_interface_language`: not a language tag",
      {{"key", "language"}});
  const Case cases[] = {
      {{{"language", "de"}}, "null"},
      {{{"language", "zh-Hans"}}, "null"},
      // None (the system's language) is told as an empty tag.
      {{{"language", nullptr}}, "null"},
      {{}, "null"},
      {{{"language", "de;q=0.9"}}, refused},
      {{{"language", "de DE"}}, refused},
      {{{"language", "-de"}}, refused},
      {{{"language", std::string(40, 'a')}}, refused},
  };
  for (const auto& c : cases) EXPECT_EQ(call("set_interface_language", c.payload).json, c.reply) << c.payload;
  // Four of the eight cases pass, and the last two of these, null and no payload, both arrive as
  // an empty tag.
  EXPECT_EQ(host().calls, (Calls{"language:de", "language:zh-Hans", "language:", "language:"}));
}

// The plain headless handle: no windows at all.
using EmbeddedReaderWithoutDisplayTest = CommandTest;

// Without a display, commands that would change something reply with an error, while the two
// queries say false and setting a language still succeeds.
TEST_F(EmbeddedReaderWithoutDisplayTest, ReadsAsAbsentAndRefusesChanges) {
  const std::pair<const char*, nlohmann::json> refused[] = {
      {"create_embedded_reader", {{"allowJavaScript", false}}},
      {"present_embedded_reader", {{"reader", true}}},
  };
  for (const auto& [command, payload] : refused) {
    EXPECT_EQ(error_text(call(command, payload)), commands::kNoWindowsText) << command;
  }
  // A bare false and not an error, the same reply as with a display but no reader.
  EXPECT_EQ(call("embedded_reader_exists").json, "false");
  EXPECT_EQ(call("embedded_reader_presented").json, "false");
  // There are no pages to tell a language.
  EXPECT_EQ(call("set_interface_language", {{"language", "de"}}).json, "null");
}

}  // namespace
}  // namespace bq::app::testing
