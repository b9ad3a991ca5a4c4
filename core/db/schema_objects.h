// The creation statements of the library schema, grouped by the tables they
// describe, and the two schema steps that belong to the manual order and to
// the local-only books. Internal to the bootstrap and its tests.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/db/connection.h"

namespace bq::db {

// One named table, index or trigger with its "IF NOT EXISTS" statement.
struct SchemaObject {
  std::string name;
  std::string sql;
};

// The columns by which synchronisation tracks a row that it carries and that
// is deleted by a tombstone.
inline constexpr std::string_view kSyncColumns = R"sql(deleted_at INTEGER,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  last_synced_at INTEGER,
  last_sync_error TEXT)sql";
// The same with the time at which a running upload claimed the row.
inline constexpr std::string_view kLockedSyncColumns = R"sql(deleted_at INTEGER,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  locked_at INTEGER,
  last_synced_at INTEGER,
  last_sync_error TEXT)sql";
// The retry schedule of a row whose upload failed.
inline constexpr std::string_view kSyncRetryColumns =
    R"sql(sync_attempt_count INTEGER NOT NULL DEFAULT 0,
  next_sync_attempt_at INTEGER)sql";

// "CREATE TABLE IF NOT EXISTS name (...)" with `parts` (column and
// constraint declarations) one to a line.
SchemaObject table(std::string_view name, std::initializer_list<std::string_view> parts);
// `parts` one to a line as they stand between the parentheses of a table.
std::string table_body(std::initializer_list<std::string_view> parts);
// "CREATE INDEX IF NOT EXISTS name ON target", `target` being the table with
// its indexed columns and any WHERE clause.
SchemaObject index(std::string_view name, std::string_view target);
SchemaObject unique_index(std::string_view name, std::string_view target);
// The index by which synchronisation finds the changed rows of `table`.
SchemaObject sync_index(std::string_view table);
// "CREATE TRIGGER IF NOT EXISTS name AFTER event [WHEN when] BEGIN ... END"
// with `statements` one to a line; no WHEN line when `when` is empty.
SchemaObject trigger(std::string_view name, std::string_view event, std::string_view when,
                     std::initializer_list<std::string_view> statements);
SchemaObject trigger(std::string_view name, std::string_view event, std::string_view when,
                     std::span<const std::string_view> statements);

// Books, their per-book side tables, folders, tags and pins.
std::span<const SchemaObject> library_schema_objects();
// Notes, highlights, bookmarks, conversations, translation and prompts.
std::span<const SchemaObject> notes_schema_objects();
// Reading, jobs, settings, fonts, catalogues, account and reading profile.
std::span<const SchemaObject> reading_schema_objects();
// Synchronisation bookkeeping.
std::span<const SchemaObject> sync_schema_objects();

// The columns of `cloud_sync_intents` as they stand in its creation
// statement, shared with the rebuild of older forms of the table.
std::string_view sync_intents_columns();

// The statement that creates the named object, or an error for a name that no
// group holds.
Result<std::string_view> schema_object_sql(std::string_view name);

// Creates `library_manual_state`, `library_manual_order`, their indexes and
// the triggers that keep the order complete.
Status create_library_manual_order_schema(Connection& conn);

// Creates the sort-key and total tables of the library pages, filled from
// the existing rows when they are new, with their indexes and the triggers
// that keep them exact.
Status create_library_keys_schema(Connection& conn);

// Creates the tables and views that keep local-only books, and everything that
// hangs off them, out of synchronisation.
Status create_local_only_schema(Connection& conn);

// Applies rows `first` to `last` (1-based, inclusive) of the column migration
// list.
Status add_listed_columns(Connection& conn, int first, int last);

}  // namespace bq::db
