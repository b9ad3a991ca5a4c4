// Rows of `book_index_jobs`: the full-text index queue with its claim under a
// generation, retries after a delay, cancellation and the start-up recovery.
// Every operation runs inside the caller's transaction, if any.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/row_record.h"

namespace bq::db {

struct BookIndexJob {
  std::string uuid;
  std::string book_uuid;
  std::string app_directory;
  std::string work_kind;
  std::string status;
  std::optional<std::string> last_error;
  std::optional<std::string> failure_code;
  int64_t attempt_count = 0;
  int64_t max_attempts = 0;
  std::optional<int64_t> next_attempt_at;
  int64_t queued_at = 0;
  int64_t queue_position = 0;
  std::optional<int64_t> claimed_at;
  std::optional<int64_t> completed_at;
  std::optional<int64_t> dismissed_at;
  // Grows on every reset or cancellation; an attempt's outcome is written only
  // under the generation it claimed.
  int64_t generation = 0;
  int64_t updated_at = 0;

  bool operator==(const BookIndexJob&) const = default;
};

BQ_ROW_RECORD(BookIndexJob,
              BQ_ROW_COLUMNS(BookIndexJob, uuid, book_uuid, app_directory, work_kind, status,
                             last_error, failure_code, attempt_count, max_attempts, next_attempt_at,
                             queued_at, queue_position, claimed_at, completed_at, dismissed_at,
                             generation, updated_at))

struct BookIndexState {
  std::string book_uuid;
  bool has_source_path = false;
  bool has_readable_chars = false;
  std::optional<std::string> job_status;
  // The job's last error, only for a failed job.
  std::optional<std::string> failure_error;
  std::optional<int64_t> job_generation;

  bool operator==(const BookIndexState&) const = default;
};
BQ_ROW_RECORD(BookIndexState,
              BQ_ROW_COLUMNS(BookIndexState, book_uuid, has_source_path, has_readable_chars,
                             job_status, failure_error, job_generation))

// The 17 job columns in mapping order.
extern const std::string kBookIndexJobColumns;
inline constexpr std::string_view kRecoveredIndexTaskError =
    "Recovered interrupted book index task.";

inline constexpr RowReader<BookIndexJob> book_index_job_from_row{};
inline constexpr RowReader<BookIndexState> book_index_state_from_row{};

Result<std::optional<BookIndexJob>> get_book_index_job_for_book(Connection& conn,
                                                                std::string_view book_uuid);
Result<int64_t> next_book_index_queue_position(Connection& conn);
Result<bool> has_active_book_index_jobs(Connection& conn);

// How far the books waiting to be indexed are: those still to do (queued,
// running or waiting for a retry) and those done since the first of them
// was queued, which came with them. None when no book waits.
struct BookIndexProgress {
  int64_t indexed = 0;
  int64_t total = 0;
  bool operator==(const BookIndexProgress&) const = default;
};
Result<std::optional<BookIndexProgress>> book_index_progress(Connection& conn);
Result<std::optional<int64_t>> earliest_book_index_retry_at(Connection& conn);
// Every book, most recently read first.
Result<std::vector<BookIndexState>> list_book_index_states(Connection& conn);

// Queues the book's job, or updates its existing one; a done or canceled job,
// or any job when `force`, is reset to 'queued' under a new generation.
Result<BookIndexJob> enqueue_book_index_job(Connection& conn, std::string_view book_uuid,
                                            std::string_view app_directory,
                                            std::string_view work_kind, int64_t now, bool force);
// The first due job (or the given book's, when due) moved to 'running'.
Result<std::optional<BookIndexJob>> claim_due_book_index_job(
    Connection& conn, int64_t now, const std::optional<std::string>& book_uuid);
// False when the attempt was overtaken; its result is then to be dropped.
Result<bool> complete_book_index_job(Connection& conn, std::string_view job_uuid,
                                     int64_t generation, int64_t now);
// 'retry_wait' after 10 or 30 seconds while attempts remain and `may_retry`,
// else 'failed'. Returns the job as stored afterwards.
Result<BookIndexJob> record_book_index_attempt_failure(
    Connection& conn, std::string_view job_uuid, int64_t generation, std::string_view last_error,
    const std::optional<std::string>& failure_code, int64_t now, bool may_retry = true);
Status cancel_book_index_job(Connection& conn, std::string_view book_uuid, int64_t now);
// Returns the number of jobs recovered.
Result<int64_t> recover_book_index_jobs_at_startup(Connection& conn, std::string_view app_directory,
                                                   int64_t now);

}  // namespace bq::db
