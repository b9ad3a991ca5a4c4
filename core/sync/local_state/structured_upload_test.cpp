/*
 * Drives the settling function over one highlight, "h1", and hand-made queue rows, then compares
 * both as joined strings. The fixture leaves the record running, the state the function requires
 * before it changes anything. The cases cover every outcome, a record that has moved on, a type
 * keyed by its book and an unsupported type.
 */
#include "core/sync/local_state/structured_upload.h"

#include <gtest/gtest.h>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

class StructuredUploadTest : public test_support::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    exec(
        "INSERT INTO book_highlights (uuid, book_uuid, cfi_range, text, color, created_at, "
        "updated_at, sync_status) VALUES ('h1', 'book-1', 'c1', 't', 'yellow', 1, 1, 'running')");
  }
  // `locked_at` is set to 50 so that a released lock shows up as "-" and an untouched row still
  // shows 50.
  void add_queue_row(std::string_view uuid, std::string_view entity_uuid, int64_t attempts,
                     std::string_view type = "highlight", std::string_view status = "running") {
    auto stmt = conn_.prepare(
        "INSERT INTO cloud_sync_queue (uuid, entity_type, entity_uuid, operation, direction, "
        "status, attempt_count, locked_at, created_at, updated_at) VALUES (?1, ?4, ?2, 'upsert', "
        "'upload', ?5, ?3, 50, 1, 1)");
    stmt->bind_all(uuid, entity_uuid, attempts, type, status);
    ASSERT_TRUE(stmt->run());
  }
  // Reads as status|error|synced time. Each nullable column needs COALESCE, because joining a NULL
  // with || would make the whole string NULL.
  std::string record() {
    return *text(
        "SELECT sync_status || '|' || COALESCE(last_sync_error, '-') || '|' || "
        "COALESCE(last_synced_at, '-') FROM book_highlights WHERE uuid = 'h1'");
  }
  // Reads as status|attempts|next attempt|error|lock, with "-" for NULL.
  std::string queue(std::string_view uuid) {
    return *text(fmt::format(
        "SELECT status || '|' || attempt_count || '|' || COALESCE(next_attempt_at, '-') || '|' || "
        "COALESCE(last_error, '-') || '|' || COALESCE(locked_at, '-') FROM cloud_sync_queue "
        "WHERE uuid = '{}'",
        uuid));
  }
  // The time is fixed at 1000, so a first failure expects 1005 and a third 1030.
  void finish(PushOutcome outcome, std::optional<std::string_view> error,
              std::string_view type = "highlight", std::string_view uuid = "h1") {
    auto st = finish_structured_upload(conn_, type, uuid, outcome, error, 1000);
    ASSERT_TRUE(st) << st.error().message;
  }
};

TEST_F(StructuredUploadTest, OutcomesSettleTheRecordAndItsQueueRows) {
  constexpr PushOutcome kSynced = PushOutcome::kSynced;
  constexpr PushOutcome kDeferred = PushOutcome::kDeferred;
  constexpr PushOutcome kTooLarge = PushOutcome::kTooLarge;
  constexpr PushOutcome kFailed = PushOutcome::kFailed;
  struct Case {
    const char* name;
    PushOutcome outcome;
    std::optional<std::string_view> error;
    int64_t attempts;
    std::string record;
    std::string queue;
  };
  // The first deferred case passes an error text and still expects "-" in both rows, since that
  // outcome clears the error. The failure that carries the deferred code as its text must be
  // retried like any other failure.
  const Case cases[] = {
      {"success on the composite key", kSynced, std::nullopt, 1, "synced|-|1000", "done|1|-|-|-"},
      {"deferred commit", kDeferred, "another writer committed first", 1, "pending|-|-",
       "queued|0|-|-|-"},
      {"deferred commit never below zero", kDeferred, std::nullopt, 0, "pending|-|-",
       "queued|0|-|-|-"},
      // The outcome decides, never the words of the failure.
      {"a failure that names the deferred code", kFailed, "cloud_commit_conflict_deferred", 1,
       "failed|cloud_commit_conflict_deferred|-", "failed|1|1005|cloud_commit_conflict_deferred|-"},
      {"payload too large", kTooLarge, "cloud_sync_entity_payload_too_large: big", 2,
       "blocked|cloud_sync_entity_payload_too_large: big|-",
       "blocked|2|-|cloud_sync_entity_payload_too_large: big|-"},
      {"third failure waits 30 s", kFailed, "timeout", 3, "failed|timeout|-",
       "failed|3|1030|timeout|-"},
      {"absent error text", kFailed, std::nullopt, 1, "failed|mobile structured sync failed|-",
       "failed|1|1005|mobile structured sync failed|-"},
      {"sixth failure waits 900 s", kFailed, "timeout", 6, "failed|timeout|-",
       "failed|6|1900|timeout|-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case leaves the record settled, and the next one would be skipped as no longer running
    // unless the status is put back.
    exec(
        "UPDATE book_highlights SET sync_status = 'running', last_sync_error = NULL, "
        "last_synced_at = NULL");
    exec("DELETE FROM cloud_sync_queue");
    // The queue row names the highlight as "book-1:h1" while the call passes "h1", so the match
    // must also find the composite form.
    add_queue_row("q1", "book-1:h1", c.attempts);
    finish(c.outcome, c.error);
    EXPECT_EQ(record(), c.record);
    EXPECT_EQ(queue("q1"), c.queue);
  }
}

// The call still reports success, but the queue row keeps its running status, its attempt and its
// lock at 50.
TEST_F(StructuredUploadTest, RecordNoLongerRunningKeepsItsQueueRows) {
  exec("UPDATE book_highlights SET sync_status = 'pending'");
  add_queue_row("q1", "h1", 1);
  finish(PushOutcome::kSynced, std::nullopt);
  EXPECT_EQ(record(), "pending|-|-");
  EXPECT_EQ(queue("q1"), "running|1|-|-|50");
}

TEST_F(StructuredUploadTest, ReadAloudProgressIsFoundByItsBook) {
  exec("INSERT INTO books (uuid, title, added_at, updated_at) VALUES ('book-1', 'One', 1, 1)");
  exec(
      "INSERT INTO book_tts_progress (book_uuid, locator, updated_at, sync_status) VALUES "
      "('book-1', 'loc', 5, 'running')");
  // Read-aloud progress is matched by the plain book uuid. The row "book-1:x" has the same type
  // and must stay running, which shows that the composite form is not accepted here.
  add_queue_row("q-book", "book-1", 1, "book_tts_progress");
  add_queue_row("q-other", "book-1:x", 1, "book_tts_progress");
  finish(PushOutcome::kSynced, std::nullopt, "book_tts_progress", "book-1");
  EXPECT_EQ(*text("SELECT sync_status FROM book_tts_progress"), "synced");
  EXPECT_EQ(queue("q-book"), "done|1|-|-|-");
  EXPECT_EQ(queue("q-other"), "running|1|-|-|50");
}

TEST_F(StructuredUploadTest, UnsupportedTypeFailsBeforeAnyWrite) {
  // Called directly because `finish` asserts success. The unchanged record shows that the type is
  // checked before any update.
  auto st = finish_structured_upload(conn_, "note", "h1", PushOutcome::kSynced, std::nullopt, 1000);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "unsupported structured sync entity type");
  EXPECT_EQ(record(), "running|-|-");
}

}  // namespace
}  // namespace bq::sync::local_state
