/*
 * Checks that one record declaration yields both a SELECT column list and the matching row
 * mapping. Three records cover the forms between them: plain columns, a nested record with its own
 * alias, expressions, a converter and a base class. The list tests compare strings and counts,
 * while the read tests run literal SELECTs on an in-memory connection, so the order of the
 * literals has to follow the order of the declarations.
 */
#include "core/db/row_record.h"

#include <gtest/gtest.h>

#include <string_view>

namespace bq::db {
namespace {

struct Inner {
  std::string uuid;
  std::optional<std::string> label;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
};
// The macro defines a function taking RowTag<Inner>, which argument-dependent lookup finds even in
// this unnamed namespace.
BQ_ROW_RECORD(Inner, BQ_ROW_COLUMNS(Inner, uuid, label, updated_at, deleted_at))

std::string upper(std::string_view text) {
  // Changes ASCII letters only. Its string_view parameter makes the reader fetch a std::string,
  // which outlives the call.
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return out;
}

struct Outer {
  Inner inner;
  std::string title;
  double weight = 0;
  std::optional<double> share;
  bool flag = false;
  std::optional<bool> maybe;
  uint32_t index = 0;
  std::optional<uint32_t> section;
};
// The nested record takes four columns before the title, so the order here fixes the column
// positions used by the read tests.
BQ_ROW_RECORD(Outer, nested(&Outer::inner, "i"), column_expr("upper_title", &Outer::title, upper),
              column("weight", &Outer::weight), column("share", &Outer::share),
              column("flag", &Outer::flag), column("maybe", &Outer::maybe),
              column_expr("COALESCE(idx, 0)", &Outer::index), column("section", &Outer::section))

struct Derived : Inner {
  std::string extra;
};
BQ_ROW_RECORD(Derived, columns_of<Inner>("d"), column("extra", &Derived::extra))

TEST(RowRecordTest, ColumnListsFollowTheDeclaration) {
  EXPECT_EQ(row_columns<Inner>(), "uuid, label, updated_at, deleted_at");
  EXPECT_EQ(row_columns<Inner>("t"), "t.uuid, t.label, t.updated_at, t.deleted_at");
  // The nested record keeps its own alias; expressions are never prefixed.
  EXPECT_EQ(row_columns<Outer>("o"),
            "i.uuid, i.label, i.updated_at, i.deleted_at, upper_title, o.weight, o.share, o.flag, "
            "o.maybe, COALESCE(idx, 0), o.section");
  // The alias given in columns_of applies although the caller passes none; `extra` stays bare.
  EXPECT_EQ(row_columns<Derived>(), "d.uuid, d.label, d.updated_at, d.deleted_at, extra");
  EXPECT_EQ(row_column_count<Inner>(), 4);
  EXPECT_EQ(row_column_count<Derived>(), 5);
  // Four nested columns plus seven of its own.
  EXPECT_EQ(row_column_count<Outer>(), 11);
}

class RowRecordReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = Connection::open_in_memory();
    ASSERT_TRUE(conn);
    conn_ = std::move(*conn);
  }
  Result<Outer> read(std::string_view sql) {
    auto stmt = BQ_TRY(conn_.prepare(sql));
    if (!BQ_TRY(stmt.step())) return fail("no row");
    // Starts at column 1, so each SELECT passed in needs a filler value at column 0.
    return read_row<Outer>(stmt, 1);
  }
  Connection conn_;
};

TEST_F(RowRecordReadTest, ReadsEveryMemberFromTheFirstColumn) {
  // The last literal is the largest uint32_t; it is read as a 64-bit integer and then narrowed
  // without loss.
  auto row = read("SELECT 'skipped', 'u', NULL, 5, 6, 'title', 2, 0.5, 1, NULL, 7, 4294967295");
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ(row->inner.uuid, "u");
  EXPECT_EQ(row->inner.label, std::nullopt);
  EXPECT_EQ(row->inner.updated_at, 5);
  EXPECT_EQ(row->inner.deleted_at, 6);
  EXPECT_EQ(row->title, "TITLE");
  EXPECT_EQ(row->weight, 2.0);  // an integer reads as a real
  EXPECT_EQ(row->share, 0.5);
  EXPECT_TRUE(row->flag);
  EXPECT_EQ(row->maybe, std::nullopt);
  EXPECT_EQ(row->index, 7u);
  EXPECT_EQ(row->section, 4294967295u);
}

TEST_F(RowRecordReadTest, BaseColumnsComeFirst) {
  auto stmt = conn_.prepare("SELECT 'u', 'l', 1, NULL, 'x'");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  auto row = read_row<Derived>(*stmt);
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ(row->label, "l");
  EXPECT_EQ(row->extra, "x");
}

TEST_F(RowRecordReadTest, TheFirstFailingColumnIsTheError) {
  struct Case {
    const char* sql;
    const char* message;
  };
  // Indexes in the messages count from the statement's column 0, filler included. In the first
  // case later columns have wrong types too, yet the uuid at index 1 is reported because reading
  // stops at the first failure. The others cover a real, a converted text and an optional integer.
  const Case cases[] = {
      {"SELECT 0, NULL AS a, 1, 'x' AS b, 6, 't', 2, 0.5, 1, NULL, 7, NULL",
       "Invalid column type Null at index: 1, name: a"},
      {"SELECT 0, 'u', NULL, 5, 6, 't', 'w' AS w, 0.5, 1, NULL, 7, NULL",
       "Invalid column type Text at index: 6, name: w"},
      {"SELECT 0, 'u', NULL, 5, 6, X'00' AS t, 2, 0.5, 1, NULL, 7, NULL",
       "Invalid column type Blob at index: 5, name: t"},
      {"SELECT 0, 'u', NULL, 5, 6, 't', 2, 0.5, 1, NULL, 7, 1.5 AS s",
       "Invalid column type Real at index: 11, name: s"},
  };
  for (const Case& c : cases) {
    auto row = read(c.sql);
    ASSERT_FALSE(row) << c.sql;
    EXPECT_EQ(row.error().code, kInvalidColumnTypeCode) << c.sql;
    EXPECT_EQ(row.error().display(), c.message) << c.sql;
  }
}

}  // namespace
}  // namespace bq::db
