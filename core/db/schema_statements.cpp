// The builders of the creation statements that many tables share.
#include <string>

#include "core/db/schema_objects.h"

namespace bq::db {

// Joins column definitions and table constraints into the text between the parentheses. The parts
// "a INTEGER" and "b TEXT" give "\n  a INTEGER,\n  b TEXT\n". An empty list gives a lone newline,
// which SQLite does not accept as a table.
std::string table_body(std::initializer_list<std::string_view> parts) {
  std::string body;
  for (std::string_view part : parts) {
    // An empty body marks the first part, which takes no comma. Each pass adds at least the line
    // break, so later parts always get one.
    body += body.empty() ? "\n  " : ",\n  ";
    body += part;
  }
  return body + "\n";
}

// The name and parts go into the SQL unquoted and unchecked, so they must already be valid SQL.
// Table constraints such as PRIMARY KEY(a, b) have to follow the columns in the list, as SQLite's
// grammar demands.
SchemaObject table(std::string_view name, std::initializer_list<std::string_view> parts) {
  std::string sql = "CREATE TABLE IF NOT EXISTS ";
  sql += name;
  sql += " (";
  sql += table_body(parts);
  sql += ')';
  return {std::string(name), std::move(sql)};
}

namespace {

// The kind lands between CREATE and IF NOT EXISTS, which is why the unique form can share this
// code. The target is everything after ON: kind "INDEX", name "i" and target "t(a)" give "CREATE
// INDEX IF NOT EXISTS i ON t(a)". A partial index carries its WHERE clause in the target as well.
SchemaObject create_index(std::string_view kind, std::string_view name, std::string_view target) {
  std::string sql = "CREATE ";
  sql += kind;
  sql += " IF NOT EXISTS ";
  sql += name;
  sql += " ON ";
  sql += target;
  return {std::string(name), std::move(sql)};
}

}  // namespace

SchemaObject index(std::string_view name, std::string_view target) {
  return create_index("INDEX", name, target);
}

SchemaObject unique_index(std::string_view name, std::string_view target) {
  return create_index("UNIQUE INDEX", name, target);
}

// For "user_fonts" this yields idx_user_fonts_sync on user_fonts(sync_status, updated_at). The
// table must have both columns, or SQLite refuses the index.
SchemaObject sync_index(std::string_view table) {
  std::string name = "idx_" + std::string(table) + "_sync";
  return index(name, std::string(table) + "(sync_status, updated_at)");
}

// Lets callers write the statements as a braced list. The explicit span selects the other overload
// instead of calling this one again, and the list lives until that call returns, by which time its
// text has been copied.
SchemaObject trigger(std::string_view name, std::string_view event, std::string_view when,
                     std::initializer_list<std::string_view> statements) {
  return trigger(name, event, when, std::span<const std::string_view>(statements));
}

// Builds an AFTER trigger; the event carries the table too, as in "INSERT ON books". At least one
// statement is needed, because SQLite rejects an empty BEGIN ... END body.
SchemaObject trigger(std::string_view name, std::string_view event, std::string_view when,
                     std::span<const std::string_view> statements) {
  std::string sql = "CREATE TRIGGER IF NOT EXISTS ";
  sql += name;
  sql += "\nAFTER ";
  sql += event;
  // An empty condition leaves WHEN out altogether, so the trigger fires for every row of the
  // event; the bare keyword would be a syntax error.
  if (!when.empty()) {
    sql += "\nWHEN ";
    sql += when;
  }
  sql += "\nBEGIN\n";
  // The semicolon is added here, so callers pass each statement without one.
  for (std::string_view statement : statements) {
    sql += "  ";
    sql += statement;
    sql += ";\n";
  }
  sql += "END";
  return {std::string(name), std::move(sql)};
}

}  // namespace bq::db
