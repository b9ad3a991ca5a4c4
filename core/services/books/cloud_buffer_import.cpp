/*
 * Carries downloaded books from the cloud buffer into the import queue, and settles the buffer
 * once a book is stored. The hand-over turns a buffered file row and the optional catalogue record
 * into an import input; the completion gets that input back with the stored book. The two halves
 * share the buffer tables and the staging path, which the completion uses to find the row again.
 * The completion must therefore run after the import, while the buffer rows still exist.
 */
#include "core/services/books/cloud_buffer_import.h"

#include <filesystem>
#include <system_error>

#include "core/json/record.h"
#include "core/library/books/book_files.h"
#include "core/sync/apply/catalog_apply.h"
#include "core/sync/apply/deferred_replay.h"
#include "core/sync/apply/scope_apply_entries.h"
#include "core/sync/local_state/book_files/uploaded_book_file_row.h"
#include "core/sync/local_state/sync_queue.h"
#include "core/utils/app_paths.h"
#include "core/sync/local_state/book_files/buffer_claims.h"
#include "core/sync/local_state/download_buffer.h"
#include "core/sync/records/catalog_records.h"
#include "core/utils/path_parts.h"
#include "core/utils/text.h"

namespace bq::books {

namespace {

namespace ls = sync::local_state;
using sync::records::CloudBookCatalogEntry;
using sync::records::CloudBookFileCatalogEntry;

constexpr std::string_view kPartialSuffix = ".partial";

// The catalogue record stored with the book's task; none without a task or
// when the record cannot be read.
Result<std::optional<CloudBookCatalogEntry>> buffered_catalog_entry(db::Connection& conn,
                                                                    std::string_view book_uuid) {
  const auto book_json = BQ_TRY(db::query_optional(
      conn, "SELECT book_json FROM cloud_book_buffer WHERE book_uuid = ?1", &db::Statement::text,
      book_uuid));
  if (!book_json) return std::optional<CloudBookCatalogEntry>();
  auto entry = json::read_text<CloudBookCatalogEntry>(*book_json);
  // An unreadable record is treated like an absent one, so the book is still queued, only without
  // its title and other details. A failing query is still returned as an error.
  if (!entry) return std::optional<CloudBookCatalogEntry>();
  return std::optional<CloudBookCatalogEntry>(std::move(*entry));
}

// The remote name's last part, else the downloaded file's own name without
// its staging suffix.
std::optional<std::string> import_file_name(const CloudBookFileCatalogEntry& entry,
                                            std::string_view source_path) {
  // The file id is used only when there is no cloud path. "books/abc/My Book.epub" gives "My
  // Book.epub"; a remote name that is blank or ends in a slash gives nothing here and falls
  // through to the local file's name.
  const std::optional<std::string>& remote = entry.cloud_path ? entry.cloud_path : entry.file_id;
  if (remote) {
    const size_t slash = remote->rfind('/');
    const std::string_view last =
        slash == std::string::npos ? std::string_view(*remote)
                                   : std::string_view(*remote).substr(slash + 1);
    const std::string_view name = trim_unicode_whitespace(last);
    if (!name.empty()) return std::string(name);
  }
  auto own = path_final_name(source_path);
  if (!own || !is_valid_utf8(*own)) return std::nullopt;
  // The suffix is stripped repeatedly, so "a.epub.partial.partial" becomes "a.epub". A name made
  // only of suffixes ends up empty and yields none.
  std::string name(*own);
  while (name.ends_with(kPartialSuffix)) name.resize(name.size() - kPartialSuffix.size());
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

// Inputs are collected for the whole list and queued in one call at the end. An error partway
// queues nothing, but files already finalized for earlier books are not moved back.
Result<BookImportEnqueueResult> enqueue_downloaded_buffer_books(
    BookImportRuntimeState& runtime, db::Connection& conn,
    const std::vector<std::string>& book_uuids, std::string_view app_data_dir, int64_t now) {
  std::vector<BookIngestInput> inputs;
  for (const std::string& book_uuid : book_uuids) {
    const auto catalogue = BQ_TRY(buffered_catalog_entry(conn, book_uuid));
    const auto files = BQ_TRY(ls::load_cloud_book_buffer_files(conn, book_uuid));
    // The first downloaded row with a staging path is taken, so a book contributes at most one
    // input.
    const auto downloaded = std::find_if(files.begin(), files.end(), [](const auto& file) {
      return file.status == "downloaded" && file.staging_path;
    });
    if (downloaded == files.end()) continue;
    auto entry = json::read_text<CloudBookFileCatalogEntry>(downloaded->file_json);
    if (!entry) return fail(std::move(entry).error().context("read buffered book file record"));
    // The returned path, not the staging path loaded above, goes into the input: finalizing can
    // rename the file, as from "x.epub.partial" to "x.epub".
    const std::string source = BQ_TRY(ls::finalize_downloaded_buffer_file(conn, *downloaded, now));

    BookIngestInput input;
    input.source_kind = std::string(kSourceCloudBuffer);
    input.app_directory = std::string(app_data_dir);
    input.incoming_source_path = source;
    input.book_uuid = book_uuid;
    input.original_filename = import_file_name(*entry, source);
    // The download was checked against this digest before it was recorded:
    // the import need not read the whole file again to learn it.
    if (!trim_unicode_whitespace(entry->sha256).empty()) input.source_sha256 = entry->sha256;
    if (catalogue) {
      input.title = catalogue->title;
      input.author = catalogue->author;
      input.publisher = catalogue->publisher;
      input.description = catalogue->description;
    }
    inputs.push_back(std::move(input));
  }
  // Holds one choice per input and must be sized here, because the next statement moves `inputs`
  // away.
  std::vector<ImportSyncChoice> choices(inputs.size(), ImportSyncChoice::kUnset);
  return enqueue_book_import(runtime, conn, std::move(inputs), kSourceCloudBuffer, now,
                             std::move(choices));
}

Result<domain::CoreDomainChangeBatch> complete_cloud_buffer_import(db::Connection& conn,
                                                                   const BookIngestInput& input,
                                                                   const db::LibraryBook& book,
                                                                   int64_t now) {
  const std::string& book_uuid = book.uuid;
  // The raw text is kept because two questions are asked of it: whether a task exists at all, and
  // later whether its record can be read.
  const auto book_json = BQ_TRY(db::query_optional(
      conn, "SELECT book_json FROM cloud_book_buffer WHERE book_uuid = ?1", &db::Statement::text,
      book_uuid));
  const auto files = BQ_TRY(ls::load_cloud_book_buffer_files(conn, book_uuid));
  const std::string missing = "cloud buffer import file is missing for " + book_uuid;
  // Without files or a task there is nothing to settle, and an empty batch is returned. A task
  // without files is an error.
  if (files.empty()) {
    if (!book_json) return domain::new_change_batch();
    return fail(missing);
  }
  // The row whose path was imported is preferred. If none matches, the first downloaded row with a
  // non-blank path stands in for it.
  auto chosen = std::find_if(files.begin(), files.end(), [&](const auto& file) {
    return file.status == "downloaded" && file.staging_path == input.incoming_source_path;
  });
  if (chosen == files.end()) {
    chosen = std::find_if(files.begin(), files.end(), [](const auto& file) {
      return file.status == "downloaded" && file.staging_path &&
             !trim_unicode_whitespace(*file.staging_path).empty();
    });
  }
  if (chosen == files.end()) return fail(missing);
  auto entry = json::read_text<CloudBookFileCatalogEntry>(chosen->file_json);
  // Nothing has been written up to this point, so an unreadable file record fails with the
  // database unchanged.
  if (!entry) return fail(std::move(entry).error().context("read buffered book file record"));

  if (book_json) {
    // An unreadable catalogue record is skipped, unlike the file record, whose values are needed
    // for the row written below.
    if (auto catalogue = json::read_text<CloudBookCatalogEntry>(*book_json)) {
      BQ_CHECK(sync::apply::apply_imported_book_catalog_entry(conn, *catalogue, now));
    }
  }

  const std::filesystem::path app_dir(input.app_directory);
  // The recorded size is only a fallback; the stored file's length replaces it when it can be
  // read. A record saying 999 for a 19-byte file is stored as 19.
  int64_t size = entry->size_bytes;
  {
    const std::string stored = library::books::resolve_library_file_path(app_dir, book.path);
    std::error_code ec;
    const auto length = stored.empty() ? 0 : std::filesystem::file_size(stored, ec);
    // On failure file_size returns the largest unsigned value, so the error code has to be checked
    // before the length is used.
    if (!stored.empty() && !ec) size = static_cast<int64_t>(length);
  }
  const std::string mime = entry->mime.value_or("application/octet-stream");
  BQ_TRY(ls::insert_cloud_book_file_row(conn, book_uuid, book.path, entry->file_id,
                                        entry->cloud_path, entry->sha256, size, mime,
                                        entry->uploaded_at, now));
  BQ_TRY(ls::complete_book_catalog_upsert(conn, book_uuid, now));
  // The staged copy goes only after the file row is written. A failure here returns early and
  // leaves the task unfinished.
  if (chosen->staging_path) BQ_CHECK(remove_cloud_cache_file(app_dir, *chosen->staging_path));
  const auto replayed = BQ_TRY(sync::apply::retry_deferred_after_book_import(conn, now));
  // Marking the task done comes last, so a failure in any step above returns before the buffer is
  // reported as settled.
  BQ_CHECK(ls::mark_cloud_book_buffer_done(conn, book_uuid, now));
  return sync::apply::new_remote_apply_batch(replayed);
}

}  // namespace bq::books
