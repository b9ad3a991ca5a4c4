/*
 * Drives the batch theme commands through whole sessions: open, edit the draft, save, read and
 * close, from one or two window labels. It checks who may use a session, when changes reach the
 * table and are announced, and when a session stops counting against the limit. Many replies are
 * strings that hold JSON themselves, so they are parsed twice.
 */
#include "app/commands/book_theme_commands.h"

#include <gtest/gtest.h>

#include "app/commands/command_test_support.h"

namespace bq::app::testing {
namespace {

using commands::BatchThemeState;

class BookThemeCommandsTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    // The common set-up does not register this state, as the test without it below relies on.
    commands::register_batch_theme_state(*app_);
    // Sessions opened by `open` cover b1 to b3; b4 stays outside to show that other books are
    // untouched.
    for (const char* uuid : {"b1", "b2", "b3", "b4"}) {
      exec(
          std::string("INSERT INTO books(uuid, title, path, size, added_at, updated_at) VALUES('") +
          uuid + "', 'Book', 'books/" + uuid + ".epub', 0, 1, 1)");
    }
  }
  // The view of a reply that holds it as JSON text.
  static nlohmann::json view(const nlohmann::json& reply) {
    return nlohmann::json::parse(reply.get<std::string>());
  }
  nlohmann::json open(const std::string& window = "main") {
    auto reply =
        call("open_batch_reader_theme",
             {{"collectionJson", R"({"kind":"selection","bookUuids":["b1","b2","b3"]})"}}, window);
    EXPECT_TRUE(reply.ok) << reply.json;
    return view(nlohmann::json::parse(reply.json));
  }
  CallResult apply(const std::string& id, const std::string& operation,
                   const std::string& window = "main") {
    return call("apply_batch_reader_theme", {{"sessionId", id}, {"operationJson", operation}},
                window);
  }
  // Records a failure if the call succeeded, so callers need to compare only the text.
  std::string error_of(const CallResult& reply) {
    EXPECT_FALSE(reply.ok);
    return error_text(reply);
  }
};

// A set-up that left out the batch sessions' state: closing one replies
// the code of a state never managed instead of failing without one.
TEST_F(CommandTest, ClosingABatchThemeWithoutItsStateRepliesItsCode) {
  // Uses the plain fixture, which never registers the batch state.
  manage_states();
  const auto r = call("close_batch_reader_theme", {{"sessionId", "s"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(error_code(r), "state_not_managed");
}

TEST_F(BookThemeCommandsTest, ASavedBatchGivesEachBookTheThemeAndIsAnnounced) {
  const auto opened = open();
  EXPECT_EQ(opened["bookCount"], 3);
  EXPECT_EQ(opened["followsGlobal"], true);
  const std::string id = opened["sessionId"];

  // Discards the notices so far, so the checks below see only those of the next calls.
  take_change_notices();
  auto set = apply(id, R"({"kind":"setEntry","entryId":"theme_mode","value":"dark"})");
  ASSERT_TRUE(set.ok) << set.json;
  const auto after_set = view(nlohmann::json::parse(set.json));
  // All three books count as changed although nothing is stored yet: the edit lives in the
  // session's draft, so no notice is published before the save.
  EXPECT_EQ(after_set["changedCount"], 3);
  EXPECT_EQ(after_set["hasChanges"], true);
  EXPECT_TRUE(take_change_notices().empty());

  auto saved = apply(id, R"({"kind":"save"})");
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(view(nlohmann::json::parse(saved.json))["hasChanges"], false);
  EXPECT_EQ(count("SELECT count(*) FROM book_reader_themes WHERE follows_global = 0 AND "
                  "overrides_json LIKE '%dark%'"),
            3);
  const auto notices = take_change_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["reader_theme_book_uuids"], nlohmann::json({"b1", "b2", "b3"}));
  const auto got = ok("get_batch_reader_theme", {{"sessionId", id}});
  // A plain read reports 0, not the 3 of the last edit, because the counts belong to a single
  // operation.
  EXPECT_EQ(view(got)["changedCount"], 0);
  const auto themed = view(ok("get_book_reader_theme", {{"bookUuid", "b1"}}));
  EXPECT_EQ(themed["activeTheme"]["themeMode"], "dark");
  // b4 was not in the selection, so it still follows the global theme.
  const auto outside = view(ok("get_book_reader_theme", {{"bookUuid", "b4"}}));
  EXPECT_EQ(outside["followsGlobal"], true);
  EXPECT_EQ(outside["activeTheme"], outside["globalTheme"]);
}

TEST_F(BookThemeCommandsTest, ASessionAnswersOnlyTheWindowThatOwnsIt) {
  const std::string id = open("main")["sessionId"];
  EXPECT_EQ(error_of(call("get_batch_reader_theme", {{"sessionId", id}}, "reader")),
            "batch theme session closed");
  EXPECT_EQ(error_of(apply(id, R"({"kind":"reset"})", "reader")), "batch theme session closed");
  EXPECT_EQ(error_of(call("close_batch_reader_theme", {{"sessionId", id}}, "reader")),
            "batch theme session closed");
  // The refused calls from "reader", the close among them, left the session usable for its owner.
  EXPECT_TRUE(call("get_batch_reader_theme", {{"sessionId", id}}, "main").ok);
  // Closing an id that never existed succeeds, as does closing one that is already gone.
  EXPECT_EQ(ok("close_batch_reader_theme", {{"sessionId", "never-opened"}}), nullptr);
  EXPECT_EQ(ok("close_batch_reader_theme", {{"sessionId", id}}), nullptr);
  EXPECT_EQ(error_of(call("get_batch_reader_theme", {{"sessionId", id}})),
            "batch theme session closed");
}

TEST_F(BookThemeCommandsTest, DestroyingAWindowClosesItsSessions) {
  // Two sessions for one window, to show that all of them end with it and not just the first
  // found.
  const std::string first = open("reader")["sessionId"];
  const std::string second = open("reader")["sessionId"];
  const std::string kept = open("main")["sessionId"];
  commands::close_batch_theme_sessions_for_window(*app_, "reader");
  for (const auto& id : {first, second}) {
    EXPECT_EQ(error_of(call("get_batch_reader_theme", {{"sessionId", id}}, "reader")),
              "batch theme session closed");
  }
  EXPECT_TRUE(call("get_batch_reader_theme", {{"sessionId", kept}}, "main").ok);
  // The closed sessions no longer count against the limit of four.
  open("main");
  open("main");
  open("main");
  // `kept` and the three just opened make four, so this fifth is refused. Had the two of "reader"
  // still counted, the second of those three would have failed already.
  EXPECT_EQ(error_of(call("open_batch_reader_theme",
                          {{"collectionJson", R"({"kind":"selection","bookUuids":[]})"}})),
            "too many batch theme sessions");
}

TEST_F(BookThemeCommandsTest, BadTextsAreRefusedWithTheReadersMessage) {
  EXPECT_FALSE(call("open_batch_reader_theme", {{"collectionJson", R"({"kind":"shelf"})"}}).ok);
  EXPECT_EQ(error_of(call("open_batch_reader_theme",
                          {{"collectionJson", R"({"kind":"folder","uuid":"none"})"}})),
            "folder not found");
  const std::string id = open()["sessionId"];
  // An operation without a kind, a text where a boolean belongs, and JSON that breaks off.
  for (const char* bad : {"{}", R"({"kind":"setFollowsGlobal","followsGlobal":"x"})", "[1"}) {
    EXPECT_FALSE(apply(id, bad).ok) << bad;
  }
  // Theme modes are case-sensitive: "Dark" is refused where "dark" was accepted above.
  EXPECT_EQ(error_of(apply(id, R"({"kind":"importBackground","mode":"Dark","path":"/x.png"})")),
            "invalid theme mode");
}

TEST_F(BookThemeCommandsTest, CoverDirectionsAreRepliedAsJsonText) {
  exec("UPDATE books SET page_progression_direction = 'rtl' WHERE uuid = 'b2'");
  // Books with no stored direction come out as "ltr". Comparing the raw text also fixes the order
  // of the keys.
  EXPECT_EQ(ok("get_reader_cover_directions").get<std::string>(),
            R"({"b1":"ltr","b2":"rtl","b3":"ltr","b4":"ltr"})");
}

}  // namespace
}  // namespace bq::app::testing
