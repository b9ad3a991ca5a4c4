// Turning staged book files into queued import jobs: the sync choice, the
// already-imported test, the upsert of one job per book and the request for
// the import drain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/jobs/import_job_rows.h"
#include "core/services/books/ingest_input.h"
#include "core/services/books/queue_signal.h"

namespace bq::books {

enum class ImportSyncChoice { kUnset, kSync, kLocalOnly };
enum class ImportSyncMode { kSync, kLocalOnly, kAsk };

inline constexpr std::string_view kSyncChoiceRequired = "book_import_sync_choice_required";
inline constexpr std::string_view kImportSelectionChanged = "import selection changed";

struct BookImportEnqueueResult {
  // The job of every submitted input, in input order.
  std::vector<db::BookImportJobSummary> jobs;
  // Book uuids of inputs found already imported (no job written).
  std::vector<std::string> already_imported;
  // The file names of the later copies of a file given twice in one call,
  // which are left out.
  std::vector<std::string> duplicate_files;
  QueueWake wake = QueueWake::None;
};

// `cloud.local_books.import_sync_mode`: "local_only", "ask" (sync when cloud
// synchronisation is off) or sync for anything else.
Result<ImportSyncMode> local_books_import_sync_mode(db::Connection& conn);

Result<BookImportEnqueueResult> enqueue_book_import(BookImportRuntimeState& runtime,
                                                    db::Connection& conn,
                                                    std::vector<BookIngestInput> inputs,
                                                    std::string_view source, int64_t now,
                                                    std::vector<ImportSyncChoice> choices);

Result<BookImportEnqueueResult> enqueue_book_import_with_selection(
    BookImportRuntimeState& runtime, db::Connection& conn, std::vector<BookIngestInput> inputs,
    std::string_view source, int64_t now, const std::optional<std::vector<std::string>>& selection);

Result<std::optional<db::BookImportJobSummary>> get_book_import_job_activity_row(
    db::Connection& conn, std::string_view book_uuid);
Result<std::optional<db::BookImportJob>> get_book_import_job_by_book(db::Connection& conn,
                                                                     std::string_view book_uuid);

}  // namespace bq::books
