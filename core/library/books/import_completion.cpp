#include "core/library/books/import_completion.h"

#include <algorithm>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/jobs/import_job_rows.h"
#include "core/db/rows/jobs/index_job_rows.h"
#include "core/utils/error.h"
#include "core/utils/text.h"

namespace bq::library::books {

Status complete_book_import_job(db::Connection& conn, std::string_view job_uuid,
                                std::string_view book_uuid, std::string_view app_directory,
                                int64_t now, db::TransactionKind kind) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, kind));
  // Any failure below leaves `tx` uncommitted, which rolls it back.
  BQ_CHECK(db::enqueue_book_index_job(conn, book_uuid, app_directory, "book_index", now, true));
  auto stmt = BQ_TRY(conn.prepare_cached(
      "UPDATE book_import_jobs SET status = 'done', completed_at = ?2, updated_at = ?2, "
      "last_error = NULL, failure_code = NULL WHERE uuid = ?1 AND status IN ('ingesting', "
      "'indexing')"));
  stmt.bind_all(job_uuid, now);
  BQ_CHECK(stmt.run());
  BQ_CHECK(db::ensure_book_import_transition(conn, conn.changes(), job_uuid, "done",
                                             {"ingesting", "indexing"}));
  return tx.commit();
}

GeneratedCoverSnapshot generated_cover_snapshot(const db::LibraryBook& book) {
  return {book.title, book.path, book.author, book.cover_path, book.cover_sha256};
}

bool generated_cover_still_current(const db::LibraryBook& book,
                                   const GeneratedCoverSnapshot& snapshot) {
  return book.cover_source_type == "generated" && book.title == snapshot.title &&
         book.path == snapshot.path && book.author == snapshot.author &&
         book.cover_path == snapshot.cover_path && book.cover_sha256 == snapshot.cover_sha256;
}

std::string generated_cover_media_type(std::string_view rendered_type) {
  const auto trimmed = trim_unicode_whitespace(rendered_type);
  return trimmed.empty() ? std::string("image/png") : std::string(trimmed);
}

Result<bool> store_generated_cover_if_current(db::Connection& conn, std::string_view book_uuid,
                                              const GeneratedCoverSnapshot& snapshot,
                                              std::string_view cover_path,
                                              std::string_view cover_sha256,
                                              std::string_view rendered_type) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  auto book = BQ_TRY(db::get_book(conn, book_uuid));
  if (!book || !generated_cover_still_current(*book, snapshot)) {
    BQ_CHECK(tx.commit());
    return false;
  }
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE books SET cover_path = ?2, cover_sha256 = ?3, cover_mime = ?4 WHERE uuid = ?1"));
  stmt.bind_all(book_uuid, cover_path, cover_sha256, generated_cover_media_type(rendered_type));
  BQ_CHECK(stmt.run());
  BQ_CHECK(tx.commit());
  return true;
}

std::vector<std::string> changed_device_uuids(std::span<const db::CloudDevice> before,
                                              std::span<const db::CloudDevice> after) {
  std::vector<std::string> changed;
  for (const auto& device : after) {
    const auto earlier = std::find_if(before.begin(), before.end(), [&](const db::CloudDevice& d) {
      return d.device_uuid == device.device_uuid;
    });
    const bool same = earlier != before.end() && earlier->device_name == device.device_name &&
                      earlier->deleted_at == device.deleted_at &&
                      earlier->platform == device.platform && earlier->model == device.model &&
                      earlier->app_version == device.app_version &&
                      earlier->updated_at == device.updated_at;
    if (!same) changed.push_back(device.device_uuid);
  }
  return changed;
}

std::vector<std::string> changed_device_entity_keys(std::span<const std::string> device_uuids) {
  std::vector<std::string> keys;
  keys.reserve(device_uuids.size());
  for (const auto& uuid : device_uuids) keys.push_back("cloud_device:" + uuid);
  return keys;
}

}  // namespace bq::library::books
