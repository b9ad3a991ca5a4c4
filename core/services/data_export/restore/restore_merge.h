// The merge of a restored library database into the live one, table by table
// in one transaction, with the restored copy attached as schema "restored".
// Rows only the library holds stay; rows on both sides follow the rule of
// their table, mostly "the newer `updated_at` wins, ties go to the backup".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/services/data_export/export_helpers.h"

namespace bq::services::data_export::restore {

using ::bq::data_export::has_column;
using ::bq::data_export::table_columns;
using ::bq::data_export::table_exists;

// "{schema} merge table {table} is missing required column {column}", with
// "current" for the library and "restored" for the copy.
Error missing_required_column(std::string_view schema, std::string_view table,
                              std::string_view column);
Status require_columns(db::Connection& conn, std::string_view schema, std::string_view table,
                       std::initializer_list<std::string_view> columns);

// (column, default expression) of a table read from the copy.
using FixedSelectList = std::vector<std::pair<std::string, std::string>>;
// Each column as it is when the restored table has it, else "{default} AS {column}".
std::string build_restore_select_list(const std::vector<std::string>& restored_columns,
                                      const FixedSelectList& fixed);

// The generic rule: every restored row is inserted; on a key conflict every
// common column takes the restored value when the restored `updated_at` is at
// least the library's, and `updated_at` becomes the larger of the two.
Status merge_table_by_key(db::Connection& conn, std::string_view table, std::string_view key);

// Books: the restored row wins when its `updated_at` is at least the
// library's, column by column with guards against empty values; a library
// book edited after the backup keeps its row whole.
Status merge_restored_books(db::Connection& conn);
Status merge_restored_settings(db::Connection& conn);
Status merge_restored_user_fonts(db::Connection& conn);
Status merge_restored_profile_tables(db::Connection& conn);

// Whether a synchronisation provider that can have work in flight is set up:
// iCloud, or an account-based provider with an account id.
Result<bool> sync_is_configured(db::Connection& conn);

// The settings a restore may bring in: every registry entry that is neither
// secret, nor a cloud connection setting, nor one that chooses where a
// stored key is sent (`is_key_destination_setting`), in registry order.
std::vector<std::string_view> portable_setting_keys();
// A service address, a plain-http confirmation or a URL template that a
// stored key or credential goes to.
bool is_key_destination_setting(std::string_view key);

// Makes the archive's database copy, open on its own connection, hold data
// only: every trigger and view is dropped unrun (the merge and the file
// reconciliation read tables, and the library's own triggers and views are
// not needed in a copy that is discarded), and a virtual table, which the
// library's schema never has, refuses the archive. What schema code stays
// (defaults, checks, index expressions) computes values with SQLite's own
// functions; neither connection has functions with effects.
Status strip_restored_schema_code(db::Connection& copy);
// Fails when schema `schema` of the connection holds a trigger, a view or a
// virtual table.
Status refuse_restored_schema_code(db::Connection& conn, std::string_view schema);

// Attaches the copy, merges in one transaction (recording the commit of the
// staging directory `staging_name` in it) and detaches.
Status merge_restored_database(db::Connection& conn, const std::filesystem::path& copy_path,
                               int64_t now, std::string_view staging_name);

// Parts of the merge in their own files.
Status merge_restored_book_stats(db::Connection& conn);
Status merge_restored_daily_stats(db::Connection& conn);
Status merge_restored_reading_sessions(db::Connection& conn);
Status merge_restored_text_epub_revisions(db::Connection& conn);
Status verify_restored_text_epub_revisions(db::Connection& conn);
Status remark_restored_rows_for_sync(db::Connection& conn, int64_t now);
// Each device's place in each book, with the devices they belong to.
Status merge_restored_reading_positions(db::Connection& conn);

inline std::string sql_name(std::string_view identifier) {
  return ::bq::data_export::quote_sql_identifier(identifier);
}

}  // namespace bq::services::data_export::restore
