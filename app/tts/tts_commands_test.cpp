/*
 * Drives the commands through the test dispatcher against a database with one book, and checks
 * replies, stored rows and change notices together. The steps of a test build on each other: a
 * started session issues request 1, a submitted document answers it, and the sentence ids in that
 * reply are what the audio commands must name. Calls with an id that is out of date are expected
 * to give an empty array, while an unknown session or a badly typed argument is an error.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/app_dir.h"
#include "app/commands/command_test_support.h"
#include "app/commands/write_lock_gate_test_support.h"

namespace bq::app::testing {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// The helpers act on session `s1` and book `b1` unless told otherwise, and fail the test when a
// command replies an error.
class TtsCommands : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    // The one book that the sessions and the progress commands of these tests refer to.
    exec(
        "INSERT INTO books(uuid, title, path, size, added_at, updated_at) "
        "VALUES('b1', 'T', 'books/b1.md', 0, 1, 1)");
  }

  json start(const std::string& id = "s1", uint64_t generation = 1) {
    return ok("start_tts_session_command",
              {{"sessionId", id}, {"generation", generation}, {"bookUuid", "b1"}});
  }
  // The request id has to be the one the session is waiting for; after a start that is 1. The
  // locator is fixed, so the tests can compare it with the stored one.
  json submit(uint64_t request_id, const std::string& ssml, json section = 0) {
    return ok("submit_tts_ssml_command", {{"sessionId", "s1"},
                                          {"requestId", request_id},
                                          {"ssml", ssml},
                                          {"sectionIndex", section},
                                          {"locator", "epubcfi(/6/2)"}});
  }
  // Overwrites any `sessionId` in `extra`. A test that means another session calls `ok` or `error`
  // directly.
  json session_call(const std::string& name, json extra = json::object()) {
    extra["sessionId"] = "s1";
    return ok(name, extra);
  }
};

// Three marks give three sentences, numbered from 0 in the last part of their ids: `m1` is the
// sentence `1:1:1:0` and `m2` is `1:1:1:1`.
const char* kSsml =
    "<speak xml:lang=\"en\"><mark name=\"m1\"/>One. <mark name=\"m2\"/>Two. "
    "<mark name=\"m3\"/>Three.</speak>";

// Follows one sentence from the start of a session to the stored place, then shows that a new
// session takes up that place and that clearing it removes it.
TEST_F(TtsCommands, AStartedSentenceIsSavedAnnouncedAndAnchorsTheNextSession) {
  // The reply text itself: keys in the order the view reads them.
  EXPECT_EQ(call("start_tts_session_command",
                 {{"sessionId", "s1"}, {"generation", 1}, {"bookUuid", "b1"}})
                .json,
            R"([{"cursor_revision":1,"kind":"publish_state","state":"preparing"},)"
            R"({"cursor_revision":1,"kind":"request_foliate_segment","request_id":1,)"
            R"("mode":"from_current","anchor":null}])");
  // Section 2 is passed so that the stored progress and the later anchor can be told from the
  // helper's default of 0.
  const json first = submit(1, kSsml, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].at("sentence"),
            json({{"id", "1:1:1:0"}, {"mark", "m1"}, {"text", "One."}, {"language", "en"}}));
  EXPECT_EQ(
      session_call("tts_audio_ready_command", {{"sentenceId", "1:1:1:0"}, {"path", "/a.mp3"}}),
      json::parse(R"([{"cursor_revision":1,"kind":"play_audio","sentence_id":"1:1:1:0",)"
                  R"("path":"/a.mp3"}])"));
  // Drops the notices gathered so far, so that the checks below see those of the audio starts
  // alone.
  take_change_notices();

  // A stale sentence: nothing saved, nothing announced.
  EXPECT_EQ(session_call("tts_audio_started_command", {{"sentenceId", "1:1:1:1"}}), json::array());
  EXPECT_TRUE(take_change_notices().empty());
  EXPECT_EQ(count("SELECT count(*) FROM book_tts_progress"), 0);

  const json started = session_call("tts_audio_started_command", {{"sentenceId", "1:1:1:0"}});
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[2].at("kind"), "synthesize_sentence");
  const auto notices = take_change_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].at("tts_book_uuids"), (Strings{"b1"}));

  const json progress = ok("get_book_tts_progress_command", {{"bookUuid", "b1"}});
  EXPECT_EQ(progress.at("section_index"), 2);
  EXPECT_EQ(progress.at("locator"), "epubcfi(/6/2)");
  EXPECT_EQ(progress.at("sentence_mark"), "m1");
  EXPECT_EQ(progress.at("sentence_text_hash").get<std::string>().size(), 64u);

  // Two starts with one id: only the second stays, both at revision 1.
  start("s1", 2);
  // The stored section, locator and mark come back as the anchor, although the session that saved
  // them has been replaced.
  const json anchored = start("s1", 3);
  EXPECT_EQ(anchored[1].at("anchor"),
            json({{"section_index", 2}, {"locator", "epubcfi(/6/2)"}, {"sentence_mark", "m1"}}));
  EXPECT_EQ(anchored[1].at("request_id"), 1);
  // The first part of the id is the generation, here 3. Ids from an earlier generation therefore
  // cannot match a sentence of this session.
  EXPECT_EQ(submit(1, kSsml, 2)[1].at("sentence").at("id"), "3:1:1:0");

  EXPECT_EQ(ok("clear_book_tts_progress_command", {{"bookUuid", "b1"}}), json());
  EXPECT_EQ(ok("get_book_tts_progress_command", {{"bookUuid", "b1"}}), json());
  // One notice although three sessions were started since the last check: a start saves nothing,
  // only the clearing does.
  EXPECT_EQ(take_change_notices().size(), 1u);
  const json fresh = ok("start_tts_session_from_current_command",
                        {{"sessionId", "s2"}, {"generation", 1}, {"bookUuid", "b1"}});
  EXPECT_EQ(fresh[1].at("anchor"), json());
}

// A narration's place, stored without a session, is what the next session
// of the book starts from, and is announced like a session's.
TEST_F(TtsCommands, ANarrationsPlaceIsStoredAsTheBooksProgress) {
  take_change_notices();
  EXPECT_EQ(ok("save_book_tts_progress_command", {{"bookUuid", "b1"},
                                                  {"sectionIndex", 1},
                                                  {"locator", "epubcfi(/6/4!/4/2)"},
                                                  {"sentenceMark", "narration:ch2.xhtml#p1"}}),
            json());
  const json progress = ok("get_book_tts_progress_command", {{"bookUuid", "b1"}});
  EXPECT_EQ(progress.at("section_index"), 1);
  EXPECT_EQ(progress.at("locator"), "epubcfi(/6/4!/4/2)");
  EXPECT_EQ(progress.at("sentence_mark"), "narration:ch2.xhtml#p1");
  // A narration gives a mark but no sentence text, so there is no hash, unlike the 64 characters a
  // session's sentence leaves.
  EXPECT_EQ(progress.at("sentence_text_hash"), json());
  const auto notices = take_change_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].at("tts_book_uuids"), (Strings{"b1"}));
  // A phrase not yet placed in the pages has no locator.
  ok("save_book_tts_progress_command", {{"bookUuid", "b1"},
                                        {"sectionIndex", nullptr},
                                        {"locator", nullptr},
                                        {"sentenceMark", "narration:ch1.xhtml#h1"}});
  EXPECT_EQ(ok("get_book_tts_progress_command", {{"bookUuid", "b1"}}).at("locator"), json());
  // The index must fit an unsigned number, so -1 is refused. The locator and the mark are missing
  // as well, but the section is read first and is the one named.
  EXPECT_TRUE(error("save_book_tts_progress_command", {{"bookUuid", "b1"}, {"sectionIndex", -1}})
                  .starts_with("invalid args `sectionIndex`"));
}

// A started sentence's save that waits for the database's write lock holds
// back no read-aloud command on the window's thread, and the saves queued
// behind it keep their order: the later sentence is the one stored.
TEST_F(TtsCommands, ASaveWaitingForTheWriteLockHoldsBackNoSessionAndSavesKeepTheirOrder) {
  start();
  start("s2");
  submit(1, kSsml, 2);
  session_call("tts_audio_ready_command", {{"sentenceId", "1:1:1:0"}, {"path", "/a.mp3"}});
  // Holds the database's write lock from outside until `open`, so a save has to wait in the middle
  // of its command.
  ReaderWriteLockGate gate(*state_, dir_ / "app" / kDatabaseFileName);
  ASSERT_TRUE(gate.held());
  auto replies = std::make_shared<Replies>();
  // Only dispatches and does not wait; a call that waited for the reply would never come back
  // while the gate is closed.
  ASSERT_TRUE(dispatch_only("tts_audio_started_command",
                            {{"sessionId", "s1"}, {"sentenceId", "1:1:1:0"}}, replies));
  // From here on the first start has made its step in the session and released the registry, and
  // is stuck at the save. Going on earlier could complete a sentence that had not yet started.
  gate.wait_until_waiting();
  // Meanwhile the other session sets its stop timer, and this one reads on
  // to the next sentence, whose start is saved after the first.
  EXPECT_EQ(ok("set_tts_stop_timer_command", {{"sessionId", "s2"}, {"seconds", 900}})[0].at("kind"),
            "schedule_stop_timer");
  // Works on the same session whose save is still waiting, which shows that its step was made
  // before the save.
  session_call("tts_audio_completed_command", {{"sentenceId", "1:1:1:0"}});
  EXPECT_EQ(
      session_call("tts_audio_ready_command", {{"sentenceId", "1:1:1:1"}, {"path", "/b.mp3"}})[0]
          .at("kind"),
      "play_audio");
  ASSERT_TRUE(dispatch_only("tts_audio_started_command",
                            {{"sessionId", "s1"}, {"sentenceId", "1:1:1:1"}}, replies));
  // A start is answered after its save, so neither of the two can have replied while the gate is
  // closed.
  EXPECT_TRUE(replies->empty());
  gate.open();
  // The replies arrive while the application's loop is pumped. The time limit makes a lock that is
  // never released fail the test and not hang it.
  ASSERT_TRUE(app_->pump_until([&] { return replies->size() == 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(*replies,
            (Replies{{"tts_audio_started_command", true}, {"tts_audio_started_command", true}}));
  // If the two saves had changed places, the earlier mark `m1` would be stored here.
  EXPECT_EQ(ok("get_book_tts_progress_command", {{"bookUuid", "b1"}}).at("sentence_mark"), "m2");
}

// The document is refused while it is parsed, before the session is reached, so request 1 must
// still be open afterwards.
TEST_F(TtsCommands, ARefusedDocumentLeavesThePendingRequest) {
  start();
  EXPECT_EQ(error("submit_tts_ssml_command",
                  {{"sessionId", "s1"}, {"requestId", 1}, {"ssml", "<!DOCTYPE x><speak/>"}}),
            "tts ssml contains unsupported declaration");
  EXPECT_EQ(submit(1, kSsml)[0].at("state"), "buffering");
  // The submission before this one used up request 1, so the same id is now stale and gives
  // nothing.
  EXPECT_EQ(submit(1, kSsml), json::array());
}

TEST_F(TtsCommands, StopRemovesTheSessionAndTheTimerExpiryKeepsIt) {
  start();
  EXPECT_EQ(session_call("set_tts_stop_timer_command", {{"seconds", 900}})[0].at("kind"),
            "schedule_stop_timer");
  // Neither length is accepted as a timer, and the refusal is an empty array, not an error.
  for (json bad : {json(120), json(0)}) {
    EXPECT_EQ(session_call("set_tts_stop_timer_command", {{"seconds", bad}}), json::array());
  }
  EXPECT_EQ(session_call("pause_tts_session_command"), json::array());
  const json expired = session_call("tts_stop_timer_elapsed_command");
  ASSERT_EQ(expired.size(), 4u);
  EXPECT_EQ(expired[3].at("state"), "stopped");
  // The start stands at revision 1 and the expiry at 2. The stop below reports 4, which leaves 3
  // to the reading on between them.
  EXPECT_EQ(expired[0].at("cursor_revision"), 2);
  // The session is already stopped, so a second expiry changes nothing; it is still found, or this
  // would be an error.
  EXPECT_EQ(session_call("tts_stop_timer_elapsed_command"), json::array());
  // Reading on works after the expiry because the session has stayed in the registry.
  EXPECT_EQ(session_call("read_tts_from_current_command").size(), 4u);
  const json stopped = session_call("stop_tts_session_command");
  ASSERT_EQ(stopped.size(), 4u);
  EXPECT_EQ(stopped[0].at("cursor_revision"), 4);
  // The stop erased the session, so stopping again fails at the lookup, as does any other
  // operation on the id.
  EXPECT_EQ(error("stop_tts_session_command", {{"sessionId", "s1"}}), "tts session not found");
  EXPECT_EQ(error("pause_tts_session_command", {{"sessionId", "s1"}}), "tts session not found");
}

TEST_F(TtsCommands, ArgumentsAreCheckedByType) {
  start();
  // The map form of the direction is accepted: the empty array comes from the session, not from
  // the argument check.
  EXPECT_EQ(session_call("navigate_tts_session_command",
                         {{"direction", {{"next", nullptr}}}, {"unit", "section"}}),
            json::array());  // still preparing
  const std::string nav = "navigate_tts_session_command";
  // The cases lie at the edges of the types: 4294967296 is one more than an unsigned 32-bit number
  // can hold, -1 has no unsigned value and 1.5 is not whole. In the `page` case the direction is
  // valid, so the error names the unit.
  expect_errors_containing({
      {nav,
       {{"sessionId", "s1"},
        {"direction", {{"next", nullptr}, {"previous", nullptr}}},
        {"unit", "segment"}},
       "invalid args `direction` for command `navigate_tts_session_command`: invalid value: map, "
       "expected map with a single key"},
      {nav, {{"sessionId", "s1"}, {"direction", 1}, {"unit", "segment"}}, "expected string or map"},
      {nav,
       {{"sessionId", "s1"}, {"direction", "NEXT"}, {"unit", "segment"}},
       "invalid args `direction`"},
      {nav,
       {{"sessionId", "s1"}, {"direction", {{"next", true}}}, {"unit", "segment"}},
       "invalid args `direction`"},
      {nav, {{"sessionId", "s1"}, {"direction", "next"}, {"unit", "page"}}, "invalid args `unit`"},
      {"submit_tts_ssml_command",
       {{"sessionId", "s1"}, {"requestId", -1}, {"ssml", ""}},
       "invalid args `requestId`"},
      {"submit_tts_ssml_command",
       {{"sessionId", "s1"}, {"requestId", 1.5}, {"ssml", ""}},
       "invalid args `requestId`"},
      {"tts_section_exhausted_command",
       {{"sessionId", "s1"}, {"requestId", 1}, {"sectionIndex", 4294967296}},
       "invalid args `sectionIndex`"},
      {"start_tts_session_command",
       {{"sessionId", "s1"}, {"bookUuid", "b1"}},
       "missing required key generation"},
  });
  // A null section index is none: the session's own (unknown) section gives nothing.
  EXPECT_EQ(
      session_call("tts_section_exhausted_command", {{"requestId", 1}, {"sectionIndex", nullptr}}),
      json::array());
  // No request 9 was issued, so the session stays open, and the same call with request 1 can then
  // complete it.
  EXPECT_EQ(session_call("tts_book_exhausted_command", {{"requestId", 9}}), json::array());
  EXPECT_EQ(session_call("tts_book_exhausted_command", {{"requestId", 1}})[2].at("state"),
            "completed");
}

}  // namespace
}  // namespace bq::app::testing
