/*
 * Runs the push status functions against a database holding a single note and compares the sync
 * columns afterwards. Tests put the row into a starting state with raw SQL, call claim, outcome,
 * release or requeue functions, and read the row back as one value. A claim has to come before an
 * outcome, because outcomes change only running rows. Time is passed in as plain integers, so each
 * limit can be tested one step before it and exactly on it.
 */
#include "core/sync/local_state/row_sync_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

// Holds the sync columns of the note together. The defaulted comparison covers all five, so a
// single EXPECT_EQ also catches a column that changed when it should have stayed.
struct NoteState {
  std::string sync_status;
  int64_t attempts = 0;
  std::optional<int64_t> next_attempt;
  std::optional<std::string> error;
  std::optional<int64_t> synced_at;
  bool operator==(const NoteState&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print mismatches; empty
// optionals show as "null".
void PrintTo(const NoteState& s, std::ostream* os) {
  *os << s.sync_status << " attempts=" << s.attempts
      << " next=" << (s.next_attempt ? std::to_string(*s.next_attempt) : "null")
      << " error=" << s.error.value_or("null");
}

class RowSyncStatusTest : public test_support::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    exec("INSERT INTO notes (uuid, content, created_at, updated_at) VALUES ('n1', 'x', 1, 1)");
  }
  // The UPDATE has no WHERE clause and relies on the fixture having one note. It leaves
  // last_sync_error and last_synced_at alone, so a test that compares those must reset them
  // itself.
  void set(std::string_view status, int64_t attempts, std::optional<int64_t> next) {
    auto stmt = conn_.prepare(
        "UPDATE notes SET sync_status = ?1, sync_attempt_count = ?2, next_sync_attempt_at = ?3");
    stmt->bind_all(status, attempts, next);
    ASSERT_TRUE(stmt->run());
  }
  NoteState state() {
    auto stmt = conn_.prepare(
        "SELECT sync_status, sync_attempt_count, next_sync_attempt_at, last_sync_error, "
        "last_synced_at FROM notes WHERE uuid = 'n1'");
    EXPECT_TRUE(*stmt->step());
    return {*stmt->text(0), *stmt->integer(1), *stmt->optional_integer(2), *stmt->optional_text(3),
            *stmt->optional_integer(4)};
  }
  bool claim(int64_t now) {
    return *claim_row_for_push(conn_, RetriedSyncTable::kNotes, "n1", now);
  }
  void outcome(PushOutcome kind, std::optional<std::string_view> error, int64_t now) {
    ASSERT_TRUE(record_row_push_outcome(conn_, RetriedSyncTable::kNotes, "n1", kind, error, now));
  }
};

TEST_F(RowSyncStatusTest, ClaimTakesPendingAndDueFailedRowsOnly) {
  set("failed", 1, 200);
  EXPECT_FALSE(claim(199));
  // A refused claim changes nothing: neither the attempt count nor the due time moves.
  EXPECT_EQ(state(), (NoteState{"failed", 1, 200, {}, {}}));
  EXPECT_TRUE(claim(200));
  // The claim itself counts the attempt, 1 to 2, and reuses next_sync_attempt_at as the end of the
  // claim: 200 + 90 = 290.
  EXPECT_EQ(state(), (NoteState{"running", 2, 290, {}, {}}));
  EXPECT_FALSE(claim(200)) << "a running row is not claimed twice";
  set("blocked", 1, std::nullopt);
  EXPECT_FALSE(claim(10'000)) << "a blocked row is never claimed";
}

TEST_F(RowSyncStatusTest, OrdinaryFailuresBackOffByAttempt) {
  // The delay follows the attempt count set by the claim: the first failure waits 5, the sixth
  // 900, and the seventh stays at 900.
  const int64_t expected_delays[] = {5, 15, 30, 60, 300, 900, 900};
  int64_t now = 1000;
  for (int64_t delay : expected_delays) {
    ASSERT_TRUE(claim(now));
    outcome(PushOutcome::kFailed, "network down", now);
    EXPECT_EQ(state().next_attempt, now + delay);
    EXPECT_EQ(state().sync_status, "failed");
    EXPECT_EQ(state().error, "network down");
    // Moves to the exact due time, 1000, 1005, 1020, 1050 and so on, so the next claim also shows
    // that a row is due when now equals next_sync_attempt_at.
    now += delay;
  }
  ASSERT_TRUE(claim(now));
  // A failure without a text still stores one, so a failed row has an error to show.
  outcome(PushOutcome::kFailed, std::nullopt, now);
  EXPECT_EQ(state().error, "sync failed");
}

TEST_F(RowSyncStatusTest, OutcomesSettleOnlyRunningRows) {
  struct Case {
    const char* name;
    int64_t attempts_before_claim;
    PushOutcome kind;
    std::optional<std::string_view> error;
    NoteState expected;
  };
  // Each row is claimed at 100 before its outcome, which adds one attempt. The deferred case goes
  // 3, 4, 3. The ordinary failure ends on attempt 4, whose delay is 60, hence 160. A blocked row
  // gets no due time.
  const Case cases[] = {
      {"success",
       2,
       PushOutcome::kSynced,
       std::nullopt,
       {"synced", 0, std::nullopt, std::nullopt, 100}},
      {"payload too large",
       0,
       PushOutcome::kTooLarge,
       "x cloud_sync_entity_payload_too_large y",
       {"blocked", 1, std::nullopt, "x cloud_sync_entity_payload_too_large y", std::nullopt}},
      {"deferred commit gives the attempt back",
       3,
       PushOutcome::kDeferred,
       std::nullopt,
       {"pending", 3, std::nullopt, std::nullopt, std::nullopt}},
      // The outcome decides, never the words of the failure.
      {"a failure that names the deferred code",
       3,
       PushOutcome::kFailed,
       "cloud_commit_conflict_deferred",
       {"failed", 4, 160, "cloud_commit_conflict_deferred", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These two columns would otherwise carry over from the case before: "success" leaves
    // last_synced_at at 100, which the next case expects to be null.
    exec("UPDATE notes SET last_synced_at = NULL, last_sync_error = NULL");
    set("pending", c.attempts_before_claim, std::nullopt);
    ASSERT_TRUE(claim(100));
    outcome(c.kind, c.error, 100);
    EXPECT_EQ(state(), c.expected);
  }
  // The deferred conflict never takes the count below 0.
  set("running", 0, 190);
  outcome(PushOutcome::kDeferred, std::nullopt, 100);
  EXPECT_EQ(state().attempts, 0);
  // A row no longer running is left as it is.
  set("pending", 1, std::nullopt);
  outcome(PushOutcome::kSynced, std::nullopt, 500);
  // The call above still reported success, so an outcome for a row that is not running is ignored
  // and is not an error.
  EXPECT_EQ(state().sync_status, "pending");
}

TEST_F(RowSyncStatusTest, ExpiredClaimsReturnToPending) {
  set("running", 1, 190);
  // A claim ending at 190 is still valid at 189 and expired at 190. The result is the number of
  // rows released.
  EXPECT_EQ(*release_expired_row_claims(conn_, RetriedSyncTable::kNotes, 189), 0);
  EXPECT_EQ(state().sync_status, "running");
  EXPECT_EQ(*release_expired_row_claims(conn_, RetriedSyncTable::kNotes, 190), 1);
  // The attempt count stays at 1, so an expired claim still counts as an attempt.
  EXPECT_EQ(state(), (NoteState{"pending", 1, std::nullopt, {}, {}}));
}

TEST_F(RowSyncStatusTest, RequeueAndCleanSync) {
  exec(
      "UPDATE notes SET sync_status = 'failed', last_sync_error = 'e', next_sync_attempt_at = 9, "
      "sync_attempt_count = 4");
  ASSERT_TRUE(requeue_row_sync(conn_, RetriedSyncTable::kNotes, "n1"));
  // Requeueing drops the error and the due time but keeps the 4 attempts; only a sync, below, sets
  // the count back to 0.
  EXPECT_EQ(state(), (NoteState{"pending", 4, std::nullopt, {}, {}}));
  ASSERT_TRUE(mark_row_synced_clean(conn_, RetriedSyncTable::kNotes, "n1", 50));
  EXPECT_EQ(state(), (NoteState{"synced", 0, std::nullopt, {}, 50}));
  ASSERT_TRUE(mark_row_synced_clean(conn_, RetriedSyncTable::kNotes, "n1", 60));
  // changes() reports on the latest write, so it has to be read before another one runs. Zero
  // shows that marking a clean row again writes nothing and keeps the first time, 50.
  EXPECT_EQ(conn_.changes(), 0);
  EXPECT_EQ(state().synced_at, 50);
}

TEST_F(RowSyncStatusTest, StructuredRowsMoveBetweenPendingAndSynced) {
  exec("INSERT INTO books (uuid, title) VALUES ('b1', 't')");
  exec("INSERT INTO book_tts_progress (book_uuid, updated_at) VALUES ('b1', 1)");
  ASSERT_TRUE(mark_row_synced(conn_, StructuredSyncTable::kTtsProgress, "b1", 70));
  EXPECT_EQ(conn_.changes(), 1);
  EXPECT_EQ(text("SELECT sync_status FROM book_tts_progress"), "synced");
  ASSERT_TRUE(mark_row_synced(conn_, StructuredSyncTable::kTtsProgress, "b1", 80));
  EXPECT_EQ(conn_.changes(), 0) << "already synced without error";
  // Plants an error on a synced row, so the next step has to clear the error as well as change the
  // status.
  exec("UPDATE book_tts_progress SET last_sync_error = 'old'");
  ASSERT_TRUE(mark_row_sync_pending(conn_, StructuredSyncTable::kTtsProgress, "b1"));
  // In SQL, joining text with NULL gives NULL, so COALESCE turns a cleared error into "-" to keep
  // the result comparable.
  EXPECT_EQ(text("SELECT sync_status || '/' || COALESCE(last_sync_error, '-') FROM "
                 "book_tts_progress"),
            "pending/-");
}

}  // namespace
}  // namespace bq::sync::local_state
