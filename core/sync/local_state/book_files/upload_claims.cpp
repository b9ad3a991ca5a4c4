/*
 * Moves book files through the upload queue by changing their status rows. A claim takes due rows
 * for a run: new or failed ones become 'uploading', while rows whose content is already stored
 * become 'catalog_pending' and skip the second upload. Storing content, failing a run, releasing
 * abandoned uploads and requeueing are the other transitions, and the list functions only read.
 * Metadata uploads are claimed in a similar way, but from cloud_sync_queue.
 */
#include "core/sync/local_state/book_files/upload_claims.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/sync/local_state/bound_statements.h"

namespace bq::sync::local_state {

namespace {

// Shared by the queries whose rows go through read_records, so that the row reader meets the same
// columns in the same order each time.
constexpr std::string_view kRecordColumns =
    "uuid, book_uuid, local_path, file_id, cloud_path, sha256, size_bytes, mime, status, "
    "last_error, uploaded_at, updated_at";
// Longest queued first; uuid settles ties, so the order is the same on every call.
constexpr std::string_view kUploadOrder =
    "queued_at ASC, queue_position ASC, updated_at ASC, uuid ASC";

constexpr int64_t kMaxUploadClaim = 100;
constexpr int64_t kMaxSubmittedList = 500;
constexpr int64_t kMaxMetadataClaim = 50;

// Reads to the end of the result. An error in any step or row fails the whole call, and no partial
// list is returned.
Result<std::vector<CloudBookFileRecord>> read_records(db::Statement& stmt) {
  std::vector<CloudBookFileRecord> out;
  while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(db::read_cloud_book_file_row(stmt)));
  return out;
}

// A row that was changed since it was selected (claimed by someone else,
// or given a later retry time) is left alone.
constexpr std::string_view kClaimRow =
    "UPDATE cloud_book_files SET "
    "status = CASE WHEN status IN ('content_stored', 'catalog_pending') THEN 'catalog_pending' "
    "ELSE 'uploading' END, "
    "file_id = CASE WHEN status IN ('content_stored', 'catalog_pending') THEN file_id ELSE NULL "
    "END, "
    "cloud_path = CASE WHEN status IN ('content_stored', 'catalog_pending') THEN cloud_path ELSE "
    "NULL END, "
    "uploaded_at = CASE WHEN status IN ('content_stored', 'catalog_pending') THEN uploaded_at "
    "ELSE NULL END, "
    "attempt_count = CASE WHEN status IN ('content_stored', 'catalog_pending') THEN "
    "attempt_count ELSE attempt_count + 1 END, "
    "locked_at = ?1, run_id = ?2, last_error = NULL, last_error_class = NULL, "
    "next_attempt_at = NULL, updated_at = ?1 "
    "WHERE uuid = ?3 AND status IN ('pending', 'failed', 'content_stored', 'catalog_pending') "
    "AND (next_attempt_at IS NULL OR next_attempt_at <= ?1)";

}  // namespace

std::string book_file_content_receipt_json(std::string_view file_id, std::string_view cloud_path,
                                           std::string_view sha256, int64_t size_bytes,
                                           int64_t stored_at) {
  // ordered_json writes keys in the order they are set here, so the same values give the same
  // text.
  nlohmann::ordered_json receipt;
  receipt["cloud_path"] = cloud_path;
  receipt["file_id"] = file_id;
  receipt["sha256"] = sha256;
  receipt["size_bytes"] = size_bytes;
  receipt["stored_at"] = stored_at;
  return json::write(receipt);
}

// Selects due rows, claims them one by one and then returns what the run holds. A pending row with
// attempt_count 2 becomes 'uploading' with 3 and loses its old remote names; a 'content_stored'
// row with 2 becomes 'catalog_pending', still at 2, and keeps them.
Result<std::vector<CloudBookFileRecord>> claim_cloud_book_files_for_upload(
    db::Connection& conn, int64_t limit, const std::vector<std::string>& statuses,
    const std::optional<std::vector<std::string>>& book_file_uuids, std::string_view run_id,
    int64_t now) {
  const std::vector<std::string> filter = BQ_TRY(normalize_book_file_status_filter(statuses));
  // At least one and at most 100 rows are selected: a limit of 0 gives 1, and 250 gives 100.
  const int64_t effective = std::clamp<int64_t>(limit, 1, kMaxUploadClaim);
  std::vector<CloudBookFileRecord> selected;
  // An empty uuid list is treated like none at all and selects from the whole queue.
  if (book_file_uuids && !book_file_uuids->empty()) {
    selected = BQ_TRY(load_due_cloud_book_files(conn, effective, filter, *book_file_uuids, now));
  } else {
    // The query has four status places. Unused ones are bound as NULL, which matches no status,
    // and the filter must not hold more than four entries because the copy does not check the
    // array's end.
    std::array<std::optional<std::string>, 4> places;
    std::copy(filter.begin(), filter.end(), places.begin());
    auto stmt = BQ_TRY(conn.prepare(
        fmt::format("SELECT {} FROM syncable_cloud_book_files WHERE status IN (?1, ?2, ?3, ?4) AND "
                    "(next_attempt_at IS NULL OR next_attempt_at <= ?5) ORDER BY {} LIMIT ?6",
                    kRecordColumns, kUploadOrder)));
    stmt.bind_all(places[0], places[1], places[2], places[3], now, effective);
    selected = BQ_TRY(read_records(stmt));
  }
  for (const CloudBookFileRecord& row : selected) {
    // The update repeats the status and retry-time conditions, so a row that is no longer due is
    // simply not changed. Its CASE expressions all see the status from before the update, as SQL
    // evaluates them against the old row.
    BQ_CHECK(run_bound(conn, kClaimRow, now, run_id, row.uuid));
  }
  // Reads back by run_id instead of returning the selection, so rows the claim did not get are
  // left out. Rows the same run claimed earlier and still holds are included, so the result can be
  // longer than the limit.
  auto held = BQ_TRY(conn.prepare(fmt::format(
      "SELECT {} FROM syncable_cloud_book_files WHERE run_id = ?1 AND status IN ('uploading', "
      "'catalog_pending') ORDER BY {}",
      kRecordColumns, kUploadOrder)));
  held.bind(1, run_id);
  return read_records(held);
}

Result<std::vector<CloudBookFileRecord>> list_uploaded_cloud_book_files(db::Connection& conn,
                                                                        int64_t limit) {
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "SELECT {} FROM syncable_cloud_book_files WHERE status = 'uploaded' ORDER BY uploaded_at "
      "ASC, updated_at ASC, uuid ASC LIMIT ?1",
      kRecordColumns)));
  // Raises zero or a negative limit to 1; there is no upper bound here.
  stmt.bind(1, std::max<int64_t>(limit, 1));
  return read_records(stmt);
}

Result<std::vector<CloudBookFileRecord>> list_submitted_cloud_book_files(db::Connection& conn,
                                                                         int64_t limit) {
  // An 'uploading' row without lock or run but with a remote name was sent
  // by a run that ended before it could record the submission.
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "SELECT {} FROM syncable_cloud_book_files WHERE status = 'submitted' OR (status = "
      "'uploading' AND locked_at IS NULL AND run_id IS NULL AND ((file_id IS NOT NULL AND "
      "TRIM(file_id) != '') OR (cloud_path IS NOT NULL AND TRIM(cloud_path) != ''))) ORDER BY "
      "updated_at ASC, queued_at ASC, queue_position ASC, uuid ASC LIMIT ?1",
      kRecordColumns)));
  stmt.bind(1, std::clamp<int64_t>(limit, 1, kMaxSubmittedList));
  return read_records(stmt);
}

// Sends an uploaded file round again as if it had never been stored, without touching
// attempt_count. A row in another status is left unchanged, and that is not reported as an error.
Status requeue_uploaded_cloud_book_file(db::Connection& conn, std::string_view uuid, int64_t now) {
  auto max = BQ_TRY(
      db::query_optional(conn, "SELECT COALESCE(MAX(queue_position), 0) FROM cloud_book_files",
                         &db::Statement::integer));
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE cloud_book_files SET status = 'pending', file_id = NULL, cloud_path = NULL, "
      "last_error = NULL, last_error_class = NULL, next_attempt_at = NULL, locked_at = NULL, "
      "run_id = NULL, queued_at = "
      "?1, queue_position = ?2, updated_at = ?1 WHERE uuid = ?3 AND status = 'uploaded'"));
  // Places the row behind the highest position in the table: 42 after a maximum of 41, or 1 when
  // the maximum is 0.
  stmt.bind_all(now, max.value_or(0) + 1, uuid);
  return stmt.run();
}

// Records that the content is stored while the catalogue step is still to come. Lock, run and
// retry time are cleared, so the row can be claimed again at once, and that claim keeps the remote
// names written here. The row is found by uuid alone, whatever its status.
Status mark_cloud_book_file_content_stored(db::Connection& conn, std::string_view uuid,
                                           std::string_view file_id, std::string_view cloud_path,
                                           std::string_view sha256, int64_t size_bytes,
                                           int64_t stored_at) {
  const std::string receipt =
      book_file_content_receipt_json(file_id, cloud_path, sha256, size_bytes, stored_at);
  return run_bound(conn,
                   "UPDATE cloud_book_files SET status = 'content_stored', file_id = ?1, "
                   "cloud_path = ?2, sha256 = ?3, size_bytes = ?4, content_receipt_json = ?5, "
                   "content_stored_at = ?6, remote_outcome = 'content_stored', last_error = NULL, "
                   "last_error_class = NULL, "
                   "locked_at = NULL, next_attempt_at = NULL, run_id = NULL, updated_at = ?6 "
                   "WHERE uuid = ?7",
                   file_id, cloud_path, sha256, size_bytes, receipt, stored_at, uuid);
}

// Puts 'uploading' rows that still carry a lock or a run back to 'pending'. Neither the age of the
// lock nor its owner is tested, so no upload may be in progress when this is called. Rows with
// neither lock nor run are left, because list_submitted_cloud_book_files may still find them by
// their remote name.
Result<int64_t> release_abandoned_cloud_book_file_uploads(db::Connection& conn, int64_t now) {
  BQ_CHECK(run_bound(conn,
                     "UPDATE cloud_book_files SET status = 'pending', last_error = 'Recovered "
                     "stale uploading state.', last_error_class = NULL, file_id = NULL, cloud_path "
                     "= NULL, uploaded_at = "
                     "NULL, locked_at = NULL, run_id = NULL, next_attempt_at = NULL, updated_at = "
                     "?1 WHERE status = 'uploading' AND (locked_at IS NOT NULL OR run_id IS NOT "
                     "NULL)",
                     now));
  // Counts the rows of the update just made, so it has to be read before another statement changes
  // data.
  return static_cast<int64_t>(conn.changes());
}

Result<int64_t> fail_run_cloud_book_files(db::Connection& conn, std::string_view run_id,
                                          std::string_view error, int64_t now) {
  // The uuids are collected first, so that the reading statement is finished before the rows it
  // selects by run and status are updated.
  std::vector<std::string> uuids;
  {
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT uuid FROM cloud_book_files WHERE run_id = ?1 AND status IN ('uploading', "
        "'catalog_pending') ORDER BY queued_at ASC, queue_position ASC, uuid ASC"));
    stmt.bind(1, run_id);
    while (BQ_TRY(stmt.step())) uuids.push_back(BQ_TRY(stmt.text(0)));
  }
  for (const std::string& uuid : uuids) {
    // The first failure to record ends the call; otherwise the result is the number of rows the
    // run held.
    BQ_CHECK(record_cloud_book_file_failure(conn, uuid, {std::string(error), std::nullopt}, now));
  }
  return static_cast<int64_t>(uuids.size());
}

// Claims due 'upsert' uploads of books that are not excluded, highest priority first and then the
// longest unchanged. The limit is held between 1 and 50.
Result<std::vector<CloudSyncQueueItem>> claim_cloud_book_metadata_uploads(db::Connection& conn,
                                                                          int64_t limit,
                                                                          int64_t now) {
  const int64_t effective = std::clamp<int64_t>(limit, 1, kMaxMetadataClaim);
  // Keeps the selection order, which the updates would otherwise disturb, since they change
  // updated_at.
  std::vector<std::string> uuids;
  {
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT uuid FROM cloud_sync_queue WHERE entity_type = 'cloud_book' AND entity_uuid NOT "
        "IN (SELECT book_uuid FROM excluded_book_ids) AND operation = 'upsert' AND direction = "
        "'upload' AND status IN ('queued', 'failed') AND (next_attempt_at IS NULL OR "
        "next_attempt_at <= ?1) ORDER BY priority DESC, updated_at ASC, uuid ASC LIMIT ?2"));
    stmt.bind_all(now, effective);
    while (BQ_TRY(stmt.step())) uuids.push_back(BQ_TRY(stmt.text(0)));
  }
  for (const std::string& uuid : uuids) {
    BQ_CHECK(run_bound(conn,
                       "UPDATE cloud_sync_queue SET status = 'running', locked_at = ?1, "
                       "attempt_count = attempt_count + 1, updated_at = ?1 WHERE uuid = ?2",
                       now, uuid));
  }
  std::vector<CloudSyncQueueItem> out;
  for (const std::string& uuid : uuids) {
    // Loaded after the update, so the returned items show 'running' and the raised attempt_count.
    // An item that can no longer be found is left out.
    auto item = BQ_TRY(get_cloud_sync_queue_item(conn, uuid));
    if (item) out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace bq::sync::local_state
