/*
 * Quotes SQL identifiers and builds the assignments that merge an incoming row into an existing
 * one, column by column.
 */
#include "core/domain/iteration_steps.h"

#include <fmt/format.h>

namespace bq::domain {

std::string quote_sql_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // The name a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::vector<std::string> restore_merge_assignments(std::string_view key_column,
                                                   const std::vector<std::string>& columns) {
  const std::string updated = quote_sql_identifier("updated_at");
  std::vector<std::string> out;
  for (const auto& column : columns) {
    // The key identifies the row, so it is not assigned.
    if (column == key_column) continue;
    const std::string c = quote_sql_identifier(column);
    if (column == "updated_at") {
      out.push_back(fmt::format("{} = MAX({}, excluded.{})", c, c, c));
    } else {
      // On equal updated_at values the incoming row wins.
      out.push_back(fmt::format("{} = CASE WHEN excluded.{} >= {} THEN excluded.{} ELSE {} END", c,
                                updated, updated, c, c));
    }
  }
  return out;
}

}  // namespace bq::domain
