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
#include "core/db/library_book.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::db::reading {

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
  std::optional<double> max_percentage;
  std::string session_uuid;
  std::string book_uuid;
  std::string device_uuid;
  // Start of the time not yet credited.
  MonotonicTime segment_started{};
  // The sub-second rest of earlier credits.
  std::chrono::nanoseconds carried{0};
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

// Credits the running segment of `session` (a copy) to its slice of
// `local_date` in whole seconds, carrying the rest. A failed write leaves
// `segment_started` and `carried` as they were.
Status credit_reading_session_time(Connection& conn, ActiveReadingSession& session,
                                   MonotonicTime now, int64_t at, std::string_view local_date);

// Starts (or resumes) the session of a book; a running session of another
// book is credited first and then dropped.
Result<ReadingSessionIds> open_reading_session(ReadingSessionRuntime& runtime, Connection& conn,
                                               std::string_view book_uuid, int64_t at,
                                               std::string_view local_date);

// Feeds a saved reading percentage to the active session of that book.
Status record_active_session_progress(ReadingSessionRuntime& runtime, Connection& conn,
                                      std::string_view book_uuid, std::optional<double> percentage,
                                      int64_t at, std::string_view local_date);

// Each gives the book's statistics after the credit, or none when that
// session is not the active one.
Result<std::optional<LibraryBookStats>> checkpoint_active_session(ReadingSessionRuntime& runtime,
                                                                  Connection& conn,
                                                                  std::string_view session_uuid,
                                                                  int64_t at,
                                                                  std::string_view local_date);
Result<std::optional<LibraryBookStats>> pause_active_session(ReadingSessionRuntime& runtime,
                                                             Connection& conn,
                                                             std::string_view session_uuid,
                                                             int64_t at,
                                                             std::string_view local_date);
Result<std::optional<LibraryBookStats>> stop_active_session(ReadingSessionRuntime& runtime,
                                                            Connection& conn,
                                                            std::string_view session_uuid,
                                                            int64_t at,
                                                            std::string_view local_date);

Result<std::optional<ReadingSessionIds>> active_reading_session_ids(ReadingSessionRuntime& runtime);

// True when that session is active (and now running); no database work.
Result<bool> resume_reading_session_runtime(ReadingSessionRuntime& runtime,
                                            std::string_view session_uuid);

}  // namespace bq::db::reading
