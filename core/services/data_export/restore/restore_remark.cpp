// Rows a restore brought in, or confirmed by being at least as new, must
// reach the other devices at the next synchronisation run: they are marked
// pending (tombstones synced), and the settings, fonts and books concerned
// are queued. A library that never synchronised is queued whole.
#include <fmt/format.h>

#include <array>

#include "core/domain/settings_registry.h"
#include "core/services/data_export/restore/restore_merge.h"
#include "core/sync/local_state/bookkeeping_reset.h"
#include "core/sync/local_state/device_positions.h"
#include "core/sync/local_state/local_only.h"

namespace bq::services::data_export::restore {

namespace {

// One table whose restored rows get their synchronisation state rewritten. The key column pairs a
// library row with its archive row; resets_attempts says that the retry columns are cleared as
// well.
struct SyncRemarkTable {
  std::string_view table;
  std::string_view key;
  bool resets_attempts;
};

// Names are spliced into the SQL as they stand, so they must stay constants from here. A true flag
// needs sync_attempt_count and next_sync_attempt_at in the table, or its UPDATE fails and ends the
// whole remark. The array size must follow the list: a number too high leaves entries with empty
// names.
constexpr std::array<SyncRemarkTable, 14> kSyncRemarkTables = {{
    {"user_accounts", "account_uuid", true},
    {"user_ai_profile_snapshots", "profile_key", true},
    {"book_bookmarks", "uuid", false},
    {"book_highlights", "uuid", false},
    {"book_folders", "uuid", false},
    {"book_folder_memberships", "book_uuid", false},
    {"book_tags", "uuid", false},
    {"book_translation_blocks", "uuid", true},
    {"book_tts_progress", "book_uuid", false},
    {"book_reading_session_slices", "uuid", true},
    {"notes", "uuid", true},
    {"note_blocks", "block_uuid", true},
    {"ask_book_threads", "uuid", true},
    {"ask_book_messages", "message_uuid", true},
}};

// False, not an error, when the archive lacks the table or one of the columns, so the callers can
// skip that table and go on.
Result<bool> restored_has(db::Connection& conn, std::string_view table,
                          std::initializer_list<std::string_view> columns) {
  if (!BQ_TRY(table_exists(conn, "restored", table))) return false;
  const auto have = BQ_TRY(table_columns(conn, "restored", table));
  for (std::string_view c : columns) {
    if (!has_column(have, c)) return false;
  }
  return true;
}

// Runs after the merge and compares clocks again: with 120 in the archive and 120 in the library
// the row is marked, with 210 in the library it is newer and keeps its state. A NULL clock on
// either side matches nothing.
Status remark_tables(db::Connection& conn) {
  for (const auto& t : kSyncRemarkTables) {
    if (!BQ_TRY(restored_has(conn, t.table, {t.key, "updated_at"}))) continue;
    BQ_CHECK(conn.exec(fmt::format(
        "UPDATE main.{0} SET sync_status = CASE WHEN deleted_at IS NULL THEN 'pending' ELSE "
        "'synced' END, last_synced_at = NULL, last_sync_error = NULL{2} "
        "WHERE EXISTS(SELECT 1 FROM restored.{0} AS r WHERE r.{1} = main.{0}.{1} "
        "AND r.updated_at >= main.{0}.updated_at)",
        t.table, t.key,
        t.resets_attempts ? ", sync_attempt_count = 0, next_sync_attempt_at = NULL" : "")));
  }
  return {};
}

// Settings are queued through their own table, synced_settings, with a row per key. Only keys that
// are both synchronised and portable are considered, and only if the archive holds them.
Status remark_synced_settings(db::Connection& conn) {
  if (!BQ_TRY(restored_has(conn, "settings", {"key", "updated_at"}))) return {};
  const auto portable = portable_setting_keys();
  auto archive = BQ_TRY(conn.prepare("SELECT updated_at FROM restored.settings WHERE key = ?1"));
  auto library = BQ_TRY(conn.prepare("SELECT updated_at FROM main.settings WHERE key = ?1"));
  auto upsert = BQ_TRY(conn.prepare(
      "INSERT INTO synced_settings (key, updated_at, sync_status, locked_at, last_synced_at, "
      "last_sync_error, sync_attempt_count, next_sync_attempt_at) "
      "VALUES (?1, ?2, 'pending', NULL, NULL, NULL, 0, NULL) ON CONFLICT(key) DO UPDATE SET "
      "updated_at = excluded.updated_at, sync_status = 'pending', sync_attempt_count = 0, "
      "locked_at = NULL, last_synced_at = NULL, last_sync_error = NULL, "
      "next_sync_attempt_at = NULL"));
  for (const auto* def : domain::list_synced_setting_definitions()) {
    bool is_portable = false;
    for (std::string_view key : portable) is_portable = is_portable || key == def->key;
    if (!is_portable) continue;
    // SQLite refuses to bind to a statement that was stepped and not reset, so each of the three
    // is reset before every use.
    BQ_CHECK(archive.reset());
    archive.bind(1, def->key);
    if (!BQ_TRY(archive.step())) continue;
    // A missing clock counts as 0 on both sides, as does a setting the library lacks. Archive 100
    // against no library row is queued, 0 against 0 as well, 100 against 150 is not.
    const int64_t archive_at = BQ_TRY(archive.optional_integer(0)).value_or(0);
    BQ_CHECK(library.reset());
    library.bind(1, def->key);
    const int64_t library_at =
        BQ_TRY(library.step()) ? BQ_TRY(library.optional_integer(0)).value_or(0) : 0;
    if (archive_at < library_at) continue;
    BQ_CHECK(upsert.reset());
    // The queue row takes the archive's clock, and a row that is already there loses its lock,
    // error and retry delay.
    upsert.bind_all(def->key, archive_at);
    BQ_CHECK(upsert.run());
  }
  return {};
}

// A font has two states, one for its row and one for its file. Both are set again, and file_id and
// cloud_path are cleared so that no earlier upload is taken as the restored file's.
Status remark_restored_user_fonts(db::Connection& conn) {
  if (!BQ_TRY(restored_has(conn, "user_fonts", {"uuid", "updated_at"}))) return {};
  return conn.exec(
      "UPDATE main.user_fonts SET file_id = NULL, cloud_path = NULL, file_last_error = NULL, "
      "file_sync_status = CASE WHEN deleted_at IS NULL THEN 'pending' ELSE 'synced' END, "
      "sync_status = CASE WHEN deleted_at IS NULL THEN 'pending' ELSE 'synced' END, "
      "last_synced_at = NULL, last_sync_error = NULL, sync_attempt_count = 0, "
      "next_sync_attempt_at = NULL WHERE EXISTS(SELECT 1 FROM restored.user_fonts AS r "
      "WHERE r.uuid = main.user_fonts.uuid AND r.updated_at >= main.user_fonts.updated_at)");
}

// Queues the books whose archive row is at least as new, oldest first, with the uuid to settle
// equal clocks. The uuids are collected before the first enqueue, so no read is open on the tables
// while the queue is written. Unlike the steps above it does not check for its table:
// restored.books must exist.
Status enqueue_restored_books(db::Connection& conn, int64_t now) {
  std::vector<std::string> books;
  {
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT r.uuid FROM restored.books AS r JOIN main.books AS b ON b.uuid = r.uuid "
        "WHERE r.updated_at >= b.updated_at ORDER BY r.updated_at ASC, r.uuid ASC"));
    while (BQ_TRY(stmt.step())) books.push_back(BQ_TRY(stmt.text(0)));
  }
  for (const auto& book : books) {
    BQ_CHECK(sync::local_state::enqueue_cloud_book_upsert(conn, book, now));
  }
  return {};
}

}  // namespace

// Needs the archive still attached as "restored" and the merge done. The tables are marked even if
// synchronisation is not configured, so their rows are already pending should it be set up later;
// the queues are filled only when it is.
Status remark_restored_rows_for_sync(db::Connection& conn, int64_t now) {
  BQ_CHECK(remark_tables(conn));
  if (!BQ_TRY(sync_is_configured(conn))) return {};
  BQ_CHECK(remark_synced_settings(conn));
  // Queuing everything takes the place of the narrower steps below, hence the early return.
  if (!BQ_TRY(sync::local_state::has_cloud_sync_bookkeeping(conn))) {
    return sync::local_state::requeue_all_local_data(conn, now);
  }
  BQ_CHECK(sync::local_state::seed_device_reading_positions(conn));
  BQ_CHECK(remark_restored_user_fonts(conn));
  return enqueue_restored_books(conn, now);
}

}  // namespace bq::services::data_export::restore
