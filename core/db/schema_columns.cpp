/*
 * Brings tables made by an earlier start up to the current column set, from one fixed, ordered
 * list of table, column and declaration. The bootstrap asks for ranges of that list by row number;
 * each row goes through a check of the table's present columns and leads to an ALTER TABLE only
 * when its column is absent. Nothing records which rows have run: the database itself is the
 * record, so a range can be repeated at every start and picks up where a failed one stopped. Names
 * pass an identifier test before they enter SQL text.
 */
#include "core/db/schema_columns.h"

#include <algorithm>
#include <string>

#include "core/db/schema.h"
#include "core/db/schema_objects.h"

namespace bq::db {

namespace {

// The position of a row is its number, counted from 1, and the bootstrap refers to rows by it:
// add_listed_columns(conn, 3, 4) means the two books columns added_at and
// page_progression_direction. A row inserted or removed in the middle shifts the later ones under
// those calls, so new rows go at the end, with a call of their own. SQLite adds a NOT NULL column
// only with a non-null default, which is why each NOT NULL row carries one; the rows without a
// default leave NULL in existing records.
constexpr ColumnMigration kColumnMigrations[] = {
    {"book_cover_selections", "local_applied", "INTEGER NOT NULL DEFAULT 1"},
    {"cloud_book_cover_receipts", "pending", "INTEGER NOT NULL DEFAULT 1"},
    {"books", "added_at", "INTEGER NOT NULL DEFAULT 0"},
    {"books", "page_progression_direction", "TEXT NOT NULL DEFAULT 'ltr'"},
    {"book_stats", "user_state_updated_at", "INTEGER"},
    {"book_tts_progress", "sync_status", "TEXT NOT NULL DEFAULT 'pending'"},
    {"book_tts_progress", "deleted_at", "INTEGER"},
    {"book_tts_progress", "last_synced_at", "INTEGER"},
    {"book_tts_progress", "last_sync_error", "TEXT"},
    {"book_reading_session_slices", "estimated_chars", "INTEGER NOT NULL DEFAULT 0"},
    {"book_reading_session_slices", "pending_progress", "REAL NOT NULL DEFAULT 0"},
    {"book_reading_session_slices", "locked_at", "INTEGER"},
    {"book_highlights", "style", "TEXT NOT NULL DEFAULT 'highlight'"},
    {"synced_settings", "locked_at", "INTEGER"},
    {"book_import_jobs", "failure_code", "TEXT"},
    {"book_index_jobs", "failure_code", "TEXT"},
    {"cloud_sync_run_leases", "generation", "INTEGER NOT NULL DEFAULT 1"},
    {"cloud_sync_visibility_reconcile", "requires_user_action", "INTEGER NOT NULL DEFAULT 0"},
    {"cloud_book_files", "content_receipt_json", "TEXT"},
    {"cloud_book_files", "content_stored_at", "INTEGER"},
    {"cloud_book_files", "catalog_committed_at", "INTEGER"},
    {"cloud_book_files", "remote_outcome", "TEXT"},
    {"cloud_sync_remote_commits", "payload_json", "TEXT NOT NULL DEFAULT '{}'"},
    {"cloud_sync_provider_runtime_state", "budget_level_configured", "INTEGER NOT NULL DEFAULT 0"},
    {"cloud_sync_provider_runtime_state", "last_remote_check_at", "INTEGER"},
    {"cloud_sync_provider_runtime_state", "last_failure_json", "TEXT"},
    {"cloud_sync_provider_runtime_state", "requires_user_action", "INTEGER NOT NULL DEFAULT 0"},
    {"cloud_sync_provider_delta_cursors", "snapshot_generation", "INTEGER NOT NULL DEFAULT 0"},
    {"cloud_sync_remote_snapshots", "snapshot_generation", "INTEGER NOT NULL DEFAULT 0"},
    {"books", "is_pinned", "INTEGER NOT NULL DEFAULT 0 CHECK(is_pinned IN (0,1))"},
    {"cloud_sync_run_leases", "holder_device", "TEXT"},
    {"books", "title_direction", "TEXT"},
    {"books", "author_direction", "TEXT"},
    {"cloud_book_files", "last_error_class", "TEXT"},
    {"cloud_book_buffer", "last_error_class", "TEXT"},
};

// Names are spliced into PRAGMA and ALTER TABLE text, which take no bound
// parameters; only plain identifiers are let through.
bool is_plain_identifier(std::string_view name) {
  if (name.empty()) return false;
  // Plain ASCII ranges, so the answer does not depend on the locale as that of std::isalpha would.
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  // A digit may follow but not lead: "row2" passes, "2row" does not, as SQL would not read it as
  // an unquoted name.
  if (!alpha(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

Error not_identifier(std::string_view what, std::string_view name) {
  return Error("invalid " + std::string(what) + " name: " + std::string(name));
}

}  // namespace

std::span<const ColumnMigration> column_migrations() { return kColumnMigrations; }

Result<std::vector<std::string>> table_column_names(Connection& conn, std::string_view table) {
  // This also covers the table name for add_missing_column, which calls here before it builds its
  // own statement.
  if (!is_plain_identifier(table)) return fail(not_identifier("table", table));
  auto stmt = BQ_TRY(conn.prepare("PRAGMA table_info(" + std::string(table) + ")"));
  // Column 1 of a table_info row is the column's name; column 0 is its position in the table.
  std::vector<std::string> names;
  while (BQ_TRY(stmt.step())) names.push_back(BQ_TRY(stmt.text(1)));
  return names;
}

// A table that does not exist gives an empty name list, so the ALTER TABLE is still tried and its
// error reaches the caller. The table must therefore be created before its columns are added.
Status add_missing_column(Connection& conn, std::string_view table, std::string_view column,
                          std::string_view declaration) {
  if (!is_plain_identifier(column)) return fail(not_identifier("column", column));
  auto names = BQ_TRY(table_column_names(conn, table));
  // The comparison is exact, while SQLite ignores case in column names, so a listed name must be
  // spelled as the CREATE TABLE spells it; otherwise the column counts as missing and the ALTER
  // TABLE fails as a duplicate.
  if (std::find(names.begin(), names.end(), column) != names.end()) return {};
  // The declaration is spliced in as given, since its spaces, quotes and CHECK clauses could not
  // pass the identifier test; it has to be fixed text like that of the list.
  std::string sql = "ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) +
                    " " + std::string(declaration);
  return conn.exec(sql);
}

// Both ends are included and count from 1, so 5, 5 applies one row. The range must lie within the
// list, as the index is not checked; a first greater than last applies nothing.
Status add_listed_columns(Connection& conn, int first, int last) {
  std::span<const ColumnMigration> rows = kColumnMigrations;
  for (int row = first; row <= last; ++row) {
    const ColumnMigration& m = rows[static_cast<size_t>(row - 1)];
    // Each row is its own statement, so when one fails the columns before it stay, and the next
    // start skips them and tries the failed row again.
    BQ_CHECK(add_missing_column(conn, m.table, m.column, m.declaration));
  }
  return {};
}

}  // namespace bq::db
