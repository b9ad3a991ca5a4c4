// The query plans of the book and shelf pages: in every order, the whole
// library, the unfiled books and a folder are read by walking an index from
// the cursor on, never by scanning a table or sorting the rows.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/db/rows/row_test_support.h"
#include "core/library/queries/library_book_pages.h"
#include "core/library/queries/library_query.h"
#include "core/library/queries/library_shelf_page.h"
#include "core/library/queries/queries_test_support.h"
#include "core/library/queries/reading_timeline_page.h"

namespace bq::library::queries {
namespace {

using domain::LibrarySortField;
using domain::LibrarySortOrder;

using db::test_support::StatementTrace;

// The list queries of books among the traced statements.
std::vector<std::string> book_lists(const StatementTrace& trace) {
  // Recognizes a list query by the start of its column list. A query that selects other columns
  // first is not collected, and expect_index_walks fails if none is left.
  return trace.containing("SELECT r.uuid, r.title, r.path");
}

class LibraryPagePlansTest : public test_support::QueriesTest {
 protected:
  void SetUp() override {
    QueriesTest::SetUp();
    add_folder("f1", "Folder", 1);
    // The remainders make equal titles and numbers common, so paging has to break ties. The six
    // books with i % 50 == 0 are even and multiples of five, hence in f1 and tagged Sea as well.
    // Folder and tag together hold the 30 multiples of ten, enough for the entry at index 10 that
    // the tests continue after.
    for (int i = 0; i < 300; ++i) {
      const std::string uuid = fmt::format("b{:03}", i);
      add_book(uuid, fmt::format("Title {}", i % 17), 1000 + i % 23, i % 7, i % 50 == 0,
               i % 3 == 0 ? std::nullopt : std::optional<std::string_view>("Author"));
      if (i % 4 == 0) add_read(uuid, 5000 + i % 11);
      if (i % 2 == 0) file_book(uuid, "f1");
      if (i % 5 == 0) tag_book(uuid, "Sea");
    }
  }

  // Every traced query walks an index (the manual order of the whole library
  // also sorts the books that share a position by uuid), and one that
  // continues after a cursor seeks to it through the cursor's whole key.
  void expect_index_walks(const StatementTrace& trace, LibrarySortField field) {
    // The list is copied before plan() runs, since its EXPLAIN statements go through the traced
    // connection too.
    const std::vector<std::string> lists = book_lists(trace);
    ASSERT_FALSE(lists.empty());
    for (const std::string& sql : lists) {
      const std::string steps = plan(sql);
      // The space or newline after the alias keeps SCAN b from matching a longer name. SCAN b
      // followed by USING INDEX is refused as well, so where b, k or mo appears it has to be
      // reached by SEARCH.
      for (const char* step : {"TEMP B-TREE FOR ORDER BY", "SCAN b ", "SCAN b\n", "SCAN k ",
                               "SCAN k\n", "SCAN mo ", "SCAN mo\n"}) {
        EXPECT_EQ(steps.find(step), std::string::npos) << sql << "\n" << steps;
      }
      // SQLite words a partial sort differently, as in TEMP B-TREE FOR LAST TERM OF ORDER BY, so
      // the loop above lets it pass; this check refuses it for queries that do not name the manual
      // pin index.
      if (sql.find("INDEXED BY library_manual_pin_position") == std::string::npos) {
        EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << steps;
      }
      // A seek on the whole key shows as a row value comparison such as (a,b)>(?,?), which
      // contains )>( in the plan. A seek on one column, a>?, does not.
      if (sql.find("CROSS JOIN cursor c") != std::string::npos &&
          field != LibrarySortField::kManual) {
        EXPECT_TRUE(steps.find(")>(") != std::string::npos ||
                    steps.find(")<(") != std::string::npos)
            << sql << "\n"
            << steps;
      }
    }
  }

  std::string plan(const std::string& sql) {
    // Column 3 of EXPLAIN QUERY PLAN is the description of a step; the newline after each lets
    // callers search for a step that ends with a bare alias. A statement that does not prepare
    // fails the test and yields an empty plan.
    auto stmt = conn_.prepare("EXPLAIN QUERY PLAN " + sql);
    EXPECT_TRUE(stmt) << sql;
    std::string out;
    while (stmt && stmt->step().value_or(false)) out += *stmt->text(3) + "\n";
    return out;
  }
};

TEST_F(LibraryPagePlansTest, EveryOrderWalksAnIndexFromTheCursor) {
  using Page = std::function<Result<LibraryBookPage>(LibrarySortField, LibrarySortOrder,
                                                     const std::optional<std::string>&)>;
  struct Scope {
    std::string name;
    // Must be the scope the page function expects in its cursors: the tag Sea is written there as
    // sea.
    std::optional<std::string> cursor_scope;
    Page page;
  };
  const std::vector<Scope> scopes = {
      {"library", std::nullopt,
       [&](auto field, auto order, const auto& cursor) {
         return get_library_book_page(conn_, field, order, cursor);
       }},
      {"folder", "folder:f1",
       [&](auto field, auto order, const auto& cursor) {
         return get_folder_book_page(conn_, "f1", field, order, cursor);
       }},
      {"folder and tag", "folder:f1:tag:sea",
       [&](auto field, auto order, const auto& cursor) {
         return get_tagged_folder_book_page(conn_, "f1", "Sea", field, order, cursor);
       }},
  };
  for (const auto& sort : test_support::all_sort_cases()) {
    for (const Scope& scope : scopes) {
      SCOPED_TRACE(fmt::format("{} {}", scope.name, test_support::sort_case_name(sort)));
      auto first = scope.page(sort.field, sort.order, std::nullopt);
      ASSERT_TRUE(first) << first.error().chain();
      ASSERT_GT(first->items.size(), 10u);
      // Tracing starts after the first page, so the queries checked are those that continue from a
      // cursor.
      StatementTrace trace(conn_);
      // After a pinned book, and after an unpinned one.
      for (size_t at : {size_t{0}, size_t{10}}) {
        // Built by hand so that paging can resume after a chosen entry. The revision has to come
        // from the first page, or the cursor counts as stale.
        const std::string cursor = encode_library_page_cursor(
            LibraryPageCursor{sort.field, sort.order, first->items[at].uuid,
                              first->projection_revision, scope.cursor_scope});
        auto next = scope.page(sort.field, sort.order, cursor);
        ASSERT_TRUE(next) << next.error().chain();
      }
      expect_index_walks(trace, sort.field);
    }
  }
}

TEST_F(LibraryPagePlansTest, ShelfPagesWalkAnIndexAfterABookAndAfterAFolder) {
  // No book is filed in f2, so the second cursor resumes after an empty folder.
  add_folder("f2", "Mid", 2);
  for (const auto& sort : test_support::all_sort_cases()) {
    SCOPED_TRACE(test_support::sort_case_name(sort));
    const bool manual = sort.field == LibrarySortField::kManual;
    auto first = get_library_shelf_page(conn_, sort.field, sort.order, std::nullopt, std::nullopt);
    ASSERT_TRUE(first) << first.error().chain();
    ASSERT_GT(first->entries.size(), 10u);
    const std::string book = shelf_entry_uuid(first->entries[10]);
    StatementTrace trace(conn_);
    // Manual order names the kind of entry in the anchor, as in book:b001 or folder:f2; the other
    // orders take the bare uuid.
    for (const std::string& anchor :
         {manual ? "book:" + book : book, std::string(manual ? "folder:f2" : "f2")}) {
      const std::string cursor = encode_library_page_cursor(LibraryPageCursor{
          sort.field, sort.order, anchor, first->projection_revision, std::nullopt});
      auto next = get_library_shelf_page(conn_, sort.field, sort.order, cursor, std::nullopt);
      ASSERT_TRUE(next) << next.error().chain();
    }
    expect_index_walks(trace, sort.field);
  }
}

TEST_F(LibraryPagePlansTest, ReadingTimelineWalksItsIndexFromTheCursor) {
  StatementTrace trace(conn_);
  // Every fourth of the 300 books was read, which makes 75; the first page has to hold fewer for
  // next_cursor to be set.
  auto first = get_reading_timeline_page(conn_, std::nullopt);
  ASSERT_TRUE(first) << first.error().chain();
  ASSERT_TRUE(first->next_cursor);
  auto next = get_reading_timeline_page(conn_, first->next_cursor);
  ASSERT_TRUE(next) << next.error().chain();
  const std::vector<std::string> lists = trace.containing("FROM book_stats s JOIN books b");
  ASSERT_EQ(lists.size(), 2u);
  for (const std::string& sql : lists) {
    const std::string steps = plan(sql);
    EXPECT_NE(steps.find("USING INDEX idx_book_stats_timeline"), std::string::npos) << sql << "\n"
                                                                                    << steps;
    EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << steps;
  }
  // The page after the cursor seeks to it instead of reading from the top.
  EXPECT_NE(plan(lists[1]).find("<?)"), std::string::npos) << plan(lists[1]);
}

}  // namespace
}  // namespace bq::library::queries
