/*
 * Keeps the cloud_book_files records, which say how far the upload of each book file has come. A
 * reconcile drops records of removed books, recovers claims gone stale, then gives each included
 * book with a file on disk a pending record. The loader picks due records in queue order but
 * claims nothing; it only reads. A failed upload comes back here to be blocked or given a retry
 * time, and that time is what the reconcile and the loader both look at before offering the record
 * again. Times are passed in by the caller as seconds.
 */
#include "core/sync/local_state/upload_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <tuple>

#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/sync/local_state/state_store.h"
#include "core/sync/local_state/sync_queue.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::sync::local_state {

namespace {

// Twelve columns, at indexes 0 to 11. The loader appends two more and reads them by the numbers 12
// and 13, so a column added here moves those.
constexpr std::string_view kRecordColumns =
    "uuid, book_uuid, local_path, file_id, cloud_path, sha256, size_bytes, mime, status, "
    "last_error, uploaded_at, updated_at";
// The wait when the file's content is already stored and only the catalog entry is missing. It
// stays the same however many attempts were made.
constexpr int64_t kCatalogRetrySeconds = 30;

// The loader's query has exactly four places for statuses, so a fifth entry here needs a fifth
// place there.
constexpr std::array<std::string_view, 4> kClaimableStatuses = {
    "pending", "failed", "content_stored", "catalog_pending"};

// Where a book's stored path lies on disk.
std::filesystem::path resolve_book_path(const std::filesystem::path& app_data_dir,
                                        std::string_view stored) {
  // With the data directory /data, " books/a.epub " becomes /data/books/a.epub, while a path
  // starting with a slash is used as it is. Only the lookup on disk is trimmed; the record keeps
  // the path as the book stores it.
  const std::string_view trimmed = trim_unicode_whitespace(stored);
  if (trimmed.starts_with('/')) return std::filesystem::path(trimmed);
  return app_data_dir / std::filesystem::path(trimmed);
}

bool is_regular_book_file(const std::filesystem::path& path) {
  // The error_code overload reports a missing or unreadable path as an error instead of throwing,
  // and that counts as no file. Links are followed, so a link to a regular file is accepted.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::is_regular_file(status);
}

struct StoredRecord {
  std::string uuid;
  std::string status;
  std::optional<int64_t> next_attempt_at;
  int64_t queue_position = 0;
};

// Makes sure the pair of book and path has a record in the upload queue. A new one is inserted as
// pending; an existing one is left alone or set back to pending, depending on its status and retry
// time. If the pair has several records, only the one with the highest uuid is considered.
Status give_record(db::Connection& conn, const db::BookFileCandidate& book, int64_t now) {
  auto find = BQ_TRY(
      conn.prepare("SELECT uuid, status, next_attempt_at, queue_position FROM cloud_book_files "
                   "WHERE book_uuid = ?1 AND local_path = ?2 ORDER BY uuid DESC LIMIT 1"));
  find.bind_all(book.uuid, book.path);
  if (!BQ_TRY(find.step())) {
    return run_bound(conn,
                     "INSERT INTO cloud_book_files(uuid, book_uuid, local_path, mime, status, "
                     "queued_at, queue_position, updated_at) VALUES(?1, ?2, ?3, ?4, 'pending', "
                     "?5, ?6, ?5)",
                     new_uuid_string(), book.uuid, book.path, book.mime_type, now,
                     BQ_TRY(next_cloud_book_file_queue_position(conn)));
  }
  StoredRecord stored{BQ_TRY(find.text(0)), BQ_TRY(find.text(1)), BQ_TRY(find.optional_integer(2)),
                      BQ_TRY(find.integer(3))};
  // Work that is finished, under way, past the content upload or blocked must not be restarted by
  // a scan.
  for (std::string_view settled :
       {"blocked", "uploaded", "uploading", "submitted", "content_stored", "catalog_pending"}) {
    if (stored.status == settled) return {};
  }
  // A failed record sits out its back-off. With now at 100, a retry time of 130 leaves it alone,
  // while 100 or no time at all lets it through.
  if (stored.status == "failed" && stored.next_attempt_at && *stored.next_attempt_at > now) {
    return {};
  }
  // A position once given is kept, and 0 means none was given yet. Records requeued by one scan
  // share the same queued_at, so the position is what keeps their order stable. The attempt count
  // isn't reset below, so the back-off goes on growing.
  const int64_t position = stored.queue_position > 0
                               ? stored.queue_position
                               : BQ_TRY(next_cloud_book_file_queue_position(conn));
  // Statuses that keep their queue time never reach this point; the record
  // is pending or failed and enters the upload queue again now.
  return run_bound(conn,
                   "UPDATE cloud_book_files SET mime = ?2, status = 'pending', last_error = NULL, "
                   "last_error_class = NULL, "
                   "next_attempt_at = NULL, locked_at = NULL, run_id = NULL, queued_at = ?3, "
                   "queue_position = ?4, updated_at = ?3 WHERE uuid = ?1",
                   stored.uuid, book.mime_type, now, position);
}

}  // namespace

Status reconcile_cloud_book_files(db::Connection& conn, const std::filesystem::path& app_data_dir,
                                  int64_t now) {
  // Claims locked at or before this time count as abandoned. The saturating subtraction keeps an
  // extreme now from wrapping round.
  const int64_t stale_before = saturating_sub(now, kStaleClaimSeconds);
  BQ_CHECK(
      conn.exec("DELETE FROM cloud_book_files WHERE book_uuid NOT IN (SELECT uuid FROM books)"));
  // Remote deletes and downloads are kept, because their book need not be in the local table.
  BQ_CHECK(
      conn.exec("DELETE FROM cloud_sync_queue WHERE entity_type = 'cloud_book_file' "
                "AND direction NOT IN ('remote_delete', 'download') "
                "AND entity_uuid NOT IN (SELECT uuid FROM books)"));
  // Must run before the recovery of stale uploads below. That one also matches records without a
  // lock and would erase the file_id and cloud_path that show the upload was handed over.
  BQ_CHECK(
      conn.exec("UPDATE cloud_book_files SET status = 'submitted' WHERE status = 'uploading' "
                "AND locked_at IS NULL AND run_id IS NULL AND (trim(coalesce(file_id, '')) != '' "
                "OR trim(coalesce(cloud_path, '')) != '')"));
  // Covers every kind of queue row, not just book files. A running row without a lock time can't
  // be dated, so it counts as stale too.
  BQ_CHECK(run_bound(conn,
                     "UPDATE cloud_sync_queue SET status = 'queued', locked_at = NULL, "
                     "next_attempt_at = NULL, last_error = 'Recovered stale running cloud sync "
                     "task.', updated_at = ?1 WHERE status = 'running' "
                     "AND (locked_at IS NULL OR locked_at <= ?2)",
                     now, stale_before));
  // The upload starts from nothing, so the remote ids are cleared along with the claim. The
  // recovery text lasts only on records the loop below doesn't requeue, since requeuing clears
  // last_error.
  BQ_CHECK(run_bound(conn,
                     "UPDATE cloud_book_files SET status = 'pending', last_error = 'Recovered "
                     "stale uploading state.', last_error_class = NULL, file_id = NULL, "
                     "cloud_path = NULL, "
                     "uploaded_at = NULL, locked_at = NULL, run_id = NULL, next_attempt_at = NULL, "
                     "updated_at = ?1 WHERE status = 'uploading' AND (locked_at IS NULL "
                     "OR locked_at <= ?2 OR updated_at <= ?2)",
                     now, stale_before));

  std::vector<db::BookFileCandidate> books;
  {
    // The list is read to its end in its own block, so the statement is gone before the loop
    // starts to write.
    auto stmt =
        BQ_TRY(conn.prepare("SELECT uuid, title, path FROM books WHERE uuid NOT IN "
                            "(SELECT book_uuid FROM excluded_book_ids) AND trim(path) != ''"));
    while (BQ_TRY(stmt.step())) books.push_back(BQ_TRY(db::book_file_candidate_from_row(stmt)));
  }
  for (const db::BookFileCandidate& book : books) {
    // SQLite's trim removes only spaces, so a path made of tabs, for example, gets past the query
    // and is caught here.
    if (trim_unicode_whitespace(book.path).empty()) continue;
    // A book whose file is missing gets no new record, but one it already has stays as it is.
    if (!is_regular_book_file(resolve_book_path(app_data_dir, book.path))) continue;
    if (BQ_TRY(is_book_excluded(conn, book.uuid))) continue;
    BQ_CHECK(give_record(conn, book, now));
  }
  // Written last, so a scan that stops on an error doesn't count as done.
  return put_cloud_sync_state_value(conn, "cloud.sync.last_scan_at", std::to_string(now));
}

Status record_cloud_book_file_failure(db::Connection& conn, std::string_view uuid,
                                      const BookFileFailure& failure, int64_t now) {
  const std::string& message = failure.text;
  // Trying again can't make the record smaller, so it gets no retry time. Any other outcome takes
  // the retry path below.
  if (failure.outcome == PushOutcome::kTooLarge) {
    return run_bound(conn,
                     "UPDATE cloud_book_files SET status = 'blocked', last_error = ?2, "
                     "last_error_class = ?4, next_attempt_at = NULL, locked_at = NULL, "
                     "run_id = NULL, updated_at = ?3 WHERE uuid = ?1",
                     uuid, message, now, failure.error_class);
  }
  // The count is only read here, not raised. If the record is gone, 0 is used and the update below
  // matches no row.
  const auto attempts = BQ_TRY(
      query_optional<int64_t>(conn, "SELECT attempt_count FROM cloud_book_files WHERE uuid = ?1",
                              &db::Statement::integer, uuid));
  const int64_t delay = queue_retry_delay_seconds(attempts.value_or(0));
  // With now at 1000 and five attempts, a record whose content is not stored becomes failed and is
  // due at 1300. If remote_outcome says the content is stored, it becomes catalog_pending and is
  // due at 1030, so the file need not be sent again.
  return run_bound(conn,
                   "UPDATE cloud_book_files SET status = CASE WHEN remote_outcome = "
                   "'content_stored' THEN 'catalog_pending' ELSE 'failed' END, "
                   "next_attempt_at = CASE WHEN remote_outcome = 'content_stored' THEN ?4 ELSE ?5 "
                   "END, last_error = ?2, last_error_class = ?6, locked_at = NULL, run_id = NULL, "
                   "updated_at = ?3 WHERE uuid = ?1",
                   uuid, message, now, saturating_add(now, kCatalogRetrySeconds),
                   saturating_add(now, delay), failure.error_class);
}

Result<std::vector<std::string>> normalize_book_file_status_filter(
    const std::vector<std::string>& statuses) {
  if (statuses.empty()) return std::vector<std::string>{"pending", "failed"};
  std::vector<std::string> out;
  for (const std::string& status : statuses) {
    // One unknown status refuses the whole filter, so a misspelt name doesn't quietly load
    // nothing.
    if (std::find(kClaimableStatuses.begin(), kClaimableStatuses.end(), status) ==
        kClaimableStatuses.end()) {
      return fail("Unsupported cloud book file upload status: " + status);
    }
    if (std::find(out.begin(), out.end(), status) == out.end()) out.push_back(status);
  }
  const auto has = [&](std::string_view s) {
    return std::find(out.begin(), out.end(), s) != out.end();
  };
  // A filter of just catalog_pending comes out as catalog_pending and content_stored. As
  // duplicates are dropped, the result never has more than the four claimable statuses.
  if (has("catalog_pending") && !has("content_stored")) out.emplace_back("content_stored");
  return out;
}

Result<std::vector<CloudBookFileRecord>> load_due_cloud_book_files(
    db::Connection& conn, int64_t limit, const std::vector<std::string>& status_filter,
    const std::vector<std::string>& uuids, int64_t now) {
  const std::vector<std::string> filter = BQ_TRY(normalize_book_file_status_filter(status_filter));
  // Places the filter doesn't fill are bound as NULL, and NULL in an IN list matches no status.
  // One prepared statement therefore serves filters of any length up to four.
  std::array<std::optional<std::string>, 4> places;
  std::copy(filter.begin(), filter.end(), places.begin());
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "SELECT {}, queued_at, queue_position FROM syncable_cloud_book_files WHERE uuid = ?1 "
      "AND status IN (?2, ?3, ?4, ?5) AND (next_attempt_at IS NULL OR next_attempt_at <= ?6)",
      kRecordColumns)));
  struct Due {
    int64_t queued_at, queue_position;
    CloudBookFileRecord record;
  };
  std::vector<Due> due;
  // Only the uuids passed in are looked at, so an empty list gives an empty result. A uuid that
  // isn't syncable, due or in a wanted status is skipped without an error.
  for (const std::string& uuid : uuids) {
    BQ_CHECK(stmt.reset());
    stmt.bind_all(uuid, places[0], places[1], places[2], places[3], now);
    if (!BQ_TRY(stmt.step())) continue;
    due.push_back({BQ_TRY(stmt.integer(12)), BQ_TRY(stmt.integer(13)),
                   BQ_TRY(db::read_cloud_book_file_row(stmt))});
  }
  // Rows are fetched one uuid at a time, so the order has to be made here. The uuid comes last to
  // settle ties.
  std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
    return std::tie(a.queued_at, a.queue_position, a.record.updated_at, a.record.uuid) <
           std::tie(b.queued_at, b.queue_position, b.record.updated_at, b.record.uuid);
  });
  std::vector<CloudBookFileRecord> out;
  // A limit of 0 becomes 1 and 500 becomes 100. The cut comes after the sort, so the records
  // queued earliest are the ones kept.
  const size_t kept = static_cast<size_t>(std::clamp<int64_t>(limit, 1, 100));
  for (size_t i = 0; i < due.size() && i < kept; ++i) out.push_back(std::move(due[i].record));
  return out;
}

Result<int64_t> next_cloud_book_file_queue_position(db::Connection& conn) {
  // An empty table gives 1, which leaves 0 free to mean "no position". The number isn't reserved:
  // two calls with no write between them return the same one.
  auto stmt =
      BQ_TRY(conn.prepare("SELECT coalesce(MAX(queue_position), 0) + 1 FROM cloud_book_files"));
  BQ_CHECK(stmt.step());
  return stmt.integer(0);
}

Result<std::vector<OwedBookUpload>> list_owed_book_uploads(db::Connection& conn) {
  // Lists uploads still to be retried that have an error to show; blocked records aren't among
  // them. A catalog_pending record counts only while no one holds its lock. The name falls back to
  // the book's uuid when the title is blank or the book row is gone.
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT coalesce(nullif(trim(b.title), ''), f.book_uuid), f.last_error, "
      "f.last_error_class, f.next_attempt_at "
      "FROM syncable_cloud_book_files f LEFT JOIN books b ON b.uuid = f.book_uuid WHERE "
      "f.last_error IS NOT NULL AND (f.status = 'failed' OR (f.status = 'catalog_pending' AND "
      "f.locked_at IS NULL)) ORDER BY f.queued_at, f.queue_position, f.uuid"));
  std::vector<OwedBookUpload> out;
  while (BQ_TRY(stmt.step())) {
    out.push_back({BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(1)), BQ_TRY(stmt.optional_text(2)),
                   BQ_TRY(stmt.optional_integer(3))});
  }
  return out;
}

Status renew_book_file_uploads(db::Connection& conn, std::string_view book_uuid,
                               std::string_view local_path, int64_t now) {
  BQ_CHECK(run_bound(conn,
                     "DELETE FROM cloud_book_files WHERE book_uuid = ?1 AND local_path != ?2 AND "
                     "status IN ('pending', 'failed')",
                     book_uuid, local_path));
  // The delete above already removed failed records under other paths, so no path is needed here.
  // The status stays failed and the attempt count is kept, but without a retry time the record is
  // due at once.
  return run_bound(conn,
                   "UPDATE cloud_book_files SET next_attempt_at = NULL, updated_at = ?2 WHERE "
                   "book_uuid = ?1 AND status = 'failed'",
                   book_uuid, now);
}

Result<bool> book_row_exists(db::Connection& conn, std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare("SELECT 1 FROM books WHERE uuid = ?1 LIMIT 1"));
  stmt.bind(1, book_uuid);
  return stmt.step();
}

}  // namespace bq::sync::local_state
