// Rows of `book_import_jobs`: the import queue's jobs, their claim, the
// checked status transitions, failure marking and the requeue at start-up.
// Every operation runs inside the caller's transaction, if any.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/row_record.h"

namespace bq::db {

// The columns of a `book_import_jobs` row that the job and its summary share.
struct BookImportJobState {
  std::string uuid;
  std::string book_uuid;
  std::string status;
  std::optional<std::string> last_error;
  std::optional<std::string> failure_code;
  int64_t queued_at = 0;
  int64_t queue_position = 0;
  std::optional<int64_t> ingest_started_at;
  std::optional<int64_t> indexing_started_at;
  int64_t updated_at = 0;

  bool operator==(const BookImportJobState&) const = default;
};

struct BookImportJob : BookImportJobState {
  std::string source_kind;
  // The job's ingest input as JSON text; never parsed here.
  std::string input_json;
  int64_t attempt_count = 0;

  bool operator==(const BookImportJob&) const = default;
};

BQ_ROW_RECORD(BookImportJob,
              BQ_ROW_COLUMNS(BookImportJob, uuid, book_uuid, source_kind, input_json, status,
                             last_error, failure_code, attempt_count, queued_at, queue_position,
                             ingest_started_at, indexing_started_at, updated_at))

enum class ImportJobOrigin { kImport, kCloudBuffer, kIndexRebuild };

// "cloud_buffer" and "index_rebuild" (exact) are singled out; anything else
// is a plain import.
ImportJobOrigin import_job_origin(std::string_view source_kind);

struct BookImportJobSummary : BookImportJobState {
  int32_t attempt_count = 0;
  std::optional<int64_t> claimed_at;
  std::optional<int64_t> completed_at;
  // Queued or awaiting metadata.
  bool waiting = false;
  ImportJobOrigin origin = ImportJobOrigin::kImport;

  bool operator==(const BookImportJobSummary&) const = default;
};

// The 13 job columns, in mapping order.
extern const std::string kBookImportJobColumns;
// "SELECT <14 columns> FROM book_import_jobs"; callers append their filter.
extern const std::string kBookImportJobSummarySelect;

inline constexpr RowReader<BookImportJob> book_import_job_from_row{};
Result<BookImportJobSummary> book_import_job_summary_from_row(const Statement& row);

Result<std::optional<BookImportJob>> read_book_import_job(Connection& conn,
                                                          std::string_view job_uuid);
// In queue order; `unfinished_only` leaves out done jobs (failed ones stay).
Result<std::vector<BookImportJob>> list_book_import_jobs(Connection& conn, bool unfinished_only);
Result<int64_t> next_book_import_queue_position(Connection& conn);

// Moves the first queued job to 'awaiting_metadata'. Relies on being the only
// claimer; absent when nothing is queued.
Result<std::optional<BookImportJob>> claim_next_book_import_job(Connection& conn, int64_t now);
Status mark_book_import_job_ingesting(Connection& conn, std::string_view job_uuid, int64_t now);
Status mark_book_import_job_failed(Connection& conn, std::string_view job_uuid,
                                   std::string_view last_error,
                                   const std::optional<std::string>& failure_code, int64_t now);
// Back to 'awaiting_metadata' from 'ingesting'; any other state is left alone.
Status park_book_import_job_awaiting_metadata(Connection& conn, std::string_view job_uuid,
                                              int64_t now, std::string_view failure_code);
// Returns the number of jobs put back to 'queued'.
Result<int64_t> requeue_interrupted_book_import_jobs(Connection& conn, int64_t now);

// Succeeds when exactly one row changed; otherwise names the job's current
// state (or "<missing>") and the states that were expected.
Status ensure_book_import_transition(Connection& conn, int changed_rows, std::string_view job_uuid,
                                     std::string_view target,
                                     std::initializer_list<std::string_view> expected);

}  // namespace bq::db
