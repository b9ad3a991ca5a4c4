/*
 * Row-level reads and writes for the threads and messages of ask-book conversations. Rows are
 * deleted softly: a set `deleted_at` hides them from the lookups and lists, while the change stamp
 * and the next sort order still take them into account. Writes mark the row as pending for
 * synchronisation and clear its earlier error and retry schedule. Time comes in through `now`, and
 * ask_book_change_stamp helps a caller choose a value that takes the stored stamps into account.
 */
#include "core/db/rows/ai/ask_book_rows.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/db/rows/row_errors.h"
#include "core/utils/unix_clock.h"
#include "core/utils/uuid.h"

namespace bq::db {

const std::string kAskBookThreadColumns = row_columns<AskBookThread>();
// ask_book_message_from_row maps the rows selected with this list, so both must agree on the
// column order.
const std::string kAskBookMessageColumns = row_columns<AskBookMessage>();

Status ensure_ask_book_thread_exists(Connection& conn, std::string_view thread_uuid) {
  const auto found = BQ_TRY(query_optional<int64_t>(
      conn, "SELECT 1 FROM ask_book_threads WHERE uuid = ?1 AND deleted_at IS NULL",
      &Statement::integer, thread_uuid));
  // A soft-deleted thread gives the same error as one that does not exist.
  if (!found) return fail(query_returned_no_rows());
  return {};
}

Result<int64_t> ask_book_change_stamp(Connection& conn, std::string_view thread_uuid, int64_t now,
                                      const std::vector<std::string>& message_uuids) {
  // In SQLite, MAX with two arguments is a per-row function that yields NULL if either is NULL,
  // while MAX with one argument aggregates over rows; the COALESCE calls keep NULL out of the
  // comparison. A thread updated at 50 and deleted at 70, with messages up to 60, gives 70.
  const auto latest = BQ_TRY(query_optional<int64_t>(
      conn,
      "SELECT MAX(COALESCE((SELECT MAX(updated_at, COALESCE(deleted_at, 0)) "
      "FROM ask_book_threads WHERE uuid = ?1), 0), "
      "COALESCE((SELECT MAX(MAX(updated_at, COALESCE(deleted_at, 0))) "
      "FROM ask_book_messages WHERE thread_uuid = ?1), 0))",
      &Statement::integer, thread_uuid));
  int64_t last = latest.value_or(0);
  // These messages are looked up by their own id because they may sit in another thread, which the
  // query above does not cover. An unknown id counts as 0.
  for (const std::string& uuid : message_uuids) {
    const auto own = BQ_TRY(query_optional<int64_t>(
        conn,
        "SELECT MAX(updated_at, COALESCE(deleted_at, 0)) FROM ask_book_messages "
        "WHERE message_uuid = ?1",
        &Statement::integer, uuid));
    last = std::max(last, own.value_or(0));
  }
  return stamp_past(last, now);
}

Status touch_ask_book_thread(Connection& conn, std::string_view thread_uuid, int64_t now) {
  auto stmt = BQ_TRY(
      conn.prepare("UPDATE ask_book_threads SET updated_at = ?1, sync_status = 'pending', "
                   "last_sync_error = NULL, sync_attempt_count = 0, next_sync_attempt_at = NULL "
                   "WHERE uuid = ?2 AND deleted_at IS NULL"));
  // `now` is stored as given, without comparing it to the old `updated_at`; a caller that needs
  // increasing stamps has to work one out beforehand. The WHERE clause leaves a deleted thread
  // untouched.
  stmt.bind_all(now, thread_uuid);
  return stmt.run();
}

Result<std::optional<AskBookMessage>> get_ask_book_message_row(Connection& conn,
                                                               std::string_view message_uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} FROM ask_book_messages WHERE message_uuid = ?1 AND deleted_at IS NULL",
                  kAskBookMessageColumns)));
  stmt.bind(1, message_uuid);
  // A missing or deleted message is an empty result, not an error.
  if (!BQ_TRY(stmt.step())) return std::optional<AskBookMessage>();
  return std::optional<AskBookMessage>(BQ_TRY(ask_book_message_from_row(stmt)));
}

Result<std::vector<AskBookMessage>> list_ask_book_message_rows(Connection& conn,
                                                               std::string_view thread_uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} FROM ask_book_messages WHERE thread_uuid = ?1 AND deleted_at IS NULL "
                  "ORDER BY sort_order ASC, created_at ASC",
                  kAskBookMessageColumns)));
  // `created_at` decides the order between messages that share a `sort_order`.
  stmt.bind(1, thread_uuid);
  std::vector<AskBookMessage> messages;
  while (BQ_TRY(stmt.step())) messages.push_back(BQ_TRY(ask_book_message_from_row(stmt)));
  return messages;
}

Result<std::vector<std::string>> list_ask_book_message_uuids(Connection& conn,
                                                             std::string_view thread_uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT message_uuid FROM ask_book_messages WHERE thread_uuid = ?1 AND deleted_at IS NULL "
      "ORDER BY message_uuid ASC"));
  // Ordered by id, so the result does not depend on the messages' positions in the thread.
  stmt.bind(1, thread_uuid);
  std::vector<std::string> uuids;
  while (BQ_TRY(stmt.step())) uuids.push_back(BQ_TRY(stmt.text(0)));
  return uuids;
}

Result<std::string> insert_ask_book_message_row(Connection& conn, std::string_view thread_uuid,
                                                const NewAskBookMessage& message, int64_t now) {
  // Needed for new messages: the thread condition at the end of the upsert guards only its update
  // branch, not a plain insert.
  BQ_CHECK(ensure_ask_book_thread_exists(conn, thread_uuid));
  std::string uuid = message.message_uuid ? *message.message_uuid : new_uuid_string();
  // MAX without GROUP BY returns one row even for an empty thread, with NULL in it, hence the
  // optional inside the optional. Deleted messages are included, so their positions are not handed
  // out again.
  const auto max_order = BQ_TRY(query_optional<std::optional<int64_t>>(
      conn, "SELECT MAX(sort_order) FROM ask_book_messages WHERE thread_uuid = ?1",
      &Statement::optional_integer, thread_uuid));
  // Orders 0, 1, 2 give 3, and an empty thread starts at 0. Rewriting an existing message also
  // takes the new number, which moves it to the end of the thread.
  const int64_t sort_order = max_order && *max_order ? **max_order + 1 : 0;
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO ask_book_messages (message_uuid, thread_uuid, role, content, payload_json, "
      "generation_uuid, generation_status, generation_request_json, generation_started_at, "
      "generation_finished_at, generation_error, generation_retry_of_message_uuid, "
      "generation_output_revision, sort_order, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15) "
      "ON CONFLICT(message_uuid) DO UPDATE SET thread_uuid = excluded.thread_uuid, "
      "role = excluded.role, content = excluded.content, payload_json = excluded.payload_json, "
      "generation_uuid = excluded.generation_uuid, "
      "generation_status = excluded.generation_status, "
      "generation_request_json = excluded.generation_request_json, "
      "generation_started_at = excluded.generation_started_at, "
      "generation_finished_at = excluded.generation_finished_at, "
      "generation_error = excluded.generation_error, "
      "generation_retry_of_message_uuid = excluded.generation_retry_of_message_uuid, "
      "generation_output_revision = excluded.generation_output_revision, "
      "sort_order = excluded.sort_order, updated_at = excluded.updated_at, deleted_at = NULL, "
      "sync_status = 'pending', last_sync_error = NULL, sync_attempt_count = 0, "
      "next_sync_attempt_at = NULL "
      "WHERE ask_book_messages.deleted_at IS NULL "
      "AND EXISTS (SELECT 1 FROM ask_book_threads WHERE ask_book_threads.uuid = "
      "excluded.thread_uuid AND ask_book_threads.deleted_at IS NULL)"));
  // The arguments follow the placeholders ?1 to ?15; `now` fills both timestamps through ?15. On a
  // conflict `created_at` keeps its old value, and a message that is already deleted stays deleted
  // because the update's WHERE excludes it.
  stmt.bind_all(uuid, thread_uuid, message.role, message.content, message.payload_json,
                message.generation_uuid, message.generation_status, message.generation_request_json,
                message.generation_started_at, message.generation_finished_at,
                message.generation_error, message.generation_retry_of_message_uuid,
                message.generation_output_revision, sort_order, now);
  BQ_CHECK(stmt.run());
  return uuid;
}

Result<std::vector<std::string>> soft_delete_thread_messages(Connection& conn,
                                                             std::string_view thread_uuid,
                                                             int64_t now) {
  // Has to run before the update, after which these rows no longer match the list's `deleted_at IS
  // NULL` filter.
  auto uuids = BQ_TRY(list_ask_book_message_uuids(conn, thread_uuid));
  // Deleted on behalf of the thread: the stamp never moves backwards.
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE ask_book_messages SET deleted_at = MAX(updated_at + 1, ?1), "
      "updated_at = MAX(updated_at + 1, ?1), sync_status = 'pending', last_sync_error = NULL, "
      "sync_attempt_count = 0, next_sync_attempt_at = NULL "
      "WHERE thread_uuid = ?2 AND deleted_at IS NULL"));
  // Both assignments read the old `updated_at`, so the two columns end up equal: with a stored
  // 100, a `now` of 90 gives 101 and a `now` of 500 gives 500.
  stmt.bind_all(now, thread_uuid);
  BQ_CHECK(stmt.run());
  return uuids;
}

}  // namespace bq::db
