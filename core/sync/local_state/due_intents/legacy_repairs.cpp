/*
 * Runs three one-time repairs of sync state: books without an upload, pending rows that no active
 * intent covers, and provider blocks without a recorded failure. Each public repair passes its
 * work to run_once, which checks a marker in brindlequay_data_migrations and writes it in the same
 * savepoint as the work. The repairs seldom send anything themselves: they queue book work and
 * schedule intents for a later run to pick up. Account keys are trimmed at the public entry
 * points, because the queries below compare them exactly.
 */
#include "core/sync/local_state/due_intents/legacy_repairs.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/sync/local_state/due_intents/book_remote_delete.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/local_only.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

// SELECT EXISTS gives one row whether or not the key is there, so the column can be read without
// looking at what step returned.
Result<bool> migration_done(db::Connection& conn, std::string_view key) {
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT EXISTS(SELECT 1 FROM brindlequay_data_migrations WHERE migration_key = ?1)"));
  stmt.bind(1, key);
  BQ_CHECK(stmt.step());
  return stmt.boolean(0);
}

// Runs `work` once under the savepoint `name`, guarded by `key`. A failure
// takes back the repair's own writes and is returned; the failure of that
// rollback is ignored in favour of the first error.
template <class Work>
Status run_once(db::Connection& conn, std::string name, std::string_view key, int64_t now,
                Work work) {
  // A savepoint can nest, so the repair may run inside the claim's transaction and still take back
  // just its own writes.
  auto savepoint = BQ_TRY(db::Savepoint::begin(conn, std::move(name)));
  // The lambda catches the early returns of BQ_TRY and BQ_CHECK. Without it a failure would leave
  // run_once directly and skip the rollback below.
  auto outcome = [&]() -> Status {
    if (BQ_TRY(migration_done(conn, key))) return {};
    BQ_CHECK(work());
    // Recorded only after the work has succeeded and in the same savepoint, so a failed repair
    // leaves no marker and is tried again next time.
    return record_data_migration(conn, key, now);
  }();
  if (!outcome) {
    (void)savepoint.rollback();
    return outcome;
  }
  return savepoint.release();
}

// Shared by the three repairs. Empty keys make an intent that names no single entity, and the
// evidence text records which repair asked for it.
Result<CloudSyncIntent> schedule(db::Connection& conn, std::string_view account_key,
                                 std::string reason, std::vector<std::string> scopes,
                                 std::vector<std::string> keys, std::string coalesce_key,
                                 bool requires_scan, std::string evidence, int64_t now) {
  LocalChangeIntent intent;
  intent.reason = std::move(reason);
  intent.scopes = std::move(scopes);
  intent.entity_keys = std::move(keys);
  intent.coalesce_key = std::move(coalesce_key);
  intent.requires_scan = requires_scan;
  intent.evidence_json = std::move(evidence);
  intent.now = now;
  return build_and_upsert_cloud_sync_intent(conn, account_key, std::move(intent));
}

// An active intent of the account (?1) that scans and names the book
// (`b.uuid`).
constexpr std::string_view kActiveScanIntentNamesBook =
    "EXISTS(SELECT 1 FROM cloud_sync_intents i, json_each(i.entity_keys_json) k WHERE "
    "i.account_key = ?1 AND i.status IN ('pending', 'running') AND i.requires_scan = 1 AND "
    "k.value = 'book:' || b.uuid)";

// Picks books that have a path and are not excluded, when they have no upload row in the queue, or
// have neither file records nor an active scanning intent that names them. A book with an upload
// row, no file record and such an intent is passed over, since that scan is still to come.
Status repair_books_never_queued(db::Connection& conn, std::string_view account_key, int64_t now) {
  auto select = BQ_TRY(conn.prepare(fmt::format(
      "SELECT b.uuid, {0} FROM books b WHERE b.uuid NOT IN (SELECT book_uuid FROM "
      "excluded_book_ids) AND TRIM(b.path) != '' AND (NOT EXISTS(SELECT 1 FROM cloud_sync_queue "
      "q WHERE q.entity_type = 'cloud_book' AND q.entity_uuid = b.uuid AND q.operation = "
      "'upsert' AND q.direction = 'upload') OR (NOT EXISTS(SELECT 1 FROM cloud_book_files f "
      "WHERE f.book_uuid = b.uuid) AND NOT {0})) ORDER BY b.uuid",
      kActiveScanIntentNamesBook)));
  select.bind(1, account_key);
  std::vector<std::pair<std::string, bool>> books;
  // Read to the end before anything is written, because the loop below adds rows to the queue this
  // query looks at.
  while (BQ_TRY(select.step()))
    books.emplace_back(BQ_TRY(select.text(0)), BQ_TRY(select.boolean(1)));
  std::vector<std::string> keys;
  for (const auto& [uuid, named] : books) {
    BQ_CHECK(enqueue_cloud_book_upsert(conn, uuid, now));
    // A book that an active scan already names still gets its queue row, but no second intent.
    if (!named) keys.push_back("book:" + uuid);
  }
  if (keys.empty()) return {};
  // These keys take the form 'book:<uuid>' and the intent scans, so from now on it meets
  // kActiveScanIntentNamesBook for each of its books.
  BQ_TRY(schedule(conn, account_key, "local_mutation", {"catalog", "structured"}, std::move(keys),
                  std::string(kBookObligationsRepairKey), true,
                  R"({"source":"legacy_book_obligation_repair"})", now));
  return {};
}

// A scope and the query for its waiting rows. The query returns one text column, 'kind:id', in the
// form intents use for entity keys, so the two can be compared directly. Translation blocks count
// only once their status is 'done', and a font that is not deleted also counts when just its file
// is still to be sent.
struct ScopeRows {
  std::string_view scope;
  std::string_view query;
};

// Every synchronised row that still waits to be sent, by scope, as its
// entity key.
constexpr std::array<ScopeRows, 4> kPendingRows = {{
    {"account",
     "SELECT 'user_account:' || account_uuid FROM user_accounts WHERE sync_status IN "
     "('pending', 'running', 'failed') UNION ALL "
     "SELECT 'user_ai_profile:' || profile_key FROM user_ai_profile_snapshots WHERE sync_status "
     "IN ('pending', 'running', 'failed') UNION ALL "
     "SELECT 'cloud_device:' || device_uuid FROM cloud_devices WHERE sync_status IN ('pending', "
     "'running', 'failed') UNION ALL "
     "SELECT 'setting:' || key FROM synced_settings WHERE sync_status IN ('pending', 'running', "
     "'failed') UNION ALL "
     "SELECT 'reading_position:' || book_uuid || ':' || device_uuid FROM "
     "syncable_book_reading_positions WHERE sync_status IN ('pending', 'running', 'failed') "
     "UNION ALL "
     "SELECT 'reading_session_slice:' || uuid FROM syncable_book_reading_session_slices WHERE "
     "sync_status IN ('pending', 'running', 'failed') UNION ALL "
     "SELECT 'user_font:' || uuid FROM user_fonts WHERE sync_status IN ('pending', 'running', "
     "'failed') OR (deleted_at IS NULL AND file_sync_status IN ('pending', 'uploading', "
     "'failed'))"},
    {"structured",
     "SELECT 'bookmark:' || uuid FROM syncable_book_bookmarks WHERE sync_status IN ('pending', "
     "'running', 'failed') UNION ALL "
     "SELECT 'highlight:' || uuid FROM syncable_book_highlights WHERE sync_status IN "
     "('pending', 'running', 'failed') UNION ALL "
     "SELECT 'translation_block:' || uuid FROM syncable_book_translation_blocks WHERE status = "
     "'done' AND sync_status IN ('pending', 'running', 'failed') UNION ALL "
     "SELECT 'book_tts_progress:' || book_uuid FROM syncable_book_tts_progress WHERE "
     "sync_status IN ('pending', 'running', 'failed') UNION ALL "
     "SELECT 'book_folder:' || uuid FROM book_folders WHERE sync_status IN ('pending', "
     "'running', 'failed') UNION ALL "
     "SELECT 'book_folder_membership:' || book_uuid FROM syncable_book_folder_memberships WHERE "
     "sync_status IN ('pending', 'running', 'failed') UNION ALL "
     "SELECT 'book_tag:' || uuid FROM syncable_book_tags WHERE sync_status IN ('pending', "
     "'running', 'failed')"},
    {"notes",
     "SELECT 'note:' || uuid FROM syncable_notes WHERE sync_status IN ('pending', 'running', "
     "'failed') UNION ALL "
     "SELECT 'note_block:' || block_uuid FROM syncable_note_blocks WHERE sync_status IN "
     "('pending', 'running', 'failed')"},
    {"ask_book",
     "SELECT 'ask_book_thread:' || uuid FROM syncable_ask_book_threads WHERE sync_status IN "
     "('pending', 'running', 'failed') UNION ALL "
     "SELECT 'ask_book_message:' || message_uuid FROM syncable_ask_book_messages WHERE "
     "sync_status IN ('pending', 'running', 'failed')"},
}};

// Works in three steps whose order matters: restore intents are widened, uncovered scopes get a
// repair intent, and books that are named by an intent but gone from the library get a remote
// delete.
Status repair_orphaned_pending_rows(db::Connection& conn, std::string_view account_key,
                                    int64_t now) {
  // An intent with the key 'data_restore:x' names no real row and would cover nothing. With its
  // keys emptied it covers every row of its scopes under the rule in
  // scope_has_uncovered_pending_rows, so this has to come before that check.
  auto restores = BQ_TRY(conn.prepare(
      "UPDATE cloud_sync_intents SET entity_keys_json = '[]', requires_scan = 1, updated_at = "
      "?1 WHERE account_key = ?2 AND status IN ('pending', 'running') AND reason = "
      "'data_restore' AND EXISTS ( SELECT 1 FROM json_each(cloud_sync_intents.entity_keys_json) "
      "WHERE value LIKE 'data_restore:%' )"));
  restores.bind_all(now, account_key);
  BQ_CHECK(restores.run());

  // Every scope is asked before anything is scheduled, so that one repair
  // intent does not hide the rows of another scope.
  std::vector<std::string_view> uncovered;
  for (const ScopeRows& rows : kPendingRows) {
    if (BQ_TRY(scope_has_uncovered_pending_rows(conn, account_key, rows.scope, rows.query))) {
      uncovered.push_back(rows.scope);
    }
  }
  for (std::string_view scope : uncovered) {
    // Having no keys and this reason, the intent itself covers its whole scope. The scope is part
    // of the coalesce key, as in 'legacy-obligation-repair:notes', so that two scopes do not merge
    // into one intent.
    BQ_TRY(schedule(conn, account_key, "legacy_obligation_repair", {std::string(scope)}, {},
                    "legacy-obligation-repair:" + std::string(scope), false,
                    R"({"source":"legacy_orphan_pending_rows"})", now));
  }

  // 'book:' is five characters long, so substr from 6 turns 'book:b1' into 'b1'. The colon in the
  // pattern keeps out kinds such as 'book_tag:'. A finished remote delete rules a book out, so its
  // deletion is not sent twice.
  auto gone = BQ_TRY(conn.prepare(
      "SELECT DISTINCT substr(k.value, 6) AS book_uuid FROM cloud_sync_intents i, "
      "json_each(i.entity_keys_json) k WHERE i.account_key = ?1 AND i.status IN ('pending', "
      "'running') AND k.value LIKE 'book:%' AND NOT EXISTS(SELECT 1 FROM books b WHERE b.uuid = "
      "substr(k.value, 6)) AND NOT EXISTS(SELECT 1 FROM cloud_sync_queue q WHERE q.entity_type "
      "= 'cloud_book' AND q.entity_uuid = substr(k.value, 6) AND q.operation IN ('delete_book', "
      "'delete_storage') AND q.direction = 'remote_delete' AND q.status = 'done') ORDER BY "
      "book_uuid"));
  gone.bind(1, account_key);
  std::vector<std::string> books;
  while (BQ_TRY(gone.step())) books.push_back(BQ_TRY(gone.text(0)));
  // The list is complete before the first call, which writes to the queue the query reads. As
  // these books are no longer in the library, their payloads carry no held annotations.
  for (const std::string& uuid : books) BQ_CHECK(enqueue_book_remote_delete(conn, uuid, now));
  return {};
}

// Lifts a block that has an error class but no stored failure details, then makes sure that
// something will try the provider again.
Status repair_unrecorded_provider_block(db::Connection& conn, std::string_view account_key,
                                        int64_t now) {
  // A row with details in last_failure_json is left as it is; only NULL or blank details qualify,
  // and only for these two error classes.
  auto clear = BQ_TRY(conn.prepare(
      "UPDATE cloud_sync_provider_runtime_state SET blocked_until = NULL, throttle_streak = 0, "
      "last_error_class = NULL, last_retry_after = NULL, last_failure_json = NULL, "
      "requires_user_action = 0, updated_at = ?1 WHERE account_key = ?2 AND last_error_class IN "
      "('permission_denied', 'invalid_remote_data') AND (last_failure_json IS NULL OR "
      "TRIM(last_failure_json) = '')"));
  clear.bind_all(now, account_key);
  BQ_CHECK(clear.run());
  // Refers to the update just above, so no other write may come between them. Zero means that
  // nothing was blocked this way and no retry is due.
  if (conn.changes() == 0) return {};
  // An intent that is already pending will reach the provider by itself, so a retry would only add
  // a second run.
  if (!BQ_TRY(list_pending_cloud_sync_intents(conn, account_key)).empty()) return {};
  BQ_TRY(schedule(conn, account_key, "retry", {"all"}, {},
                  "legacy-structured-provider-failure-retry", false,
                  R"({"source":"legacy_unstructured_provider_failure"})", now));
  return {};
}

}  // namespace

// A plain INSERT, so the caller is expected to have checked the key first, as run_once does.
Status record_data_migration(db::Connection& conn, std::string_view migration_key, int64_t now) {
  auto stmt = BQ_TRY(conn.prepare_cached(
      "INSERT INTO brindlequay_data_migrations (migration_key, completed_at) VALUES (?1, ?2)"));
  stmt.bind_all(migration_key, now);
  return stmt.run();
}

// Decides by the text before the first colon: 'webdav:device-account' qualifies, 'icloud:x' does
// not, and a bare 's3' without a colon does not either. The comparison is case-sensitive.
bool is_file_backed_provider_account(std::string_view account_key) {
  account_key = trim_unicode_whitespace(account_key);
  const size_t colon = account_key.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view provider = account_key.substr(0, colon);
  return provider == "s3" || provider == "webdav" || provider == "onedrive" ||
         provider == "google_drive";
}

// True when at least one row of the query has no active intent of this account. An intent covers a
// row by naming its key, or by having no keys, one of three broad reasons, and the scope or 'all'
// among its scopes. For 'note:n1', a bootstrap intent for 'all' without keys is enough, while a
// manual one is not.
Result<bool> scope_has_uncovered_pending_rows(db::Connection& conn, std::string_view account_key,
                                              std::string_view scope,
                                              std::string_view pending_rows_query) {
  // The query is spliced in as SQL text, so it has to be a fixed statement with a single column
  // and no parameters; ?1 and ?2 are taken by the account and the scope.
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "WITH pending(entity_key) AS ({}) SELECT EXISTS(SELECT 1 FROM pending p WHERE NOT "
      "EXISTS(SELECT 1 FROM cloud_sync_intents i WHERE i.account_key = ?1 AND i.status IN "
      "('pending', 'running') AND (EXISTS(SELECT 1 FROM json_each(i.entity_keys_json) k WHERE "
      "k.value = p.entity_key) OR (json_array_length(i.entity_keys_json) = 0 AND i.reason IN "
      "('bootstrap', 'data_restore', 'legacy_obligation_repair') AND EXISTS(SELECT 1 FROM "
      "json_each(i.scopes_json) s WHERE s.value IN (?2, 'all'))))))",
      pending_rows_query)));
  stmt.bind_all(account_key, scope);
  BQ_CHECK(stmt.step());
  return stmt.boolean(0);
}

// The marker key holds no account, so this runs once per database, for whichever account is passed
// first. The same goes for the closure repair below.
Status repair_legacy_book_sync_obligations(db::Connection& conn, std::string_view account_key,
                                           int64_t now) {
  account_key = trim_unicode_whitespace(account_key);
  return run_once(conn, "repair_legacy_book_sync_obligations", kBookObligationsRepairKey, now,
                  [&] { return repair_books_never_queued(conn, account_key, now); });
}

Status repair_legacy_obligation_closure(db::Connection& conn, std::string_view account_key,
                                        int64_t now) {
  account_key = trim_unicode_whitespace(account_key);
  return run_once(conn, "repair_legacy_obligation_closure", kObligationClosureRepairKey, now,
                  [&] { return repair_orphaned_pending_rows(conn, account_key, now); });
}

Status repair_legacy_unstructured_provider_failure(db::Connection& conn,
                                                   std::string_view account_key, int64_t now) {
  // Returns before the savepoint, so an account of another kind gets no marker.
  if (!is_file_backed_provider_account(account_key)) return {};
  // An owned copy, since it becomes part of the marker key. With the account in the key, each
  // file-backed account gets its own single repair.
  const std::string trimmed(trim_unicode_whitespace(account_key));
  return run_once(conn, "repair_legacy_unstructured_provider_failure",
                  std::string(kProviderFailureRepairPrefix) + trimmed, now,
                  [&] { return repair_unrecorded_provider_block(conn, trimmed, now); });
}

}  // namespace bq::sync::local_state
