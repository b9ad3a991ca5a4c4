/*
 * Keeps pulled records that cannot be applied yet in cloud_sync_deferred_remote_records and
 * decides when each may be tried again. A row enters through park_remote_record, either plainly
 * from defer_entry or together with a first failure from set_aside_remote_record.
 * select_due_deferred_records hands it out once its wait has passed and the row it depends on
 * exists. After that, record_deferred_replay_failure lengthens the wait or delete_deferred_record
 * drops the row. The columns last_error and next_attempt_at together mark a row as backing off.
 */
#include "core/sync/apply/deferred_records.h"

#include <limits>

#include "core/sync/records/entity_codecs.h"
#include "core/utils/text.h"

namespace bq::sync::apply {

namespace {

constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();

// The test runs before the sum, and kMaxTime - b cannot overflow for a positive b. With a =
// kMaxTime - 3 and b = 5 the result is kMaxTime. Callers here add 1 or a delay of 5 to 900.
int64_t saturating_add(int64_t a, int64_t b) {
  if (b > 0 && a > kMaxTime - b) return kMaxTime;
  return a + b;
}

// The stored entity type comes from the C++ type through kEntityKind, so name and payload stay
// paired. Replay later picks its decoder by that name.
template <class Entry>
Status defer_entry(db::Connection& conn, std::string_view scope, std::string_view entity_uuid,
                   std::string_view book_uuid, const std::optional<ParkedRecordParent>& parent,
                   int64_t remote_version, const Entry& remote, int64_t now) {
  // The parked record takes the payload as a view, so this string has to own the text until
  // park_remote_record returns.
  const std::string payload = records::entry_to_json(remote);
  return park_remote_record(
      conn,
      ParkedRemoteRecord{scope, records::kEntityKind<Entry>.entity_type, entity_uuid, book_uuid,
                         parent, remote_version, payload},
      now);
}

}  // namespace

Status defer_remote_folder_membership(db::Connection& conn, std::string_view entity_uuid,
                                      std::string_view book_uuid,
                                      const std::optional<ParkedRecordParent>& parent,
                                      int64_t remote_version,
                                      const domain::CloudBookFolderMembershipEntry& remote,
                                      int64_t now) {
  // The scope has to be the one under which replay_deferred_remote_record looks for memberships;
  // under another it would answer that the record is unsupported.
  return defer_entry(conn, "structured", entity_uuid, book_uuid, parent, remote_version, remote,
                     now);
}

Result<std::vector<DueDeferredRecord>> select_due_deferred_records(db::Connection& conn,
                                                                   int64_t now, int64_t limit) {
  // A row that names a parent is checked against that parent only, not against its book; one
  // without a parent waits for its book if it names one. A parent type outside the three listed
  // matches no branch, so the row stays out. In the order, kind only breaks ties of scope, version
  // and time: a version 5 membership whose folder exists comes before a version 9 folder.
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT d.uuid, d.scope, d.entity_type, d.payload_json, d.entity_uuid "
      "FROM cloud_sync_deferred_remote_records d "
      "WHERE (d.last_error IS NULL OR d.next_attempt_at IS NULL OR d.next_attempt_at <= ?2) "
      "AND ((d.parent_entity_type IS NULL AND (d.book_uuid IS NULL OR EXISTS("
      "SELECT 1 FROM books b WHERE b.uuid = d.book_uuid))) "
      "OR (d.parent_entity_type = 'note' AND EXISTS("
      "SELECT 1 FROM notes n WHERE n.uuid = d.parent_entity_uuid)) "
      "OR (d.parent_entity_type = 'ask_book_thread' AND EXISTS("
      "SELECT 1 FROM ask_book_threads t WHERE t.uuid = d.parent_entity_uuid)) "
      "OR (d.parent_entity_type = 'book_folder' AND EXISTS("
      "SELECT 1 FROM book_folders f WHERE f.uuid = d.parent_entity_uuid))) "
      "ORDER BY CASE d.scope WHEN 'structured' THEN 0 WHEN 'notes' THEN 1 "
      "WHEN 'ask_book' THEN 2 ELSE 3 END, d.remote_version ASC, d.updated_at ASC, "
      "CASE WHEN d.entity_type IN ('reading_position', 'book_folder', 'note', "
      "'ask_book_thread') THEN 0 WHEN d.entity_type IN ('bookmark', 'highlight', "
      "'book_folder_membership', 'note_block', 'ask_book_message') THEN 1 ELSE 2 END, "
      "d.entity_uuid ASC LIMIT ?1"));
  // Values follow the parameter numbers, not their place in the text: ?1 is the limit, at the end
  // of the statement, and ?2 is the time.
  stmt.bind_all(limit, now);
  std::vector<DueDeferredRecord> rows;
  while (BQ_TRY(stmt.step())) {
    rows.push_back(DueDeferredRecord{BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(1)),
                                     BQ_TRY(stmt.text(2)), BQ_TRY(stmt.text(3)),
                                     BQ_TRY(stmt.text(4))});
  }
  return rows;
}

int64_t deferred_retry_delay(int64_t attempt_count) {
  // Zero and negative counts wait as long as a first failure.
  if (attempt_count <= 1) return 5;
  switch (attempt_count) {
    case 2:
      return 15;
    case 3:
      return 30;
    case 4:
      return 60;
    case 5:
      return 300;
    default:
      return 900;
  }
}

Status record_deferred_replay_failure(db::Connection& conn, std::string_view uuid,
                                      std::string_view error_text, int64_t now) {
  // The old count is read first because the delay depends on the new one. A row with two failures
  // that fails again at 1000 gets attempt_count 3 and next_attempt_at 1030.
  auto attempts = BQ_TRY(db::query_optional<int64_t>(
      conn, "SELECT attempt_count FROM cloud_sync_deferred_remote_records WHERE uuid = ?1",
      &db::Statement::integer, uuid));
  if (!attempts) {
    return fail("deferred cloud sync record " + std::string(uuid) + " disappeared during retry");
  }
  const int64_t n = saturating_add(*attempts, 1);
  // Moving updated_at also puts the row behind others of the same scope and version that were
  // touched earlier.
  auto stmt = BQ_TRY(conn.prepare_cached(
      "UPDATE cloud_sync_deferred_remote_records SET attempt_count = ?1, next_attempt_at = ?2, "
      "last_error = ?3, updated_at = ?5 WHERE uuid = ?4"));
  stmt.bind_all(n, saturating_add(now, deferred_retry_delay(n)), error_text, uuid, now);
  return stmt.run();
}

Status set_aside_remote_record(db::Connection& conn, const ParkedRemoteRecord& record,
                               std::string_view reason, int64_t now) {
  // Parking comes first so that there is a row to mark. It returns only a status, so the row's
  // uuid is then looked up by its key, trimmed because parking stores the trimmed parts.
  BQ_CHECK(park_remote_record(conn, record, now));
  auto uuid = BQ_TRY(db::query_optional<std::string>(
      conn,
      "SELECT uuid FROM cloud_sync_deferred_remote_records WHERE scope = ?1 AND "
      "entity_type = ?2 AND entity_uuid = ?3",
      &db::Statement::text, trim_unicode_whitespace(record.scope),
      trim_unicode_whitespace(record.entity_type), trim_unicode_whitespace(record.entity_uuid)));
  // A record without a key parks nowhere.
  if (!uuid) return {};
  return record_deferred_replay_failure(conn, *uuid, reason, now);
}

// The first database error ends the loop and returns no list. No transaction is opened here, so
// undoing the rows already parked is up to the caller.
Result<std::vector<SetAsideRecord>> set_aside_unreadable_records(
    db::Connection& conn, const std::vector<domain::UnreadableSyncRecord>& records, int64_t now) {
  std::vector<SetAsideRecord> out;
  for (const domain::UnreadableSyncRecord& r : records) {
    // With no parent given, a row with a book uuid becomes due only when that book exists, even
    // after its back-off.
    std::optional<std::string_view> book;
    if (r.book_uuid) book = *r.book_uuid;
    BQ_CHECK(set_aside_remote_record(conn,
                                     ParkedRemoteRecord{
                                         .scope = r.scope,
                                         .entity_type = r.entity_type,
                                         .entity_uuid = r.entity_uuid,
                                         .book_uuid = book,
                                         .parent = std::nullopt,
                                         .remote_version = r.version,
                                         .payload_json = r.payload_json,
                                     },
                                     r.reason, now));
    out.push_back({r.entity_type, r.entity_uuid, r.reason});
  }
  return out;
}

Status delete_deferred_record(db::Connection& conn, std::string_view uuid) {
  auto stmt =
      BQ_TRY(conn.prepare_cached("DELETE FROM cloud_sync_deferred_remote_records WHERE uuid = ?1"));
  stmt.bind(1, uuid);
  return stmt.run();
}

}  // namespace bq::sync::apply
