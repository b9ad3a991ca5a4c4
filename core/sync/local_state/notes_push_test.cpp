/*
 * Tests loading, claiming and reporting of notes and ask-book rows against the test database. Rows
 * are inserted with chosen change times, a load claims them at a given `now`, and the status,
 * attempt count or stored version is then read back. Loads usually run at 1000, which makes the 90
 * seconds of a claim easy to follow. An outcome takes effect only on a claimed row, so the tests
 * that expect one to be stored load first.
 */
#include "core/sync/local_state/notes_push.h"

#include <gtest/gtest.h>

#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/local_state/received_versions.h"

namespace bq::sync::local_state {
namespace {

class NotesPushTest : public test_support::LocalStateTest {
 protected:
  // The base set-up runs first, as the inserts need its database. The fixed device uuid lets the
  // tests compare the one stamped on batches and entries.
  void SetUp() override {
    LocalStateTest::SetUp();
    exec("INSERT INTO cloud_sync_state (key, value) VALUES ('cloud.sync.device_uuid', 'dev-a')");
    exec(
        "INSERT INTO books (uuid, title, path, added_at, updated_at) "
        "VALUES ('book-1', 'One', 'books/one.epub', 1, 1), "
        "('book-2', 'Two', 'books/two.epub', 1, 1)");
  }
  // The defaults make a due note of book-1. Without `next` the retry time is stored as NULL, which
  // counts as due for a failed note too.
  void add_note(std::string_view uuid, int64_t updated_at, std::string_view book = "book-1",
                std::string_view status = "pending", std::optional<int64_t> next = std::nullopt) {
    auto stmt = conn_.prepare(
        "INSERT INTO notes (uuid, content, related_book_uuid, created_at, updated_at, sync_status, "
        "next_sync_attempt_at) VALUES (?1, 'text', ?2, 1, ?3, ?4, ?5)");
    stmt->bind_all(uuid, book, updated_at, status, next);
    ASSERT_TRUE(stmt->run());
  }
  std::vector<std::string> note_uuids(const NotesPushBatch& batch) {
    std::vector<std::string> out;
    for (const auto& n : batch.notes) out.push_back(n.uuid);
    return out;
  }
  // On failure the test is marked as failed but goes on with an empty batch, so callers can
  // compare the result without checking for an error.
  NotesPushBatch load(int64_t limit, int64_t now) {
    auto batch = load_pending_notes_for_push(conn_, limit, now);
    EXPECT_TRUE(batch) << batch.error().message;
    return batch ? std::move(*batch) : NotesPushBatch{};
  }
};

TEST_F(NotesPushTest, LimitIsRaisedToOneAndCappedAtOneHundredPerKind) {
  // Change times run from 10 to 129, so the oldest-first order is n000, n001 and so on, for blocks
  // as for notes.
  for (int i = 0; i < 120; ++i) {
    add_note(fmt::format("n{:03}", i), 10 + i);
    exec(fmt::format(
        "INSERT INTO note_blocks (block_uuid, note_uuid, block_type, payload_json, created_at, "
        "updated_at) VALUES ('b{:03}', 'n{:03}', 'text', '{{}}', 1, {})",
        i, i, 10 + i));
  }
  // A limit of 0 is raised to 1 and applied to each kind separately: one note and one block.
  NotesPushBatch one = load(0, 1000);
  EXPECT_EQ(note_uuids(one), std::vector<std::string>{"n000"});
  ASSERT_EQ(one.blocks.size(), 1u);
  EXPECT_EQ(one.device_uuid, "dev-a");
  EXPECT_EQ(one.notes[0].device_id, "dev-a");
  // The block row stores no book of its own here; the value comes from its note.
  EXPECT_EQ(one.blocks[0].related_book_uuid, "book-1");

  // 119 notes are still pending, and 500 is cut to 100, so n001 to n100 are taken and 19 remain.
  NotesPushBatch many = load(500, 1000);
  EXPECT_EQ(many.notes.size(), 100u);
  EXPECT_EQ(many.blocks.size(), 100u);
  EXPECT_EQ(many.notes.front().uuid, "n001") << "the claimed note is not taken again";
}

TEST_F(NotesPushTest, SelectsDueRowsOnlyAndNeverLocalOnlyBooks) {
  add_note("pending", 10);
  // Load time is 1000: a retry set for 2000 is too early, while 900 and a missing time are both
  // due.
  add_note("failed-later", 11, "book-1", "failed", 2000);
  add_note("failed-due", 12, "book-1", "failed", 900);
  add_note("failed-unscheduled", 13, "book-1", "failed");
  add_note("synced", 14, "book-1", "synced");
  add_note("local-only", 15, "book-2");
  // The due condition knows nothing of books, so it is the syncable view that must hide this
  // otherwise pending note.
  exec("INSERT INTO local_only_books (book_uuid) VALUES ('book-2')");
  EXPECT_EQ(note_uuids(load(50, 1000)),
            (std::vector<std::string>{"pending", "failed-due", "failed-unscheduled"}));
}

TEST_F(NotesPushTest, ClaimHoldsNinetySecondsThenTheRowIsTakenAgain) {
  add_note("n1", 10);
  EXPECT_EQ(note_uuids(load(50, 1000)), std::vector<std::string>{"n1"});
  EXPECT_EQ(*text("SELECT sync_status FROM notes"), "running");
  // Claimed at 1000, the row is held through 1089 and free from 1090 on.
  EXPECT_TRUE(load(50, 1089).notes.empty());
  EXPECT_EQ(note_uuids(load(50, 1090)), std::vector<std::string>{"n1"});
  // No outcome has been reported yet, so the 2 comes from the two loads that took the row.
  EXPECT_EQ(integer("SELECT sync_attempt_count FROM notes"), 2);

  ASSERT_TRUE(
      mark_notes_push_outcome(conn_, "note", "n1", PushOutcome::kSynced, std::nullopt, 1100));
  EXPECT_EQ(*text("SELECT sync_status FROM notes"), "synced");
  // A report for a row no longer running changes nothing.
  ASSERT_TRUE(mark_notes_push_outcome(conn_, "note", "n1", PushOutcome::kFailed, "boom", 1101));
  EXPECT_EQ(*text("SELECT sync_status FROM notes"), "synced");
}

// Type names are case-sensitive, and each function knows just its own scope. No note n1 exists, so
// the error can come from the type check alone.
TEST_F(NotesPushTest, OutcomeEntityTypesAreExact) {
  auto note = mark_notes_push_outcome(conn_, "Note", "n1", PushOutcome::kSynced, std::nullopt, 1);
  ASSERT_FALSE(note);
  EXPECT_EQ(note.error().message, "unsupported note sync entity type");
  auto ask = mark_ask_book_push_outcome(conn_, "note", "n1", PushOutcome::kSynced, std::nullopt, 1);
  ASSERT_FALSE(ask);
  EXPECT_EQ(ask.error().message, "unsupported ask book sync entity type");
}

TEST_F(NotesPushTest, ThreadOfADeletedBookCarriesNoBook) {
  // No book-gone row exists in `books`, so the left join yields NULL for t-gone and the thread is
  // still sent. Change times 5 and 6 fix the order checked below.
  exec(
      "INSERT INTO ask_book_threads (uuid, related_book_uuid, created_at, updated_at) VALUES "
      "('t-gone', 'book-gone', 1, 5), ('t-here', 'book-1', 1, 6)");
  exec(
      "INSERT INTO ask_book_messages (message_uuid, thread_uuid, role, content, created_at, "
      "updated_at) VALUES ('m1', 't-gone', 'user', 'hi', 1, 7)");
  auto batch = load_pending_ask_book_for_push(conn_, 50, 1000);
  ASSERT_TRUE(batch) << batch.error().message;
  ASSERT_EQ(batch->threads.size(), 2u);
  EXPECT_EQ(batch->threads[0].related_book_uuid, std::nullopt);
  EXPECT_EQ(batch->threads[1].related_book_uuid, "book-1");
  ASSERT_EQ(batch->messages.size(), 1u);
  EXPECT_EQ(batch->messages[0].thread_uuid, "t-gone");
  // The message finds its book through its thread, so it has none either.
  EXPECT_EQ(batch->messages[0].related_book_uuid, std::nullopt);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM ask_book_threads WHERE sync_status = 'running'"), 2);
}

// A conversation's records name the version they were made on, and once
// one is sent it is the version known on the account; a row changed during
// its push is not, and keeps the version sent before.
TEST_F(NotesPushTest, ConversationsNameTheirBaseAndKeepTheVersionSent) {
  exec(
      "INSERT INTO ask_book_threads (uuid, related_book_uuid, created_at, updated_at) VALUES "
      "('t1', 'book-1', 1, 5)");
  exec(
      "INSERT INTO ask_book_messages (message_uuid, thread_uuid, role, content, created_at, "
      "updated_at) VALUES ('m1', 't1', 'user', 'hi', 1, 7)");
  // Version 3 is what the account is known to hold, while the local row has moved on to 5.
  ASSERT_TRUE(record_received_version(conn_, "ask_book_thread", "t1", 3));
  auto batch = load_pending_ask_book_for_push(conn_, 50, 1000);
  ASSERT_TRUE(batch) << batch.error().message;
  ASSERT_EQ(batch->threads.size(), 1u);
  ASSERT_EQ(batch->messages.size(), 1u);
  // The base is the received 3, not the row's own 5; the message was never received or sent, so it
  // has no base.
  EXPECT_EQ(batch->threads[0].base_change_time, 3);
  EXPECT_EQ(batch->messages[0].base_change_time, std::nullopt);

  ASSERT_TRUE(mark_ask_book_push_outcome(conn_, "ask_book_thread", "t1", PushOutcome::kSynced,
                                         std::nullopt, 1001));
  // After a successful push the row's change time, 5, replaces 3 as the known version.
  EXPECT_EQ(*received_version(conn_, "ask_book_thread", "t1"), 5);
  // Acts as an edit made while the message is on its way: the row leaves running, so the report
  // that follows must store neither the sent 7 nor the new 8.
  exec("UPDATE ask_book_messages SET updated_at = 8, sync_status = 'pending'");
  ASSERT_TRUE(mark_ask_book_push_outcome(conn_, "ask_book_message", "m1", PushOutcome::kSynced,
                                         std::nullopt, 1001));
  EXPECT_EQ(*received_version(conn_, "ask_book_message", "m1"), std::nullopt);
  EXPECT_EQ(*text("SELECT sync_status FROM ask_book_messages"), "pending");
}

// Each kind's sent version is read from its own table by its own key: a
// block and a message are keyed by their own uuid columns.
TEST_F(NotesPushTest, ASyncedPushRecordsTheVersionOfEachKindsRow) {
  add_note("n1", 11);
  exec(
      "INSERT INTO note_blocks (block_uuid, note_uuid, block_type, payload_json, created_at, "
      "updated_at) VALUES ('b1', 'n1', 'text', '{}', 1, 12)");
  exec(
      "INSERT INTO ask_book_threads (uuid, related_book_uuid, created_at, updated_at) VALUES "
      "('t1', 'book-1', 1, 13)");
  // Deleted at 14 and last updated at 9: the expected version is 14, so a deletion counts as the
  // change.
  exec(
      "INSERT INTO ask_book_messages (message_uuid, thread_uuid, role, content, created_at, "
      "updated_at, deleted_at) VALUES ('m1', 't1', 'user', 'hi', 1, 9, 14)");
  // Both loads are needed to mark the four rows as running; without a claim the reports below
  // would store no version.
  ASSERT_EQ(load(50, 1000).blocks.size(), 1u);
  ASSERT_TRUE(load_pending_ask_book_for_push(conn_, 50, 1000));
  using Mark = Status (*)(db::Connection&, std::string_view, std::string_view, PushOutcome,
                          std::optional<std::string_view>, int64_t);
  // The four versions differ, so reading the wrong table or key column shows up as a wrong number
  // or none.
  const struct {
    Mark mark;
    std::string_view entity_type;
    std::string_view uuid;
    int64_t version;
  } cases[] = {
      {mark_notes_push_outcome, "note", "n1", 11},
      {mark_notes_push_outcome, "note_block", "b1", 12},
      {mark_ask_book_push_outcome, "ask_book_thread", "t1", 13},
      {mark_ask_book_push_outcome, "ask_book_message", "m1", 14},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.mark(conn_, c.entity_type, c.uuid, PushOutcome::kSynced, std::nullopt, 1001))
        << c.entity_type;
    EXPECT_EQ(*received_version(conn_, c.entity_type, c.uuid), c.version) << c.entity_type;
  }
}

}  // namespace
}  // namespace bq::sync::local_state
