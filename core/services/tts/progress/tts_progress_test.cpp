/*
 * Runs the progress functions against a real library database and compares whole rows, the upload
 * queue and the change intents as text. The first tests save and clear directly with chosen times,
 * and another makes the intent insert fail to prove that the transaction is undone. The last test
 * goes the whole way: a session starts, gets a segment, starts its audio, saves, and a second
 * session picks up the stored sentence.
 */
#include "core/services/tts/progress/tts_progress.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/db/rows/row_test_support.h"

namespace bq::tts {
namespace {

// Gives each test a library with one book, `b1`, and helpers that turn the state of the tables
// into short strings or counts, so that one comparison covers many columns.
class TtsProgressTest : public db::test_support::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    exec("INSERT INTO books (uuid, title) VALUES ('b1', 'T')");
    // A sync provider, so that every change lands in cloud_sync_intents.
    exec(
        "INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.provider_preset', "
        "'\"webdav\"')");
  }

  // quote() prints a missing value as NULL and text in quotes, so a cleared column cannot be
  // mistaken for an empty string. Without a row the result is "none".
  std::string row() {
    return text(
               "SELECT printf('%s|%s|%s|%s|%d|%d|%s|%s', quote(section_index), quote(locator), "
               "quote(sentence_mark), quote(sentence_text_hash), cleared, updated_at, "
               "quote(deleted_at), sync_status) FROM book_tts_progress WHERE book_uuid = 'b1'")
        .value_or("none");
  }
  int64_t queued() {
    return integer(
               "SELECT count(*) FROM cloud_sync_queue WHERE entity_type = 'book_tts_progress' "
               "AND entity_uuid = 'b1' AND operation = 'upsert'")
        .value_or(-1);
  }
  std::string intent() {
    return text(
               "SELECT reason || '|' || scopes_json || '|' || entity_keys_json || '|' || "
               "coalesce_key FROM cloud_sync_intents")
        .value_or("none");
  }

  // Two calls differ only in their time, so a change in any other column comes from the save or
  // the clear.
  BookTtsProgress progress(int64_t at) {
    return {"b1", 3, "loc", "p1s2", std::string(64, 'c'), at};
  }
};

TEST_F(TtsProgressTest, SaveClearAndReviveMoveTheTimeForward) {
  ASSERT_TRUE(save_book_tts_progress(conn_, progress(100)));
  EXPECT_EQ(row(), "3|'loc'|'p1s2'|'" + std::string(64, 'c') + "'|0|100|NULL|pending");
  EXPECT_EQ(queued(), 1);
  EXPECT_EQ(intent(),
            R"(structured_push|["structured"]|["book_tts_progress:b1"]|book-tts-progress:b1)");

  // The clock went back: the stored time still moves on by one.
  exec("UPDATE book_tts_progress SET sync_status = 'synced', last_sync_error = 'x'");
  // The row holds 100 and the clock says 50, so the tombstone gets 100 + 1 = 101, in `deleted_at`
  // as well.
  ASSERT_TRUE(clear_book_tts_progress(conn_, "b1", 50));
  EXPECT_EQ(row(), "NULL|NULL|NULL|NULL|1|101|101|pending");
  EXPECT_EQ(read_book_tts_progress(conn_, "b1").value(), std::nullopt);

  // 500 lies past 101 and is stored as given. Reviving the row also empties `deleted_at` and the
  // sync error set above.
  ASSERT_TRUE(save_book_tts_progress(conn_, progress(500)));
  EXPECT_EQ(row(), "3|'loc'|'p1s2'|'" + std::string(64, 'c') + "'|0|500|NULL|pending");
  EXPECT_EQ(read_book_tts_progress(conn_, "b1").value(), progress(500));
  EXPECT_EQ(text("SELECT quote(last_sync_error) FROM book_tts_progress"), "NULL");

  // At the largest time the addition saturates and the write still lands.
  exec(fmt::format("UPDATE book_tts_progress SET updated_at = {}",
                   std::numeric_limits<int64_t>::max()));
  ASSERT_TRUE(clear_book_tts_progress(conn_, "b1", 1));
  EXPECT_EQ(integer("SELECT cleared FROM book_tts_progress"), 1);
}

TEST_F(TtsProgressTest, ClearingABookWithoutProgressLeavesATombstone) {
  // With no earlier time to pass, the given 70 is stored unchanged.
  ASSERT_TRUE(clear_book_tts_progress(conn_, "b1", 70));
  EXPECT_EQ(row(), "NULL|NULL|NULL|NULL|1|70|70|pending");
  EXPECT_EQ(queued(), 1);
}

TEST_F(TtsProgressTest, AFailedIntentRollsTheSaveBack) {
  // The trigger refuses the intent, so the progress row and the queue entry of the same save must
  // vanish with it.
  exec(
      "CREATE TRIGGER refuse_intents BEFORE INSERT ON cloud_sync_intents BEGIN "
      "SELECT RAISE(ABORT, 'intent store unavailable'); END");
  const Status saved = save_book_tts_progress(conn_, progress(100));
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().chain().find("intent store unavailable"), std::string::npos);
  EXPECT_EQ(row(), "none");
  EXPECT_EQ(queued(), 0);
}

TEST_F(TtsProgressTest, AudioStartSavesTheSentenceAndANewSessionResumesThere) {
  auto start = start_tts_session_with_progress(conn_, "s1", 1, "b1");
  ASSERT_TRUE(start);
  // A reference into `start`, which therefore has to outlive every use of the session.
  TtsSession& session = start->session;
  ASSERT_EQ(start->messages.size(), 2u);
  auto* first = std::get_if<RequestFoliateSegment>(&start->messages[1].message);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->anchor);

  session.submit_segment(1, {{"i", "m1", "One.", std::nullopt}, {"i", "m2", "Two.", std::nullopt}},
                         4, "loc");
  // Not the current sentence: nothing saved, an empty notice.
  const TtsAudioStart other = start_tts_audio(session, "stale", 200);
  auto other_saved = save_tts_audio_start(conn_, other);
  ASSERT_TRUE(other_saved);
  EXPECT_TRUE(other.messages.empty());
  EXPECT_TRUE(other_saved->tts_book_uuids.empty());
  EXPECT_EQ(row(), "none");

  const TtsAudioStart done = start_tts_audio(session, session.sentences()[0].id, 200);
  auto done_saved = save_tts_audio_start(conn_, done);
  ASSERT_TRUE(done_saved);
  EXPECT_EQ(done.messages.size(), 3u);
  EXPECT_EQ(done_saved->tts_book_uuids, std::vector<std::string>{"b1"});
  EXPECT_EQ(done_saved->change_id.size(), 36u);
  EXPECT_EQ(row(), "4|'loc'|'m1'|'" + tts_sentence_text_hash("One.") + "'|0|200|NULL|pending");

  // The new session's segment request now carries the saved section, locator and mark, where the
  // first session had no anchor.
  auto again = start_tts_session_with_progress(conn_, "s2", 2, "b1");
  ASSERT_TRUE(again);
  auto* anchored = std::get_if<RequestFoliateSegment>(&again->messages[1].message);
  ASSERT_TRUE(anchored && anchored->anchor);
  EXPECT_EQ(*anchored->anchor, (TtsSegmentAnchor{4, "loc", "m1"}));

  // A failed save keeps the transition but returns the error.
  exec(
      "CREATE TRIGGER refuse_progress BEFORE UPDATE ON book_tts_progress BEGIN "
      "SELECT RAISE(ABORT, 'disk full'); END");
  // Completing the first sentence makes the second one current; otherwise its audio start would
  // leave nothing to save.
  session.audio_completed(session.sentences()[0].id);
  // The row already exists, so this save reaches the UPDATE that the trigger refuses. The
  // transition is made before the save runs, which is why the session plays on while the row stays
  // at 200.
  auto failed = save_tts_audio_start(conn_, start_tts_audio(session, session.sentences()[1].id, 300));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().chain().find("disk full"), std::string::npos);
  EXPECT_EQ(session.state(), TtsSessionState::kPlaying);
  EXPECT_EQ(integer("SELECT updated_at FROM book_tts_progress"), 200);
}

}  // namespace
}  // namespace bq::tts
