/*
 * Decides whether a book's annotations outlive a remote deletion, and keeps the book by giving it
 * a newer change time and queueing it for upload. The first function only reads; the second writes
 * the book row and then the queue entry.
 */
#include "core/sync/apply/kept_books.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/sync/local_state/local_only.h"

namespace bq::sync::apply {

Result<bool> holds_annotations_outliving(db::Connection& conn, std::string_view book_uuid,
                                         int64_t deleted_at,
                                         const std::map<std::string, bool>& in_log) {
  nlohmann::json live = nlohmann::json::array();
  nlohmann::json removed = nlohmann::json::array();
  for (const auto& [uuid, is_live] : in_log) (is_live ? live : removed).push_back(uuid);
  // A row not yet synced counts even if the log holds it removed. With an empty `in_log` both
  // lists are empty, and synced rows are judged by time alone.
  static constexpr std::string_view kOutliving =
      "deleted_at IS NULL AND (sync_status != 'synced' OR uuid IN (SELECT value FROM "
      "json_each(?3)) OR (updated_at >= ?2 AND uuid NOT IN (SELECT value FROM json_each(?4))))";
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT EXISTS(SELECT 1 FROM book_highlights WHERE book_uuid = ?1 AND {0}) OR "
                  "EXISTS(SELECT 1 FROM book_bookmarks WHERE book_uuid = ?1 AND {0})",
                  kOutliving)));
  stmt.bind_all(book_uuid, deleted_at, live.dump(), removed.dump());
  if (!BQ_TRY(stmt.step())) return false;
  return BQ_TRY(stmt.integer(0)) != 0;
}

Status keep_book_past_deletion(db::Connection& conn, std::string_view book_uuid, int64_t deleted_at,
                               int64_t now) {
  auto touch =
      BQ_TRY(conn.prepare("UPDATE books SET updated_at = MAX(updated_at, ?2) WHERE uuid = ?1"));
  // With deleted_at 150 and now 100 the book gets 151; with now 200 it gets 200. MAX keeps a later
  // time already in the row.
  touch.bind_all(book_uuid, std::max(now, deleted_at + 1));
  BQ_CHECK(touch.run());
  return local_state::enqueue_cloud_book_upsert(conn, book_uuid, now);
}

}  // namespace bq::sync::apply
