// Opening set-up and schema bootstrap of the library database: every table,
// index, trigger and view, created when missing, and the columns added to
// tables created by older versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"

namespace bq::db {

// Sets a busy timeout of 5 seconds, then the journal mode WAL.
Status set_wal_journal_mode(Connection& conn);

// Creates or brings up to date the whole schema, step by step in autocommit
// mode; stops at the first failing step and resumes at the next start.
Status initialize_library_schema(Connection& conn);

// The column names of `table` in declaration order ("PRAGMA table_info");
// empty for a table that does not exist. `table` must be a plain identifier.
Result<std::vector<std::string>> table_column_names(Connection& conn, std::string_view table);

// Adds `column` with `declaration` to `table` unless `PRAGMA table_info`
// already lists it.
Status add_missing_column(Connection& conn, std::string_view table, std::string_view column,
                          std::string_view declaration);

// The device uuid stored in `cloud_sync_state`, none when no row holds one.
Result<std::optional<std::string>> get_device_uuid(Connection& conn);

}  // namespace bq::db
