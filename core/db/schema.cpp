// The schema bootstrap. It has no version number: every step either creates
// what is missing, adds a column that `PRAGMA table_info` does not list, or
// runs a statement whose conditions match nothing once converted, so the whole
// procedure runs at every start and resumes after a failed start.
#include "core/db/schema.h"

#include <initializer_list>

#include "core/db/migrations.h"
#include "core/db/schema_objects.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::db {

namespace {

constexpr int kBusyTimeoutMs = 5000;

Status create(Connection& conn, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    BQ_CHECK(conn.exec(BQ_TRY(schema_object_sql(name))));
  }
  return {};
}

Status run(Connection& conn, std::string_view sql) { return conn.exec(sql); }

Result<bool> table_exists(Connection& conn, std::string_view table) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)"));
  stmt.bind_all(table);
  BQ_TRY(stmt.step());
  return BQ_TRY(stmt.boolean(0));
}

}  // namespace

Result<std::string_view> schema_object_sql(std::string_view name) {
  for (auto group : {library_schema_objects(), notes_schema_objects(), reading_schema_objects(),
                     sync_schema_objects()}) {
    for (const SchemaObject& object : group) {
      if (object.name == name) return object.sql;
    }
  }
  return fail("unknown schema object: " + std::string(name));
}

Status set_wal_journal_mode(Connection& conn) {
  BQ_CHECK(conn.set_busy_timeout_ms(kBusyTimeoutMs));
  // The mode the pragma answers is not examined.
  return conn.exec("PRAGMA journal_mode = WAL");
}

Result<std::optional<std::string>> get_device_uuid(Connection& conn) {
  auto value =
      BQ_TRY(query_optional<std::string>(conn, "SELECT value FROM cloud_sync_state WHERE key = ?1",
                                         &Statement::text, "cloud.sync.device_uuid"));
  if (!value) return std::optional<std::string>();
  std::string_view trimmed = trim_unicode_whitespace(*value);
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trimmed));
}

Status initialize_library_schema(Connection& conn) {
  // Online library sources and their imports.
  BQ_CHECK(create(conn, {"online_library_sources", "idx_online_library_sources_order",
                         "online_library_imports"}));
  // Asked before `settings` is created below: only the legacy settings
  // migration needs to know whether the table was there before this start.
  const bool had_settings_table = BQ_TRY(table_exists(conn, "settings"));
  // Books and their cover bookkeeping. Each listed column is added before
  // the indexes that use it.
  BQ_CHECK(create(conn, {"books"}));
  BQ_CHECK(create(conn, {"book_cover_selections", "cloud_book_cover_receipts"}));
  BQ_CHECK(add_listed_columns(conn, 1, 2));
  BQ_CHECK(create(conn, {"idx_cloud_cover_pending", "default_cover_asset_uploads",
                         "generated_cover_refreshes"}));
  BQ_CHECK(add_listed_columns(conn, 3, 4));
  // The book indexes (the added-order index is replaced) and `book_stats`.
  BQ_CHECK(create(conn, {"idx_books_calibre_identity"}));
  BQ_CHECK(run(conn, "DROP INDEX IF EXISTS idx_books_added_order_uuid"));
  BQ_CHECK(create(conn, {"idx_books_added_at_uuid", "idx_books_title_nocase_uuid",
                         "idx_books_author_nocase_uuid", "idx_books_size_uuid", "idx_books_updated",
                         "book_stats"}));
  // The reading statistics indexes, then reader themes, devices, accounts,
  // user fonts, reading positions and read-aloud progress.
  BQ_CHECK(add_listed_columns(conn, 5, 5));
  BQ_CHECK(create(conn, {"idx_book_stats_recent_read_uuid",
                         "idx_book_stats_finished_uuid",
                         "idx_book_stats_updated",
                         "idx_book_stats_timeline",
                         "book_reader_themes",
                         "idx_book_reader_themes_updated",
                         "reading_home_suppressions",
                         "text_epub_revisions",
                         "cloud_devices",
                         "idx_cloud_devices_updated",
                         "idx_cloud_devices_last_seen",
                         "idx_cloud_devices_sync",
                         "user_accounts",
                         "idx_user_accounts_sync",
                         "user_fonts",
                         "user_font_metadata",
                         "idx_user_fonts_sha_active",
                         "idx_user_fonts_sync",
                         "idx_user_fonts_file_sync",
                         "book_reading_positions",
                         "book_tts_progress",
                         "idx_book_tts_progress_updated"}));
  // Read-aloud progress gains its sync columns; progress that was cleared
  // becomes a tombstone.
  BQ_CHECK(add_listed_columns(conn, 6, 7));
  BQ_CHECK(run(conn,
               "UPDATE book_tts_progress SET deleted_at = updated_at "
               "WHERE cleared != 0 AND deleted_at IS NULL"));
  BQ_CHECK(add_listed_columns(conn, 8, 9));
  // Reading-position indexes, daily reading totals and reading-session slices.
  BQ_CHECK(create(conn, {"idx_book_reading_positions_book_updated",
                         "idx_book_reading_positions_device_updated", "book_reading_daily_stats",
                         "idx_book_reading_daily_date", "book_reading_session_slices"}));
  BQ_CHECK(add_listed_columns(conn, 10, 12));
  // Slice indexes, the data-migration receipts, folders, tags and highlights.
  BQ_CHECK(create(
      conn, {"idx_book_reading_session_slices_book_date", "idx_book_reading_session_slices_sync",
             "brindlequay_data_migrations", "book_folders", "idx_book_folders_updated",
             "idx_book_folders_sync", "book_folder_memberships",
             "idx_book_folder_memberships_folder", "idx_book_folder_memberships_folder_book",
             "idx_book_folder_memberships_sync", "idx_book_folder_memberships_updated", "book_tags",
             "idx_book_tags_book_updated", "idx_book_tags_name_book", "idx_book_tags_sync",
             "idx_book_tags_updated", "book_highlights"}));
  BQ_CHECK(add_listed_columns(conn, 13, 13));
  // Bookmarks and settings: a retired key is dropped, legacy keys are
  // migrated and folded into the reader theme, then the registry gives every
  // key its default and normalises the stored values.
  BQ_CHECK(create(conn, {"idx_book_highlights_book_created", "idx_book_highlights_global_updated",
                         "book_bookmarks", "settings"}));
  BQ_CHECK(run(conn, "DELETE FROM settings WHERE key = 'library.full_text_search_enabled'"));
  BQ_CHECK(migrate_legacy_settings(conn, had_settings_table));
  BQ_CHECK(fold_legacy_reader_theme_settings(conn));
  {
    auto stmt = BQ_TRY(conn.prepare(
        "UPDATE settings SET value = 'default' WHERE key = ?1 AND updated_at = 0 AND value = "
        "'panel'"));
    stmt.bind_all("reader.workspace_presentation");
    BQ_CHECK(stmt.run());
  }
  BQ_CHECK(apply_settings_registry(conn));
  // Synced settings, notes, excerpts and Ask Book threads.
  BQ_CHECK(create(conn, {"ai_prompt_overrides", "synced_settings", "idx_synced_settings_sync"}));
  BQ_CHECK(add_listed_columns(conn, 14, 14));
  BQ_CHECK(create(conn, {"notes", "idx_notes_book_updated", "idx_notes_global_created_uuid",
                         "note_blocks", "idx_note_blocks_note_order", "ask_book_threads",
                         "ask_book_messages", "idx_ask_book_threads_book_updated",
                         "idx_ask_book_threads_updated", "idx_ask_book_messages_thread_order"}));
  BQ_CHECK(create(conn, {"idx_highlights_live_created", "idx_notes_live_book_created",
                         "idx_excerpt_live_highlight", "idx_excerpt_live_book_cfi",
                         "idx_threads_live_updated_uuid", "idx_threads_live_book_updated_uuid",
                         "idx_messages_live_thread_order_uuid"}));
  BQ_CHECK(create(conn, {"idea_migration_receipts"}));
  // Kindle imports, the reading profile and the import and index job queues.
  BQ_CHECK(create(
      conn,
      {"kindle_import_items", "user_profile_evidence", "idx_user_profile_evidence_active",
       "idx_user_profile_evidence_book", "user_profile_snapshots", "user_ai_profile_snapshots",
       "idx_user_ai_profile_snapshots_input", "idx_user_ai_profile_snapshots_sync",
       "user_profile_analysis_state", "book_import_jobs"}));
  BQ_CHECK(add_listed_columns(conn, 15, 15));
  BQ_CHECK(create(conn, {"idx_book_import_jobs_status_order", "book_index_jobs"}));
  BQ_CHECK(add_listed_columns(conn, 16, 16));
  // Cloud sync and translation; an intent table in its legacy form is
  // rebuilt.
  BQ_CHECK(create(conn, {"idx_book_index_jobs_position",
                         "idx_book_index_jobs_status_due_order",
                         "cloud_book_files",
                         "idx_cloud_book_files_status",
                         "cloud_sync_state",
                         "cloud_sync_logs",
                         "cloud_sync_queue",
                         "cloud_sync_entity_states",
                         "idx_cloud_sync_entity_states_status",
                         "cloud_book_buffer",
                         "idx_cloud_book_buffer_status",
                         "cloud_book_buffer_files",
                         "idx_cloud_book_buffer_files_book",
                         "idx_cloud_sync_queue_status",
                         "idx_cloud_sync_queue_active_unique",
                         "idx_cloud_sync_queue_entity",
                         "cloud_sync_deferred_remote_records",
                         "idx_cloud_sync_deferred_book",
                         "idx_cloud_sync_deferred_parent",
                         "book_translation_blocks",
                         "idx_book_translation_blocks_section",
                         "idx_book_translation_blocks_sync",
                         "book_translation_jobs",
                         "idx_book_translation_jobs_status",
                         "cloud_sync_conflicts",
                         "idx_cloud_sync_conflicts_status",
                         "idx_cloud_sync_logs_file",
                         "idx_cloud_sync_logs_run",
                         "cloud_sync_intents"}));
  BQ_CHECK(rebuild_legacy_sync_intents(conn));
  // Sync intent indexes, run leases and results, and the provider state; the
  // retired request-budget tables are dropped.
  BQ_CHECK(run(conn, "DROP INDEX IF EXISTS idx_cloud_sync_intents_active_coalesce"));
  BQ_CHECK(create(conn, {"idx_cloud_sync_intents_pending_coalesce", "idx_cloud_sync_intents_due",
                         "idx_cloud_sync_intents_terminal_history", "cloud_sync_icloud_outbox",
                         "idx_cloud_sync_icloud_outbox_account", "cloud_sync_run_leases"}));
  BQ_CHECK(add_listed_columns(conn, 17, 17));
  BQ_CHECK(create(conn, {"cloud_sync_run_results", "idx_cloud_sync_run_results_completed",
                         "cloud_sync_remote_overview_cache"}));
  BQ_CHECK(run(conn,
               "DROP TABLE IF EXISTS cloud_sync_request_reservations; "
               "DROP TABLE IF EXISTS cloud_sync_request_budget_buckets;"));
  BQ_CHECK(create(conn, {"cloud_sync_provider_runtime_state", "cloud_sync_provider_delta_cursors",
                         "cloud_sync_remote_snapshots", "cloud_sync_remote_commits",
                         "idx_cloud_sync_remote_commits_phase", "cloud_sync_publication_claims",
                         "idx_cloud_sync_publication_claims_writer", "cloud_sync_maintenance_debt",
                         "cloud_sync_visibility_reconcile", "cloud_sync_received_versions"}));
  // The later sync columns; delta cursors from before snapshot generations
  // and retired borrow debts are cleared.
  BQ_CHECK(add_listed_columns(conn, 18, 29));
  BQ_CHECK(run(conn,
               "DELETE FROM cloud_sync_provider_delta_cursors WHERE snapshot_generation = 0; "
               "DELETE FROM cloud_sync_maintenance_debt WHERE debt_kind LIKE "
               "'request_pool_borrow:%';"));
  // The class a book upload's or download's failure was recorded with,
  // which data migrations fill for older rows.
  BQ_CHECK(add_listed_columns(conn, 34, 35));
  // The one-time data migrations. A device without a stored identity
  // migrates under a random one that is not saved.
  std::optional<std::string> device_uuid = BQ_TRY(get_device_uuid(conn));
  BQ_CHECK(run_data_migrations(conn, device_uuid ? *device_uuid : new_uuid_string()));
  // Pinned books and the pin revision with the triggers that advance it.
  BQ_CHECK(add_listed_columns(conn, 30, 30));
  BQ_CHECK(create(conn, {"idx_books_pinned_uuid", "idx_books_pin_added", "idx_books_pin_title",
                         "idx_books_pin_author", "idx_books_pin_size", "library_pin_state"}));
  BQ_CHECK(run(conn, "INSERT OR IGNORE INTO library_pin_state(singleton, revision) VALUES(1, 0)"));
  BQ_CHECK(create(conn, {"library_pin_changed", "library_pin_deleted", "library_pin_inserted"}));
  // The device whose run holds a lease while it holds the device's run lock.
  BQ_CHECK(add_listed_columns(conn, 31, 31));
  // The writing direction a book declares for its title and its author.
  BQ_CHECK(add_listed_columns(conn, 32, 33));
  // The manual shelf order, the sort keys of the library pages, then the
  // local-only schema.
  BQ_CHECK(create_library_manual_order_schema(conn));
  BQ_CHECK(create_library_keys_schema(conn));
  return create_local_only_schema(conn);
}

}  // namespace bq::db
