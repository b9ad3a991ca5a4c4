// The creation statements of the library schema, grouped by the tables they
// describe, and the two schema steps that belong to the manual order and to
// the local-only books. Internal to the bootstrap and its tests.
#pragma once

#include <span>
#include <string_view>

#include "core/db/connection.h"

namespace bq::db {

// One named table, index or trigger with its "IF NOT EXISTS" statement.
struct SchemaObject {
  std::string_view name;
  std::string_view sql;
};

// Books, their per-book side tables, folders, tags and pins.
std::span<const SchemaObject> library_schema_objects();
// Notes, highlights, bookmarks, conversations, translation and prompts.
std::span<const SchemaObject> notes_schema_objects();
// Reading, jobs, settings, fonts, catalogues, account and reading profile.
std::span<const SchemaObject> reading_schema_objects();
// Synchronisation bookkeeping.
std::span<const SchemaObject> sync_schema_objects();

// The statement that creates the named object, or an error for a name that no
// group holds.
Result<std::string_view> schema_object_sql(std::string_view name);

// Creates `library_manual_state`, `library_manual_order`, their indexes and
// the triggers that keep the order complete.
Status create_library_manual_order_schema(Connection& conn);

// Creates the tables and views that keep local-only books, and everything that
// hangs off them, out of synchronisation.
Status create_local_only_schema(Connection& conn);

// Applies rows `first` to `last` (1-based, inclusive) of the column migration
// list.
Status add_listed_columns(Connection& conn, int first, int last);

}  // namespace bq::db
