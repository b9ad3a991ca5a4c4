// The one active reading session of the process and the operations that
// turn it into reading-session slices. Elapsed reading time is measured on
// a monotonic clock that the runtime owns (injectable, so tests need no
// sleeping); stored times are the wall-clock seconds the caller passes.
// Lock order: the caller holds the library connection, then an operation
// takes the runtime lock. The runtime changes only after a commit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::reading_sessions {

inline constexpr std::string_view kReadingSessionRuntimeLockPoisoned =
    "reading session runtime lock poisoned";
inline constexpr std::string_view kSliceMissingAfterStart =
    "reading session slice missing after start";
// Larger forward steps are jumps (a search, a link), not reading.
inline constexpr double kMaxCountedProgressStep = 0.03;

using MonotonicTime = std::chrono::steady_clock::time_point;
using MonotonicClock = std::function<MonotonicTime()>;

struct ActiveReadingSession {
  std::optional<double> last_percentage;
  // The furthest position reached while running.
  std::optional<double> max_percentage;
  std::string session_uuid;
  std::string book_uuid;
  std::string device_uuid;
  // The moment up to which time has been accounted.
  MonotonicTime segment_started{};
  // Active time measured but not yet written (under a second).
  std::chrono::nanoseconds carried{0};
  // False while the reader is paused.
  bool running = false;
};

class ReadingSessionRuntime {
 public:
  using Lock = PoisonedMutex<std::optional<ActiveReadingSession>>;

  ReadingSessionRuntime() : clock_([] { return std::chrono::steady_clock::now(); }) {}
  explicit ReadingSessionRuntime(MonotonicClock clock) : clock_(std::move(clock)) {}

  MonotonicTime now() const { return clock_(); }
  // Before the runtime is shared.
  void set_clock(MonotonicClock clock) { clock_ = std::move(clock); }
  Lock& session() { return session_; }

 private:
  MonotonicClock clock_;
  Lock session_;
};

struct ReadingSessionIds {
  std::string session_uuid;
  std::string book_uuid;
  bool operator==(const ReadingSessionIds&) const = default;
};

// Writes the whole seconds of active time since `segment_started` (plus what
// was carried) on the session's slice of `local_date`, offering the session's
// furthest position, and announces the slice; the sub-second rest is carried
// into the next flush. A paused session only moves `segment_started`. A
// failed write or announcement leaves `segment_started` and `carried` as they
// were. Runs on a copy of the session, under the runtime lock.
Status flush_reading_session_time(db::Connection& conn, ActiveReadingSession& session,
                                  MonotonicTime now, int64_t at, std::string_view local_date);

// Starts (or resumes) the session of a book; a running session of another
// book is credited first and then dropped.
Result<ReadingSessionIds> open_reading_session(ReadingSessionRuntime& runtime, db::Connection& conn,
                                               std::string_view book_uuid, int64_t at,
                                               std::string_view local_date);

// Feeds a saved reading percentage to the active session of that book.
Status record_active_session_progress(ReadingSessionRuntime& runtime, db::Connection& conn,
                                      std::string_view book_uuid, std::optional<double> percentage,
                                      int64_t at, std::string_view local_date);

// Each gives the book's statistics after the credit, or none when that
// session is not the active one.
Result<std::optional<db::LibraryBookStats>> checkpoint_active_session(
    ReadingSessionRuntime& runtime, db::Connection& conn, std::string_view session_uuid, int64_t at,
    std::string_view local_date);
Result<std::optional<db::LibraryBookStats>> pause_active_session(ReadingSessionRuntime& runtime,
                                                                 db::Connection& conn,
                                                                 std::string_view session_uuid,
                                                                 int64_t at,
                                                                 std::string_view local_date);
Result<std::optional<db::LibraryBookStats>> stop_active_session(ReadingSessionRuntime& runtime,
                                                                db::Connection& conn,
                                                                std::string_view session_uuid,
                                                                int64_t at,
                                                                std::string_view local_date);

Result<std::optional<ReadingSessionIds>> active_reading_session_ids(ReadingSessionRuntime& runtime);

// True when that session is the current one (and now running); the time
// spent paused is never counted. No database work.
Result<bool> resume_reading_session(ReadingSessionRuntime& runtime, std::string_view session_uuid);

}  // namespace bq::reading_sessions
