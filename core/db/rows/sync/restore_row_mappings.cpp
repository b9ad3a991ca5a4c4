/*
 * Builds the SELECT texts for reading restored tables and turns their rows into values. The
 * generic pair belongs together: dynamic_table_select lays out key, optional second key and
 * values, and dynamic_table_row_from_row reads them back by position, so both must be given the
 * same second-key choice and number of values. The remaining functions adapt the slice query to
 * the columns the restored table has and collect foreign-key violations.
 */
#include "core/db/rows/sync/restore_row_mappings.h"

#include <fmt/format.h>

#include "core/domain/iteration_steps.h"
#include "core/utils/text.h"

namespace bq::db {

namespace {

// Valid indexes run from 0 to column_count() - 1: a row of two columns accepts 0 and 1 and refuses
// 2.
Status check_index(const Statement& row, int index) {
  if (index < 0 || index >= row.column_count()) {
    return fail(Error(std::string(kInvalidColumnIndexCode),
                      fmt::format("Invalid column index: {}", index)));
  }
  return {};
}

Result<DynamicValue> dynamic_value(const Statement& row, int index) {
  BQ_CHECK(check_index(row, index));
  // SQLite types each value, not the column, so the same column may take different branches from
  // row to row.
  switch (row.column_type(index)) {
    case ColumnType::kNull:
      return DynamicValue(std::monostate{});
    case ColumnType::kInteger:
      return DynamicValue(BQ_TRY(row.integer(index)));
    case ColumnType::kReal:
      return DynamicValue(BQ_TRY(row.real(index)));
    case ColumnType::kText: {
      std::string value = BQ_TRY(row.text(index));
      // SQLite stores text without checking its encoding. The bytes C3 28 fail here, since 28
      // cannot continue the sequence C3 opens.
      if (!is_valid_utf8(value)) {
        return fail(Error(std::string(kInvalidUtf8Code),
                          fmt::format("Invalid UTF-8 text at index: {}, name: {}", index,
                                      row.column_name(index))));
      }
      return DynamicValue(std::move(value));
    }
    case ColumnType::kBlob:
      return DynamicValue(DynamicBlob{BQ_TRY(row.blob(index))});
  }
  return DynamicValue(std::monostate{});
}

}  // namespace

Result<DynamicTableRow> dynamic_table_row_from_row(const Statement& row, bool has_second_key,
                                                   size_t value_count) {
  DynamicTableRow out;
  BQ_CHECK(check_index(row, 0));
  out.key = BQ_TRY(row.text(0));
  // Values start at column 1, or at 2 when there is a second key; a NULL second key still takes up
  // its column.
  int next = 1;
  if (has_second_key) {
    BQ_CHECK(check_index(row, next));
    out.second_key = BQ_TRY(row.optional_text(next));
    ++next;
  }
  out.values.reserve(value_count);
  for (size_t i = 0; i < value_count; ++i) {
    out.values.push_back(BQ_TRY(dynamic_value(row, next + static_cast<int>(i))));
  }
  return out;
}

std::string dynamic_table_select(std::string_view table, std::string_view key_column,
                                 const std::optional<std::string>& second_key_column,
                                 const std::vector<std::string>& value_columns,
                                 std::string_view order_column) {
  std::string columns = domain::quote_sql_identifier(key_column);
  if (second_key_column) columns += ", " + domain::quote_sql_identifier(*second_key_column);
  for (const auto& column : value_columns) columns += ", " + domain::quote_sql_identifier(column);
  // `table` goes in as written, so it may carry a schema prefix, and the caller must pass text
  // that is valid there.
  return fmt::format("SELECT {} FROM {} ORDER BY {}", columns, table,
                     domain::quote_sql_identifier(order_column));
}

Result<std::string> restored_reading_session_slice_select(Connection& conn) {
  auto stmt = BQ_TRY(conn.prepare("PRAGMA restored.table_info(book_reading_session_slices)"));
  bool has_estimate = false;
  while (BQ_TRY(stmt.step())) {
    // Column 1 of table_info is the column's name. An absent table gives no rows, not an error, so
    // the constant is chosen then too.
    if (BQ_TRY(stmt.text(1)) == "estimated_chars") has_estimate = true;
  }
  return fmt::format(
      "SELECT uuid, session_uuid, book_uuid, device_uuid, local_date, started_at, read_seconds, "
      "{}, counts_as_session, baseline_percentage, max_percentage, updated_at, deleted_at "
      "FROM restored.book_reading_session_slices ORDER BY updated_at, uuid",
      has_estimate ? domain::quote_sql_identifier("estimated_chars") : std::string("0"));
}

Result<std::vector<ForeignKeyProblem>> list_foreign_key_problems(Connection& conn,
                                                                 std::string_view schema) {
  // A schema name cannot be a bound parameter, so it is quoted into the text. Each violation is
  // one row, and an empty list means none.
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("PRAGMA {}.foreign_key_check", domain::quote_sql_identifier(schema))));
  std::vector<ForeignKeyProblem> problems;
  while (BQ_TRY(stmt.step())) problems.push_back(BQ_TRY(foreign_key_problem_from_row(stmt)));
  return problems;
}

}  // namespace bq::db
