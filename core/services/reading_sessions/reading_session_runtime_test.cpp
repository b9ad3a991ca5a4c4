/*
 * Checks how monotonic time, saved percentages and local dates end up in slices, book statistics
 * and sync intents. One fixture goes through the runtime operations with a clock value that the
 * test moves by hand; the other calls the flush alone, on its own session struct, inside a
 * transaction. A typical test starts a session, moves the clock, calls an operation, then reads
 * both the database rows and the session in memory, since the two must agree. Wall-clock seconds
 * and the local date are plain arguments, so moving the clock changes neither.
 */
#include "core/services/reading_sessions/reading_session_runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/library/reading/book_reading_state.h"
#include "core/library/reading/reading_test_support.h"
#include "core/services/reading_sessions/reading_session_operations.h"

namespace bq::reading_sessions {
namespace {

using library::reading::BookReadingLocation;
using library::reading::save_book_reading_location;
using library::reading::test_support::ReadingTest;

// Stored timestamps derive from this value, not from the hand-driven clock, so a test can move one
// without the other.
constexpr int64_t kAt = 1'700'000'000;
constexpr std::string_view kDay = "2026-03-01";

// A runtime on a hand-driven monotonic clock.
class ReadingSessionTest : public ReadingTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, because add_book needs the library it sets up.
    ReadingTest::SetUp();
    add_book("book-a");
    add_book("book-b");
  }

  // Moves the runtime's monotonic clock forward.
  void advance(std::chrono::nanoseconds step) { *clock_ += step; }
  void advance_ms(int64_t ms) { advance(std::chrono::milliseconds(ms)); }

  // Opens at wall time kAt whatever the clock says. A failure is reported with its error text and
  // gives an empty uuid, as a value-returning helper cannot use the ASSERT macros.
  std::string start(std::string_view book, std::string_view day = kDay) {
    auto ids = open_reading_session(runtime_, conn_, book, kAt, day);
    EXPECT_TRUE(ids) << (ids ? "" : ids.error().display());
    return ids ? ids->session_uuid : std::string();
  }

  // A slice's uuid is the session uuid, a colon and the local date, so one session has one row for
  // each day.
  int64_t slice_seconds(std::string_view session, std::string_view day = kDay) {
    return integer("SELECT read_seconds FROM book_reading_session_slices WHERE uuid = '" +
                   std::string(session) + ":" + std::string(day) + "'");
  }

  // Returns a copy, so the runtime lock is released before the test goes on. A guard kept in the
  // test would still be held when the next operation tries to take the lock.
  ActiveReadingSession active() {
    auto guard = runtime_.session().lock();
    EXPECT_TRUE(guard->has_value());
    return guard->value_or(ActiveReadingSession{});
  }

  // Declared before runtime_ because members are initialised in order and the runtime's clock
  // captures this pointer. Both share one time value, which is how advance() reaches the runtime.
  std::shared_ptr<MonotonicTime> clock_ = std::make_shared<MonotonicTime>();
  ReadingSessionRuntime runtime_{[clock = clock_] { return *clock; }};
};

TEST_F(ReadingSessionTest, CreditsWholeSecondsAndCarriesTheRest) {
  const std::string session = start("book-a");
  EXPECT_EQ(integer("SELECT counts_as_session FROM book_reading_session_slices"), 1);
  advance_ms(2600);
  // 2.6 s have passed: 2 s are written and 600 ms stay in the session. The wall time kAt + 3 plays
  // no part in that sum.
  auto paused = pause_active_session(runtime_, conn_, session, kAt + 3, kDay);
  ASSERT_TRUE(paused && *paused);
  EXPECT_EQ((*paused)->total_read_seconds, 2);
  EXPECT_EQ(active().carried, std::chrono::milliseconds(600));
  EXPECT_FALSE(active().running);

  // An hour paused counts for nothing.
  advance(std::chrono::hours(1));
  // The dereference matters: it tests the bool inside the result, not merely that the call
  // succeeded.
  ASSERT_TRUE(*resume_reading_session(runtime_, session));
  advance_ms(1500);
  // The carried 600 ms and the new 1500 ms make 2100 ms, so 2 s more are credited, 4 in total, and
  // 100 ms remain.
  auto checked = checkpoint_active_session(runtime_, conn_, session, kAt + 4000, kDay);
  ASSERT_TRUE(checked && *checked);
  EXPECT_EQ((*checked)->total_read_seconds, 4);
  EXPECT_EQ((*checked)->reading_session_count, 1);
  EXPECT_EQ(slice_seconds(session), 4);
  EXPECT_EQ(active().carried, std::chrono::milliseconds(100));
  EXPECT_EQ(integer("SELECT read_seconds FROM book_reading_daily_stats WHERE book_uuid = "
                    "'book-a' AND local_date = '2026-03-01'"),
            4);
  // Still the time of the start: the credits at kAt + 3 and kAt + 4000 do not move it.
  EXPECT_EQ(integer("SELECT last_read_at FROM book_stats WHERE book_uuid = 'book-a'"), kAt);

  // 900 ms with the carried 100 ms make exactly one second, which must count in full: the total
  // goes from 4 to 5.
  advance_ms(900);
  auto stopped = stop_active_session(runtime_, conn_, session, kAt + 4001, kDay);
  ASSERT_TRUE(stopped && *stopped);
  EXPECT_EQ((*stopped)->total_read_seconds, 5);
  // Stopping empties the runtime, unlike pausing, which keeps the session with running set to
  // false.
  EXPECT_FALSE(runtime_.session().lock()->has_value());
}

TEST_F(ReadingSessionTest, SecondStartOfTheSameBookResumesTheSession) {
  const std::string session = start("book-a");
  ASSERT_TRUE(pause_active_session(runtime_, conn_, session, kAt, kDay));
  // The paused session is taken up again under its old uuid, so no second slice appears and the
  // book's session count is not raised by a pause.
  EXPECT_EQ(start("book-a"), session);
  EXPECT_TRUE(active().running);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_reading_session_slices"), 1);
}

TEST_F(ReadingSessionTest, StartingAnotherBookCreditsTheRunningOne) {
  const std::string first = start("book-a");
  advance_ms(3200);
  // Opening book-b first writes 3 of book-a's 3.2 s; the remaining 200 ms go with the dropped
  // session.
  const std::string second = start("book-b");
  EXPECT_NE(first, second);
  EXPECT_EQ(slice_seconds(first), 3);
  EXPECT_EQ(active().book_uuid, "book-b");
  // The outer result succeeds and the inner optional is empty: naming a session that is no longer
  // active is an answer, not an error.
  auto paused = pause_active_session(runtime_, conn_, first, kAt, kDay);
  ASSERT_TRUE(paused);
  EXPECT_FALSE(*paused);
}

TEST_F(ReadingSessionTest, OnlyTheFirstSessionOfABookGetsABaseline) {
  // The stored 1.4 is out of range on purpose of the check below: it must be clamped to 1.0 before
  // it becomes the baseline.
  exec("INSERT INTO book_stats(book_uuid, last_percentage, updated_at) VALUES('book-a', 1.4, 1)");
  const std::string first = start("book-a");
  EXPECT_EQ(text("SELECT baseline_percentage || '/' || max_percentage FROM "
                 "book_reading_session_slices"),
            "1.0/1.0");
  ASSERT_TRUE(stop_active_session(runtime_, conn_, first, kAt, kDay));
  // The later session's slice keeps NULL in both columns, yet the session in memory still begins
  // at the book's 1.0, so later steps have a position to be measured from.
  const std::string second = start("book-a", "2026-03-02");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_reading_session_slices WHERE session_uuid = '" +
                    second + "' AND baseline_percentage IS NULL AND max_percentage IS NULL"),
            1);
  EXPECT_EQ(active().last_percentage, 1.0);
  EXPECT_EQ(active().max_percentage, 1.0);
}

TEST_F(ReadingSessionTest, ASessionAcrossMidnightCountsOnce) {
  const std::string session = start("book-a", "2026-03-01");
  advance(std::chrono::minutes(10));
  // Ten minutes are 600 s, and all of them go to the date passed with this call; the time is not
  // divided at midnight.
  ASSERT_TRUE(checkpoint_active_session(runtime_, conn_, session, kAt + 600, "2026-03-02"));
  EXPECT_EQ(slice_seconds(session, "2026-03-02"), 600);
  // The second day's slice carries 0 here, so the sum over slices counts the session once.
  EXPECT_EQ(integer("SELECT counts_as_session FROM book_reading_session_slices WHERE local_date "
                    "= '2026-03-02'"),
            0);
  EXPECT_EQ(integer("SELECT reading_session_count FROM book_stats"), 1);
}

// One saved percentage, starting from 0.10 in a book of 100000 readable characters. The field
// writes tells whether the slice's updated_at must change.
struct ProgressCase {
  const char* name;
  double to;
  int64_t chars_added;
  double max_after;
  bool writes;
};

TEST_F(ReadingSessionTest, ProgressCountsSmallForwardSteps) {
  // From 0.10 to 0.12 is a step of 0.02, within kMaxCountedProgressStep, and 0.02 of 100000 is
  // 2000 characters. From 0.10 to 0.20 is over the limit, so it adds none but still raises and
  // stores the maximum.
  const ProgressCase cases[] = {
      {"small step", 0.12, 2000, 0.12, true},
      {"jump raises max only", 0.20, 0, 0.20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM book_reading_session_slices; DELETE FROM book_stats;");
    // The session in memory must go along with the rows. Otherwise start() would resume the
    // previous case's session, with its old position and a slice that has been deleted. The
    // temporary guard frees the lock at the end of the statement.
    runtime_.session().lock()->reset();
    exec(
        "INSERT INTO book_stats(book_uuid, last_percentage, total_readable_chars, updated_at) "
        "VALUES('book-a', 0.10, 100000, 1)");
    const std::string session = start("book-a");
    const int64_t updated_before = integer("SELECT updated_at FROM book_reading_session_slices");
    ASSERT_TRUE(record_active_session_progress(runtime_, conn_, "book-a", c.to, kAt + 10, kDay));
    EXPECT_EQ(integer("SELECT estimated_chars FROM book_reading_session_slices"), c.chars_added);
    EXPECT_DOUBLE_EQ(active().max_percentage.value_or(-1), c.max_after);
    EXPECT_EQ(integer("SELECT updated_at FROM book_reading_session_slices") != updated_before,
              c.writes);
  }
  // Back from 0.20 to 0.15: nothing counted, nothing written.
  const int64_t updated = integer("SELECT updated_at FROM book_reading_session_slices");
  // Continues from the last case, where position and maximum are both 0.20. Going back moves
  // last_percentage only, so the database row stays untouched.
  ASSERT_TRUE(record_active_session_progress(runtime_, conn_, "book-a", 0.15, kAt + 20, kDay));
  EXPECT_EQ(integer("SELECT updated_at FROM book_reading_session_slices"), updated);
  EXPECT_DOUBLE_EQ(*active().last_percentage, 0.15);
  EXPECT_DOUBLE_EQ(*active().max_percentage, 0.20);
}

TEST_F(ReadingSessionTest, ProgressWithoutAKnownLengthIsKeptPending) {
  exec("INSERT INTO book_stats(book_uuid, last_percentage, updated_at) VALUES('book-a', 0.5, 1)");
  start("book-a");
  ASSERT_TRUE(record_active_session_progress(runtime_, conn_, "book-a", 0.52, kAt, kDay));
  EXPECT_EQ(integer("SELECT estimated_chars FROM book_reading_session_slices"), 0);
  // The 0.02 step cannot be turned into characters without a book length, so it waits in
  // pending_progress. Scaling and rounding give 20 and avoid an exact comparison of doubles.
  EXPECT_EQ(integer("SELECT CAST(ROUND(pending_progress * 1000) AS INTEGER) FROM "
                    "book_reading_session_slices"),
            20);
  // Another book, or no percentage, changes nothing.
  ASSERT_TRUE(record_active_session_progress(runtime_, conn_, "book-b", 0.53, kAt, kDay));
  ASSERT_TRUE(record_active_session_progress(runtime_, conn_, "book-a", std::nullopt, kAt, kDay));
  EXPECT_DOUBLE_EQ(*active().last_percentage, 0.52);
}

TEST_F(ReadingSessionTest, UnknownSessionsChangeNothing) {
  const std::string session = start("book-a");
  advance(std::chrono::seconds(5));
  EXPECT_FALSE(*resume_reading_session(runtime_, "other"));
  // Five seconds are due on the real session, but a stop for another uuid must neither credit them
  // nor report a changed book.
  auto result = stop_reading_session(runtime_, conn_, "other", kAt, kDay);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->first);
  EXPECT_TRUE(result->second.library_book_uuids.empty());
  EXPECT_EQ(slice_seconds(session), 0);

  // The right uuid credits the waiting time and reports the book under library and statistics, but
  // not under reading position, as a pause moves no position.
  auto paused = pause_reading_session(runtime_, conn_, session, kAt, kDay);
  ASSERT_TRUE(paused && paused->first);
  EXPECT_EQ(paused->second.library_book_uuids, std::vector<std::string>{"book-a"});
  EXPECT_EQ(paused->second.reading_statistics_book_uuids, std::vector<std::string>{"book-a"});
  EXPECT_TRUE(paused->second.reading_position_book_uuids.empty());
  EXPECT_TRUE(paused->second.ai_profile_changed);
}

TEST_F(ReadingSessionTest, ErrorsLeaveTheRuntimeAsItWas) {
  auto missing = open_reading_session(runtime_, conn_, "nope", kAt, kDay);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "book not found");
  // February 30 has the right shape but is no calendar day. It must be refused before a slice or
  // an active session exists.
  auto bad_date = open_reading_session(runtime_, conn_, "book-a", kAt, "2026-02-30");
  ASSERT_FALSE(bad_date);
  EXPECT_EQ(bad_date.error().display(), "invalid local date");
  EXPECT_FALSE(runtime_.session().lock()->has_value());
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_reading_session_slices"), 0);

  // Comes after the other checks, since from here on each of the operations below is refused with
  // the same error.
  runtime_.session().poison();
  for (auto result : {open_reading_session(runtime_, conn_, "book-a", kAt, kDay).error(),
                      resume_reading_session(runtime_, "s").error(),
                      pause_active_session(runtime_, conn_, "s", kAt, kDay).error(),
                      checkpoint_reading_session(runtime_, conn_, "s", kAt, kDay).error(),
                      stop_reading_session(runtime_, conn_, "s", kAt, kDay).error()}) {
    EXPECT_EQ(result.display(), "reading session runtime lock poisoned");
  }
}

TEST_F(ReadingSessionTest, LocationSaveFinishesOnceAndFeedsTheSession) {
  exec(
      "INSERT INTO book_stats(book_uuid, last_percentage, total_readable_chars, updated_at) "
      "VALUES('book-a', 0.97, 1000, 1)");
  start("book-a");
  BookReadingLocation location{"cfi-1", "ch1.xhtml", "One", 0.985};
  // The step from 0.97 to 0.985 is 0.015, which in a book of 1000 characters gives 15. The save
  // also sets finished_at.
  auto saved = record_book_reading_location(runtime_, conn_, "book-a", location, true, kAt);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(saved->first.finished_at, kAt);
  EXPECT_EQ(saved->first.total_estimated_chars, 15);
  EXPECT_EQ(saved->second.reading_position_book_uuids, std::vector<std::string>{"book-a"});

  location = {std::nullopt, std::nullopt, std::nullopt, 0.5};
  // Going back to 0.5 nine seconds later keeps the first finished_at, while the missing cfi
  // replaces the stored one.
  saved = record_book_reading_location(runtime_, conn_, "book-a", location, true, kAt + 9);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->first.finished_at, kAt);
  EXPECT_FALSE(saved->first.last_cfi);

  // Saved without the runtime. 1.7 is clamped to 1.0, and with the flag false even the end of the
  // book sets no finished_at.
  auto clamped = save_book_reading_location(
      conn_, "book-b", {std::nullopt, std::nullopt, std::nullopt, 1.7}, false, kAt);
  ASSERT_TRUE(clamped);
  EXPECT_EQ(clamped->last_percentage, 1.0);
  EXPECT_FALSE(clamped->finished_at);
  EXPECT_EQ(save_book_reading_location(conn_, "nope", {}, true, kAt).error().display(),
            "book not found");
}

// flush_reading_session_time on its own, on a session copy as the runtime
// operations hand it over, inside a transaction as they hold one.
class FlushReadingSessionTimeTest : public ReadingTest {
 protected:
  void SetUp() override {
    ReadingTest::SetUp();
    add_book("b1");
    // A sync provider, so that every announcement lands in cloud_sync_intents.
    exec(
        "INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.provider_preset', "
        "'\"webdav\"')");
    session_.session_uuid = "s1";
    session_.book_uuid = "b1";
    session_.device_uuid = "d1";
    // The reader went back after reaching 0.25: the furthest position counts.
    session_.last_percentage = 0.1;
    session_.max_percentage = 0.25;
    session_.running = true;
    session_.segment_started = t0_;
  }

  // Hands over session_ itself, so the tests see what the flush did to segment_started and
  // carried.
  Status flush(MonotonicTime now, int64_t at = 1000) {
    auto tx = db::Transaction::begin(conn_, db::TransactionKind::kImmediate);
    if (!tx) return tl::unexpected(tx.error());
    // An error leaves here before the commit, and the transaction is then undone as it goes out of
    // scope.
    BQ_CHECK(flush_reading_session_time(conn_, session_, now, at, "2024-05-01"));
    return tx->commit();
  }
  int64_t seconds() {
    // SUM over no rows is NULL, which COALESCE turns into 0 for the tests where nothing was
    // written.
    return integer("SELECT COALESCE(SUM(read_seconds), 0) FROM book_reading_session_slices");
  }
  int64_t intent_count() { return integer("SELECT COUNT(*) FROM cloud_sync_intents"); }

  MonotonicTime t0_ = MonotonicTime(std::chrono::seconds(100));
  ActiveReadingSession session_;
};

TEST_F(FlushReadingSessionTimeTest, WholeSecondsAreWrittenAndFractionsCarried) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(flush(t0_ + 2600ms));
  EXPECT_EQ(seconds(), 2);
  EXPECT_EQ(session_.carried, 600ms);
  EXPECT_EQ(session_.segment_started, t0_ + 2600ms);
  EXPECT_EQ(text("SELECT reason || '|' || scopes_json || '|' || entity_keys_json || '|' || "
                 "coalesce_key || '|' || requires_scan || '|' || evidence_json || '|' || "
                 "updated_at FROM cloud_sync_intents"),
            "reader_progress|[\"account\"]|[\"reading_session_slice:s1:2024-05-01\"]|"
            "reader-progress:b1|0|{}|1000");
  // The slice gets the furthest position, 0.25, not the current 0.1, and a flush of time adds no
  // characters.
  EXPECT_EQ(text("SELECT max_percentage || ':' || estimated_chars FROM "
                 "book_reading_session_slices"),
            "0.25:0");

  // 500 ms since the last flush and 600 ms carried make 1100 ms: one second more is written and
  // 100 ms stay. The intent with the same coalesce key is renewed, not added.
  ASSERT_TRUE(flush(t0_ + 3100ms, 1001));
  EXPECT_EQ(seconds(), 3);
  EXPECT_EQ(session_.carried, 100ms);
  EXPECT_EQ(integer("SELECT updated_at FROM cloud_sync_intents"), 1001);

  // Under a second in total: nothing written, nothing announced.
  ASSERT_TRUE(flush(t0_ + 3500ms, 1002));
  EXPECT_EQ(seconds(), 3);
  EXPECT_EQ(session_.carried, 500ms);
  EXPECT_EQ(intent_count(), 1);
  EXPECT_EQ(integer("SELECT updated_at FROM cloud_sync_intents"), 1001);
}

TEST_F(FlushReadingSessionTimeTest, PausedSessionsAndClocksGoingBackCountNothing) {
  using namespace std::chrono_literals;
  session_.running = false;
  ASSERT_TRUE(flush(t0_ + 5s));
  // The start moves although nothing is counted; otherwise the paused 5 s would be credited once
  // the session runs again.
  EXPECT_EQ(session_.segment_started, t0_ + 5s);
  EXPECT_EQ(seconds(), 0);

  session_.running = true;
  session_.carried = 300ms;
  // The clock is 4 s behind segment_started. The negative span counts as zero, the carried 300 ms
  // survive, and measuring goes on from the earlier moment.
  ASSERT_TRUE(flush(t0_ + 1s));  // earlier than the last tick
  EXPECT_EQ(seconds(), 0);
  EXPECT_EQ(session_.carried, 300ms);
  EXPECT_EQ(session_.segment_started, t0_ + 1s);
  EXPECT_EQ(intent_count(), 0);
}

TEST_F(FlushReadingSessionTimeTest, FailuresLeaveTheStateForTheNextFlush) {
  using namespace std::chrono_literals;
  session_.book_uuid = "missing";  // the slice write fails on its foreign key
  ASSERT_FALSE(flush(t0_ + 2500ms));
  EXPECT_EQ(session_.segment_started, t0_);
  EXPECT_EQ(session_.carried, 0ns);

  session_.book_uuid = "b1";
  // Makes the announcement fail rather than the slice write, to show that both stand or fall
  // together.
  exec(
      "CREATE TRIGGER refuse_intents BEFORE INSERT ON cloud_sync_intents BEGIN "
      "SELECT RAISE(ABORT, 'intent store unavailable'); END");
  const Status refused = flush(t0_ + 2500ms);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().chain().find("intent store unavailable"), std::string::npos);
  EXPECT_EQ(session_.segment_started, t0_);
  EXPECT_EQ(session_.carried, 0ns);
  EXPECT_EQ(seconds(), 0);  // rolled back with the announcement

  // Without a provider nothing is announced, and the same time is written now.
  exec(
      "DROP TRIGGER refuse_intents; DELETE FROM settings WHERE key = 'cloud.sync.provider_preset'");
  ASSERT_TRUE(flush(t0_ + 2500ms));
  EXPECT_EQ(seconds(), 2);
  EXPECT_EQ(session_.carried, 500ms);
  EXPECT_EQ(intent_count(), 0);
}

TEST_F(ReadingSessionTest, ResumeOnlyTheCurrentSessionByItsExactUuid) {
  EXPECT_FALSE(*resume_reading_session(runtime_, "s1"));
  start("book-a");
  const std::string session = "s1";
  (*runtime_.session().lock())->session_uuid = session;
  ASSERT_TRUE(pause_active_session(runtime_, conn_, session, kAt, kDay));
  const MonotonicTime paused_at = active().segment_started;

  advance_ms(700);
  EXPECT_FALSE(*resume_reading_session(runtime_, "S1"));
  EXPECT_FALSE(active().running);
  EXPECT_EQ(active().segment_started, paused_at);

  ASSERT_TRUE(*resume_reading_session(runtime_, session));
  // Resuming moves the start to now, which is what drops the 700 ms spent paused.
  const MonotonicTime resumed_at = active().segment_started;
  EXPECT_EQ(resumed_at, paused_at + std::chrono::milliseconds(700));
  EXPECT_TRUE(active().running);
  advance_ms(300);
  // Resuming a session that already runs succeeds but keeps its start; moving it would lose the
  // 300 ms just read.
  EXPECT_TRUE(*resume_reading_session(runtime_, session));
  EXPECT_EQ(active().segment_started, resumed_at);
}

}  // namespace
}  // namespace bq::reading_sessions
