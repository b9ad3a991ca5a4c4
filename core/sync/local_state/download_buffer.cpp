/*
 * Keeps the queue of books to download in two SQL tables, cloud_book_buffer with a row per book
 * and cloud_book_buffer_files with a row per file. An upsert reads the stored rows, decides
 * whether a failed entry keeps its back-off or a ready one stays ready, then writes the book and
 * its files and returns the stored entry. After that, files are marked as downloaded one by one, a
 * failure sets the time of the next attempt, and completion closes the entry. The tables are tied
 * by book_uuid, and the marking updates match no row for an unknown book or file.
 */
#include "core/sync/local_state/download_buffer.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "core/json/text_format.h"
#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/sync/local_state/sync_queue.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::sync::local_state {

namespace {

// The row mapper called in load_entry reads statements built from this list, so the two have to
// change together. last_error_class is written by the failure and completion updates but is not
// selected here.
constexpr std::string_view kEntryColumns =
    "uuid, book_uuid, status, priority, attempt_count, next_attempt_at, locked_at, last_error, "
    "book_json, created_at, updated_at, completed_at";
constexpr std::string_view kFileColumns =
    "uuid, book_uuid, sha256, status, staging_path, download_json, file_json, last_error, "
    "updated_at";
// The upsert stores the larger of this and the priority already in the row, so a book raised above
// 100 keeps its number.
constexpr int64_t kBufferPriority = 100;
// Matched against the error class, not the error text, to pick the 15, 30 and 60 second waits in
// buffer_retry_delay_seconds.
constexpr std::string_view kDownloadPending = "icloud_download_pending";

// Blank text becomes an empty object, so that the JSON spliced together in downloaded_file_json
// stays well formed. Other text comes back as given, outer whitespace included. The result is a
// view of the argument or of a literal, so the argument's storage has to outlive it.
std::string_view stored_json(std::string_view json) {
  return trim_unicode_whitespace(json).empty() ? std::string_view("{}") : json;
}

// An unknown book gives an empty optional, not an error. One step is enough because the upsert's
// ON CONFLICT(book_uuid) relies on that column being unique.
Result<std::optional<CloudBookBufferItem>> load_entry(db::Connection& conn,
                                                      std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} FROM cloud_book_buffer WHERE book_uuid = ?1", kEntryColumns)));
  stmt.bind(1, book_uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<CloudBookBufferItem>();
  return std::optional<CloudBookBufferItem>(BQ_TRY(db::cloud_book_buffer_from_row(stmt)));
}

// A failed entry whose files are unchanged keeps its back-off. Its book
// record may have changed (another device stamps its upload time on every
// run): that changes nothing about fetching the files again.
bool unchanged_failure(const CloudBookBufferItem& entry,
                       const std::vector<CloudBookBufferFile>& stored,
                       const std::vector<BufferedBookFile>& files, bool merge_files) {
  if (entry.status != "failed") return false;
  // A replacing upsert must also notice removed files: with a and b stored and a alone given, the
  // given file matches but the counts 2 and 1 differ. In a merge the other stored files stay, so a
  // subset can still count as unchanged.
  if (!merge_files && stored.size() != files.size()) return false;
  return std::all_of(files.begin(), files.end(), [&](const BufferedBookFile& file) {
    return std::any_of(stored.begin(), stored.end(), [&](const CloudBookBufferFile& row) {
      // The rows were written through stored_json, so the given text has to pass through it too;
      // otherwise a blank record, stored as an empty object, would look changed.
      return row.sha256 == file.sha256 && row.file_json == stored_json(file.json);
    });
  });
}

// Compares the given hashes with those of rows that are downloaded and have a stored result. With
// a and c downloaded and a alone given, a merge keeps the book ready and a replacement does not.
// If c is given but not downloaded, neither does.
bool keeps_ready(const std::vector<CloudBookBufferFile>& stored,
                 const std::vector<BufferedBookFile>& files, bool merge_files) {
  std::set<std::string> given, downloaded;
  for (const BufferedBookFile& file : files) given.insert(file.sha256);
  for (const CloudBookBufferFile& row : stored) {
    if (row.status == "downloaded" && row.download_json) downloaded.insert(row.sha256);
  }
  if (given == downloaded) return true;
  // std::includes needs both ranges sorted, which std::set provides.
  return merge_files &&
         std::includes(downloaded.begin(), downloaded.end(), given.begin(), given.end());
}

}  // namespace

BufferedCatalogEntry buffered_catalog_entry(const records::CloudBookCatalogEntry& entry) {
  return BufferedCatalogEntry{entry.book_uuid, records::entry_to_json(entry)};
}

BufferedBookFile buffered_book_file(const records::CloudBookFileCatalogEntry& entry) {
  return BufferedBookFile{entry.book_uuid, entry.sha256, records::entry_to_json(entry)};
}

std::string downloaded_file_json(const CloudBookDownloadedFile& downloaded) {
  // Ordered JSON writes the members in the order they are assigned here; a plain nlohmann::json
  // would sort them by key.
  nlohmann::ordered_json rest;
  rest["local_path"] = downloaded.local_path;
  rest["sha256"] = downloaded.sha256;
  rest["size_bytes"] = downloaded.size_bytes;
  rest["reused_existing_file"] = downloaded.reused_existing_file;
  // The file's record is kept byte for byte as the catalog gave it.
  const std::string tail = json::write_json(rest);
  // Splices text: the serialized members follow the record without their opening brace, which
  // substr(1) cuts off. The record is not parsed here, so it has to be valid JSON already.
  return fmt::format("{{\"file\":{},{}", stored_json(downloaded.file.json), tail.substr(1));
}

Result<CloudBookBufferItem> upsert_cloud_book_buffer_item(
    db::Connection& conn, const BufferedCatalogEntry& book,
    const std::vector<BufferedBookFile>& files, int64_t now, bool merge_files) {
  const std::string_view book_json = stored_json(book.json);
  const auto existing = BQ_TRY(load_entry(conn, book.book_uuid));
  const std::vector<CloudBookBufferFile> stored =
      existing ? BQ_TRY(load_cloud_book_buffer_files(conn, book.book_uuid))
               : std::vector<CloudBookBufferFile>();
  if (existing && unchanged_failure(*existing, stored, files, merge_files)) {
    // With the same record and files nothing is written, so updated_at stays as well.
    if (existing->book_json == book_json) return *existing;
    // The newer record is kept for the import; the retry stays where it was.
    BQ_CHECK(run_bound(conn, "UPDATE cloud_book_buffer SET book_json = ?2 WHERE book_uuid = ?1",
                       book.book_uuid, book_json));
    CloudBookBufferItem refreshed = *existing;
    refreshed.book_json = std::string(book_json);
    return refreshed;
  }
  // Decided from the rows as they were before the writes below, and passed into the SQL as ?6.
  const bool keep_ready =
      existing && existing->status == "ready" && keeps_ready(stored, files, merge_files);

  // On a conflict, bare column names mean the stored row and excluded the proposed one. Statuses
  // such as failed or downloading go back to queued. uuid, created_at and attempt_count are absent
  // from the update, so a requeued book keeps its identity and its count of attempts.
  auto upsert = BQ_TRY(conn.prepare(
      "INSERT INTO cloud_book_buffer(uuid, book_uuid, status, priority, attempt_count, "
      "next_attempt_at, locked_at, last_error, book_json, created_at, updated_at, completed_at) "
      "VALUES(?1, ?2, 'queued', ?3, 0, NULL, NULL, NULL, ?4, ?5, ?5, NULL) "
      "ON CONFLICT(book_uuid) DO UPDATE SET "
      "status = CASE WHEN status IN ('done', 'restoring') THEN status "
      "WHEN status = 'ready' AND ?6 = 1 THEN status ELSE 'queued' END, "
      "priority = MAX(priority, excluded.priority), next_attempt_at = NULL, "
      // A book handed to the import keeps its claim: without it the next
      // claim takes the task for stale and fetches the book again while the
      // import reads the file.
      "locked_at = CASE WHEN status = 'restoring' THEN locked_at ELSE NULL END, "
      "last_error = NULL, completed_at = NULL, book_json = excluded.book_json, "
      "updated_at = excluded.updated_at"));
  upsert.bind_all(new_uuid_string(), book.book_uuid, kBufferPriority, book_json, now,
                  keep_ready ? 1 : 0);
  BQ_CHECK(upsert.run());

  // The rows read before the writes are the ones to prune: with a and b stored and a given, b is
  // deleted. An empty list therefore removes the book's stored files altogether.
  if (!merge_files) {
    auto drop = BQ_TRY(
        conn.prepare("DELETE FROM cloud_book_buffer_files WHERE book_uuid = ?1 AND sha256 = ?2"));
    for (const CloudBookBufferFile& row : stored) {
      const bool listed = std::any_of(files.begin(), files.end(), [&](const BufferedBookFile& f) {
        return f.sha256 == row.sha256;
      });
      if (listed) continue;
      // The statement is reused across rows, and SQLite accepts new bindings only after a reset.
      BQ_CHECK(drop.reset());
      drop.bind_all(book.book_uuid, row.sha256);
      BQ_CHECK(drop.run());
    }
  }
  // A downloaded file stays downloaded even when its record changed, since the row is keyed by
  // sha256; staging_path and download_json are left out of the update and survive.
  auto file_upsert = BQ_TRY(conn.prepare(
      "INSERT INTO cloud_book_buffer_files(uuid, book_uuid, sha256, status, staging_path, "
      "download_json, file_json, last_error, updated_at) "
      "VALUES(?1, ?2, ?3, 'queued', NULL, NULL, ?4, NULL, ?5) "
      "ON CONFLICT(book_uuid, sha256) DO UPDATE SET "
      "status = CASE WHEN status = 'downloaded' THEN status ELSE 'queued' END, "
      "file_json = excluded.file_json, last_error = NULL, updated_at = excluded.updated_at"));
  // These rows take the file's own book_uuid, while pruning and loading use the book's, so the
  // caller has to pass files that belong to this book.
  for (const BufferedBookFile& file : files) {
    BQ_CHECK(file_upsert.reset());
    file_upsert.bind_all(new_uuid_string(), file.book_uuid, file.sha256, stored_json(file.json),
                         now);
    BQ_CHECK(file_upsert.run());
  }
  // The final status is chosen inside the SQL, so the row is read back to return what was stored.
  auto entry = BQ_TRY(load_entry(conn, book.book_uuid));
  if (!entry) return fail("cloud book buffer item not found after upsert");
  return std::move(*entry);
}

Result<CloudBookBufferItem> upsert_cloud_book_buffer_item(
    db::Connection& conn, const records::CloudBookCatalogEntry& book,
    const std::vector<records::CloudBookFileCatalogEntry>& files, int64_t now, bool merge_files) {
  std::vector<BufferedBookFile> stored;
  for (const auto& file : files) stored.push_back(buffered_book_file(file));
  return upsert_cloud_book_buffer_item(conn, buffered_catalog_entry(book), stored, now,
                                       merge_files);
}

Status mark_cloud_book_buffer_file_downloaded(db::Connection& conn,
                                              const CloudBookDownloadedFile& downloaded,
                                              int64_t now) {
  auto stmt = BQ_TRY(
      conn.prepare("UPDATE cloud_book_buffer_files SET status = 'downloaded', staging_path = ?3, "
                   "download_json = ?4, last_error = NULL, updated_at = ?5 WHERE book_uuid = ?1 "
                   "AND sha256 = ?2"));
  // The row is found by the hash in the catalog record; the hash reported by the download goes
  // into the JSON alone. The book's own status is not touched.
  stmt.bind_all(downloaded.file.book_uuid, downloaded.file.sha256, downloaded.local_path,
                downloaded_file_json(downloaded), now);
  return stmt.run();
}

int64_t buffer_retry_delay_seconds(std::optional<std::string_view> error_class, int64_t attempts) {
  // Attempts 1, 2 and 3 give 15, 30 and 60 seconds, later ones stay at 60, and a count of 0 or
  // less is treated as the first. An absent class compares unequal and takes the queue's general
  // schedule.
  if (error_class == kDownloadPending) {
    const int64_t waited = std::max<int64_t>(attempts - 1, 0);
    return waited == 0 ? 15 : waited == 1 ? 30 : 60;
  }
  return queue_retry_delay_seconds(attempts);
}

Status record_cloud_book_buffer_failure(db::Connection& conn, std::string_view book_uuid,
                                        std::string_view error,
                                        std::optional<std::string_view> error_class, int64_t now) {
  // The book's failure and its files' are one change: a process killed
  // between them would leave a failed book with a file still marked as
  // downloading.
  auto savepoint = BQ_TRY(db::Savepoint::begin(conn, "record_cloud_book_buffer_failure"));
  const auto attempts = BQ_TRY(query_optional<int64_t>(
      conn, "SELECT attempt_count FROM cloud_book_buffer WHERE book_uuid = ?1",
      &db::Statement::integer, book_uuid));
  // The count is read but not raised here. A book without a row counts as attempt 1, and the
  // updates below then match nothing. The sum saturates, so a time near the int64_t maximum does
  // not overflow.
  const int64_t next =
      saturating_add(now, buffer_retry_delay_seconds(error_class, attempts.value_or(1)));
  auto entry = BQ_TRY(conn.prepare(
      "UPDATE cloud_book_buffer SET status = 'failed', locked_at = NULL, last_error = ?2, "
      "next_attempt_at = ?3, updated_at = ?4, last_error_class = ?5 WHERE book_uuid = ?1"));
  entry.bind_all(book_uuid, error, next, now, error_class);
  BQ_CHECK(entry.run());
  // Files under way fail with the book, while queued and downloaded ones keep their status.
  // COALESCE keeps an error the file already had, so the book's text fills in just where none was
  // stored.
  auto files = BQ_TRY(conn.prepare(
      "UPDATE cloud_book_buffer_files SET status = CASE WHEN status = 'downloading' THEN "
      "'failed' ELSE status END, last_error = COALESCE(last_error, ?2), updated_at = ?3 "
      "WHERE book_uuid = ?1"));
  files.bind_all(book_uuid, error, now);
  BQ_CHECK(files.run());
  return savepoint.release();
}

Status mark_cloud_book_buffer_done(db::Connection& conn, std::string_view book_uuid, int64_t now) {
  // The previous status is not checked, so the caller decides when the book is finished.
  return run_bound(conn,
                   "UPDATE cloud_book_buffer SET status = 'done', locked_at = NULL, "
                   "last_error = NULL, last_error_class = NULL, updated_at = ?2, "
                   "completed_at = ?2 WHERE book_uuid = ?1",
                   book_uuid, now);
}

Result<std::vector<CloudBookBufferFile>> load_cloud_book_buffer_files(db::Connection& conn,
                                                                      std::string_view book_uuid) {
  // Files written by one upsert share the same updated_at, so uuid breaks the tie and makes the
  // order repeatable.
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "SELECT {} FROM cloud_book_buffer_files WHERE book_uuid = ?1 ORDER BY updated_at, uuid",
      kFileColumns)));
  stmt.bind(1, book_uuid);
  std::vector<CloudBookBufferFile> out;
  while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(db::cloud_book_buffer_file_from_row(stmt)));
  return out;
}

}  // namespace bq::sync::local_state
