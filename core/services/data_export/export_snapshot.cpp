/*
 * Builds the stripped database copy in one pass: remove a leftover file, copy the live library,
 * sanitise the copy in a transaction, check it and compact it. The table lists at the top drive
 * the sanitising, so a schema change is mostly a matter of putting the new table in the right
 * list. Work on the copy goes through the snapshot connection, and the library connection serves
 * for the copying statement alone. Foreign keys are off while rows are deleted, which makes the
 * order of the orphan rules matter.
 */
#include "core/services/data_export/export_snapshot.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/domain/setting_values_validation.h"
#include "core/domain/settings_registry.h"
#include "core/services/data_export/export_helpers.h"
#include "core/utils/text.h"

namespace bq::data_export {

namespace fs = std::filesystem;

// Within this code the list is read just by is_known_table: a name here keeps the table from being
// emptied as unknown. A new table that is in none of the lists loses its rows in the snapshot and
// raises a warning. The element count is part of the type and has to change here and in the header
// together.
const std::array<std::string_view, 28> kPortableTables = {
    "local_only_books",
    "local_book_group_rules",
    "local_only_detached_entities",
    "books",
    "text_epub_revisions",
    "book_stats",
    "book_reader_themes",
    "book_reading_daily_stats",
    "book_reading_session_slices",
    "book_tts_progress",
    "book_folders",
    "book_folder_memberships",
    "book_tags",
    "book_bookmarks",
    "book_highlights",
    "book_translation_blocks",
    "notes",
    "note_blocks",
    "ask_book_threads",
    "ask_book_messages",
    "settings",
    "user_accounts",
    "user_fonts",
    "user_profile_evidence",
    "user_profile_snapshots",
    "user_ai_profile_snapshots",
    "cloud_devices",
    "book_reading_positions",
};

const std::array<std::string_view, 42> kExcludedTables = {
    "online_library_sources",
    "online_library_imports",
    "reading_home_suppressions",
    "library_manual_order",
    "library_manual_state",
    "library_pin_state",
    "brindlequay_data_migrations",
    "ai_prompt_overrides",
    "synced_settings",
    "book_import_jobs",
    "book_index_jobs",
    "generated_cover_refreshes",
    "default_cover_asset_uploads",
    "book_cover_selections",
    "cloud_book_cover_receipts",
    "user_font_metadata",
    "cloud_book_files",
    "cloud_sync_state",
    "cloud_sync_logs",
    "cloud_sync_queue",
    "cloud_sync_entity_states",
    "cloud_book_buffer",
    "cloud_book_buffer_files",
    "cloud_sync_deferred_remote_records",
    "book_translation_jobs",
    "kindle_import_items",
    "idea_migration_receipts",
    "cloud_sync_conflicts",
    "cloud_sync_received_versions",
    "cloud_sync_intents",
    "cloud_sync_icloud_outbox",
    "cloud_sync_run_leases",
    "cloud_sync_run_results",
    "cloud_sync_remote_overview_cache",
    "cloud_sync_provider_runtime_state",
    "cloud_sync_provider_delta_cursors",
    "cloud_sync_remote_snapshots",
    "cloud_sync_remote_commits",
    "cloud_sync_publication_claims",
    "cloud_sync_maintenance_debt",
    "cloud_sync_visibility_reconcile",
    "user_profile_analysis_state",
};

// Each name here is also a portable table: the rows travel, their synchronisation state does not.
// Tables may lack some of the state columns, since reset_sync_state assigns those it finds.
const std::array<std::string_view, 17> kSyncStateTables = {
    "user_accounts",
    "user_ai_profile_snapshots",
    "user_fonts",
    "book_bookmarks",
    "book_highlights",
    "book_folders",
    "book_folder_memberships",
    "book_tags",
    "book_translation_blocks",
    "book_tts_progress",
    "book_reading_session_slices",
    "notes",
    "note_blocks",
    "ask_book_threads",
    "ask_book_messages",
    "cloud_devices",
    "book_reading_positions",
};

namespace {

// The settings group of the cloud connection ("cloud.sync.*" and the import
// mode of local books): this device's, never exported.

struct OrphanRule {
  // The condition is pasted as raw SQL after WHERE and must hold for the rows to delete. It has to
  // stay a constant written here.
  std::string_view table;
  std::string_view condition;
};

// Applied from top to bottom, with owners cleaned before what hangs on them: notes before
// note_blocks, ask_book_threads before ask_book_messages, book_reading_positions before
// cloud_devices. For example, a note about a missing book goes first, and then its blocks match
// their own rule. In the reverse order those blocks would stay behind. Where the link may be null,
// as in notes.related_book_uuid, a null means the row belongs to no book and is kept.
constexpr OrphanRule kOrphanRules[] = {
    {"book_stats", "NOT EXISTS (SELECT 1 FROM books WHERE books.uuid = book_stats.book_uuid)"},
    {"text_epub_revisions",
     "NOT EXISTS (SELECT 1 FROM books WHERE books.uuid = text_epub_revisions.book_uuid)"},
    {"book_reading_daily_stats",
     "NOT EXISTS (SELECT 1 FROM books WHERE books.uuid = book_reading_daily_stats.book_uuid)"},
    {"book_reading_session_slices",
     "NOT EXISTS (SELECT 1 FROM books WHERE books.uuid = book_reading_session_slices.book_uuid)"},
    {"book_tts_progress",
     "NOT EXISTS (SELECT 1 FROM books WHERE books.uuid = book_tts_progress.book_uuid)"},
    {"book_folder_memberships",
     "NOT EXISTS (SELECT 1 FROM books WHERE books.uuid = book_folder_memberships.book_uuid) OR "
     "(book_folder_memberships.folder_uuid IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
     "book_folders WHERE book_folders.uuid = book_folder_memberships.folder_uuid))"},
    {"book_tags", "NOT EXISTS (SELECT 1 FROM books WHERE books.uuid = book_tags.book_uuid)"},
    {"book_bookmarks",
     "NOT EXISTS (SELECT 1 FROM books WHERE books.uuid = book_bookmarks.book_uuid)"},
    {"book_highlights",
     "NOT EXISTS (SELECT 1 FROM books WHERE books.uuid = book_highlights.book_uuid)"},
    {"book_translation_blocks",
     "NOT EXISTS (SELECT 1 FROM books WHERE books.uuid = book_translation_blocks.book_uuid)"},
    {"notes",
     "notes.related_book_uuid IS NOT NULL AND NOT EXISTS (SELECT 1 FROM books WHERE books.uuid "
     "= notes.related_book_uuid)"},
    {"note_blocks", "NOT EXISTS (SELECT 1 FROM notes WHERE notes.uuid = note_blocks.note_uuid)"},
    {"ask_book_threads",
     "ask_book_threads.related_book_uuid IS NOT NULL AND NOT EXISTS (SELECT 1 FROM books WHERE "
     "books.uuid = ask_book_threads.related_book_uuid)"},
    {"ask_book_messages",
     "NOT EXISTS (SELECT 1 FROM ask_book_threads WHERE ask_book_threads.uuid = "
     "ask_book_messages.thread_uuid)"},
    {"user_profile_evidence",
     "user_profile_evidence.book_uuid IS NOT NULL AND NOT EXISTS (SELECT 1 FROM books WHERE "
     "books.uuid = user_profile_evidence.book_uuid)"},
    // Each device's place in each book goes with the archive, and of the
    // device registry only the devices those places belong to, for their
    // names: the registry itself is this device's synchronisation state.
    {"book_reading_positions",
     "NOT EXISTS (SELECT 1 FROM books WHERE books.uuid = book_reading_positions.book_uuid) OR "
     "NOT EXISTS (SELECT 1 FROM cloud_devices WHERE cloud_devices.device_uuid = "
     "book_reading_positions.device_uuid)"},
    {"cloud_devices",
     "NOT EXISTS (SELECT 1 FROM book_reading_positions WHERE book_reading_positions.device_uuid = "
     "cloud_devices.device_uuid)"},
};

// The library listing's projections, which the schema's triggers keep in
// step with the portable tables: they carry nothing of their own, and
// emptying them would leave a snapshot whose listings disagree with its books.
constexpr std::string_view kDerivedTables[] = {
    "library_book_keys",     "library_book_rows",      "library_folder_recency",
    "library_folder_totals", "library_listing_totals",
};

bool is_known_table(std::string_view name) {
  if (std::find(std::begin(kDerivedTables), std::end(kDerivedTables), name) !=
      std::end(kDerivedTables)) {
    return true;
  }
  return std::find(kPortableTables.begin(), kPortableTables.end(), name) != kPortableTables.end() ||
         std::find(kExcludedTables.begin(), kExcludedTables.end(), name) != kExcludedTables.end();
}

// Works in two passes: rows whose key the registry does not hold are deleted, then each registered
// key that has a row is rewritten if its value must change. A missing settings table counts as
// success.
Status sanitize_settings(db::Connection& snapshot) {
  if (!BQ_TRY(table_exists(snapshot, std::nullopt, "settings"))) return {};
  const auto registry = domain::settings_registry();
  std::string placeholders;
  for (size_t i = 1; i <= registry.size(); ++i) {
    if (i > 1) placeholders += ", ";
    // Three registry entries give "?1, ?2, ?3". The keys are bound to these numbers, so they need
    // no quoting.
    placeholders += "?" + std::to_string(i);
  }
  auto unknown =
      BQ_TRY(snapshot.prepare("DELETE FROM settings WHERE key NOT IN (" + placeholders + ")"));
  // SQLite numbers parameters from 1 and the registry is indexed from 0, hence i + 1.
  for (size_t i = 0; i < registry.size(); ++i) {
    unknown.bind(static_cast<int>(i + 1), registry[i].key);
  }
  BQ_CHECK(unknown.run());
  auto read = BQ_TRY(snapshot.prepare("SELECT value FROM settings WHERE key = ?1"));
  auto update = BQ_TRY(snapshot.prepare("UPDATE settings SET value = ?1 WHERE key = ?2"));
  for (const auto& entry : registry) {
    // The reset comes at the top because two paths below leave the loop body early, and a
    // statement has to be reset before it can be bound again.
    BQ_CHECK(read.reset());
    read.bind(1, entry.key);
    // A registered setting without a row stays without one; no default is written in.
    if (!BQ_TRY(read.step())) continue;
    const std::string stored = BQ_TRY(read.text(0));
    // A secret or cloud setting takes its default whatever was stored. The others pass through the
    // registry's normalisation, which turns an invalid value such as 'not-a-language' for
    // app.language into an empty one.
    const std::string sanitized = entry.secret != 0 || entry.group == domain::kSettingGroupCloud
                                      ? std::string(entry.default_value)
                                      : domain::normalize_stored_setting(entry, stored);
    if (sanitized == stored) continue;
    BQ_CHECK(update.reset());
    update.bind(1, sanitized).bind(2, entry.key);
    BQ_CHECK(update.run());
  }
  return {};
}

// Builds one UPDATE per table from the columns that table really has, and applies it to all its
// rows.
Status reset_sync_state(db::Connection& snapshot) {
  for (const std::string_view table : kSyncStateTables) {
    if (!BQ_TRY(table_exists(snapshot, std::nullopt, table))) continue;
    const auto columns = BQ_TRY(table_columns(snapshot, std::nullopt, table));
    std::vector<std::string> assignments;
    // The value is SQL text and not a bound parameter, so a string brings its own quotes, as in
    // "'synced'", while NULL and 0 stand bare.
    const auto assign = [&](std::string_view column, std::string_view value) {
      if (has_column(columns, column)) {
        assignments.push_back(quote_sql_identifier(column) + " = " + std::string(value));
      }
    };
    assign("sync_status", "'synced'");
    assign("locked_at", "NULL");
    assign("last_synced_at", "NULL");
    assign("last_sync_error", "NULL");
    assign("sync_attempt_count", "0");
    assign("next_sync_attempt_at", "NULL");
    // Fonts also track the upload of their file, apart from the state of the row, so the remote
    // identifiers and the file's status are reset as well.
    if (table == "user_fonts") {
      assign("file_id", "NULL");
      assign("cloud_path", "NULL");
      assign("file_sync_status", "'uploaded'");
      assign("file_last_error", "NULL");
    }
    // Without any assignment the statement would end at SET, which is a syntax error.
    if (assignments.empty()) continue;
    std::string sql = "UPDATE " + quote_sql_identifier(table) + " SET ";
    for (size_t i = 0; i < assignments.size(); ++i) {
      if (i) sql += ", ";
      sql += assignments[i];
    }
    BQ_CHECK(snapshot.exec(sql));
  }
  return {};
}

// Runs inside the caller's transaction and stops at the first failure, though warnings appended by
// then stay in the vector. The orphan rules come after the excluded tables are emptied, and the
// sweep for unknown tables comes last.
Status sanitize(db::Connection& snapshot, std::vector<DataExportWarning>& warnings) {
  BQ_CHECK(sanitize_settings(snapshot));
  for (const std::string_view table : kExcludedTables) {
    BQ_CHECK(clear_snapshot_table(snapshot, table));
  }
  BQ_CHECK(reset_sync_state(snapshot));
  for (const auto& rule : kOrphanRules) {
    if (!BQ_TRY(table_exists(snapshot, std::nullopt, rule.table))) continue;
    BQ_CHECK(snapshot.exec("DELETE FROM " + quote_sql_identifier(rule.table) + " WHERE " +
                           std::string(rule.condition)));
  }
  for (const auto& name : BQ_TRY(list_snapshot_tables(snapshot))) {
    // Names starting with "sqlite_" are reserved for SQLite's own tables, such as sqlite_sequence.
    // A table that is merely unknown is emptied but keeps its definition, and it is reported even
    // if it held no rows.
    if (name.starts_with("sqlite_") || is_known_table(name)) continue;
    BQ_CHECK(clear_snapshot_table(snapshot, name));
    warnings.push_back(DataExportWarning{
        std::string(kWarningUnknownTable),
        "table " + name + " is not part of the portable data contract and was excluded",
        std::nullopt, std::nullopt});
  }
  return {};
}

}  // namespace

// The same time gives the same path, so a second export within one second meets the first one's
// file. build_export_snapshot therefore removes whatever is there.
fs::path export_snapshot_path(const fs::path& data_dir, int64_t export_time) {
  return data_dir / "tmp" / ("brindlequay-export-" + std::to_string(export_time) + ".db");
}

Result<fs::path> build_export_snapshot(db::Connection& library, const fs::path& data_dir,
                                       int64_t export_time,
                                       std::vector<DataExportWarning>& warnings) {
  std::error_code ec;
  fs::create_directories(data_dir / "tmp", ec);
  if (ec) return fail(Error::from_error_code(ec));
  const fs::path path = export_snapshot_path(data_dir, export_time);
  struct stat st {};
  // VACUUM INTO refuses a target file that already has content, so a leftover has to go first. A
  // failing stat is taken to mean that there is nothing to remove.
  if (::stat(path.c_str(), &st) == 0 && ::unlink(path.c_str()) != 0) {
    return fail(
        Error::from_errno(errno).context("cannot remove stale export snapshot " + path.string()));
  }
  std::string quoted;
  // The path becomes an SQL string literal, in which a quote is written twice: o'b turns into
  // o''b.
  for (const char c : utf8_lossy(path.string())) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  // Copies a consistent view of the library, including pages still in its write-ahead log, which a
  // plain file copy would miss. SQLite refuses VACUUM while the connection has a transaction open,
  // so the caller must not hold one on library.
  BQ_CHECK(library.exec("VACUUM main INTO '" + quoted + "'"));
  auto snapshot = BQ_TRY(db::Connection::open(path));
  BQ_CHECK(snapshot.exec("PRAGMA foreign_keys = OFF"));
  {
    auto transaction = BQ_TRY(db::Transaction::begin(snapshot, db::TransactionKind::kDeferred));
    BQ_CHECK(sanitize(snapshot, warnings));
    BQ_CHECK(transaction.commit());
  }
  BQ_CHECK(snapshot.exec("PRAGMA foreign_keys = ON"));
  // The check comes after all deletions are committed and foreign keys are on again, so it sees
  // the snapshot in its final state.
  BQ_CHECK(check_restored_database(snapshot, "sanitized export snapshot"));
  // Deleted and overwritten values can linger in free pages of the file. Rebuilding it drops those
  // pages, so that removed secrets and queue rows are not carried along, and it also shrinks the
  // file. Like the first VACUUM, it has to run outside a transaction.
  BQ_CHECK(snapshot.exec("VACUUM"));
  return path;
}

}  // namespace bq::data_export
