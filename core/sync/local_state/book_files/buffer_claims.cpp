/*
 * Moves buffered book downloads from waiting to fetched. A claim first requeues stale tasks, then
 * takes one due task and returns its fresh row, all in a single transaction. Once a file has been
 * fetched, one of two paths renames it to its final name and writes that name to its row: directly
 * from the download result, or later from the stored row when the rename is still to be done. The
 * later path rebuilds the download result from the row, because marking a file downloaded needs a
 * complete one.
 */
#include "core/sync/local_state/book_files/buffer_claims.h"

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/json/record.h"
#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/utils/files.h"

namespace bq::sync::local_state {

namespace {

constexpr std::string_view kEntryColumns =
    "uuid, book_uuid, status, priority, attempt_count, next_attempt_at, locked_at, last_error, "
    "book_json, created_at, updated_at, completed_at";

// The stored download result, when it is present and well formed. Its file
// record is the row's own, which keys the row.
std::optional<CloudBookDownloadedFile> stored_download(const CloudBookBufferFile& row) {
  if (!row.download_json) return std::nullopt;
  auto parsed = json::parse(*row.download_json);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& value = *parsed;
  const auto path = value.find("local_path");
  const auto sha = value.find("sha256");
  const auto size = value.find("size_bytes");
  const auto reused = value.find("reused_existing_file");
  // Any missing or mistyped field rejects the whole result. The JSON library holds a parsed
  // non-negative integer as unsigned, so 5 passes, while -1 and 5.0 do not. "file" only has to be
  // present; its content is not read.
  if (path == value.end() || !path->is_string() || sha == value.end() || !sha->is_string() ||
      size == value.end() || !size->is_number_unsigned() || reused == value.end() ||
      !reused->is_boolean() || !value.contains("file")) {
    return std::nullopt;
  }
  CloudBookDownloadedFile out;
  out.file = {row.book_uuid, row.sha256, row.file_json};
  out.local_path = path->get<std::string>();
  out.sha256 = sha->get<std::string>();
  out.size_bytes = size->get<uint64_t>();
  out.reused_existing_file = reused->get<bool>();
  return out;
}

}  // namespace

Result<std::optional<CloudBookBufferItem>> claim_next_cloud_book_buffer(db::Connection& conn,
                                                                        int64_t now) {
  // One immediate transaction: a second claimer waits for the write lock and
  // then no longer sees this task as due.
  auto tx = BQ_TRY(db::Transaction::begin_or_nest(conn, db::TransactionKind::kImmediate));
  // With now at 10000 the cutoff is 9400: a lock from 9400 or earlier is stale, one from 9401 is
  // kept unless updated_at is that old. A task without a lock is recovered at once. Clearing
  // next_attempt_at makes a recovered task due for the selection that follows.
  BQ_CHECK(run_bound(conn,
                     "UPDATE cloud_book_buffer SET status = 'queued', locked_at = NULL, "
                     "last_error = ?3, next_attempt_at = NULL, completed_at = NULL, updated_at = "
                     "?1 WHERE status IN ('downloading', 'restoring') AND (locked_at IS NULL OR "
                     "locked_at <= ?2 OR updated_at <= ?2)",
                     now, saturating_sub(now, kStaleBufferTaskSeconds),
                     kRecoveredStaleBufferTask));
  // A task with no next_attempt_at is due immediately. Equal priorities go to the one updated
  // longest ago, and the uuid settles what is left, so the choice is deterministic.
  const auto selected = BQ_TRY(db::query_optional(
      conn,
      "SELECT uuid FROM cloud_book_buffer WHERE book_uuid NOT IN (SELECT book_uuid FROM "
      "excluded_book_ids) AND status IN ('queued', 'failed') AND (next_attempt_at IS NULL OR "
      "next_attempt_at <= ?1) ORDER BY priority DESC, updated_at ASC, uuid ASC LIMIT 1",
      &db::Statement::text, now));
  std::optional<CloudBookBufferItem> claimed;
  if (selected) {
    // The attempt is counted when the task is claimed, so a run that dies midway has still used
    // one. Setting last_error to NULL also removes the note that recovery may have just written.
    BQ_CHECK(run_bound(conn,
                       "UPDATE cloud_book_buffer SET status = 'downloading', locked_at = ?1, "
                       "attempt_count = attempt_count + 1, last_error = NULL, updated_at = ?1 "
                       "WHERE uuid = ?2",
                       now, *selected));
    // Read back after the update, so the caller gets the new status, lock time and attempt count.
    auto stmt = BQ_TRY(conn.prepare(
        fmt::format("SELECT {} FROM cloud_book_buffer WHERE uuid = ?1", kEntryColumns)));
    stmt.bind(1, *selected);
    if (BQ_TRY(stmt.step())) claimed = BQ_TRY(db::cloud_book_buffer_from_row(stmt));
  }
  // The stale recovery stands even without a task to claim.
  BQ_CHECK(tx.commit());
  return claimed;
}

Status record_downloaded_buffer_file(db::Connection& conn, const CloudBookDownloadedFile& download,
                                     int64_t now) {
  CloudBookDownloadedFile promoted = download;
  promoted.local_path = BQ_TRY(finalize_partial_download(download.local_path));
  return mark_cloud_book_buffer_file_downloaded(conn, promoted, now);
}

Result<std::string> finalize_downloaded_buffer_file(db::Connection& conn,
                                                    const CloudBookBufferFile& file, int64_t now) {
  const std::string stored = file.staging_path.value_or("");
  std::string promoted = BQ_TRY(finalize_partial_download(stored));
  // Nothing was renamed, so the row is already right. Returning here also means file_json is not
  // parsed for such a row.
  if (promoted == stored) return promoted;
  // The file has its final name by now while the row still has the old one. If this step or the
  // marking below fails, located_staged_file can still find the file by dropping the suffix.
  auto entry = json::read_text<records::CloudBookFileCatalogEntry>(file.file_json);
  if (!entry) return fail(std::move(entry).error().context("read buffered book file record"));
  CloudBookDownloadedFile download;
  if (auto from_row = stored_download(file)) {
    download = std::move(*from_row);
  } else {
    download.file = {file.book_uuid, file.sha256, file.file_json};
    download.local_path = stored;
    download.sha256 = file.sha256;
    // A negative catalogue size becomes 0 first; cast directly, -1 would turn into a huge unsigned
    // number.
    download.size_bytes = static_cast<uint64_t>(std::max<int64_t>(entry->size_bytes, 0));
    download.reused_existing_file = false;
  }
  download.local_path = promoted;
  std::error_code ec;
  const auto status = std::filesystem::status(promoted, ec);
  // The size on disk replaces the recorded one. When the file cannot be examined, the error code
  // is swallowed and the recorded size stays.
  if (!ec && std::filesystem::is_regular_file(status)) {
    const auto size = std::filesystem::file_size(promoted, ec);
    if (!ec) download.size_bytes = static_cast<uint64_t>(size);
  }
  BQ_CHECK(mark_cloud_book_buffer_file_downloaded(conn, download, now));
  return promoted;
}

}  // namespace bq::sync::local_state
