/*
 * Decides which failed cloud-buffer import jobs have nothing left to complete them, and deletes
 * those. One predicate judges a job in stages: first the sync tables, then the book row and its
 * index job, and last the files on disk. The finder runs it over the listed jobs, and both the
 * plain delete and the one-time migration pass the finder's uuids to the same delete loop. Doubt
 * tends to keep a job: input that cannot be parsed, or a staged file whose absence cannot be
 * proved, means it is not an orphan. Database errors go up to the caller instead of counting as an
 * answer.
 */
#include "core/services/books/cloud_buffer_orphans.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/jobs/index_job_rows.h"
#include "core/services/books/ingest_input.h"
#include "core/utils/app_paths.h"
#include "core/utils/text.h"

namespace bq::books {

namespace fs = std::filesystem;

namespace {

// `?1` matches `column` when it equals it or is one of its ":"-separated parts.
std::string names_book(std::string_view column) {
  // The added colons make only whole parts match: with ?1 = 'bk', ':bk:n1:' contains ':bk:' but
  // ':bkx:n:' does not. The column name is pasted into the SQL, so it must come from code, not
  // from data.
  return fmt::format("instr(':' || COALESCE({}, '') || ':', ':' || ?1 || ':') > 0", column);
}

// The book uuid is the sole bound value, so the inner query must refer to it as ?1 and use no
// other parameter.
Result<bool> exists(db::Connection& conn, const std::string& sql, std::string_view book_uuid) {
  auto found = BQ_TRY(
      db::query_optional(conn, "SELECT EXISTS(" + sql + ")", &db::Statement::boolean, book_uuid));
  return found.value_or(false);
}

// Does for strings taken from JSON what names_book does in SQL: "book:bk" is compared as "book"
// and then "bk".
bool part_names_book(std::string_view text, std::string_view book_uuid) {
  size_t start = 0;
  while (true) {
    const size_t end = text.find(':', start);
    // The last part has no colon after it; npos as the length then takes the rest of the text, so
    // that part is compared before the loop gives up.
    if (text.substr(start, end == std::string_view::npos ? end : end - start) == book_uuid) {
      return true;
    }
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// Strings anywhere in nested arrays and object values.
bool json_names_book(const nlohmann::json& value, std::string_view book_uuid) {
  if (value.is_string()) return part_names_book(value.get_ref<const std::string&>(), book_uuid);
  if (value.is_array() || value.is_object()) {
    // Iterating a JSON object yields its values, so a uuid that appears only as an object key is
    // not found.
    for (const auto& item : value) {
      if (json_names_book(item, book_uuid)) return true;
    }
  }
  return false;
}

// Intents with one of these exact reasons do not hold a job back, whatever their keys, scopes or
// scan flag say.
bool passed_over_reason(std::string_view reason) {
  static constexpr std::string_view kReasons[] = {"startup",
                                                  "enabled",
                                                  "foreground",
                                                  "background_scan",
                                                  "network_recovery",
                                                  "remote_republish",
                                                  "background_head_check",
                                                  "foreground_idle_head_check"};
  for (auto r : kReasons)
    if (r == reason) return true;
  return false;
}

// Goes through the active intents until one may concern the book. An intent that cannot be read,
// or that covers everything, counts as concerning it.
Result<bool> book_has_active_sync_intent(db::Connection& conn, std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT entity_keys_json, requires_scan, reason, scopes_json FROM cloud_sync_intents "
      "WHERE status IN ('pending', 'running')"));
  while (BQ_TRY(stmt.step())) {
    const std::string keys_text = BQ_TRY(stmt.optional_text(0)).value_or("");
    const bool requires_scan = BQ_TRY(stmt.optional_integer(1)).value_or(0) != 0;
    const std::string reason = BQ_TRY(stmt.optional_text(2)).value_or("");
    const std::string scopes_text = BQ_TRY(stmt.optional_text(3)).value_or("");
    // Must come before the scan and parse checks: a 'startup' intent with requires_scan = 1 and
    // broken keys is still passed over.
    if (passed_over_reason(reason)) continue;
    if (requires_scan) return true;
    // With exceptions turned off, bad JSON gives a discarded value instead of throwing. Such keys
    // could name any book, so the job is kept.
    const auto keys = nlohmann::json::parse(keys_text, nullptr, false);
    if (keys.is_discarded() || !keys.is_array()) return true;
    // A non-empty key list decides alone: [["book:bk"]] holds bk, while ["other"] moves on to the
    // next intent even if its scopes contain "all".
    if (!keys.empty()) {
      if (json_names_book(keys, book_uuid)) return true;
      continue;
    }
    // With no keys listed, an intent with one of these reasons counts for every book.
    if (reason == "bootstrap" || reason == "data_restore" || reason == "legacy_obligation_repair") {
      return true;
    }
    const auto scopes = nlohmann::json::parse(scopes_text, nullptr, false);
    if (scopes.is_discarded()) return true;
    if (scopes.is_array()) {
      for (const auto& scope : scopes) {
        if (scope.is_string() && scope.get_ref<const std::string&>() == "all") return true;
      }
    }
  }
  return false;
}

// Any sync bookkeeping that may still need the job's book.
Result<bool> book_has_pending_cloud_work(db::Connection& conn, std::string_view book_uuid) {
  if (BQ_TRY(exists(conn, "SELECT 1 FROM cloud_book_buffer WHERE book_uuid = ?1", book_uuid)))
    return true;
  if (BQ_TRY(exists(conn, "SELECT 1 FROM cloud_book_buffer_files WHERE book_uuid = ?1", book_uuid)))
    return true;
  // An entity can belong to the book through one part of its uuid, as 'bk:n1' does, so book_uuid
  // alone would miss it.
  if (BQ_TRY(
          exists(conn,
                 "SELECT 1 FROM cloud_sync_queue WHERE status != 'done' AND (book_uuid = ?1 OR " +
                     names_book("entity_uuid") + ")",
                 book_uuid)))
    return true;
  if (BQ_TRY(exists(conn,
                    "SELECT 1 FROM cloud_book_files WHERE book_uuid = ?1 AND status != 'uploaded'",
                    book_uuid)))
    return true;
  if (BQ_TRY(exists(conn,
                    "SELECT 1 FROM cloud_sync_entity_states WHERE status != 'synced' AND "
                    "(book_uuid = ?1 OR " +
                        names_book("entity_uuid") + ")",
                    book_uuid)))
    return true;
  // No status is tested here: a deferred record counts for as long as its row exists.
  if (BQ_TRY(exists(conn,
                    "SELECT 1 FROM cloud_sync_deferred_remote_records WHERE " +
                        names_book("book_uuid") + " OR " + names_book("entity_uuid") + " OR " +
                        names_book("parent_entity_uuid"),
                    book_uuid)))
    return true;
  return book_has_active_sync_intent(conn, book_uuid);
}

// Opening the file tests read permission, which stat does not need. The regular-file check turns
// away directories, which can also be opened read-only.
bool stored_book_file_is_readable(const fs::path& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Only ENOENT proves absence. Another failure, such as EACCES on a parent directory, leaves the
// file's state unknown and so keeps the job.
bool incoming_file_is_missing(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A failed index job is settled only once it has been dismissed; a queued or running one never is.
bool index_job_is_settled(const db::BookIndexJob& job) {
  return job.status == "done" || job.status == "canceled" ||
         (job.status == "failed" && job.dismissed_at.has_value());
}

}  // namespace

Result<bool> is_orphaned_failed_cloud_buffer_job(db::Connection& conn, const db::BookImportJob& job,
                                                 const fs::path& data_directory) {
  if (job.status != "failed" || job.source_kind != kSourceCloudBuffer) return false;
  if (BQ_TRY(book_has_pending_cloud_work(conn, job.book_uuid))) return false;

  auto book = BQ_TRY(db::get_book(conn, job.book_uuid));
  auto index_job = BQ_TRY(db::get_book_index_job_for_book(conn, job.book_uuid));
  // When the book exists, its own file and index job decide and the staged file is not looked at.
  // Without any index job the import is not yet settled, so the job is kept.
  if (book) {
    if (!stored_book_file_is_readable(resolve_optional_app_path(data_directory, book->path))) {
      return false;
    }
    return index_job && index_job_is_settled(*index_job);
  }
  // When the book is gone, having no index job is fine; only an unsettled one keeps the job.
  if (index_job && !index_job_is_settled(*index_job)) return false;
  auto input = deserialize_book_ingest_input(job.input_json);
  if (!input) return false;
  rebase_ingest_input(*input, data_directory);
  const std::string_view staged = trim_unicode_whitespace(input->incoming_source_path);
  // With no staged path there is nothing whose absence could be shown.
  if (staged.empty()) return false;
  fs::path path{std::string(staged)};
  if (path.is_relative()) path = data_directory / path;
  return incoming_file_is_missing(path);
}

Result<std::vector<std::string>> find_orphaned_failed_cloud_buffer_jobs(
    db::Connection& conn, const fs::path& data_directory) {
  std::vector<std::string> orphans;
  for (const auto& job : BQ_TRY(db::list_book_import_jobs(conn, false))) {
    if (job.status != "failed" || job.source_kind != kSourceCloudBuffer) continue;
    if (BQ_TRY(is_orphaned_failed_cloud_buffer_job(conn, job, data_directory))) {
      orphans.push_back(job.uuid);
    }
  }
  return orphans;
}

namespace {

// The DELETE tests status and source kind again, so a job that has left 'failed' since it was
// found survives and adds 0 to the count.
Result<int64_t> delete_jobs(db::Connection& conn, const std::vector<std::string>& uuids) {
  int64_t deleted = 0;
  for (const auto& uuid : uuids) {
    auto stmt = BQ_TRY(
        conn.prepare("DELETE FROM book_import_jobs WHERE uuid = ?1 AND status = 'failed' AND "
                     "source_kind = ?2"));
    stmt.bind_all(uuid, kSourceCloudBuffer);
    BQ_CHECK(stmt.run());
    deleted += conn.changes();
  }
  return deleted;
}

}  // namespace

Result<int64_t> delete_orphaned_cloud_buffer_import_jobs(db::Connection& conn,
                                                         const fs::path& data_directory) {
  return delete_jobs(conn, BQ_TRY(find_orphaned_failed_cloud_buffer_jobs(conn, data_directory)));
}

Result<int64_t> run_cloud_buffer_orphan_cleanup_migration(db::Connection& conn,
                                                          const fs::path& data_directory,
                                                          int64_t now) {
  auto done = BQ_TRY(db::query_optional(
      conn, "SELECT EXISTS(SELECT 1 FROM brindlequay_data_migrations WHERE migration_key = ?1)",
      &db::Statement::boolean, kCloudBufferOrphanMigrationKey));
  // A recorded key gives the same 0 as a run that found nothing to delete.
  if (done.value_or(false)) return 0;
  // The search, the deletes and the key share this transaction. An early return before the commit
  // therefore cannot leave jobs deleted without the key, or the key recorded without the deletes.
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  const int64_t deleted = BQ_TRY(
      delete_jobs(conn, BQ_TRY(find_orphaned_failed_cloud_buffer_jobs(conn, data_directory))));
  auto record = BQ_TRY(conn.prepare(
      "INSERT INTO brindlequay_data_migrations (migration_key, completed_at) VALUES (?1, ?2)"));
  // The key is written even when nothing was deleted, so orphans that appear later are not picked
  // up by this migration.
  record.bind_all(kCloudBufferOrphanMigrationKey, now);
  BQ_CHECK(record.run());
  BQ_CHECK(tx.commit());
  return deleted;
}

}  // namespace bq::books
