/*
 * Checks the name rules with tables of input and expected output, and the database helpers against
 * an in-memory SQLite connection that is opened anew for each test. The database tests build small
 * schemas with the awkward cases in them: broken references, a quote inside a table name, an
 * attached schema and a missing table.
 */
#include "core/services/data_export/export_helpers.h"

#include <gtest/gtest.h>

namespace bq::data_export {
namespace {

TEST(ExportHelpersTest, SanitizeArchiveName) {
  // The first case holds one two-byte character and becomes one '_'; the case of "___" holds two
  // three-byte characters and one of four bytes. In "my book (1).pdf" the space and the bracket
  // are replaced separately, hence the double '_'.
  const std::pair<std::string, std::string> cases[] = {
      {"\xC3\x84rger.epub", "_rger.epub"},
      {"..hidden..", "hidden"},
      {"a..b", "a..b"},
      {"....", "item"},
      {"", "item"},
      {"a/b", "a_b"},
      {"my book (1).pdf", "my_book__1_.pdf"},
      {"\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80", "___"},
      {"A-z_0.9", "A-z_0.9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_archive_name(in), out) << in;
}

TEST(ExportHelpersTest, ArchiveFileName) {
  // "source" is expected where the last component is "..", absent, the root or not valid UTF-8.
  const std::pair<std::string, std::string> cases[] = {
      {"files/books/x/Some Title.epub", "Some_Title.epub"},
      {"/data/src/a b.txt/.", "a_b.txt"},
      {"/data/src/dir/", "dir"},
      {"files/books/x/..", "source"},
      {"", "source"},
      {"/", "source"},
      {"/data/\xFF\xFE.epub", "source"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(archive_file_name(in, "source"), out) << in;
}

class ExportDatabaseTest : public testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::Connection::open_in_memory();
    ASSERT_TRUE(conn);
    conn_ = std::move(*conn);
  }
  db::Connection conn_;
};

TEST_F(ExportDatabaseTest, ForeignKeyCheckNamesOnlyTheFirstViolation) {
  // Enforcement is switched off so that the later inserts with missing parents succeed and leave
  // something for the check to find.
  ASSERT_TRUE(conn_.exec(R"(
      PRAGMA foreign_keys = OFF;
      CREATE TABLE parent (id INTEGER PRIMARY KEY);
      CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id));
      INSERT INTO parent VALUES (1);
      INSERT INTO child VALUES (5, 1);)"));
  ASSERT_TRUE(check_restored_database(conn_, "restore archive"));
  ASSERT_TRUE(conn_.exec("INSERT INTO child VALUES (7, 2); INSERT INTO child VALUES (8, 3);"));
  const auto checked = check_restored_database(conn_, "sanitized export snapshot");
  ASSERT_FALSE(checked);
  // Rows 7 and 8 both lack a parent, but the message names row 7 alone. fk=0 is the index of the
  // child table's first foreign key.
  EXPECT_EQ(checked.error().display(),
            "sanitized export snapshot failed foreign_key_check: table=child rowid=7 "
            "parent=parent fk=0");
}

TEST_F(ExportDatabaseTest, SchemaInspection) {
  // The doubled quotes in the SQL create a table called odd"name, which the C++ calls below pass
  // unquoted.
  ASSERT_TRUE(conn_.exec(R"(
      CREATE TABLE "odd""name" (sync_status TEXT, b INTEGER);
      INSERT INTO "odd""name" VALUES ('pending', 1);
      ATTACH DATABASE ':memory:' AS "restored";
      CREATE TABLE restored.notes (uuid TEXT, title TEXT);)"));
  EXPECT_EQ(table_exists(conn_, std::nullopt, "odd\"name"), true);
  EXPECT_EQ(table_exists(conn_, std::nullopt, "notes"), false);
  EXPECT_EQ(table_exists(conn_, std::string("restored"), "notes"), true);
  const auto columns = table_columns(conn_, std::nullopt, "odd\"name");
  ASSERT_TRUE(columns);
  EXPECT_EQ(*columns, (std::vector<std::string>{"sync_status", "b"}));
  EXPECT_TRUE(has_column(*columns, "sync_status"));
  EXPECT_FALSE(has_column(*columns, "Sync_Status"));
  EXPECT_EQ(table_columns(conn_, std::string("restored"), "notes").value(),
            (std::vector<std::string>{"uuid", "title"}));
  const auto missing = table_columns(conn_, std::nullopt, "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "restore merge table gone has no columns");

  // AUTOINCREMENT makes SQLite create its own sqlite_sequence table, which the listing must leave
  // out. The attached schema's notes table must not appear either.
  ASSERT_TRUE(conn_.exec("CREATE TABLE a (x INTEGER PRIMARY KEY AUTOINCREMENT);"));
  EXPECT_EQ(list_snapshot_tables(conn_).value(), (std::vector<std::string>{"a", "odd\"name"}));
  ASSERT_TRUE(clear_snapshot_table(conn_, "odd\"name"));
  ASSERT_TRUE(clear_snapshot_table(conn_, "absent"));
  auto count = conn_.prepare("SELECT count(*) FROM \"odd\"\"name\"");
  ASSERT_TRUE(count && *count->step());
  EXPECT_EQ(*count->integer(0), 0);
}

}  // namespace
}  // namespace bq::data_export
