// Row mappings of the restore queries that read an attached, restored
// database: foreign-key problems, revisions, fonts and generic table rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/db/connection.h"
#include "core/db/row_record.h"

namespace bq::db {

inline constexpr std::string_view kInvalidColumnIndexCode = "invalid_column_index";
inline constexpr std::string_view kInvalidUtf8Code = "invalid_utf8";

struct ForeignKeyProblem {
  std::string table;
  int64_t rowid = 0;
  std::optional<std::string> parent;
  int64_t fkid = 0;

  bool operator==(const ForeignKeyProblem&) const = default;
};

struct RestoredTextEpubRevision {
  std::string book_uuid;
  std::string revision;
  int64_t updated_at = 0;

  bool operator==(const RestoredTextEpubRevision&) const = default;
};

struct RestoredUserFont {
  std::string uuid;
  std::string sha256;
  int64_t updated_at = 0;

  bool operator==(const RestoredUserFont&) const = default;
};

struct LiveTextEpubRevision {
  std::string book_uuid;
  std::string revision;
  std::string path;

  bool operator==(const LiveTextEpubRevision&) const = default;
};

// A blob is held as its bytes; a text as its (valid UTF-8) characters.
struct DynamicBlob {
  std::string bytes;
  bool operator==(const DynamicBlob&) const = default;
};
using DynamicValue = std::variant<std::monostate, int64_t, double, std::string, DynamicBlob>;

struct DynamicTableRow {
  std::string key;
  std::optional<std::string> second_key;
  std::vector<DynamicValue> values;

  bool operator==(const DynamicTableRow&) const = default;
};

BQ_ROW_RECORD(ForeignKeyProblem, BQ_ROW_COLUMNS(ForeignKeyProblem, table, rowid, parent, fkid))
BQ_ROW_RECORD(RestoredTextEpubRevision,
              BQ_ROW_COLUMNS(RestoredTextEpubRevision, book_uuid, revision, updated_at))
BQ_ROW_RECORD(RestoredUserFont, BQ_ROW_COLUMNS(RestoredUserFont, uuid, sha256, updated_at))
BQ_ROW_RECORD(LiveTextEpubRevision, BQ_ROW_COLUMNS(LiveTextEpubRevision, book_uuid, revision, path))

// A row of "PRAGMA foreign_key_check": table, rowid, parent, fkid.
inline constexpr RowReader<ForeignKeyProblem> foreign_key_problem_from_row{};
inline constexpr RowReader<RestoredTextEpubRevision> restored_text_epub_revision_from_row{};
inline constexpr RowReader<RestoredUserFont> restored_user_font_from_row{};
inline constexpr RowReader<LiveTextEpubRevision> live_text_epub_revision_from_row{};
// Key, the second key when the table has one, then `value_count` values.
Result<DynamicTableRow> dynamic_table_row_from_row(const Statement& row, bool has_second_key,
                                                   size_t value_count);

// "SELECT <key>[, <second key>], <values> FROM <table> ORDER BY <order>", the
// column names quoted.
std::string dynamic_table_select(std::string_view table, std::string_view key_column,
                                 const std::optional<std::string>& second_key_column,
                                 const std::vector<std::string>& value_columns,
                                 std::string_view order_column);
// The 13 slice columns of the restored slice table; the estimate is the
// constant 0 when that table has no "estimated_chars" column.
Result<std::string> restored_reading_session_slice_select(Connection& conn);

Result<std::vector<ForeignKeyProblem>> list_foreign_key_problems(Connection& conn,
                                                                 std::string_view schema);

}  // namespace bq::db
