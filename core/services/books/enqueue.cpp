/*
 * Turns files already staged under the app data directory into rows of book_import_jobs and asks
 * for a drain to work through them. Paths are checked and files hashed first, with no transaction
 * open; the whole batch then goes through one transaction, committed only once every input has
 * been handled. The drain is requested after that commit, so it can find the rows. A book's uuid
 * ties everything together: an input without one gets a uuid derived from its content hash, so the
 * same bytes meet the same job row again, and repeats are recognised that way.
 */
#include "core/services/books/enqueue.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/db/rows/books/book_rows.h"
#include "core/library/queries/shared_query_routines.h"
#include "core/utils/app_paths.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::books {

namespace fs = std::filesystem;

namespace {

// A key with no row gives an empty optional, not an error, so each caller picks its own default.
Result<std::optional<std::string>> setting_value(db::Connection& conn, std::string_view key) {
  return db::query_optional<std::string>(conn, "SELECT value FROM settings WHERE key = ?1",
                                         &db::Statement::text, key);
}

// There is one job per book. A finished row (done or failed) is reset as if new, while a queued or
// running one takes only the new input, source and update time. With a new position of 9, a failed
// job at position 2 after 3 attempts becomes queued at 9 with 0 attempts; a queued job at 2 stays
// at 2. SQLite evaluates the right-hand sides against the old row, so setting status first does
// not disturb the later CASE tests. On conflict the row keeps its own uuid.
constexpr std::string_view kUpsertJob = R"sql(
INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, status, last_error,
  failure_code, attempt_count, queued_at, queue_position, claimed_at, ingest_started_at,
  indexing_started_at, completed_at, updated_at)
VALUES (?1, ?2, ?3, ?4, 'queued', NULL, NULL, 0, ?5, ?6, NULL, NULL, NULL, NULL, ?5)
ON CONFLICT(book_uuid) DO UPDATE SET
  source_kind = excluded.source_kind,
  input_json = excluded.input_json,
  updated_at = excluded.updated_at,
  status = CASE WHEN status IN ('done', 'failed') THEN 'queued' ELSE status END,
  last_error = CASE WHEN status IN ('done', 'failed') THEN NULL ELSE last_error END,
  failure_code = CASE WHEN status IN ('done', 'failed') THEN NULL ELSE failure_code END,
  attempt_count = CASE WHEN status IN ('done', 'failed') THEN 0 ELSE attempt_count END,
  queued_at = CASE WHEN status IN ('done', 'failed') THEN excluded.queued_at ELSE queued_at END,
  queue_position = CASE WHEN status IN ('done', 'failed') THEN excluded.queue_position
                        ELSE queue_position END,
  claimed_at = CASE WHEN status IN ('done', 'failed') THEN NULL ELSE claimed_at END,
  ingest_started_at = CASE WHEN status IN ('done', 'failed') THEN NULL ELSE ingest_started_at END,
  indexing_started_at = CASE WHEN status IN ('done', 'failed') THEN NULL
                             ELSE indexing_started_at END,
  completed_at = CASE WHEN status IN ('done', 'failed') THEN NULL ELSE completed_at END
)sql";

// Whether the book's stored path names a file that is there.
bool holds_stored_file(const fs::path& app_directory, std::string_view stored) {
  // A path that does not resolve comes back empty and counts as no file. The error_code overload
  // keeps a failed lookup from throwing, and ec is read only after status has set it.
  const fs::path path = resolve_optional_app_path(app_directory, stored);
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(fs::status(path, ec)) && !ec;
}

// Remembers whether the caller named the book, because store_jobs later fills in book_uuid for
// every input and the difference would be lost.
struct Prepared {
  BookIngestInput input;
  bool came_with_uuid = false;
};

// Validates the whole batch before the database is touched: the first bad input fails all of them.
// Hashing here also keeps slow file reads out of the transaction.
Result<std::vector<Prepared>> prepare_inputs(std::vector<BookIngestInput> inputs) {
  std::vector<Prepared> out;
  out.reserve(inputs.size());
  for (auto& input : inputs) {
    const fs::path dir(std::string(trim_unicode_whitespace(input.app_directory)));
    auto resolved = resolve_app_relative_path(dir, input.incoming_source_path);
    if (!resolved || resolved->empty() || dir.empty()) {
      return fail("book import input is outside the app data directory");
    }
    // The hash is needed only to derive a uuid, so a file whose book is already named is not read.
    if (!input.book_uuid && !input.source_sha256) {
      auto digest = sha256_file(*resolved);
      if (!digest) return fail(digest.error().context("cannot hash imported file"));
      input.source_sha256 = *digest;
    }
    // The job stores its path relative to the app directory, which is also the form compared when
    // a newer copy replaces an earlier one.
    std::string relative = relative_book_storage_path(dir, *resolved);
    if (relative.empty()) return fail("book import input cannot be stored safely");
    input.incoming_source_path = std::move(relative);
    Prepared p;
    // Must be read before the input is moved from on the next line.
    p.came_with_uuid = input.book_uuid.has_value();
    p.input = std::move(input);
    out.push_back(std::move(p));
  }
  return out;
}

// Runs inside the caller's transaction and returns the books that have a job to show, in input
// order. Inputs left out as already imported or duplicate are reported through result instead.
Result<std::vector<std::string>> store_jobs(db::Connection& conn, std::vector<Prepared>& prepared,
                                            std::string_view source, int64_t now,
                                            const std::vector<ImportSyncChoice>& choices,
                                            BookImportEnqueueResult& result) {
  std::vector<std::string>& already_imported = result.already_imported;
  bool any_unset = false;
  for (auto c : choices) any_unset = any_unset || c == ImportSyncChoice::kUnset;
  // A list holding only kUnset is accepted from any source, since the selection entry point passes
  // one entry per input even when nothing was chosen.
  if (source != kSourceLocal && !choices.empty()) {
    for (auto c : choices) {
      if (c != ImportSyncChoice::kUnset) return fail("sync choice requires local import");
    }
  }
  ImportSyncChoice fallback = ImportSyncChoice::kUnset;
  // The setting is read only if some entry is kUnset. An empty list has none, so the fallback then
  // stays kUnset and no book is marked local-only.
  if (source == kSourceLocal && any_unset) {
    auto mode = BQ_TRY(local_books_import_sync_mode(conn));
    if (mode == ImportSyncMode::kAsk)
      return fail(Error(std::string(kSyncChoiceRequired), std::string(kSyncChoiceRequired)));
    fallback =
        mode == ImportSyncMode::kLocalOnly ? ImportSyncChoice::kLocalOnly : ImportSyncChoice::kSync;
  }
  int64_t position = BQ_TRY(db::next_book_import_queue_position(conn));
  std::vector<std::string> submitted;
  for (size_t i = 0; i < prepared.size(); ++i) {
    BookIngestInput& input = prepared[i].input;
    const ImportSyncChoice choice = i < choices.size() ? choices[i] : ImportSyncChoice::kUnset;
    // An excluded book arriving from the cloud buffer is passed over silently: it appears in none
    // of the result's lists.
    if (source == kSourceCloudBuffer && input.book_uuid) {
      if (BQ_TRY(library::queries::is_book_excluded(conn, *input.book_uuid))) continue;
    }
    // prepare_inputs has made sure that an input without a uuid carries a hash.
    if (!input.book_uuid) input.book_uuid = import_book_uuid(input.source_sha256.value_or(""));
    const std::string book_uuid = *input.book_uuid;
    const fs::path app_directory(std::string(trim_unicode_whitespace(input.app_directory)));
    const auto named = [&](const std::vector<std::string>& uuids) {
      return std::find(uuids.begin(), uuids.end(), book_uuid) != uuids.end();
    };
    // Checking both lists matters when a finished book is picked twice: the first copy goes to
    // already_imported, the second to duplicate_files.
    if (named(submitted) || named(already_imported)) {
      // The same file twice in one import: the first copy stays the job's. A later copy
      // would replace it, and its name (which picks the format) may be wrong. The caller
      // names the copy left out.
      BQ_CHECK(cleanup_incoming_staging(app_directory, input.incoming_source_path));
      result.duplicate_files.push_back(input.original_filename.value_or(
          fs::path(input.incoming_source_path).filename().string()));
      continue;
    }
    bool keep_queued_input = false;
    std::optional<std::string> replaced_staging;
    // Only local files identified by their content are compared with an existing job; other inputs
    // go straight to the upsert.
    if (source == kSourceLocal && !prepared[i].came_with_uuid) {
      auto existing = BQ_TRY(get_book_import_job_by_book(conn, book_uuid));
      const auto book = BQ_TRY(db::get_book(conn, book_uuid));
      // A book whose stored file is gone takes this copy of it (the same
      // content, so the same book): the job runs again and puts the file
      // back, keeping what the library holds of the book.
      if (existing && existing->status == "done" && book &&
          holds_stored_file(app_directory, book->path)) {
        BQ_CHECK(cleanup_incoming_staging(app_directory, input.incoming_source_path));
        already_imported.push_back(book_uuid);
        continue;
      }
      if (existing && (existing->status == "failed" || existing->status == "queued")) {
        // The job takes this copy; the one it named goes.
        auto earlier = deserialize_book_ingest_input(existing->input_json);
        // Equal paths mean the new input names the very file the job already had, and removing it
        // would leave the job without its source.
        if (earlier && earlier->incoming_source_path != input.incoming_source_path) {
          replaced_staging = earlier->incoming_source_path;
        }
      } else if (existing && existing->status != "done") {
        // The book is being imported from the file its job names (the drain
        // holds that input); this copy goes.
        keep_queued_input = true;
        // There is no continue here: the running job is still reported as submitted, and the sync
        // choice below still applies to it.
        BQ_CHECK(cleanup_incoming_staging(app_directory, input.incoming_source_path));
      }
    }
    if (!keep_queued_input) {
      auto stmt = BQ_TRY(conn.prepare(kUpsertJob));
      stmt.bind_all(new_uuid_string(), book_uuid, source, serialize_book_ingest_input(input), now,
                    position);
      BQ_CHECK(stmt.run());
      // Removed only after the upsert, once the row no longer names this file.
      if (replaced_staging) BQ_CHECK(cleanup_incoming_staging(app_directory, *replaced_staging));
    }
    if (!BQ_TRY(get_book_import_job_by_book(conn, book_uuid))) {
      return fail("book import job not found after upsert");
    }
    const ImportSyncChoice effective = choice == ImportSyncChoice::kUnset ? fallback : choice;
    if (effective == ImportSyncChoice::kLocalOnly) {
      // Marks only books not yet in the library, and OR IGNORE makes a repeat harmless. A kSync
      // choice writes nothing.
      auto local = BQ_TRY(conn.prepare(
          "INSERT OR IGNORE INTO local_only_books SELECT ?1 WHERE NOT EXISTS(SELECT 1 FROM books "
          "WHERE uuid=?1)"));
      local.bind_all(book_uuid);
      BQ_CHECK(local.run());
    }
    submitted.push_back(book_uuid);
    // Skipped inputs use up no position: if the next is 5 and the second of three files is a
    // duplicate, the others get 5 and 6.
    ++position;
  }
  return submitted;
}

}  // namespace

// A missing or unknown mode means kSync. "ask" counts only while cloud sync is on, which takes
// exactly "1" or "true"; otherwise it also becomes kSync.
Result<ImportSyncMode> local_books_import_sync_mode(db::Connection& conn) {
  auto mode = BQ_TRY(setting_value(conn, "cloud.local_books.import_sync_mode"));
  if (mode && *mode == "local_only") return ImportSyncMode::kLocalOnly;
  if (mode && *mode == "ask") {
    auto enabled = BQ_TRY(setting_value(conn, "cloud.sync.enabled"));
    const bool on = enabled && (*enabled == "1" || *enabled == "true");
    return on ? ImportSyncMode::kAsk : ImportSyncMode::kSync;
  }
  return ImportSyncMode::kSync;
}

// The column list and the row reader must agree on order, so both come from the db layer. An empty
// optional means the book has no job.
Result<std::optional<db::BookImportJob>> get_book_import_job_by_book(db::Connection& conn,
                                                                     std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "SELECT {} FROM book_import_jobs WHERE book_uuid = ?1", db::kBookImportJobColumns)));
  stmt.bind_all(book_uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<db::BookImportJob>();
  return std::optional<db::BookImportJob>(BQ_TRY(db::book_import_job_from_row(stmt)));
}

Result<std::optional<db::BookImportJobSummary>> get_book_import_job_activity_row(
    db::Connection& conn, std::string_view book_uuid) {
  auto stmt =
      BQ_TRY(conn.prepare(fmt::format("{} WHERE book_uuid = ?1", db::kBookImportJobSummarySelect)));
  stmt.bind_all(book_uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<db::BookImportJobSummary>();
  return std::optional<db::BookImportJobSummary>(
      BQ_TRY(db::book_import_job_summary_from_row(stmt)));
}

Result<BookImportEnqueueResult> enqueue_book_import(BookImportRuntimeState& runtime,
                                                    db::Connection& conn,
                                                    std::vector<BookIngestInput> inputs,
                                                    std::string_view source, int64_t now,
                                                    std::vector<ImportSyncChoice> choices) {
  auto prepared = BQ_TRY(prepare_inputs(std::move(inputs)));
  BookImportEnqueueResult result;
  std::vector<std::string> submitted;
  {
    auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
    submitted = BQ_TRY(store_jobs(conn, prepared, source, now, choices, result));
    BQ_CHECK(tx.commit());
  }
  // When every input was skipped there is no new work, so no drain is requested.
  if (!submitted.empty()) result.wake = request_import_drain(runtime);
  // Read back after the commit and the wake, so a row may already have moved past queued. An error
  // here does not undo the jobs, which are already stored.
  for (const auto& book_uuid : submitted) {
    auto row = BQ_TRY(get_book_import_job_activity_row(conn, book_uuid));
    if (!row) return fail("submitted book job is missing from the queue");
    result.jobs.push_back(std::move(*row));
  }
  return result;
}

// Entry i of the selection speaks for input i: empty means local only, the input's own original
// filename means sync. For a.epub and b.epub, {"a.epub", ""} syncs the first and keeps the second
// local. Anything else means the list no longer matches the files, and nothing is queued. With no
// selection, the stored setting decides for local imports.
Result<BookImportEnqueueResult> enqueue_book_import_with_selection(
    BookImportRuntimeState& runtime, db::Connection& conn, std::vector<BookIngestInput> inputs,
    std::string_view source, int64_t now,
    const std::optional<std::vector<std::string>>& selection) {
  std::vector<ImportSyncChoice> choices(inputs.size(), ImportSyncChoice::kUnset);
  if (selection) {
    // Equal sizes are what make indexing both lists with i valid below.
    if (selection->size() != inputs.size()) return fail(std::string(kImportSelectionChanged));
    for (size_t i = 0; i < inputs.size(); ++i) {
      const std::string& entry = (*selection)[i];
      if (entry.empty()) {
        choices[i] = ImportSyncChoice::kLocalOnly;
      } else if (inputs[i].original_filename && *inputs[i].original_filename == entry) {
        choices[i] = ImportSyncChoice::kSync;
      } else {
        return fail(std::string(kImportSelectionChanged));
      }
    }
  }
  return enqueue_book_import(runtime, conn, std::move(inputs), source, now, std::move(choices));
}

}  // namespace bq::books
