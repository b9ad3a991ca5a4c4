/*
 * Turns monotonic clock readings into whole seconds of reading time on a session's slice row. A
 * flush adds the time since the last tick to the carried rest, writes the whole seconds, announces
 * them as an intent, and updates the state once both steps have succeeded. Resuming restarts the
 * tick under the runtime lock, so the paused span stays out of the next flush.
 */
#include "core/db/reading_session_clock.h"

#include <limits>

#include "core/db/reading_slice_rows.h"

namespace bq::db {

namespace {

using std::chrono::nanoseconds;

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Whole seconds and the sub-second rest of carried + elapsed, with the
// seconds saturating instead of overflowing.
struct SplitDuration {
  int64_t seconds = 0;
  int64_t nanos = 0;
};

// Expects non-negative inputs. Each remainder is below one second, so a single carry is enough:
// 600 ms + 500 ms gives 1 s and 100 ms.
SplitDuration add_durations(nanoseconds carried, nanoseconds elapsed) {
  const int64_t a = carried.count();
  const int64_t b = elapsed.count();
  int64_t seconds = a / kNanosPerSecond;
  const int64_t b_seconds = b / kNanosPerSecond;
  int64_t nanos = a % kNanosPerSecond + b % kNanosPerSecond;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Compares against kMax - b_seconds because the sum itself could overflow.
  seconds = seconds > kMax - b_seconds ? kMax : seconds + b_seconds;
  if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    if (seconds < kMax) ++seconds;
  }
  return {seconds, nanos};
}

}  // namespace

ReadingSessionRuntime& reading_session_runtime() {
  static ReadingSessionRuntime runtime;
  return runtime;
}

Status flush_reading_session_time(Connection& conn, ReadingSessionState& state, MonotonicTime now,
                                  int64_t at, std::string_view local_date,
                                  const LocalChangeIntentRecorder& record_intent) {
  if (!state.active) {
    // Moving the tick while paused discards that span; `carried` keeps what was measured before
    // the pause.
    state.last_tick = now;
    return {};
  }
  const nanoseconds elapsed = now > state.last_tick ? now - state.last_tick : nanoseconds(0);
  const SplitDuration total = add_durations(state.carried, elapsed);
  // The seconds saturate at the largest slice value, so every whole second
  // is written and only the sub-second rest is carried.
  const int64_t written = total.seconds;
  // Below one second there is no slice and no intent, but the time survives in `carried`.
  if (written >= 1) {
    BQ_TRY(record_reading_session_slice(conn, state.session_uuid, state.book_uuid,
                                        state.device_uuid, local_date, at, written, 0,
                                        state.max_percentage));
    BQ_CHECK(record_reader_progress_intent(conn, state.session_uuid, state.book_uuid, local_date,
                                           at, record_intent));
  }
  // Reached after both fallible calls, so an early return leaves the same span to be measured
  // again.
  state.carried = nanoseconds(total.nanos);
  state.last_tick = now;
  return {};
}

Status record_reader_progress_intent(Connection& conn, std::string_view session_uuid,
                                     std::string_view book_uuid, std::string_view local_date,
                                     int64_t at, const LocalChangeIntentRecorder& record_intent) {
  LocalChangeIntent intent;
  intent.reason = "reader_progress";
  intent.scopes = {"account"};
  intent.entity_keys = {"reading_session_slice:" + format_entity_key(session_uuid, local_date)};
  intent.coalesce_key = "reader-progress:" + std::string(book_uuid);
  intent.requires_scan = false;
  intent.payload_json = "{}";
  intent.at = at;
  // Calling an empty std::function would throw, so a missing recorder counts as success.
  if (!record_intent) return {};
  return record_intent(conn, intent);
}

Result<bool> resume_reading_session(ReadingSessionRuntime& runtime, std::string_view session_uuid) {
  auto guard = BQ_TRY(runtime.lock_or_fail(std::string(kReadingSessionLockPoisoned)));
  auto& current = *guard;
  if (!current || current->session_uuid != session_uuid) return false;
  // A running session keeps its tick; resetting it would lose the time since the last flush.
  if (current->active) return true;
  current->last_tick = std::chrono::steady_clock::now();
  current->active = true;
  return true;
}

}  // namespace bq::db
