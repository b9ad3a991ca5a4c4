// Active reading time of the current reading session: measured against a
// monotonic clock, written as whole seconds on the session's slice, with the
// fractions carried into the next flush, and announced to synchronisation.
// The process holds at most one current session, behind one lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::db {

using MonotonicTime = std::chrono::steady_clock::time_point;

inline constexpr std::string_view kReadingSessionLockPoisoned =
    "reading session runtime lock poisoned";

struct ReadingSessionState {
  std::string session_uuid;
  std::string book_uuid;
  std::string device_uuid;
  std::optional<double> max_percentage;
  // The moment up to which time has been accounted.
  MonotonicTime last_tick{};
  // Active time measured but not yet written.
  std::chrono::nanoseconds carried{0};
  // False while the reader is paused.
  bool active = false;
};

using ReadingSessionRuntime = PoisonedMutex<std::optional<ReadingSessionState>>;

// The process-wide runtime of the reading-session commands.
ReadingSessionRuntime& reading_session_runtime();

// One synchronisation intent recorded after a local change.
struct LocalChangeIntent {
  std::string reason;
  std::vector<std::string> scopes;
  std::vector<std::string> entity_keys;
  std::string coalesce_key;
  bool requires_scan = false;
  std::string payload_json;
  int64_t at = 0;

  bool operator==(const LocalChangeIntent&) const = default;
};

// Records an intent for the configured synchronisation account; records
// nothing and succeeds when none is configured.
using LocalChangeIntentRecorder = std::function<Status(Connection&, const LocalChangeIntent&)>;

// Writes the whole seconds of active time since the last tick (plus what was
// carried) on the session's slice of `local_date` and announces it. A failed
// write or announcement leaves the state as it was.
Status flush_reading_session_time(Connection& conn, ReadingSessionState& state, MonotonicTime now,
                                  int64_t at, std::string_view local_date,
                                  const LocalChangeIntentRecorder& record_intent);

Status record_reader_progress_intent(Connection& conn, std::string_view session_uuid,
                                     std::string_view book_uuid, std::string_view local_date,
                                     int64_t at, const LocalChangeIntentRecorder& record_intent);

// True when the current session is `session_uuid` (now active again); the
// time spent paused is never counted.
Result<bool> resume_reading_session(ReadingSessionRuntime& runtime, std::string_view session_uuid);

}  // namespace bq::db
