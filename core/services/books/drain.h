// The import drain: claims queued import jobs in queue order and walks each
// through metadata and cover, the host import and the hand-off to the index
// queue, recording failures and announcing progress.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/jobs/import_job_rows.h"
#include "core/domain/change_batch.h"
#include "core/services/books/extracted_texts.h"
#include "core/services/books/queue_signal.h"
#include "core/services/covers/cover_renderer.h"
#include "core/utils/env.h"

namespace bq::books {

// The message of a job whose ingest ended by an exception, followed by ": "
// and the exception's text where it has one.
inline constexpr std::string_view kImportTaskFailed = "book import task failed";

// What the drain needs of the application: the event publisher (the
// activity list is read on the drain's connection). Without one, nothing is
// published.
struct ImportDrainContext {
  std::function<Status(db::Connection&, const std::vector<std::string>& completed,
                       const std::vector<std::string>& indexed, domain::CoreDomainChangeBatch)>
      publish;
  // Asked before each claim; true ends the drain there, leaving the rest of
  // the queue for the next start.
  std::function<bool()> stop_requested;
  // Draws the default cover of a book without one; none leaves it coverless.
  const covers::CoverRenderer* cover_renderer = nullptr;
  // Runs work beside the drain (a blocking pool), or drops it unrun. With
  // it, the metadata and default covers of the next queued jobs are read
  // and drawn there, several at once, while the drain stores one book after
  // the other; a job whose input changed before its turn reads its own.
  std::function<void(std::function<void()>)> run_beside;
  // Where the text of a downloaded book read with its metadata is left for
  // the index worker; none drops it.
  ExtractedBookTexts* extracted_texts = nullptr;
  // Through which the books' files are put on the disk before their rows
  // name them.
  Env* env = &Env::default_env();
};

struct ImportDrainResult {
  std::vector<std::string> completed_book_uuids;
  domain::CoreDomainChangeBatch domain_changes;
  uint64_t processed_count = 0;
  uint64_t failed_count = 0;
  QueueWake index_worker_request = QueueWake::None;
};

struct IngestDone {
  std::string book_uuid;
  domain::CoreDomainChangeBatch changes;
};
struct IngestHeld {};
struct IngestFailed {
  Error error;
};
using IngestOutcome = std::variant<IngestDone, IngestHeld, IngestFailed>;

// Read-write, created when missing, busy timeout 5000 ms, transactions begun
// with "BEGIN IMMEDIATE".
Result<db::Connection> open_database_connection(const std::filesystem::path& path);

// The folder of the connection's main database file; none in memory.
std::optional<std::string> database_directory(db::Connection& conn);

// Whole Unix seconds, 0 before 1970.
int64_t drain_clock_now();

Result<ImportDrainResult> drain_import_jobs_once(db::Connection& conn,
                                                 const ImportDrainContext& context, int64_t now);
Result<ImportDrainResult> run_import_drain(BookImportRuntimeState& runtime, db::Connection& conn,
                                           const ImportDrainContext& context, int64_t now);

}  // namespace bq::books
