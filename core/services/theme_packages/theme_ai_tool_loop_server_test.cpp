// Theme AI runs against the loopback model server, with native tool calls
// (an injected endpoint table) and with calls written in the reply text:
// the edit itself, stops, validation and call budgets, unreadable replies,
// reused call ids and a draft that changed while the model worked.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <map>
#include <thread>

#include "core/ai/clients/endpoint_catalogue.h"
#include "core/services/theme_packages/draft_editor.h"
#include "core/services/theme_packages/theme_ai_tool_loop.h"
#include "testing/ai/model_server.h"
#include "testing/ai/native_loopback.h"
#include "testing/theme_packages/package_test_support.h"

namespace bq::theme_packages {
namespace {

namespace fs = std::filesystem;
namespace zt = bq::formats::archive::testing;
using nlohmann::json;

// Distinctive enough to search for: the tests look for this text in request bodies and in the
// files under the data directory, where it must not turn up.
constexpr const char* kKey = "sk-theme-secret-4410";
const int64_t kNow = static_cast<int64_t>(std::time(nullptr));
// theme.update takes this CSS as it is, since that tool doesn't validate. The complaint comes with
// theme.finish, and the tests recognise it by "@import" in the error.
const std::string kBadCss = "@import url(\"https://example.com/x.css\");";

// Builds one call in the shape shared by both modes. Arguments default to an empty object, not
// null, which suits tools without parameters such as theme.read.
json call(std::string id, std::string name, json arguments = json::object()) {
  return {{"id", std::move(id)}, {"name", std::move(name)}, {"arguments", std::move(arguments)}};
}
// Wraps a single field edit in the "edits" array that theme.update expects, so a test that changes
// two fields needs two calls.
json update(std::string id, std::string field, std::string value) {
  return call(
      std::move(id), "theme.update",
      {{"edits", json::array({{{"field", std::move(field)}, {"value", std::move(value)}}})}});
}
json finish(std::string id, std::string summary = "Warm sepia") {
  return call(std::move(id), "theme.finish", {{"summary", std::move(summary)}});
}
// Scripts one model reply. Native mode puts the calls in the reply's "tool_calls"; text mode
// serialises the same object to a string and sends it as the reply text, so one list of calls
// exercises both protocols. "times" is 1 so that a rule is used up by one request and the next
// rule answers the following one. The fault key is left out entirely when there is no fault.
json turn(bool native, json calls, json fault = nullptr) {
  json reply = native ? json{{"tool_calls", std::move(calls)}}
                      : json{{"text", json{{"tool_calls", std::move(calls)}}.dump()}};
  json rule = {{"times", 1}, {"reply", std::move(reply)}};
  if (!fault.is_null()) rule["fault"] = std::move(fault);
  return rule;
}

// Each test scripts the server, calls start() to get a prepared run, and passes it to the loop
// with clients_. start() also records the file tree in before_, which expect_clean_end() compares
// against afterwards. A test that expects a file to change must therefore adjust before_ or
// compare with its own copy.
class ThemeAiLoopAgainstServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = ai::testing::ModelServer::start();
    ASSERT_TRUE(started) << started.error().display();
    server_ = std::move(*started);
    auto opened = open_theme_package_draft(app(), std::nullopt, kNow);
    ASSERT_TRUE(opened) << opened.error().display();
    draft_ = *opened;
    // Set only in memory, after the draft directory was created. The request carries this text to
    // the loop, which lets a test tell the request's draft from what is on disk.
    draft_.common_css = "p { line-height: 1.4; }";
  }
  fs::path app() const { return dir_.path() / "app"; }
  fs::path drafts() const { return app() / "ReaderThemePackageDrafts"; }
  // Counts the direct entries of the drafts folder. One is expected, the session's draft; a
  // scratch copy left behind would make it two.
  size_t draft_dir_count() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(drafts()), {}));
  }

  // Opens a session, starts a generation and hands back the run.
  ThemeAiRun start(bool native) {
    auto id = create_theme_ai_session(app(), draft_.token);
    // EXPECT is used here because ASSERT macros return without a value and so compile only in
    // functions returning void.
    EXPECT_TRUE(id) << id.error().display();
    session_id_ = *id;
    ThemeAiRequest request{*id, "req-1", draft_, "warm sepia, larger headings", "en"};
    auto begun = begin_theme_ai_generation(app(), request);
    EXPECT_TRUE(begun) << begun.error().display();
    ThemeAiRun run;
    run.request = request;
    run.config.base_url = server_->url("/v1");
    run.config.api_key = kKey;
    run.config.model = "loopback-small";
    run.catalogue = {{"builtin:classic", "Classic — Source Han Serif / Times New Roman", {}}};
    run.app_directory = app();
    run.session = begun->first;
    run.stop = begun->second;
    // Built afresh on each start, so the native table set in one round doesn't carry over to a
    // text round in the same test.
    clients_ = ai::clients::build_llm_client_set();
    // Taken after the session and the generation have begun, so anything those steps write belongs
    // to the starting state and isn't blamed on the run.
    before_ = tree();
    if (native) clients_.catalogue = &ai::testing::native_loopback_table();
    return run;
  }
  Result<ThemeAiResult> run(bool native, json rules) {
    // Clears the log of an earlier round before the new script goes in. Tests that loop over both
    // modes count requests, and the second round would otherwise include those of the first.
    EXPECT_TRUE(server_->reset());
    EXPECT_TRUE(server_->set_script({{"rules", std::move(rules)}}));
    ThemeAiRun prepared = start(native);
    return run_theme_ai_tool_loop(clients_, std::move(prepared));
  }
  // Request bodies in the order the server logged them, so index 0 is the first model call. The
  // log holds each body as a string, hence the second parse. If the log can't be fetched, the
  // expectation fails and the list is empty.
  std::vector<json> bodies() {
    std::vector<json> out;
    auto log = server_->log();
    EXPECT_TRUE(log);
    for (const auto& entry : log ? *log : json::array()) {
      out.push_back(json::parse(entry["body"].get<std::string>()));
    }
    return out;
  }
  std::string error_of(const Result<ThemeAiResult>& result) {
    return result ? "ok" : result.error().display();
  }
  // Returns a copy of the session, so callers inspect a snapshot and hold no lock while they
  // compare.
  ThemeAiSession session_state() {
    auto found = find_theme_ai_session(app(), session_id_);
    EXPECT_TRUE(found);
    return *(*found)->lock();
  }
  // Every file under the data directory with its bytes.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(app())) {
      // Directories are skipped, so an empty leftover directory would not show in this map. That
      // is why expect_clean_end() also counts the draft directories.
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      out[fs::relative(entry.path(), app()).string()] =
          std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }
  // Every run leaves the data directory as it was (no scratch directory, no
  // file written, no key stored) and the session idle.
  void expect_clean_end() {
    EXPECT_EQ(draft_dir_count(), 1u);
    const auto now = tree();
    EXPECT_EQ(now, before_);
    for (const auto& [path, bytes] : now) EXPECT_EQ(bytes.find(kKey), std::string::npos) << path;
    EXPECT_FALSE(session_state().busy);
  }

  // Declared first and therefore destroyed last: the temporary directory outlives the server and
  // the clients.
  zt::TempDir dir_;
  std::unique_ptr<ai::testing::ModelServer> server_;
  ReaderThemePackageDraft draft_;
  ai::clients::LlmClientSet clients_;
  std::string session_id_;
  std::map<std::string, std::string> before_;
};

// One full edit in three replies: read, replace the common CSS, finish. The new CSS comes back in
// the returned draft while the files stay the same, because CSS edits live in the draft object and
// only the caller saves them. The second half checks what was sent to the model.
TEST_F(ThemeAiLoopAgainstServer, ReadUpdateFinishReturnsTheNewDraftInBothModes) {
  for (bool native : {true, false}) {
    SCOPED_TRACE(native ? "native" : "text");
    const std::string css = "body { background-color: #f5f0e6; } h1 { font-size: 1.6em; }";
    // The padded summary "  Warm sepia  " must come back as "Warm sepia", both in the result and
    // in the history, because finish_tool trims it.
    auto result = run(native, json::array({turn(native, {call("c1", "theme.read")}),
                                           turn(native, {update("c2", "commonCss", css)}),
                                           turn(native, {finish("c3", "  Warm sepia  ")})}));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->draft.common_css, css);
    EXPECT_EQ(result->draft.token, draft_.token);
    EXPECT_EQ(result->summary, "Warm sepia");
    EXPECT_EQ(result->session_id, session_id_);
    expect_clean_end();
    // Each round creates its own session, so the history holds one turn in the second round as
    // well.
    ASSERT_EQ(session_state().history.size(), 1u);
    EXPECT_EQ(session_state().history[0].second, "Warm sepia");

    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["temperature"], 0.2);
    // The content of the user message is itself JSON in a string, so it is parsed again to reach
    // the request and the draft snapshot.
    const std::string first_user = sent[0]["messages"].back()["content"];
    EXPECT_EQ(json::parse(first_user)["request"], "warm sepia, larger headings");
    EXPECT_EQ(json::parse(first_user)["currentDraft"]["commonCss"], "p { line-height: 1.4; }");
    EXPECT_EQ(sent[0].contains("tools"), native);
    // The draft token names a directory on disk and must not reach the model; the snapshot from
    // theme_draft_snapshot_json() has no such key.
    EXPECT_EQ(sent[0].dump().find(draft_.token), std::string::npos);
    for (const auto& body : sent) EXPECT_EQ(body.dump().find(kKey), std::string::npos);
    if (!native) {
      // The text protocol names the tools in a second system message.
      const std::string tools = sent[0]["messages"][1]["content"];
      const std::string lead = "Return JSON only: ";
      ASSERT_EQ(tools.rfind(lead, 0), 0u);
      const size_t at = tools.find("Tool definitions: ") + std::string("Tool definitions: ").size();
      // Pins the length of the fixed text before the tool list, both lead phrases included.
      // Rewording the protocol message shifts this number.
      EXPECT_EQ(at, 91u);
      const json list = json::parse(tools.substr(at));
      ASSERT_EQ(list.size(), 5u);
      // Indexes 3 and 4 rely on the order in theme_tool_definitions(), where update is fourth and
      // finish last.
      EXPECT_EQ(list[4]["name"], "theme.finish");
      EXPECT_EQ(list[4]["strict"], true);
      EXPECT_EQ(list[3]["parameters"]["properties"]["edits"]["maxItems"], 4);
    }
  }
}

TEST_F(ThemeAiLoopAgainstServer, AnImportedFontReachesTheSessionDraftOnlyThroughTheCommit) {
  const std::string font = "wOF2" + std::string(40, 'f');
  const fs::path source = dir_.path() / "User.woff2";
  zt::write_file(source, zt::to_bytes(font));
  EXPECT_TRUE(server_->reset());
  EXPECT_TRUE(server_->set_script(
      {{"rules", json::array({turn(false, {call("c1", "theme.add_font", {{"id", "user-font"}})}),
                              turn(false, {update("c2", "commonCss",
                                                  "body { font-family: \"ThemeFont1\", serif; }")}),
                              turn(false, {finish("c3")})})}}));
  ThemeAiRun prepared = start(false);
  // The file path makes this an imported font, so add_font_tool embeds the file instead of adding
  // a built-in reference. The entry is added after start(), which fills the catalogue with a
  // built-in only.
  prepared.catalogue.push_back({"user-font", "User Face", source});
  auto result = run_theme_ai_tool_loop(clients_, std::move(prepared));
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->draft.manifest.resources.size(), 1u);
  const std::string path = result->draft.manifest.resources[0].path;
  EXPECT_EQ(result->draft.manifest.font_aliases.back().family, "ThemeFont1");
  // The only new file is the font, in the session's draft directory.
  auto expected = before_;
  // The expected tree is the starting one plus a single file, at the path the manifest gives for
  // the resource and with the source's exact bytes. Comparing whole trees also catches stray files
  // and changed ones.
  expected[(fs::path("ReaderThemePackageDrafts") / draft_.token / path).string()] = font;
  EXPECT_EQ(tree(), expected);
  EXPECT_EQ(draft_dir_count(), 1u);
}

TEST_F(ThemeAiLoopAgainstServer, StopEndsTheRunWithoutChangingTheDraft) {
  // Raised before the run: nothing is copied.
  EXPECT_TRUE(server_->reset());
  ThemeAiRun early = start(false);
  early.stop->store(true);
  const std::string early_session = session_id_;
  EXPECT_EQ(error_of(run_theme_ai_tool_loop(clients_, std::move(early))), "theme_ai.stopped");
  expect_clean_end();
  // An empty log shows that the stop flag was seen before any model request went out.
  EXPECT_TRUE(server_->log()->empty());

  // Raised while the reply streams: the stream is cut and nothing commits.
  json slow = {{"times", 1},
               {"reply", {{"deltas", json(std::vector<std::string>(60, "x"))}}},
               {"fault", {{"delay_ms", 100}}}};
  EXPECT_TRUE(server_->set_script({{"rules", json::array({slow})}}));
  ThemeAiRun running = start(false);
  auto stop = running.stop;
  // Gives the result an initial value that no run produces. If the worker never assigned it, the
  // comparison below would show "not run".
  Result<ThemeAiResult> outcome = fail("not run");
  std::thread worker([&] { outcome = run_theme_ai_tool_loop(clients_, std::move(running)); });
  // Waits until at least one chunk has been logged, so the stop hits an open stream and not a
  // request that is still being prepared.
  auto streaming = server_->wait_for_log(
      [](const json& log) { return !log.empty() && !log[0]["chunks"].empty(); });
  EXPECT_TRUE(streaming);
  ASSERT_TRUE(stop_theme_ai(app(), session_id_, false, std::nullopt));
  // The worker writes outcome by reference, so it may be read only after the join.
  worker.join();
  EXPECT_EQ(error_of(outcome), "theme_ai.stopped");
  expect_clean_end();
  EXPECT_TRUE(session_state().history.empty());
  // The server logged the reply as unfinished, which shows that the connection was cut and the run
  // didn't just ignore the remaining text.
  EXPECT_FALSE(server_->log()->at(0)["finished"].get<bool>());
  (void)early_session;
}

// Follows the failure flag through six scripted replies. Replies 1 and 2 fail without it; c4, c5
// and c6 each fail validation on the bad CSS left by c2, and the third of these ends the run. That
// makes five requests, so the reply with c7 is never asked for.
TEST_F(ThemeAiLoopAgainstServer, ThirdFailedValidationEndsTheRun) {
  // An empty summary and a finish beside another call fail without counting.
  auto result =
      run(false, json::array({turn(false, {finish("c1", " ")}),
                              turn(false, {update("c2", "commonCss", kBadCss), finish("c3")}),
                              turn(false, {finish("c4")}), turn(false, {finish("c5")}),
                              turn(false, {finish("c6")}), turn(false, {finish("c7")})}));
  const std::string error = error_of(result);
  EXPECT_EQ(error.rfind("theme_ai.validation_failed: ", 0), 0u) << error;
  EXPECT_NE(error.find("@import"), std::string::npos) << error;
  EXPECT_EQ(bodies().size(), 5u);
  expect_clean_end();
}

TEST_F(ThemeAiLoopAgainstServer, TheLastCallOfTheBudgetMustBeALoneFinish) {
  for (bool native : {true, false}) {
    SCOPED_TRACE(native ? "native" : "text");
    // One update and 22 reads make 23 calls, which leaves one of the 24 in kThemeAiToolCalls. The
    // second reply then asks for two calls and doesn't get through as a finish; the third is a
    // lone finish, which fails on the bad CSS and ends the run at the limit.
    json many = json::array({update("u", "commonCss", kBadCss)});
    for (int i = 0; i < 22; ++i) many.push_back(call("r" + std::to_string(i), "theme__read"));
    auto result = run(native, json::array({turn(native, many),
                                           turn(native, {call("r", "theme.read"), finish("f1")}),
                                           turn(native, {finish("f2")})}));
    const std::string error = error_of(result);
    EXPECT_EQ(error.rfind("theme_ai.limit: ", 0), 0u) << error;
    EXPECT_NE(error.find("@import"), std::string::npos) << error;
    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 3u);
    const std::string second = sent[2].dump();
    // The budget note is a message of its own only in text mode. In native mode no message equals
    // it exactly, yet its wording still occurs somewhere in the third request.
    size_t budget_notes = 0;
    for (const auto& m : sent[2]["messages"]) {
      if (m["content"].is_string() && m["content"] == kFinishOnlyBudget) ++budget_notes;
    }
    EXPECT_EQ(budget_notes, native ? 0u : 1u);
    EXPECT_NE(second.find("Only the final theme.finish call remains in the tool budget."),
              std::string::npos);
    if (native) {
      // With one call left, the native request offers a single tool instead of five.
      ASSERT_EQ(sent[1]["tools"].size(), 1u);
      EXPECT_EQ(sent[0]["tools"].size(), 5u);
    }
    expect_clean_end();
  }
}

TEST_F(ThemeAiLoopAgainstServer, ProseOnlyRepliesUseUpTheModelCalls) {
  // This rule has no "times", and the expected eight requests, the value of kThemeAiModelCalls,
  // all get the same prose from it.
  auto result = run(false, json::array({{{"reply", {{"text", "I made it warmer."}}}}}));
  const std::string error = error_of(result);
  EXPECT_EQ(error.rfind("theme_ai.limit: No valid tool call: ", 0), 0u) << error;
  const auto sent = bodies();
  EXPECT_EQ(sent.size(), 8u);
  const std::string last = sent.back()["messages"].back()["content"];
  EXPECT_EQ(last.rfind("No valid tool call: ", 0), 0u) << last;
  EXPECT_NE(last.find(". Use the supplied tools; finish through theme.finish."), std::string::npos);
  expect_clean_end();
}

// The second u1 has the same arguments as the first and comes after u2. Applying it again would
// put the "a" rule back, so a final "b" rule proves that it was only answered. The third u1
// carries other arguments and is refused, which leaves the name alone.
TEST_F(ThemeAiLoopAgainstServer, AReusedCallIdAnswersFromTheFirstCallOrIsRefused) {
  auto result = run(
      true, json::array({turn(true, {update("u1", "commonCss", "a { color: red; }")}),
                         turn(true, {update("u2", "commonCss", "b { color: red; }")}),
                         turn(true, {update("u1", "commonCss", "a { color: red; }")}),
                         turn(true, {update("u1", "name", "Other")}), turn(true, {finish("f")})}));
  ASSERT_TRUE(result) << result.error().display();
  // The repeated u1 was not applied again, and its altered form not at all.
  EXPECT_EQ(result->draft.common_css, "b { color: red; }");
  EXPECT_EQ(result->draft.manifest.name, draft_.manifest.name);
  const auto sent = bodies();
  // The refusal answers the fourth reply, so it appears in the fifth request, index 4.
  EXPECT_NE(sent[4].dump().find("tool call ID reused with different arguments"), std::string::npos);
  expect_clean_end();
}

TEST_F(ThemeAiLoopAgainstServer, ADraftChangedMeanwhileIsNotOverwritten) {
  EXPECT_TRUE(server_->reset());
  EXPECT_TRUE(server_->set_script(
      {{"rules", json::array({turn(false, {update("c1", "commonCss", "p { color: red; }")}),
                              turn(false, {finish("c2")}, {{"head_delay_ms", 1000}})})}}));
  ThemeAiRun prepared = start(false);
  Result<ThemeAiResult> outcome = fail("not run");
  std::thread worker([&] { outcome = run_theme_ai_tool_loop(clients_, std::move(prepared)); });
  // Two logged requests mean that the working copy exists and the first edit is done, so the
  // change below falls between the copy and the commit.
  EXPECT_TRUE(server_->wait_for_log([](const json& log) { return log.size() >= 2; }));
  const fs::path origin = drafts() / draft_.token / "origin.json";
  const std::string changed = R"({"id":")" + draft_.manifest.id + R"(","content_hash":null} )";
  {
    std::ofstream out(origin, std::ios::binary | std::ios::trunc);
    out << changed;
  }
  // The test's own change joins the expected tree, so expect_clean_end() then proves that the run
  // left the changed file alone.
  before_[fs::relative(origin, app()).string()] = changed;
  worker.join();
  EXPECT_EQ(error_of(outcome), "theme draft changed; reopen before saving");
  expect_clean_end();
  EXPECT_TRUE(session_state().history.empty());
}

}  // namespace
}  // namespace bq::theme_packages
