/*
 * Runs the generated SELECT texts against small tables and maps the resulting rows, so that SQL
 * layout and reading positions are tested together. One test covers generic rows with and without
 * a second key and their two error codes; the other covers a restored slice table that lacks the
 * estimate column, and a foreign-key check that finds nothing.
 */
#include "core/db/rows/sync/restore_row_mappings.h"

#include <gtest/gtest.h>

#include "core/db/rows/reading/reading_slice_rows.h"
#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

class RestoreRowMappingsTest : public test_support::LibraryTest {};

TEST_F(RestoreRowMappingsTest, GenericRowsKeepEveryStorageClass) {
  // The columns a to e have no declared type, so SQLite converts nothing and each value keeps the
  // storage class it was inserted with.
  exec("CREATE TABLE t (k TEXT, k2 TEXT, a, b, c, d, e)");
  exec("INSERT INTO t VALUES ('key', NULL, NULL, 7, 1.5, 'txt', X'00FF')");
  const std::vector<std::string> values = {"a", "b", "c", "d", "e"};
  const std::string with_second = dynamic_table_select("t", "k", std::string("k2"), values, "k");
  EXPECT_EQ(with_second, R"(SELECT "k", "k2", "a", "b", "c", "d", "e" FROM t ORDER BY "k")");
  auto stmt = conn_.prepare(with_second);
  ASSERT_TRUE(stmt && *stmt->step());
  auto row = dynamic_table_row_from_row(*stmt, true, values.size());
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ(row->key, "key");
  EXPECT_EQ(row->second_key, std::nullopt);
  // The blob's length is given explicitly because its first byte is zero and would otherwise end
  // the string at once.
  EXPECT_EQ(row->values,
            (std::vector<DynamicValue>{std::monostate{}, int64_t{7}, 1.5, std::string("txt"),
                                       DynamicBlob{std::string("\x00\xFF", 2)}}));

  // Without a second key the first value comes from column 1.
  auto plain = conn_.prepare(dynamic_table_select("t", "k", std::nullopt, {"b"}, "k"));
  ASSERT_TRUE(plain && *plain->step());
  auto first = dynamic_table_row_from_row(*plain, false, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->values, (std::vector<DynamicValue>{int64_t{7}}));
  // The row holds only the key and one value, so a second value would need column 2, which is out
  // of range.
  auto beyond = dynamic_table_row_from_row(*plain, false, 2);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().code, kInvalidColumnIndexCode);

  // The cast keeps the bytes and changes only the storage class, which gives a text value that is
  // not valid UTF-8.
  exec("UPDATE t SET d = CAST(X'C328' AS TEXT)");
  auto bad = conn_.prepare(with_second);
  ASSERT_TRUE(bad && *bad->step());
  auto invalid = dynamic_table_row_from_row(*bad, true, values.size());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().code, kInvalidUtf8Code);
  // A quote inside a name is doubled, and an empty value list leaves no trailing comma.
  EXPECT_EQ(dynamic_table_select("t", "we\"ird", std::nullopt, {}, "k"),
            R"(SELECT "we""ird" FROM t ORDER BY "k")");
}

TEST_F(RestoreRowMappingsTest, RestoredSlicesWithoutEstimateMapZero) {
  // The slice query names this schema literally, so the attached database must be called
  // `restored`.
  exec("ATTACH DATABASE ':memory:' AS restored");
  exec(
      "CREATE TABLE restored.book_reading_session_slices (uuid TEXT, session_uuid TEXT, "
      "book_uuid TEXT, device_uuid TEXT, local_date TEXT, started_at INTEGER, read_seconds "
      "INTEGER, counts_as_session INTEGER, baseline_percentage REAL, max_percentage REAL, "
      "updated_at INTEGER, deleted_at INTEGER)");
  exec(
      "INSERT INTO restored.book_reading_session_slices VALUES ('s:2024-01-01', 's', 'b', 'd', "
      "'2024-01-01', 10, 60, 0, NULL, 0.5, 11, NULL)");
  auto sql = restored_reading_session_slice_select(conn_);
  ASSERT_TRUE(sql) << sql.error().display();
  auto stmt = conn_.prepare(*sql);
  ASSERT_TRUE(stmt && *stmt->step());
  auto slice = reading_session_slice_from_row(*stmt);
  ASSERT_TRUE(slice) << slice.error().display();
  EXPECT_EQ(slice->estimated_chars, 0);
  EXPECT_EQ(slice->session_count, 0);
  // This column comes after the substituted 0, so the right value shows that the positions did not
  // shift.
  EXPECT_EQ(slice->max_percentage, 0.5);

  auto problems = list_foreign_key_problems(conn_, "main");
  ASSERT_TRUE(problems);
  EXPECT_TRUE(problems->empty());
}

}  // namespace
}  // namespace bq::db
