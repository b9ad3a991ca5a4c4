/*
 * Keeps the one active reading session in memory and turns its running time and page progress into
 * database slices, one per session and local date. Opening, checkpointing, pausing and stopping
 * measure time on the monotonic clock, while `at` and the local date only say where the time is
 * credited. Each call holds the runtime's lock from its look at the session until it is done,
 * database work included. Where a call writes, the in-memory session changes only after the
 * commit, so a failed transaction leaves the session as it was and the time is counted by a later
 * call.
 */
#include "core/services/reading_sessions/reading_session_runtime.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/db/rows/reading/reading_slice_rows.h"
#include "core/library/reading/book_reading_state.h"
#include "core/library/reading/reading_session_slices.h"
#include "core/sync/local_state/state_store.h"
#include "core/utils/uuid.h"

namespace bq::reading_sessions {

namespace {

using library::reading::clamp_percentage;
using library::reading::get_book_stats;
using library::reading::get_book_total_readable_chars;
using library::reading::read_book_stats_or_empty;
using library::reading::record_reader_progress_intent;
using library::reading::require_book;
using library::reading::touch_book_last_read;
using std::chrono::nanoseconds;
using sync::local_state::ensure_device_identity;

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();

// Whole seconds and the sub-second rest of carried + elapsed; the seconds
// saturate instead of overflowing.
struct SplitDuration {
  int64_t seconds = 0;
  int64_t nanos = 0;
};

// Splits both durations before adding them, so the nanosecond sum cannot overflow. With 0.7 s
// carried and 1.6 s elapsed, the seconds are 0 + 1 and the rests add up to 1.3 s, which gives 2
// seconds and 300,000,000 nanoseconds. Both inputs must be zero or more.
SplitDuration add_durations(nanoseconds carried, nanoseconds elapsed) {
  const int64_t a = carried.count();
  const int64_t b = elapsed.count();
  const int64_t b_seconds = b / kNanosPerSecond;
  int64_t seconds = a / kNanosPerSecond;
  int64_t nanos = a % kNanosPerSecond + b % kNanosPerSecond;
  // Compares against the room left before adding, since a signed overflow would be undefined.
  seconds = seconds > kMaxI64 - b_seconds ? kMaxI64 : seconds + b_seconds;
  if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    if (seconds < kMaxI64) ++seconds;
  }
  return {seconds, nanos};
}

using Guard = ReadingSessionRuntime::Lock::Guard;

// Turns a poisoned lock into an error result that the callers pass on.
Result<Guard> lock_runtime(ReadingSessionRuntime& runtime) {
  return runtime.session().lock_or_fail(std::string(kReadingSessionRuntimeLockPoisoned));
}

bool is_current(const Guard& guard, std::string_view session_uuid) {
  return guard->has_value() && (*guard)->session_uuid == session_uuid;
}

int64_t saturating_chars(double value) {
  // Written as a negation so that NaN also gives 0.
  if (!(value > 0)) return 0;
  // As a double the limit rounds up to 2^63, which no int64_t holds, so a value equal to it must
  // be caught before the cast.
  if (value >= static_cast<double>(kMaxI64)) return kMaxI64;
  return static_cast<int64_t>(value);
}

enum class SessionAction { kCheckpoint, kPause, kStop };

// Works on a copy of the session and puts it back only once the transaction is committed. A
// session that is not the active one gives no statistics and no error.
Result<std::optional<db::LibraryBookStats>> apply_session_action(
    ReadingSessionRuntime& runtime, db::Connection& conn, std::string_view session_uuid, int64_t at,
    std::string_view local_date, SessionAction action) {
  // Taken before the lock, so time spent waiting for it is not counted as reading.
  const MonotonicTime now = runtime.now();
  auto guard = BQ_TRY(lock_runtime(runtime));
  if (!is_current(guard, session_uuid)) return std::optional<db::LibraryBookStats>();
  ActiveReadingSession copy = **guard;
  // A paused session has no time to add, so its statistics are read without opening a write
  // transaction.
  if (action == SessionAction::kCheckpoint && !copy.running) {
    return std::optional<db::LibraryBookStats>(
        BQ_TRY(read_book_stats_or_empty(conn, copy.book_uuid)));
  }
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  // A session paused earlier was flushed by that pause, so pausing or stopping it now adds
  // nothing.
  if (copy.running) BQ_CHECK(flush_reading_session_time(conn, copy, now, at, local_date));
  if (action == SessionAction::kPause) copy.running = false;
  const db::LibraryBookStats stats = BQ_TRY(read_book_stats_or_empty(conn, copy.book_uuid));
  BQ_CHECK(tx.commit());
  if (action == SessionAction::kStop) {
    // The carried rest of less than a second goes with the session.
    guard->reset();
  } else {
    **guard = std::move(copy);
  }
  return std::optional<db::LibraryBookStats>(stats);
}

}  // namespace

// Credits the time since segment_started plus the carried rest, in whole seconds. It changes the
// session it is given, so callers pass a copy and keep it only after their commit.
Status flush_reading_session_time(db::Connection& conn, ActiveReadingSession& session,
                                  MonotonicTime now, int64_t at, std::string_view local_date) {
  if (!session.running) {
    session.segment_started = now;
    return {};
  }
  // A `now` read before the lock can be earlier than a segment another call has started since, and
  // counts as zero.
  const nanoseconds elapsed =
      now > session.segment_started ? now - session.segment_started : nanoseconds(0);
  const SplitDuration total = add_durations(std::max(session.carried, nanoseconds(0)), elapsed);
  // Below one second nothing is written. Two flushes 0.6 s apart first carry 0.6 s, then reach 1.2
  // s, store 1 second and carry 0.2 s, so frequent checkpoints lose no time.
  if (total.seconds >= 1) {
    BQ_TRY(db::record_reading_session_slice(conn, session.session_uuid, session.book_uuid,
                                            session.device_uuid, local_date, at, total.seconds, 0,
                                            session.max_percentage));
    BQ_CHECK(record_reader_progress_intent(conn, session.session_uuid, session.book_uuid,
                                           local_date, at));
  }
  // Set only after the writes succeeded, and segment_started moves along with it so the same
  // stretch is not counted twice.
  session.carried = nanoseconds(total.nanos);
  session.segment_started = now;
  return {};
}

Result<ReadingSessionIds> open_reading_session(ReadingSessionRuntime& runtime, db::Connection& conn,
                                               std::string_view book_uuid, int64_t at,
                                               std::string_view local_date) {
  const MonotonicTime now = runtime.now();
  auto guard = BQ_TRY(lock_runtime(runtime));
  // Opening the book that is already active keeps its session uuid. A paused session starts a new
  // segment now, which leaves the pause out; a running one keeps its segment start, or the time
  // since then would be lost.
  if (guard->has_value() && (*guard)->book_uuid == book_uuid) {
    ActiveReadingSession& active = **guard;
    if (!active.running) {
      active.segment_started = now;
      active.running = true;
    }
    return ReadingSessionIds{active.session_uuid, active.book_uuid};
  }
  // A copy, so that a failure below leaves the session of the other book active with its time
  // uncounted but not lost.
  std::optional<ActiveReadingSession> previous = *guard;

  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  BQ_CHECK(require_book(conn, book_uuid));
  // The old session's last time is stored in the same transaction that creates the new one, so
  // either both happen or neither does.
  if (previous) BQ_CHECK(flush_reading_session_time(conn, *previous, now, at, local_date));
  const auto stats = BQ_TRY(get_book_stats(conn, book_uuid));
  const std::optional<double> start_percentage =
      stats ? clamp_percentage(stats->last_percentage) : std::nullopt;
  const std::string device_uuid = BQ_TRY(ensure_device_identity(conn));
  const std::string session_uuid = new_uuid_string();
  BQ_CHECK(db::validate_reading_session_fields(session_uuid, book_uuid, device_uuid, local_date, at,
                                               at, std::nullopt));
  // Asked before the insert, which would itself give the book a slice.
  const bool had_slice = BQ_TRY(library::reading::book_has_live_reading_slice(conn, book_uuid));
  // Only a book without a live slice gets the starting percentage here.
  BQ_CHECK(library::reading::insert_starting_reading_slice(
      conn, session_uuid, book_uuid, device_uuid, local_date, at,
      had_slice ? std::nullopt : start_percentage));
  BQ_CHECK(db::rebuild_book_reading_daily_stats(conn, book_uuid));
  // Reads the new slice back, so that the start fails before the commit if the row is not there.
  const auto slice =
      BQ_TRY(db::get_reading_session_slice(conn, db::format_entity_key(session_uuid, local_date)));
  if (!slice) return fail(std::string(kSliceMissingAfterStart));
  BQ_TRY(touch_book_last_read(conn, book_uuid, at));
  BQ_CHECK(record_reader_progress_intent(conn, session_uuid, book_uuid, local_date, at));
  BQ_CHECK(tx.commit());

  // Built after the commit; the assignment below replaces the previous session, which was flushed
  // above.
  ActiveReadingSession session;
  session.last_percentage = start_percentage;
  session.max_percentage = start_percentage;
  session.session_uuid = session_uuid;
  session.book_uuid = std::string(book_uuid);
  session.device_uuid = device_uuid;
  session.segment_started = now;
  session.running = true;
  *guard = std::move(session);
  return ReadingSessionIds{session_uuid, std::string(book_uuid)};
}

// Turns a new position into counted characters and a higher maximum for the active session. It
// does nothing when the percentage is unusable, the position is unchanged or another book is
// active.
Status record_active_session_progress(ReadingSessionRuntime& runtime, db::Connection& conn,
                                      std::string_view book_uuid, std::optional<double> percentage,
                                      int64_t at, std::string_view local_date) {
  const std::optional<double> clamped = clamp_percentage(percentage);
  if (!clamped) return {};
  const double p = *clamped;
  auto guard = BQ_TRY(lock_runtime(runtime));
  if (!guard->has_value() || (*guard)->book_uuid != book_uuid) return {};
  ActiveReadingSession& active = **guard;

  double step = 0;
  // Without an earlier position there is nothing to measure from, so the step stays 0 and p only
  // becomes the starting point.
  if (active.last_percentage) {
    if (*active.last_percentage == p) return {};
    step = p - *active.last_percentage;
  }
  if (!active.running) {
    // Paused: only the position follows, so the first step after resuming
    // is measured from the last position seen.
    active.last_percentage = p;
    return {};
  }
  // Steps backwards and jumps above the limit count as moving around in the book, not as reading.
  const double counted = step > 0 && step <= kMaxCountedProgressStep ? step : 0;
  const bool raises_max = !active.max_percentage || p > *active.max_percentage;
  // Nothing to store, but the position still moves, so the next step is measured from here.
  if (!raises_max && counted == 0) {
    active.last_percentage = p;
    return {};
  }

  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  const auto readable = BQ_TRY(get_book_total_readable_chars(conn, book_uuid));
  int64_t chars = 0;
  double pending = 0;
  // With a known length the step becomes characters: a step of 0.01 in a book of 200,000 gives
  // 2,000. Without one the share itself is stored as pending.
  if (readable) {
    chars = saturating_chars(
        std::round(counted * static_cast<double>(std::max<int64_t>(*readable, 0))));
  } else {
    pending = counted;
  }
  const auto slice = BQ_TRY(db::record_reading_progress_slice(conn, active.session_uuid,
                                                              active.book_uuid, active.device_uuid,
                                                              local_date, at, chars, p, pending));
  if (slice) {
    BQ_CHECK(
        record_reader_progress_intent(conn, active.session_uuid, active.book_uuid, local_date, at));
  }
  BQ_CHECK(tx.commit());
  // Moved only after the commit; on an earlier failure the old position stays and the next report
  // measures the step again from there.
  active.last_percentage = p;
  if (raises_max) active.max_percentage = p;
  return {};
}

Result<std::optional<db::LibraryBookStats>> checkpoint_active_session(
    ReadingSessionRuntime& runtime, db::Connection& conn, std::string_view session_uuid, int64_t at,
    std::string_view local_date) {
  return apply_session_action(runtime, conn, session_uuid, at, local_date,
                              SessionAction::kCheckpoint);
}

Result<std::optional<db::LibraryBookStats>> pause_active_session(ReadingSessionRuntime& runtime,
                                                                 db::Connection& conn,
                                                                 std::string_view session_uuid,
                                                                 int64_t at,
                                                                 std::string_view local_date) {
  return apply_session_action(runtime, conn, session_uuid, at, local_date, SessionAction::kPause);
}

Result<std::optional<db::LibraryBookStats>> stop_active_session(ReadingSessionRuntime& runtime,
                                                                db::Connection& conn,
                                                                std::string_view session_uuid,
                                                                int64_t at,
                                                                std::string_view local_date) {
  return apply_session_action(runtime, conn, session_uuid, at, local_date, SessionAction::kStop);
}

Result<std::optional<ReadingSessionIds>> active_reading_session_ids(
    ReadingSessionRuntime& runtime) {
  auto guard = BQ_TRY(lock_runtime(runtime));
  // No active session is a normal answer, not an error.
  if (!guard->has_value()) return std::optional<ReadingSessionIds>();
  return std::optional<ReadingSessionIds>(
      ReadingSessionIds{(*guard)->session_uuid, (*guard)->book_uuid});
}

// Returns false when the session is not the active one, and true when it runs afterwards, whether
// or not it was paused.
Result<bool> resume_reading_session(ReadingSessionRuntime& runtime, std::string_view session_uuid) {
  auto guard = BQ_TRY(lock_runtime(runtime));
  if (!is_current(guard, session_uuid)) return false;
  ActiveReadingSession& current = **guard;
  if (!current.running) {
    // Starting the segment now keeps the pause out of the reading time. The carried rest from
    // before the pause stays and counts at the next flush.
    current.segment_started = runtime.now();
    current.running = true;
  }
  return true;
}

}  // namespace bq::reading_sessions
