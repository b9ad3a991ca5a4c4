/*
 * Reduces free text and paths to names that can serve as archive entry components, and runs the
 * SQLite checks and schema queries on a connection the caller owns. A path is cut to its last
 * ordinary component and then goes through the same sanitizer as plain text. The database
 * functions keep no state between calls, and a failing SQLite step leaves them at once through
 * BQ_TRY. Schema and table names are quoted where they stand as identifiers, because SQLite can
 * bind values but not identifiers.
 */
#include "core/services/data_export/export_helpers.h"

#include <fmt/format.h>

#include "core/utils/text.h"

namespace bq::data_export {

std::string sanitize_archive_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The loop header has no step: each branch must advance i itself, by one byte for ASCII or past
  // the whole sequence otherwise.
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
      out += keep ? static_cast<char>(c) : '_';
      ++i;
      continue;
    }
    // One '_' per code point: skip the continuation bytes of a multi-byte
    // sequence (the input is UTF-8).
    out += '_';
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  // Trimming "..hidden.." finds first = 2 and last = 7, so substr(2, 6) gives "hidden". Empty text
  // and text of dots alone both give npos here, so the later search always finds a character.
  const size_t first = out.find_first_not_of('.');
  if (first == std::string::npos) return "item";
  const size_t last = out.find_last_not_of('.');
  return out.substr(first, last - first + 1);
}

std::string archive_file_name(const std::filesystem::path& path, std::string_view default_name) {
  // Trailing "." components are ignored, as a path parser does.
  std::filesystem::path last;
  // A trailing slash yields an empty component, which is skipped too, so "/data/src/dir/" gives
  // "dir".
  for (const auto& part : path) {
    if (part == "." || part.empty()) continue;
    last = part;
  }
  const std::string name = last.string();
  // For "/" the last component is the root itself, which has_root_directory catches. The UTF-8
  // test has to precede the sanitizer, which counts code points on that assumption.
  if (name.empty() || name == ".." || last.has_root_directory() || !is_valid_utf8(name)) {
    return std::string(default_name);
  }
  return sanitize_archive_name(name);
}

Status check_restored_database(db::Connection& conn, std::string_view label) {
  {
    auto stmt = BQ_TRY(conn.prepare("PRAGMA integrity_check"));
    if (BQ_TRY(stmt.step())) {
      // A sound database answers with the single row "ok"; otherwise each row is a complaint, and
      // the first is enough for the message.
      const std::string first = BQ_TRY(stmt.text(0));
      if (first != "ok") {
        return fail(fmt::format("{} failed SQLite integrity_check: {}", label, first));
      }
    }
  }
  auto stmt = BQ_TRY(conn.prepare("PRAGMA foreign_key_check"));
  std::optional<std::string> violation;
  // The rows are read to the end even after a violation is noted, so an SQLite error in a later
  // row is returned instead of the violation.
  while (BQ_TRY(stmt.step())) {
    const std::string table = BQ_TRY(stmt.text(0));
    const int64_t rowid = BQ_TRY(stmt.integer(1));
    const auto parent = BQ_TRY(stmt.optional_text(2));
    const int64_t fk = BQ_TRY(stmt.integer(3));
    if (!violation) {
      violation = fmt::format("{} failed foreign_key_check: table={} rowid={} parent={} fk={}",
                              label, table, rowid, parent.value_or("<unknown>"), fk);
    }
  }
  if (violation) return fail(*violation);
  return {};
}

Result<bool> table_exists(db::Connection& conn, const std::optional<std::string>& schema,
                          std::string_view table) {
  // Without a schema prefix, sqlite_master means the main database, so an attached one has to be
  // named.
  const std::string master =
      schema ? quote_sql_identifier(*schema) + ".sqlite_master" : std::string("sqlite_master");
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT EXISTS(SELECT 1 FROM {} WHERE type = 'table' AND name = ?1)", master)));
  stmt.bind(1, table);
  if (!BQ_TRY(stmt.step())) return false;
  return BQ_TRY(stmt.integer(0)) != 0;
}

Result<std::vector<std::string>> table_columns(db::Connection& conn,
                                               const std::optional<std::string>& schema,
                                               std::string_view table) {
  const std::string sql =
      schema ? fmt::format("PRAGMA {}.table_info({})", quote_sql_identifier(*schema),
                           quote_sql_identifier(table))
             : fmt::format("PRAGMA table_info({})", quote_sql_identifier(table));
  auto stmt = BQ_TRY(conn.prepare(sql));
  std::vector<std::string> columns;
  while (BQ_TRY(stmt.step())) columns.push_back(BQ_TRY(stmt.text(1)));
  // table_info returns no rows for an unknown table instead of an error, so emptiness is the only
  // sign of it.
  if (columns.empty()) return fail(fmt::format("restore merge table {} has no columns", table));
  return columns;
}

bool has_column(const std::vector<std::string>& columns, std::string_view name) {
  for (const auto& column : columns) {
    if (column == name) return true;
  }
  return false;
}

Result<std::vector<std::string>> list_snapshot_tables(db::Connection& conn) {
  auto stmt =
      BQ_TRY(conn.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                          "'sqlite_%' ORDER BY name"));
  std::vector<std::string> names;
  while (BQ_TRY(stmt.step())) names.push_back(BQ_TRY(stmt.text(0)));
  return names;
}

Status clear_snapshot_table(db::Connection& conn, std::string_view table) {
  // DELETE on a missing table would be an SQLite error; here a missing table counts as already
  // cleared.
  if (!BQ_TRY(table_exists(conn, std::nullopt, table))) return {};
  return conn.exec("DELETE FROM " + quote_sql_identifier(table));
}

}  // namespace bq::data_export
