/*
 * Runs short SQL statements against the library database and turns each outcome into a Result.
 * Reads and writes share a small stack of templates: prepare_probe compiles, counts and binds,
 * then execute_probe runs a write, while first_row steps a read whose column 0 becomes an integer,
 * a boolean or a text. The public functions mostly supply SQL and arguments, which must follow the
 * numbering of the placeholders. query_cloud_book_file gets its SQL from the caller, so it repeats
 * the same steps over a list whose length is known only at run time.
 */
#include "core/sync/local_state/host_steps/database_probes.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/db/rows/row_errors.h"
#include "core/utils/error_codes.h"

namespace bq::sync::local_state {

namespace {

// SQLite reports the highest placeholder number, not the number of uses, so the queue query with
// ?1 in three places needs one value. Without this check a placeholder left unbound would act as
// NULL and the query would quietly match nothing.
Status check_parameter_count(const db::Statement& stmt, size_t given) {
  const int expected = sqlite3_bind_parameter_count(stmt.raw());
  if (static_cast<size_t>(expected) != given) {
    return fail(Error(error_code::kInvalidParameterCount,
                      fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                                  given, expected)));
  }
  return {};
}

// The count check comes before binding, so a mismatch ends here with kInvalidParameterCount and
// the statement never runs.
template <class... Args>
Result<db::Statement> prepare_probe(db::Connection& conn, std::string_view sql,
                                    const Args&... args) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  BQ_CHECK(check_parameter_count(stmt, sizeof...(Args)));
  stmt.bind_all(args...);
  return stmt;
}

// The row count is read directly after the run because it describes the latest write on the
// connection; another write in between would replace it.
template <class... Args>
Result<int64_t> execute_probe(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = BQ_TRY(prepare_probe(conn, sql, args...));
  BQ_CHECK(stmt.run());
  return static_cast<int64_t>(conn.changes());
}

// Steps to the first row; the no-row error without one.
template <class... Args>
Result<db::Statement> first_row(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = BQ_TRY(prepare_probe(conn, sql, args...));
  // BQ_TRY unwraps the step first, so a failing step returns its own error and only a finished
  // query without a row becomes the no-row error.
  if (!BQ_TRY(stmt.step())) return fail(db::query_returned_no_rows());
  return stmt;
}

template <class... Args>
Result<int64_t> read_integer(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = BQ_TRY(first_row(conn, sql, args...));
  return stmt.integer(0);
}

// Any nonzero integer is true. A query wrapped in EXISTS yields one row holding 0 or 1, so it
// cannot end in the no-row error; a query that selects a column directly can.
template <class... Args>
Result<bool> read_boolean(db::Connection& conn, std::string_view sql, const Args&... args) {
  return BQ_TRY(read_integer(conn, sql, args...)) != 0;
}

}  // namespace

// Both key and uuid are wrapped in colons so that only whole parts match: for "B", ":B:h1:"
// contains ":B:" but ":BB:h1:" does not. COALESCE makes a NULL status count as open, where a bare
// comparison would drop the row. The parentheses around the OR group keep the status test applied
// to each alternative.
Result<bool> book_has_open_queue_work(db::Connection& conn, std::string_view book_uuid) {
  return read_boolean(conn,
                      "SELECT EXISTS(SELECT 1 FROM cloud_sync_queue WHERE (book_uuid = ?1 OR "
                      "entity_uuid = ?1 OR instr(':' || COALESCE(entity_uuid, '') || ':', ':' || "
                      "?1 || ':') > 0) AND COALESCE(status, '') <> 'done')",
                      book_uuid);
}

// Matches keys as the queue probe does, so a row with a NULL book_uuid is still found through its
// entity key; here "synced" is the finished status.
Result<bool> book_has_unsynced_entity_state(db::Connection& conn, std::string_view book_uuid) {
  return read_boolean(conn,
                      "SELECT EXISTS(SELECT 1 FROM cloud_sync_entity_states WHERE (book_uuid = ?1 "
                      "OR entity_uuid = ?1 OR instr(':' || COALESCE(entity_uuid, '') || ':', ':' "
                      "|| ?1 || ':') > 0) AND COALESCE(status, '') <> 'synced')",
                      book_uuid);
}

// No status is tested: a deferred row counts whatever its attempt count, and the parent's key is
// matched as well as the record's own.
Result<bool> book_has_deferred_records(db::Connection& conn, std::string_view book_uuid) {
  // A composite key ("book:record") matches whichever part holds the uuid.
  return read_boolean(
      conn,
      "SELECT EXISTS(SELECT 1 FROM cloud_sync_deferred_remote_records WHERE book_uuid = ?1 "
      "OR entity_uuid = ?1 OR instr(':' || COALESCE(entity_uuid, '') || ':', ':' || ?1 || ':') > 0 "
      "OR parent_entity_uuid = ?1 "
      "OR instr(':' || COALESCE(parent_entity_uuid, '') || ':', ':' || ?1 || ':') > 0)",
      book_uuid);
}

// Matches on book_uuid alone, and a book without file rows gives false.
Result<bool> book_has_unuploaded_files(db::Connection& conn, std::string_view book_uuid) {
  return read_boolean(conn,
                      "SELECT EXISTS(SELECT 1 FROM cloud_book_files WHERE book_uuid = ?1 AND "
                      "COALESCE(status, '') <> 'uploaded')",
                      book_uuid);
}

// The key is compared with the joined columns, so book "B" and device "D" match "B:D". A position
// that does not exist gives false, just like one that is not synced.
Result<bool> reading_position_synced(db::Connection& conn, std::string_view position_key) {
  return read_boolean(conn,
                      "SELECT EXISTS(SELECT 1 FROM book_reading_positions WHERE sync_status = "
                      "'synced' AND book_uuid || ':' || device_uuid = ?1)",
                      position_key);
}

// The comparison is selected from the row itself instead of through EXISTS, which is what keeps a
// missing slice apart from one that is not pending.
Result<bool> reading_session_slice_pending(db::Connection& conn, std::string_view slice_uuid) {
  return read_boolean(
      conn, "SELECT sync_status = 'pending' FROM book_reading_session_slices WHERE uuid = ?1",
      slice_uuid);
}

Result<bool> cover_transfer_intent_open(db::Connection& conn, std::string_view account_key) {
  return read_boolean(conn,
                      "SELECT EXISTS(SELECT 1 FROM cloud_sync_intents WHERE account_key=?1 AND "
                      "reason='cover_transfer' AND status IN ('pending','running'))",
                      account_key);
}

// Only the first row is read, so when several match, the order given in the caller's SQL decides
// which one is returned.
Result<db::CloudBookFileRow> query_cloud_book_file(db::Connection& conn, std::string_view sql,
                                                   const std::vector<ProbeValue>& params) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  BQ_CHECK(check_parameter_count(stmt, params.size()));
  for (size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1 while the vector starts at 0, hence i + 1. The visit
    // selects the bind overload for the type held, so a nullptr binds as NULL.
    std::visit([&](const auto& value) { stmt.bind(static_cast<int>(i + 1), value); }, params[i]);
  }
  if (!BQ_TRY(stmt.step())) return fail(db::query_returned_no_rows());
  return db::read_cloud_book_file_row(stmt);
}

// A rule that does not exist is a success with count 0, not an error.
Result<int64_t> delete_local_book_group_rule(db::Connection& conn, std::string_view kind,
                                             std::string_view value) {
  return execute_probe(conn, "DELETE FROM local_book_group_rules WHERE kind=?1 AND value=?2", kind,
                       value);
}

// A plain INSERT without a conflict clause, so a key that breaks a uniqueness constraint comes
// back as an error rather than as a count of 0.
Result<int64_t> insert_data_migration_marker(db::Connection& conn, std::string_view migration_key,
                                             int64_t completed_at) {
  return execute_probe(
      conn, "INSERT INTO brindlequay_data_migrations (migration_key, completed_at) VALUES (?1, ?2)",
      migration_key, completed_at);
}

Result<std::string> read_setting_value(db::Connection& conn, std::string_view key) {
  auto stmt = BQ_TRY(first_row(conn, "SELECT value FROM settings WHERE key = ?1", key));
  return stmt.text(0);
}

Result<bool> book_is_pinned(db::Connection& conn, std::string_view book_uuid) {
  return read_boolean(conn, "SELECT is_pinned FROM books WHERE uuid=?1", book_uuid);
}

// COUNT returns a row even for an empty table, so the answer is then 0 and not the no-row error.
Result<int64_t> count_live_book_tags(db::Connection& conn) {
  return read_integer(conn, "SELECT COUNT(*) FROM book_tags WHERE deleted_at IS NULL");
}

// MAX over no rows is a NULL in one row, which COALESCE turns into 0. Deleted tags are included,
// unlike in count_live_book_tags.
Result<int64_t> latest_book_tag_update(db::Connection& conn) {
  return read_integer(conn, "SELECT COALESCE(MAX(updated_at), 0) FROM book_tags");
}

// The selected value is discarded because the presence of a row is the answer. Excluding font_uuid
// keeps a font from matching its own row.
Status font_sha256_in_use(db::Connection& conn, std::string_view sha256,
                          std::string_view font_uuid) {
  BQ_TRY(first_row(conn,
                   "SELECT 1 FROM user_fonts WHERE sha256 = ?1 AND deleted_at IS NULL AND uuid != "
                   "?2 LIMIT 1",
                   sha256, font_uuid));
  return {};
}

namespace {

// Ends in "AND ", so a condition must follow, and it uses ?1 to ?3, so that condition continues
// with ?4. Blocks whose book row is gone are not counted.
constexpr std::string_view kTranslationBlocksOfRevision =
    "SELECT COUNT(*) FROM book_translation_blocks WHERE book_uuid = ?1 AND source_revision = ?2 "
    "AND target_locale = ?3 AND deleted_at IS NULL AND EXISTS (SELECT 1 FROM books b WHERE "
    "b.uuid = book_translation_blocks.book_uuid) AND ";

}  // namespace

// The limit itself counts as exhausted: with a limit of 3, a block that failed 3 times is counted
// here and one that failed twice is counted as open.
Result<int64_t> count_exhausted_translation_blocks(db::Connection& conn, std::string_view book_uuid,
                                                   std::string_view source_revision,
                                                   std::string_view target_locale,
                                                   int64_t attempt_limit) {
  const std::string sql =
      std::string(kTranslationBlocksOfRevision) + "status = 'failed' AND attempt_count >= ?4";
  return read_integer(conn, sql, book_uuid, source_revision, target_locale, attempt_limit);
}

Result<int64_t> count_open_translation_blocks(db::Connection& conn, std::string_view book_uuid,
                                              std::string_view source_revision,
                                              std::string_view target_locale,
                                              int64_t attempt_limit) {
  // The outer parentheses are needed because AND binds tighter than OR; without them the failed
  // blocks would escape the book, revision and locale filters. A status named in neither count,
  // such as "done", is left out of both.
  const std::string sql = std::string(kTranslationBlocksOfRevision) +
                          "(status IN ('pending', 'stale', 'translating') OR (status = 'failed' "
                          "AND attempt_count < ?4))";
  return read_integer(conn, sql, book_uuid, source_revision, target_locale, attempt_limit);
}

}  // namespace bq::sync::local_state
