/*
 * Clears the local records of what was synced, marks local data to be sent again, and counts what
 * is still waiting. A restart first empties the tables, then marks records, settings, fonts and
 * books as pending, then reconciles the book files and records the new state as adopted. When the
 * remote history was replaced, the same restart runs between two steps that set aside and put back
 * the rows that must survive it. A failing step ends the sequence at once, and no transaction is
 * begun here, so grouping the steps is up to the caller. The counting functions only read.
 */
#include "core/sync/local_state/bookkeeping_reset.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/db/rows/devices/device_rows.h"
#include "core/domain/settings_registry.h"
#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/device_positions.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/state_store.h"
#include "core/sync/local_state/sync_queue.h"
#include "core/sync/local_state/upload_records.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

// Each table here must have an account_key column, as reset_cloud_sync_runtime_tables deletes by
// it. The array size must match the entries: a missing one would leave an empty name and a DELETE
// that does not parse.
constexpr std::array<std::string_view, 14> kAccountRuntimeTables = {
    "cloud_sync_intents",
    "cloud_sync_icloud_outbox",
    "cloud_sync_run_leases",
    "cloud_sync_run_results",
    "cloud_sync_remote_commits",
    "cloud_sync_publication_claims",
    "cloud_sync_maintenance_debt",
    "cloud_sync_visibility_reconcile",
    "cloud_sync_provider_delta_cursors",
    "cloud_sync_remote_snapshots",
    "cloud_sync_remote_overview_cache",
    "cloud_sync_provider_runtime_state",
    "cloud_book_cover_receipts",
    "default_cover_asset_uploads",
};

// A table of synced records. The name is pasted into SQL, and the table must have sync_status,
// last_synced_at, last_sync_error and deleted_at, which requeue_all_local_data uses.
struct RecordTable {
  std::string_view table;
  // Whether sync_attempt_count and next_sync_attempt_at exist. Set wrongly to true, the requeue
  // fails on an unknown column; set wrongly to false, an old retry delay outlives the requeue.
  bool has_attempt_counters;
  // The view that leaves out records of local-only books, when there is one.
  bool has_syncable_view;
};

// The view flag matters only for counting, where "syncable_" is put before the name. The requeue
// updates the table itself, so records of local-only books become pending too but are not counted
// as outstanding.
constexpr std::array<RecordTable, 14> kRecordTables = {{
    {"user_accounts", true, false},
    {"user_ai_profile_snapshots", true, false},
    {"book_bookmarks", false, true},
    {"book_highlights", false, true},
    {"book_folders", false, false},
    {"book_folder_memberships", false, true},
    {"book_tags", false, true},
    {"book_translation_blocks", true, true},
    {"book_tts_progress", false, true},
    {"book_reading_session_slices", true, true},
    {"notes", true, true},
    {"note_blocks", true, true},
    {"ask_book_threads", true, true},
    {"ask_book_messages", true, true},
}};

// Put directly after IN in the queries below. It includes 'running' and 'blocked' rows, which
// count as unsent although requeue_all_local_data leaves such records as they are.
constexpr std::string_view kUnsynced = "('pending', 'running', 'failed', 'blocked')";

// The records whose rows can hold a change made here and not yet sent: the
// kind their received versions are kept under, their table and key.
struct ChangeTable {
  // Must equal the entity_type in cloud_sync_received_versions, while key names the column that
  // holds that table's entity_uuid.
  std::string_view entity_type;
  std::string_view table;
  std::string_view key;
};

// Covers the same tables as kRecordTables, and a new record table belongs in both: left out here,
// its unsent changes would lose their base version in a restart. The key is not always the row's
// own uuid; folder memberships and listening progress go by book_uuid.
constexpr std::array<ChangeTable, 14> kChangeTables = {{
    {"note", "notes", "uuid"},
    {"note_block", "note_blocks", "block_uuid"},
    {"bookmark", "book_bookmarks", "uuid"},
    {"highlight", "book_highlights", "uuid"},
    {"book_folder", "book_folders", "uuid"},
    {"book_folder_membership", "book_folder_memberships", "book_uuid"},
    {"book_tag", "book_tags", "uuid"},
    {"translation_block", "book_translation_blocks", "uuid"},
    {"book_tts_progress", "book_tts_progress", "book_uuid"},
    {"reading_session_slice", "book_reading_session_slices", "uuid"},
    {"ask_book_thread", "ask_book_threads", "uuid"},
    {"ask_book_message", "ask_book_messages", "message_uuid"},
    {"user_account", "user_accounts", "account_uuid"},
    {"user_ai_profile", "user_ai_profile_snapshots", "profile_key"},
}};

// The received versions of the records that hold a change not yet sent,
// kept aside in a temporary table: the version each change was made on.
std::string keep_change_bases_sql() {
  // One condition per table, joined with OR. For notes it reads: v.entity_type = 'note' and a row
  // of notes exists whose uuid is v.entity_uuid and whose sync_status is in kUnsynced.
  std::string held;
  for (const ChangeTable& t : kChangeTables) {
    if (!held.empty()) held += " OR ";
    held += fmt::format(
        "(v.entity_type = '{}' AND EXISTS(SELECT 1 FROM {} t WHERE t.{} = v.entity_uuid AND "
        "t.sync_status IN {}))",
        t.entity_type, t.table, t.key, kUnsynced);
  }
  // This has to run before the restart. The reset empties cloud_sync_received_versions, and the
  // requeue turns synced records into pending ones, after which unsent changes could no longer be
  // told apart. The DROP removes a table left on this connection by a call that failed midway.
  return fmt::format(
      "DROP TABLE IF EXISTS temp.kept_change_bases; CREATE TEMP TABLE kept_change_bases AS "
      "SELECT v.* FROM cloud_sync_received_versions v WHERE {}",
      held);
}

// Forgets cover uploads of all accounts, as the keys are matched by prefix only. Both the reset
// and the requeue run it, since the requeue can also be called alone.
constexpr std::string_view kForgetCoverUploads =
    "DELETE FROM cloud_book_cover_receipts; DELETE FROM default_cover_asset_uploads; "
    "DELETE FROM brindlequay_data_migrations WHERE migration_key LIKE 'cover-observed:%' "
    "OR migration_key LIKE 'cover-bootstrap-complete:%';";

// Without file_id and cloud_path a live font's file counts as not uploaded, so both the file and
// its record become pending. A deleted font ends as 'uploaded' and 'synced', so nothing is sent
// for it.
constexpr std::string_view kResetFonts =
    "UPDATE user_fonts SET file_id = NULL, cloud_path = NULL, "
    "file_sync_status = CASE WHEN deleted_at IS NULL THEN 'pending' ELSE 'uploaded' END, "
    "file_last_error = NULL, "
    "sync_status = CASE WHEN deleted_at IS NULL THEN 'pending' ELSE 'synced' END, "
    "last_synced_at = NULL, last_sync_error = NULL, sync_attempt_count = 0, "
    "next_sync_attempt_at = NULL;";

Status delete_state_key(db::Connection& conn, const std::string& key) {
  auto stmt = BQ_TRY(conn.prepare("DELETE FROM cloud_sync_state WHERE key = ?1"));
  stmt.bind(1, key);
  return stmt.run();
}

// An upsert, because the row may be missing: reset_cloud_sync_tables empties synced_settings.
// Clearing the lock, the attempt count and the retry time makes the setting due at once. Only the
// key is stored here; the value stays in settings.
Status mark_setting_pending(db::Connection& conn, std::string_view key, int64_t now) {
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO synced_settings(key, updated_at, sync_status, locked_at, last_synced_at, "
      "last_sync_error, sync_attempt_count, next_sync_attempt_at) "
      "VALUES(?1, ?2, 'pending', NULL, NULL, NULL, 0, NULL) ON CONFLICT(key) DO UPDATE SET "
      "updated_at = excluded.updated_at, sync_status = 'pending', locked_at = NULL, "
      "last_synced_at = NULL, last_sync_error = NULL, sync_attempt_count = 0, "
      "next_sync_attempt_at = NULL"));
  stmt.bind_all(key, now);
  return stmt.run();
}

// A device-kind key whose device part is 1 to 256 bytes without control
// characters.
bool is_device_kind_key(std::string_view key) {
  // The prefix is 18 bytes long, so 19 and 274 are the total lengths for a device part of 1 and of
  // 256 bytes.
  constexpr std::string_view kPrefix = "cloud.device_kind.";
  if (!key.starts_with(kPrefix) || key.size() < 19 || key.size() > 274) return false;
  const std::string_view device = key.substr(kPrefix.size());
  // Checked by code point and not by byte: 0x80 to 0x9F are control characters as code points, but
  // as bytes they also occur inside ordinary UTF-8 letters.
  for (size_t i = 0; i < device.size();) {
    const Utf8Unit unit = decode_utf8_at(device, i);
    const char32_t c = unit.code_point;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    // Moves on by at least one byte, so that a unit of length 0 cannot keep the loop in place.
    i += std::max<size_t>(unit.length, 1);
  }
  return true;
}

// The query must be one that returns a row whatever the data, such as a COUNT, because whether
// step() found a row is not looked at.
Result<int64_t> count(db::Connection& conn, const std::string& sql) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  BQ_CHECK(stmt.step());
  return stmt.integer(0);
}

}  // namespace

// Works across all accounts, unlike reset_cloud_sync_runtime_tables. Local content is kept: apart
// from reading positions and fonts, only sync tables are touched.
Status reset_cloud_sync_tables(db::Connection& conn) {
  BQ_CHECK(conn.exec(kForgetCoverUploads));
  // Has to come before the devices are deleted, because that statement keeps the devices still
  // named by a position. In the other order, devices named only by the positions removed here
  // would stay behind.
  BQ_CHECK(
      conn.exec("DELETE FROM book_reading_positions WHERE book_uuid NOT IN "
                "(SELECT book_uuid FROM excluded_book_ids)"));
  // The positions of local-only books stay, and with them the devices they
  // name: a position may not outlive its device row.
  BQ_CHECK(
      conn.exec("DELETE FROM cloud_devices WHERE device_uuid NOT IN (SELECT device_uuid FROM "
                "book_reading_positions); DELETE FROM cloud_book_buffer_files; "
                "DELETE FROM cloud_book_buffer; DELETE FROM cloud_book_files; "
                "DELETE FROM cloud_sync_deferred_remote_records; DELETE FROM cloud_sync_queue; "
                "DELETE FROM cloud_sync_entity_states; DELETE FROM synced_settings; "
                "DELETE FROM cloud_sync_received_versions;"));
  BQ_CHECK(conn.exec(kResetFonts));
  BQ_CHECK(conn.exec("DELETE FROM cloud_sync_logs"));
  // The numbers are the lengths of the prefixes, 11 for 'cloud.pull.'. Comparing with substr is
  // exact, whereas LIKE would ignore case and take each underscore for any character. The last
  // prefix covers the local-state keys of every account.
  return conn.exec(
      "DELETE FROM cloud_sync_state WHERE key = 'cloud.sync.last_scan_at' "
      "OR substr(key, 1, 11) = 'cloud.pull.' "
      "OR substr(key, 1, 28) = 'cloud.sync.account_progress.' "
      "OR substr(key, 1, 38) = 'cloud.sync.file_backed_v3.local_state.'");
}

// Clears what belongs to one account. The key is trimmed first, and a blank one is refused before
// anything is deleted.
Status reset_cloud_sync_runtime_tables(db::Connection& conn, std::string_view account_key) {
  const std::string account(trim_unicode_whitespace(account_key));
  if (account.empty()) return fail(Error(error_code::kAccountKeyRequired, "account_key_required"));
  for (std::string_view table : kAccountRuntimeTables) {
    auto stmt = BQ_TRY(conn.prepare(fmt::format("DELETE FROM {} WHERE account_key = ?1", table)));
    stmt.bind(1, account);
    BQ_CHECK(stmt.run());
  }
  // The state keys contain the hash of the account, while the tables and the cover marks use the
  // trimmed key itself.
  const std::string hash = account_hash(account);
  for (const std::string& key :
       {fmt::format("cloud.sync.writer.{}.id", hash),
        fmt::format("cloud.sync.writer.{}.epoch", hash),
        fmt::format("cloud.sync.writer.{}.owner", hash), "cloud.sync.remote_schema." + hash,
        "cloud.sync.file_backed_v3.local_state." + hash}) {
    BQ_CHECK(delete_state_key(conn, key));
  }
  // Compares whole keys, so the cover marks of other accounts stay, unlike with
  // kForgetCoverUploads.
  auto marks = BQ_TRY(conn.prepare(
      "DELETE FROM brindlequay_data_migrations WHERE migration_key = ?1 OR migration_key = ?2"));
  marks.bind_all("cover-observed:" + account, "cover-bootstrap-complete:" + account);
  return marks.run();
}

// Marks everything this device holds as not yet sent. Records and positions that are 'running' or
// 'blocked' keep their state, as the updates pick only 'pending', 'synced' and 'failed'. Their
// updated_at is left alone, so they keep the time of the last real edit, whereas settings are
// stamped with now.
Status requeue_all_local_data(db::Connection& conn, int64_t now) {
  BQ_CHECK(conn.exec(kForgetCoverUploads));
  const std::string device = BQ_TRY(ensure_device_identity(conn));
  const DeviceProfile profile = BQ_TRY(get_device_profile(conn));
  const std::string name = BQ_TRY(get_device_display_name(conn));
  // Written even when unchanged, so that the device row is pending again.
  BQ_CHECK(db::store_cloud_device(conn, device, name, profile.platform, profile.model,
                                  profile.app_version, now));
  // Seeding comes before the update below, so that positions it adds are covered by that update
  // too.
  BQ_CHECK(seed_device_reading_positions(conn));
  // This device's places go to the account again, as its other records do:
  // no other device sends them.
  BQ_TRY(run_counting(conn,
                      "UPDATE book_reading_positions SET sync_status = 'pending', "
                      "last_synced_at = NULL, last_sync_error = NULL WHERE device_uuid = ?1 "
                      "AND deleted_at IS NULL AND sync_status IN ('pending', 'synced', 'failed')",
                      device));

  // Only settings with a stored value are marked; one that was never set has nothing to send. The
  // statement is reused, so it must be reset before each new binding.
  auto has_setting = BQ_TRY(conn.prepare("SELECT EXISTS(SELECT 1 FROM settings WHERE key = ?1)"));
  for (std::string_view key : domain::list_structured_setting_keys()) {
    BQ_CHECK(has_setting.reset());
    has_setting.bind(1, key);
    BQ_CHECK(has_setting.step());
    if (BQ_TRY(has_setting.boolean(0))) BQ_CHECK(mark_setting_pending(conn, key, now));
  }
  std::vector<std::string> kind_keys;
  {
    auto stmt = BQ_TRY(conn.prepare("SELECT key FROM settings WHERE key LIKE ?1 ORDER BY key ASC"));
    stmt.bind(1, "cloud.device_kind.%");
    while (BQ_TRY(stmt.step())) kind_keys.push_back(BQ_TRY(stmt.text(0)));
  }
  for (const std::string& key : kind_keys) {
    // The LIKE above is looser than the prefix, since its underscore matches any character and
    // case is ignored. This check drops keys that only resemble a device kind, and those with an
    // unfit device part.
    if (is_device_kind_key(key)) BQ_CHECK(mark_setting_pending(conn, key, now));
  }
  BQ_CHECK(conn.exec(kResetFonts));

  // Live records become pending. Deleted ones become 'synced', so they no longer count as waiting
  // to be sent.
  for (const RecordTable& t : kRecordTables) {
    BQ_CHECK(conn.exec(fmt::format(
        "UPDATE {} SET sync_status = CASE WHEN deleted_at IS NULL THEN 'pending' ELSE 'synced' "
        "END, last_synced_at = NULL, last_sync_error = NULL{} "
        "WHERE sync_status IN ('pending', 'synced', 'failed')",
        t.table,
        t.has_attempt_counters ? ", sync_attempt_count = 0, next_sync_attempt_at = NULL" : "")));
  }

  // Local-only books are left out, and the rest are queued from the oldest change on, with the
  // uuid settling equal times. The list is read in full before the queue is written.
  std::vector<std::string> books;
  {
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT uuid FROM books WHERE uuid NOT IN (SELECT book_uuid FROM excluded_book_ids) "
        "ORDER BY updated_at ASC, uuid ASC"));
    while (BQ_TRY(stmt.step())) books.push_back(BQ_TRY(stmt.text(0)));
  }
  for (const std::string& book : books) {
    nlohmann::json payload = {{"book_uuid", book}};
    BQ_CHECK(upsert_cloud_sync_queue_item(conn, QueueKey{"cloud_book", book, "upsert", "upload"},
                                          80, payload.dump(), now));
  }
  return {};
}

// The intent is scheduled only after all data is marked, so a failed requeue leaves no request for
// a run behind. It asks for a scan and covers all five scopes; source is kept only as evidence of
// where the request came from.
Status requeue_all_for_account(db::Connection& conn, std::string_view account_key,
                               std::string_view source, int64_t now) {
  BQ_CHECK(requeue_all_local_data(conn, now));
  LocalChangeIntent intent;
  intent.reason = "bootstrap";
  intent.scopes = {"account", "catalog", "structured", "notes", "ask_book"};
  intent.coalesce_key = "bootstrap";
  intent.requires_scan = true;
  intent.evidence_json = nlohmann::json{{"source", source}}.dump();
  intent.now = now;
  BQ_TRY(schedule_cloud_sync_intent(conn, account_key, std::move(intent)));
  return {};
}

// Selects import jobs of this kind in any state, but the DELETE checks the status again, so only
// failed ones go and a job that is waiting or at work stays.
Status delete_failed_cloud_buffer_import_jobs(db::Connection& conn) {
  std::vector<std::string> uuids;
  {
    auto select = BQ_TRY(conn.prepare(
        "SELECT uuid FROM book_import_jobs WHERE source_kind = 'cloud_buffer' ORDER BY uuid"));
    while (BQ_TRY(select.step())) uuids.push_back(BQ_TRY(select.text(0)));
  }
  for (const std::string& uuid : uuids) {
    auto remove = BQ_TRY(conn.prepare(
        "DELETE FROM book_import_jobs\n             WHERE uuid = ?1\n               AND status = "
        "'failed'\n               AND source_kind = ?2"));
    remove.bind_all(uuid, "cloud_buffer");
    BQ_CHECK(remove.run());
  }
  return {};
}

// The order matters. The reset empties tables that the requeue fills again, such as
// cloud_sync_queue and synced_settings, so running it later would undo the requeue. Files are
// reconciled once cloud_book_files is empty. Adoption comes last because the reset deletes the
// local-state keys, and because a failure on the way must not leave the state marked as adopted.
Status restart_file_backed_bookkeeping(db::Connection& conn,
                                       const std::filesystem::path& app_data_dir,
                                       std::string_view account_key, std::string_view source,
                                       int64_t now) {
  BQ_CHECK(reset_cloud_sync_tables(conn));
  BQ_CHECK(delete_failed_cloud_buffer_import_jobs(conn));
  BQ_CHECK(requeue_all_for_account(conn, account_key, source, now));
  BQ_CHECK(reconcile_cloud_book_files(conn, app_data_dir, now));
  return mark_file_backed_local_state_adopted(conn, account_key);
}

Status restart_bookkeeping_after_replaced_history(db::Connection& conn,
                                                  const std::filesystem::path& app_data_dir,
                                                  std::string_view account_key, int64_t now) {
  // The reset empties the whole queue and the requeue adds only uploads, so waiting remote
  // deletions of books would be lost if they were not copied first.
  BQ_CHECK(
      conn.exec("DROP TABLE IF EXISTS temp.kept_book_deletions; "
                "CREATE TEMP TABLE kept_book_deletions AS SELECT * FROM cloud_sync_queue "
                "WHERE entity_type = 'cloud_book' AND direction = 'remote_delete'"));
  // A change made here and not yet sent still names the version it was
  // made on when it is sent again, so that a device holding another change
  // of that version keeps the two as a conflict: sent without it, the
  // change of the faster clock replaced the other without a word.
  BQ_CHECK(conn.exec(keep_change_bases_sql()));
  BQ_CHECK(restart_file_backed_bookkeeping(conn, app_data_dir, account_key,
                                           "remote_history_replaced", now));
  // The two copies settle clashes differently: a queue row already present wins over a kept
  // deletion, but a kept base version replaces a present one. SELECT * fits because the temporary
  // tables were made from the same tables and have their columns in the same order.
  return conn.exec(
      "INSERT OR IGNORE INTO cloud_sync_queue SELECT * FROM temp.kept_book_deletions; "
      "DROP TABLE temp.kept_book_deletions; "
      "INSERT OR REPLACE INTO cloud_sync_received_versions SELECT * FROM temp.kept_change_bases; "
      "DROP TABLE temp.kept_change_bases");
}

// Adds up the waiting work outside the record tables, which count_outstanding_sync_items adds on
// top.
Result<int64_t> get_cloud_sync_backlog_total(db::Connection& conn) {
  // Each query gives one number. Deferred remote records count whatever their state, while files,
  // buffered books, positions and covers of local-only books are left out. A font whose record and
  // file both wait counts once, as the two conditions are joined with OR.
  const std::string parts[] = {
      "SELECT COUNT(*) FROM cloud_sync_queue WHERE status IN ('queued', 'running', 'failed', "
      "'blocked')",
      "SELECT COUNT(*) FROM syncable_cloud_book_files WHERE status IN ('pending', 'uploading', "
      "'failed', 'blocked')",
      "SELECT COUNT(*) FROM cloud_book_buffer WHERE book_uuid NOT IN (SELECT book_uuid FROM "
      "excluded_book_ids) AND status IN ('queued', 'downloading', 'failed', 'ready', "
      "'restoring')",
      "SELECT COUNT(*) FROM cloud_sync_deferred_remote_records",
      "SELECT COUNT(*) FROM cloud_sync_entity_states WHERE status IN ('pending', 'running', "
      "'failed', 'blocked')",
      fmt::format(
          "SELECT (SELECT COUNT(*) FROM cloud_devices WHERE sync_status IN {0}) + "
          "(SELECT COUNT(*) FROM synced_settings WHERE sync_status IN {0}) + "
          "(SELECT COUNT(*) FROM syncable_book_reading_positions WHERE sync_status IN {0}) + "
          "(SELECT COUNT(*) FROM user_fonts WHERE sync_status IN {0} OR file_sync_status IN "
          "('pending', 'uploading', 'failed'))",
          kUnsynced),
      "SELECT COUNT(*) FROM cloud_book_cover_receipts WHERE pending=1 AND book_uuid NOT IN "
      "(SELECT book_uuid FROM excluded_book_ids)",
  };
  int64_t total = 0;
  for (const std::string& sql : parts) total += BQ_TRY(count(conn, sql));
  return total;
}

Result<bool> has_cloud_sync_bookkeeping(db::Connection& conn) {
  // Starts from 0 so that each table can be added as " + (SELECT ...)", giving one query and one
  // sum.
  std::string sql = "SELECT 0";
  // Any row in these tables counts, even one already synced. Fonts are different: they exist
  // without syncing too, so only those with something unsent are counted.
  for (std::string_view table :
       {"cloud_sync_queue", "cloud_book_files", "cloud_book_buffer", "cloud_book_buffer_files",
        "cloud_sync_deferred_remote_records", "cloud_sync_entity_states", "synced_settings",
        "default_cover_asset_uploads", "cloud_devices", "book_reading_positions"}) {
    sql += fmt::format(" + (SELECT COUNT(*) FROM {})", table);
  }
  sql +=
      " + (SELECT COUNT(*) FROM user_fonts WHERE sync_status IN ('pending', 'running', 'failed') "
      "OR file_sync_status IN ('pending', 'uploading', 'failed'))"
      " + (SELECT COUNT(*) FROM cloud_sync_state WHERE key = 'cloud.sync.last_scan_at' "
      "OR key LIKE 'cloud.pull.%')";
  return BQ_TRY(count(conn, sql)) > 0;
}

// Extends the backlog with unsent records, read through the syncable view where there is one:
// notes are counted from syncable_notes, user_accounts from the table itself. Translation blocks
// count only when their own status is 'done', so an unfinished one does not show as waiting to be
// sent.
Result<int64_t> count_outstanding_sync_items(db::Connection& conn) {
  int64_t total = BQ_TRY(get_cloud_sync_backlog_total(conn));
  for (const RecordTable& t : kRecordTables) {
    total += BQ_TRY(count(
        conn, fmt::format("SELECT COUNT(*) FROM {}{} WHERE sync_status IN {}{}",
                          t.has_syncable_view ? "syncable_" : "", t.table, kUnsynced,
                          t.table == "book_translation_blocks" ? " AND status = 'done'" : "")));
  }
  return total;
}

}  // namespace bq::sync::local_state
