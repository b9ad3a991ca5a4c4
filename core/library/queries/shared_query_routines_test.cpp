/*
 * Runs the shared routines against the fixture's database, mostly with literal SELECTs or a few
 * inserted rows. The cases fix the results for empty input, the order of the output and the error
 * reported when a row or a path cannot be used. Results are compared as whole vectors, so an
 * extra, missing or reordered element fails the test.
 */
#include "core/library/queries/shared_query_routines.h"

#include <gtest/gtest.h>

#include "core/library/queries/queries_test_support.h"

namespace bq::library::queries {
namespace {

class SharedQueryRoutinesTest : public test_support::QueriesTest {};

TEST_F(SharedQueryRoutinesTest, CollectQueryStrings) {
  auto empty = conn_.prepare("SELECT uuid FROM books");
  ASSERT_TRUE(empty);
  auto none = collect_query_strings(*empty);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto rows = conn_.prepare("SELECT 'a' UNION ALL SELECT 'b'");
  ASSERT_TRUE(rows);
  EXPECT_EQ(*collect_query_strings(*rows), (std::vector<std::string>{"a", "b"}));

  // The first row is good and the second is NULL, so this shows that an error after a collected
  // row still fails the call.
  auto with_null = conn_.prepare("SELECT 'a' UNION ALL SELECT NULL");
  ASSERT_TRUE(with_null);
  auto failed = collect_query_strings(*with_null);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "invalid_column_type");
}

TEST_F(SharedQueryRoutinesTest, CollectBookThemeRows) {
  add_book("b", "B", 1);
  exec(
      "INSERT INTO book_reader_themes(book_uuid, follows_global, overrides_json, updated_at) "
      "VALUES('b', 1, '{}', 1)");
  auto stmt =
      conn_.prepare("SELECT book_uuid, follows_global, overrides_json FROM book_reader_themes");
  ASSERT_TRUE(stmt) << stmt.error().chain();
  auto rows = collect_book_theme_rows(*stmt);
  ASSERT_TRUE(rows) << rows.error().chain();
  EXPECT_EQ(*rows, (std::vector<BookThemeRow>{{"b", true, "{}"}}));
}

// The input runs "b", "a", against alphabetical order, so a routine that sorted the uuids would
// fail here.
TEST_F(SharedQueryRoutinesTest, PairsKeepInputOrder) {
  add_book("b", "B", 1);
  add_book("a", "A", 1);
  auto pairs = pair_with_local_only_flag(std::vector<std::string>{"b", "a"}, conn_);
  ASSERT_TRUE(pairs) << pairs.error().chain();
  EXPECT_EQ(*pairs, (LocalOnlyPairs{{"b", false}, {"a", false}}));
  auto none = pair_with_local_only_flag(std::optional<std::string>(), conn_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(SharedQueryRoutinesTest, ClassifiesThemeAssetsByFinalName) {
  add_book("b", "B", 1);
  // Only this stored row names book.png, so that asset can be found only through the database
  // query.
  exec(
      "INSERT INTO book_reader_themes(book_uuid, follows_global, overrides_json, updated_at) "
      "VALUES('b', 0, '{\"bg\":\"book.png\"}', 1)");
  // Each path takes a different way through the test: reader.png is in the reader theme, book.png
  // in the stored overrides, other.png in the second extra text, after an absent one, and none.png
  // nowhere. The directory "assets/" occurs in no text, so a search for the full path would find
  // neither of the first two.
  auto refs = classify_theme_asset_references(
      {"assets/reader.png", "assets/book.png", "other.png", "none.png"}, "{\"x\":\"reader.png\"}",
      conn_, "", {std::nullopt, std::string("uses other.png")});
  ASSERT_TRUE(refs) << refs.error().chain();
  EXPECT_EQ(*refs, (std::vector<ThemeAssetReference>{{"assets/reader.png", true, false},
                                                     {"assets/book.png", true, false},
                                                     {"other.png", false, true},
                                                     {"none.png", false, false}}));
  // ".." has no final name, which is an error and not an unreferenced asset.
  auto bad = classify_theme_asset_references({".."}, "", conn_, "", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid theme asset");
}

TEST_F(SharedQueryRoutinesTest, CommitJournalConnectionBeginsImmediate) {
  ASSERT_TRUE(configure_commit_journal_connection(conn_));
  EXPECT_EQ(conn_.default_transaction_kind(), db::TransactionKind::kImmediate);
}

}  // namespace
}  // namespace bq::library::queries
