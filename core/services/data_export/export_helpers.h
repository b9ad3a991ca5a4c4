// Operations that the data export and the restore share: safe entry-name
// components, file names from paths, the corruption and foreign-key check of
// a database file before it is exported or restored, and schema inspection
// of a connection (main or attached schema).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/iteration_steps.h"
#include "core/utils/error.h"

namespace bq::data_export {

// ASCII letters, digits, '-', '.' and '_' kept; every other code point
// becomes one '_'; leading and trailing dots trimmed; "item" when nothing is
// left.
std::string sanitize_archive_name(std::string_view text);

// sanitize_archive_name of the path's last component when that is an
// ordinary UTF-8 name, else `default_name`.
std::string archive_file_name(const std::filesystem::path& path, std::string_view default_name);

// integrity_check, then foreign_key_check; `label` names the database in the
// failure ("<label> failed SQLite integrity_check: <first complaint>", or
// "<label> failed foreign_key_check: table=t rowid=n parent=p fk=i" for the
// first violation). SQLite errors are returned as they are.
Status check_restored_database(db::Connection& conn, std::string_view label);

// A SQL identifier in double quotes, inner double quotes doubled.
using domain::quote_sql_identifier;

// Whether the schema (main when none) has a table of that name.
Result<bool> table_exists(db::Connection& conn, const std::optional<std::string>& schema,
                          std::string_view table);
// Column names in declaration order; a table without columns (a missing one)
// fails with "restore merge table <table> has no columns".
Result<std::vector<std::string>> table_columns(db::Connection& conn,
                                               const std::optional<std::string>& schema,
                                               std::string_view table);
// Byte-wise, case-sensitive.
bool has_column(const std::vector<std::string>& columns, std::string_view name);
// The main schema's tables but SQLite's own ("sqlite_%"), by name.
Result<std::vector<std::string>> list_snapshot_tables(db::Connection& conn);
// Deletes every row of the table when it exists.
Status clear_snapshot_table(db::Connection& conn, std::string_view table);

}  // namespace bq::data_export
