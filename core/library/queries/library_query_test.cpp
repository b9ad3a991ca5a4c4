/*
 * Checks the shelf query against an in-memory model of the same books. A fixed table of books is
 * written to the database together with deleted placements and tags, and each scope pairs the
 * query's argument with a plain predicate over that table. The expected list comes from filtering
 * and sorting the table in memory; the actual one comes from following cursors page by page until
 * a short page. The remaining tests pin down the SQL fragment's placeholder numbering, the split
 * between pinned and other books, the filling of the manual order, and the errors.
 */
#include "core/library/queries/library_query.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "core/db/rows/row_test_support.h"
#include "core/db/rows/shelf/folder_rows.h"
#include "core/db/rows/shelf/tag_rows.h"
#include "core/library/queries/book_ordering.h"
#include "core/library/queries/library_order.h"

namespace bq::library::queries {
namespace {

using domain::LibrarySortField;
using domain::LibrarySortOrder;

// The two values already in params stand for a caller's own bindings, so the first placeholder of
// the fragment has to be ?3. A fragment that counted from ?1 would silently compare against "x".
TEST(LibraryScopeFilterSql, NumbersPlaceholdersAfterTheCallersValues) {
  struct Case {
    LibraryScope scope;
    std::vector<std::string> appended;
    std::vector<std::string> placeholders;
  };
  // Tags arrive as typed and are appended normalised: " Sci  FI " becomes "sci fi", and the Greek
  // capitals become lower case with a final sigma as the last letter. Folder uuids and authors are
  // appended untouched, spaces included.
  const std::vector<Case> cases = {
      {LibraryScope::all(), {}, {}},
      {LibraryScope::unfiled(), {}, {}},
      {LibraryScope::unfiled_with_tag(" Sci  FI "), {"sci fi"}, {"?3"}},
      {LibraryScope::folder(" F1 "), {" F1 "}, {"?3"}},
      {LibraryScope::folder_with_tag("f1", "Classic"), {"f1", "classic"}, {"?3", "?4"}},
      {LibraryScope::by_author(" Ann "), {" Ann "}, {"?3"}},
      {LibraryScope::tag("ΟΔΟΣ"), {"\xce\xbf\xce\xb4\xce\xbf\xcf\x82"}, {"?3"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> params = {"x", "y"};
    auto sql = library_scope_filter_sql(c.scope, params);
    ASSERT_TRUE(sql) << sql.error().display();
    // Skips the caller's "x" and "y", so that just the values added by the scope are compared.
    EXPECT_EQ(std::vector<std::string>(params.begin() + 2, params.end()), c.appended);
    if (!sql->empty()) {
      // rfind with position 0 can match at the very start only, which makes this a prefix test.
      EXPECT_EQ(sql->rfind(" AND ", 0), 0u) << *sql;
    }
    for (const auto& p : c.placeholders) EXPECT_NE(sql->find(p), std::string::npos) << *sql;
    // No scope adds more than two values, so after two existing ones the highest number is ?4.
    EXPECT_EQ(sql->find("?5"), std::string::npos);
  }
}

// The caller's vector must be unchanged on failure. The folder-and-tag scope is the telling one:
// its folder value is numbered before the tag, yet it must not be left behind when the tag is
// rejected. The ideographic space U+3000 counts as blank here, and 121 letters are too many.
TEST(LibraryScopeFilterSql, BadTagAppendsNothing) {
  for (const auto& scope :
       {LibraryScope::tag(" \t"), LibraryScope::unfiled_with_tag(""),
        LibraryScope::folder_with_tag("f1", "\u3000"), LibraryScope::tag(std::string(121, 'a'))}) {
    std::vector<std::string> params = {"x"};
    auto sql = library_scope_filter_sql(scope, params);
    ASSERT_FALSE(sql);
    EXPECT_TRUE(sql.error().display() == "tag name cannot be empty" ||
                sql.error().display() == "tag name is too long");
    EXPECT_EQ(params.size(), 1u);
  }
}

// One book of the fixture with the facts that decide its scopes.
struct FixtureBook {
  std::string uuid;
  std::string title;
  std::optional<std::string> author;
  uint64_t size;
  int64_t added_at;
  bool pinned;
  // Without a value the book gets no book_stats row at all, which differs from a stored 0 or a
  // negative time.
  std::optional<int64_t> last_read_at;
  std::string folder;             // live placement, empty for none
  std::vector<std::string> tags;  // live tags, normalised
};

// Ties on purpose: same title in other case and second (b01/b02), same size
// and second (b04/b05), equal recency (b09/b10), unread and negative reads.
const std::vector<FixtureBook> kBooks = {
    {"b01", "Alpha", "Ann Lee", 300, 1000, true, 5000, "f1", {"sci fi"}},
    {"b02", "alpha", "ann lee", 300, 1000, false, std::nullopt, "f1", {"classic"}},
    {"b03", "Beta", std::nullopt, 100, 1001, true, std::nullopt, "f2", {"sci fi"}},
    {"b04", "gamma", " Bob ", 200, 1002, false, 0, "f1", {}},
    {"b05", "Delta", "Bob", 200, 1002, false, 4000, "", {"sci fi"}},
    {"b06", "epsilon", "", 500, 1003, true, 4000, "f2", {"classic"}},
    {"b07", "Zeta", "Carl", 100, 999, false, std::nullopt, "", {}},
    {"b08", "eta", "carl", 50, 1004, false, 6000, "", {"sci fi", "classic"}},
    {"b09", "Theta", "Bob", 700, 1004, false, std::nullopt, "", {"classic"}},
    {"b10", "Iota", std::nullopt, 0, 1005, false, 1004, "f1", {"classic", "sci fi"}},
    {"b11", "kappa", "Ann Lee", 300, 998, false, std::nullopt, "", {}},
    {"b12", "Lambda", "Dora", 300, 1006, false, -5, "", {"sci fi"}},
};

// Compares exactly, so the tag has to be given in the normalised form the fixture uses, such as
// "sci fi".
bool has_tag(const FixtureBook& b, std::string_view tag) {
  return std::find(b.tags.begin(), b.tags.end(), tag) != b.tags.end();
}

// Strips the space character alone, not tabs. For a string of nothing but spaces the first erase
// empties it, and in the second npos + 1 wraps to 0, which is valid on an empty string.
std::string trim_spaces(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// One scope in two forms: the argument for the query, and a predicate that decides membership from
// the fixture without any SQL.
struct ScopeCase {
  std::string label;
  LibraryScope scope;
  std::function<bool(const FixtureBook&)> in_scope;
};

const std::vector<ScopeCase>& scope_cases() {
  // Expected members differ from a naive match in places: the author scope takes in b04, stored as
  // " Bob ", besides b05 and b09, and the empty author takes in the null authors b03 and b10 as
  // well as b06 with its empty string.
  static const std::vector<ScopeCase> cases = {
      {"all", LibraryScope::all(), [](const FixtureBook&) { return true; }},
      {"unfiled", LibraryScope::unfiled(), [](const FixtureBook& b) { return b.folder.empty(); }},
      {"unfiled+tag", LibraryScope::unfiled_with_tag("  SCI\tfi "),
       [](const FixtureBook& b) { return b.folder.empty() && has_tag(b, "sci fi"); }},
      {"folder", LibraryScope::folder("f1"), [](const FixtureBook& b) { return b.folder == "f1"; }},
      {"empty folder", LibraryScope::folder("f3"), [](const FixtureBook&) { return false; }},
      {"folder+tag", LibraryScope::folder_with_tag("f1", "Classic"),
       [](const FixtureBook& b) { return b.folder == "f1" && has_tag(b, "classic"); }},
      {"author", LibraryScope::by_author("  Bob "),
       [](const FixtureBook& b) { return trim_spaces(b.author.value_or("")) == "Bob"; }},
      {"empty author", LibraryScope::by_author(""),
       [](const FixtureBook& b) { return b.author.value_or("").empty(); }},
      {"tag", LibraryScope::tag("Sci Fi"),
       [](const FixtureBook& b) { return has_tag(b, "sci fi"); }},
  };
  return cases;
}

class LibraryQueryTest : public db::test_support::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    for (const char* f : {"f1", "f2", "f3"}) {
      exec(
          fmt::format("INSERT INTO book_folders (uuid, name, created_at, updated_at) "
                      "VALUES ('{}', 'n', 1, 1)",
                      f));
    }
    for (const auto& b : kBooks) {
      auto stmt = conn_.prepare(
          "INSERT INTO books (uuid, title, author, size, added_at, is_pinned) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
      ASSERT_TRUE(stmt);
      stmt->bind_all(b.uuid, b.title, b.author, b.size, b.added_at, b.pinned);
      ASSERT_TRUE(stmt->run());
      // Unread books are left without a stats row, so the query also has to list books that have
      // nothing to join.
      if (b.last_read_at) {
        exec(fmt::format(
            "INSERT INTO book_stats (book_uuid, last_read_at, updated_at) VALUES ('{}', {}, 0)",
            b.uuid, *b.last_read_at));
      }
      if (!b.folder.empty()) {
        ASSERT_TRUE(db::set_book_folder_membership(conn_, b.uuid, b.folder, 5));
      }
      for (const auto& t : b.tags) ASSERT_TRUE(db::upsert_book_tag(conn_, b.uuid, t, 5));
    }
    // Left-overs that must not count: tombstones and removed tags.
    ASSERT_TRUE(db::set_book_folder_membership(conn_, "b05", "f2", 5));
    // The removal carries time 6, later than the placement at 5. The book must then count as
    // unfiled, as its empty folder in the table says.
    ASSERT_TRUE(db::remove_book_folder_membership(conn_, "b05", 6));
    // A tombstone that still names its folder, as a synchronised record may.
    ASSERT_TRUE(db::set_book_folder_membership(conn_, "b07", "f1", 5));
    exec("UPDATE book_folder_memberships SET deleted_at = 6 WHERE book_uuid = 'b07'");
    // The tag row stays in place with deleted_at set, so a filter that looked just for a matching
    // name would wrongly list b11 under "sci fi".
    ASSERT_TRUE(db::upsert_book_tag(conn_, "b11", "sci fi", 5));
    exec("UPDATE book_tags SET deleted_at = 7 WHERE book_uuid = 'b11'");
    ASSERT_TRUE(db::upsert_book_tag(conn_, "b04", "Classic", 5));
    exec("UPDATE book_tags SET deleted_at = 7 WHERE book_uuid = 'b04'");
    exec("UPDATE book_folders SET deleted_at = 8 WHERE uuid = 'f3'");

    // A hand-made manual order that differs from every other field.
    ASSERT_TRUE(ensure_library_manual_order(conn_));
    const std::vector<std::string> manual = {"b07", "b12", "b03", "b09", "b01", "b11",
                                             "b05", "b10", "b02", "b06", "b08", "b04"};
    // The table gets multiples of the step while positions_ gets 1, 2, 3 and so on; the two agree
    // because only the relative order matters. With pinned books first, the whole library reads
    // b03, b01, b06 and then b07, b12, b09, although b07 has the lowest position.
    for (size_t i = 0; i < manual.size(); ++i) {
      exec(fmt::format("UPDATE library_manual_order SET position = {} WHERE uuid = '{}'",
                       (i + 1) * kManualOrderPositionStep, manual[i]));
      positions_[manual[i]] = static_cast<int64_t>(i + 1);
    }
  }

  // Folder and tags are not copied: they decide whether a book is in scope, which is settled
  // before sorting.
  static db::LibraryBook as_book(const FixtureBook& f) {
    db::LibraryBook b;
    b.uuid = f.uuid;
    b.title = f.title;
    b.author = f.author;
    b.size = f.size;
    b.added_at = f.added_at;
    b.is_pinned = f.pinned;
    b.stats.last_read_at = f.last_read_at;
    return b;
  }

  // Builds the reference answer for a scope: filter by the predicate, sort, keep the uuids.
  // std::sort gives no fixed order to equal elements, so the comparators must break every tie, as
  // between b04 and b05 with equal size and time.
  std::vector<std::string> expected(const ScopeCase& scope, LibrarySortField field,
                                    LibrarySortOrder order) {
    std::vector<db::LibraryBook> books;
    for (const auto& f : kBooks) {
      if (scope.in_scope(f)) books.push_back(as_book(f));
    }
    std::sort(books.begin(), books.end(), [&](const db::LibraryBook& a, const db::LibraryBook& b) {
      // The manual comparator returns a ready "comes before" and takes no direction; the general
      // one returns a signed result that is turned into one by the test below zero.
      if (field == LibrarySortField::kManual)
        return compare_books_by_manual_order(a, b, positions_);
      return compare_library_books(a, b, field, order == LibrarySortOrder::kDescending) < 0;
    });
    std::vector<std::string> out;
    for (const auto& b : books) out.push_back(b.uuid);
    return out;
  }

  // Every page in turn, each continued after the last book of the one before.
  Result<std::vector<std::string>> page_through(const LibraryScope& scope, LibrarySortField field,
                                                LibrarySortOrder order, int64_t limit) {
    std::vector<std::string> seen;
    std::optional<std::string> cursor;
    // The bound stops a cursor that fails to advance from looping for ever. The longest proper run
    // is 13 pages: twelve books at limit 1, then an empty page.
    for (int page = 0; page < 50; ++page) {
      auto books = BQ_TRY(query_ordered_library_books(conn_, field, order, cursor, limit, scope));
      if (static_cast<int64_t>(books.size()) > limit) return fail("page larger than its limit");
      for (const auto& b : books) seen.push_back(b.uuid);
      // A full page may be the last one, so it costs one more query: twelve books at limit 3 take
      // four full pages and an empty fifth. Leaving on a short page also keeps back() off an empty
      // vector, given a limit of at least 1.
      if (static_cast<int64_t>(books.size()) < limit) break;
      cursor = books.back().uuid;
    }
    return seen;
  }

  BookPositionTable positions_;
};

// Small limits place a page break after every book, including inside groups of equal keys and
// between the last pinned and the first unpinned book; limit 100 gives the whole list in one page.
TEST_F(LibraryQueryTest, PagesEveryScopeByEveryFieldAndOrder) {
  for (const auto& scope : scope_cases()) {
    // Relies on the field values running from 0 without gaps and on kManual being the last; a
    // field added after it would not be tested.
    for (int f = 0; f <= static_cast<int>(LibrarySortField::kManual); ++f) {
      const auto field = static_cast<LibrarySortField>(f);
      for (const auto order : {LibrarySortOrder::kAscending, LibrarySortOrder::kDescending}) {
        const auto want = expected(scope, field, order);
        for (const int64_t limit : {1, 3, 5, 100}) {
          SCOPED_TRACE(fmt::format("{} / {} / {} / limit {}", scope.label,
                                   domain::library_sort_field_name(field),
                                   domain::library_sort_order_name(order), limit));
          auto got = page_through(scope.scope, field, order, limit);
          ASSERT_TRUE(got) << got.error().chain();
          EXPECT_EQ(*got, want);
          // Reports a book listed on two pages as a failure of its own, apart from a wrong order.
          EXPECT_EQ(std::set<std::string>(got->begin(), got->end()).size(), got->size());
        }
      }
    }
  }
}

// Three of the twelve books are pinned, so a limit of 10 leaves room for seven others. The limit
// applies to both groups together.
TEST_F(LibraryQueryTest, PinnedGroupFillsFirstAndTheRestGetsWhatIsLeft) {
  auto page =
      query_ordered_library_books(conn_, LibrarySortField::kAddedTime, LibrarySortOrder::kAscending,
                                  std::nullopt, 10, LibraryScope::all());
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 10u);
  EXPECT_TRUE((*page)[0].is_pinned && (*page)[1].is_pinned && (*page)[2].is_pinned);
  EXPECT_FALSE((*page)[3].is_pinned);

  // After the last pinned book the next page starts at the first unpinned one.
  page =
      query_ordered_library_books(conn_, LibrarySortField::kAddedTime, LibrarySortOrder::kAscending,
                                  std::string("b06"), 2, LibraryScope::all());
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 2u);
  // b11 and b07 were added at 998 and 999, before the cursor book's 1003. They still follow it,
  // because the cursor's sort key must not restrict the unpinned group once the pinned one is
  // finished.
  EXPECT_EQ((*page)[0].uuid, "b11");
  EXPECT_EQ((*page)[1].uuid, "b07");
}

// With the pinned group empty, the whole limit goes to the others. The former pin b06 (size 500)
// now falls behind b09 (size 700).
TEST_F(LibraryQueryTest, WorksWithoutAnyPinnedBook) {
  exec("UPDATE books SET is_pinned = 0");
  auto page =
      query_ordered_library_books(conn_, LibrarySortField::kSize, LibrarySortOrder::kDescending,
                                  std::nullopt, 2, LibraryScope::all());
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 2u);
  EXPECT_EQ((*page)[0].uuid, "b09");
  EXPECT_EQ((*page)[1].uuid, "b06");
}

TEST_F(LibraryQueryTest, ManualOrderIgnoresDirectionAndFillsTheListFirst) {
  auto asc =
      page_through(LibraryScope::all(), LibrarySortField::kManual, LibrarySortOrder::kAscending, 4);
  auto desc = page_through(LibraryScope::all(), LibrarySortField::kManual,
                           LibrarySortOrder::kDescending, 4);
  ASSERT_TRUE(asc && desc);
  EXPECT_EQ(*asc, *desc);

  // Clears both the rows and the flag, so the manual listing has to rebuild the order itself
  // before it can return anything.
  exec("DELETE FROM library_manual_order");
  exec("UPDATE library_manual_state SET initialized = 0");
  auto refilled =
      query_ordered_library_books(conn_, LibrarySortField::kManual, LibrarySortOrder::kAscending,
                                  std::nullopt, 100, LibraryScope::all());
  ASSERT_TRUE(refilled) << refilled.error().chain();
  EXPECT_EQ(refilled->size(), kBooks.size());
  EXPECT_EQ(integer("SELECT initialized FROM library_manual_state"), 1);
}

TEST_F(LibraryQueryTest, ErrorsComeBackUnchanged) {
  auto vanished =
      query_ordered_library_books(conn_, LibrarySortField::kTitle, LibrarySortOrder::kAscending,
                                  std::string("nope"), 5, LibraryScope::all());
  ASSERT_FALSE(vanished);
  // The cursor names a book that does not exist. That must be an error with its database code
  // kept, since an empty page would look like the end of the list.
  EXPECT_EQ(vanished.error().code, db::kQueryReturnedNoRowsCode);

  auto blank =
      query_ordered_library_books(conn_, LibrarySortField::kTitle, LibrarySortOrder::kAscending,
                                  std::nullopt, 5, LibraryScope::tag("  "));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().display(), "tag name cannot be empty");
}

// Three fixture books are by "Bob" once spaces are trimmed, but "bob" must find none of them.
TEST_F(LibraryQueryTest, AuthorScopeTrimsSpacesButKeepsCase) {
  auto page =
      query_ordered_library_books(conn_, LibrarySortField::kAddedTime, LibrarySortOrder::kAscending,
                                  std::nullopt, 100, LibraryScope::by_author("bob"));
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->empty());
}

}  // namespace
}  // namespace bq::library::queries
