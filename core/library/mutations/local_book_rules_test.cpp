/*
 * Tests setting, querying, clearing and listing local book rules against a small library of three
 * books, one folder and one tag. The fixture switches cloud sync on, since rules cannot be changed
 * without it, and its rule() helper goes through the same parse and apply calls for each kind.
 * Checks look at the returned state, at the books that end up excluded and at the raw rule tables.
 */
#include "core/library/mutations/local_book_rules.h"

#include <gtest/gtest.h>

#include "core/library/mutations/mutations_test_support.h"

namespace bq::library::mutations {
namespace {

class LocalBookRulesTest : public test_support::MutationsTest {
 protected:
  void SetUp() override {
    MutationsTest::SetUp();
    exec("INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.enabled', '1')");
    // The data covers edge cases: b2 has the author of b1 with spaces around it, and b3 has an
    // empty title.
    add_book("b1", "Keeper", 1, 0, false, "Ann Lee");
    add_book("b2", "Tides", 2, 0, false, " Ann Lee ");
    add_book("b3", "", 3);
    add_folder("f1", "Sea Books", 1);
    file_book("b2", "f1");
    tag_book("b1", "Poetry");
  }
  // Returns nullopt both when sync is off and when the call fails; a failure is also reported as a
  // test failure.
  std::optional<bool> rule(std::string_view kind, std::string_view value,
                           std::optional<bool> excluded) {
    auto parsed = parse_book_exclusion_kind(kind);
    EXPECT_TRUE(parsed);
    auto state = apply_local_book_rule(conn_, {*parsed, std::string(value)}, excluded, 7);
    EXPECT_TRUE(state) << (state ? "" : state.error().display());
    return state ? *state : std::nullopt;
  }
};

TEST_F(LocalBookRulesTest, RulesAreSetQueriedAndCleared) {
  // The author case expects b2 as well, through the trimmed comparison, and " POETRY " must reach
  // the tag stored as "Poetry".
  const struct {
    std::string kind;
    std::string value;
    std::vector<std::string> excluded_books;
  } cases[] = {
      {"book", "b1", {"b1"}},
      {"author", "Ann Lee", {"b1", "b2"}},
      {"folder", "f1", {"b2"}},
      {"tag", " POETRY ", {"b1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rule(c.kind, c.value, std::nullopt), false) << c.kind;
    EXPECT_EQ(rule(c.kind, c.value, true), true) << c.kind;
    // Setting the rule again must give the same answer, and the count below shows that it added no
    // second row.
    EXPECT_EQ(rule(c.kind, c.value, true), true) << c.kind;
    for (const char* book : {"b1", "b2", "b3"}) {
      const bool expected = std::find(c.excluded_books.begin(), c.excluded_books.end(), book) !=
                            c.excluded_books.end();
      EXPECT_EQ(excluded(book), expected) << c.kind << " " << book;
    }
    EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM local_only_books) + "
                    "(SELECT COUNT(*) FROM local_book_group_rules)"),
              1)
        << c.kind;
    // Clearing also leaves the tables ready for the next case, whose first query expects no rule.
    EXPECT_EQ(rule(c.kind, c.value, false), false) << c.kind;
    EXPECT_FALSE(excluded("b1"));
    EXPECT_FALSE(excluded("b2"));
  }
  // A uuid with neither a book nor a mark is not stored, so the state read back is false although
  // true was requested.
  EXPECT_EQ(rule("book", "nobody", true), false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM local_only_books"), 0);
}

TEST_F(LocalBookRulesTest, KindsAndDisabledSynchronisationAreRefused) {
  auto kind = parse_book_exclusion_kind("Book");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().display(), "unknown book exclusion kind");
  exec("UPDATE settings SET value = '0' WHERE key = 'cloud.sync.enabled'");
  // Querying with sync off is no error but has no state to report; only the change below is
  // refused.
  EXPECT_EQ(rule("book", "b1", std::nullopt), std::nullopt);
  auto refused = apply_local_book_rule(conn_, {BookExclusionKind::kBook, "b1"}, true, 7);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "cloud_sync_disabled");
  EXPECT_EQ(count("SELECT COUNT(*) FROM local_only_books"), 0);
}

TEST_F(LocalBookRulesTest, ListedRulesHaveReadableTitles) {
  rule("book", "b1", true);
  rule("book", "b3", true);
  rule("folder", "f1", true);
  rule("tag", "poetry", true);
  rule("author", "ann lee", true);
  // Inserted directly because the rule call does not store a mark for a uuid without a book.
  exec("INSERT INTO local_only_books VALUES ('gone'), ('lost')");
  // The input of 'gone' supplies a file name, while that of 'lost' is cut off, so its title must
  // fall back to the uuid.
  exec(
      "INSERT INTO book_import_jobs (uuid, book_uuid, status, input_json, source_kind, "
      "queued_at, updated_at) VALUES ('j', 'gone', 'done', "
      "'{\"original_filename\":\"Gone.epub\"}', 'local', 1, 1), "
      "('k', 'lost', 'done', '{\"original_filename\":', 'local', 1, 1)");
  auto rows = list_local_book_rule_rows(conn_);
  ASSERT_TRUE(rows) << rows.error().display();
  std::vector<std::string> listed;
  for (const auto& row : *rows) {
    listed.push_back(row.kind + "|" + row.value + "|" + row.title + "|" + row.author.value_or("-"));
  }
  // Book titles sort without regard to case as b3, Gone.epub, Keeper, lost; a plain byte order
  // would put b3 after Keeper.
  EXPECT_EQ(listed, (std::vector<std::string>{"author|ann lee|ann lee|-", "book|b3|b3|-",
                                              "book|gone|Gone.epub|-", "book|b1|Keeper|Ann Lee",
                                              "book|lost|lost|-", "folder|f1|Sea Books|-",
                                              "tag|poetry|Poetry|-"}));
}

}  // namespace
}  // namespace bq::library::mutations
