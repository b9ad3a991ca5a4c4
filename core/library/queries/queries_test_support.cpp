/*
 * Sets up the library database for the query tests and forwards the fixture's row builders to the
 * free helpers of library_rows_test_support, passing the fixture's own connection. Everything a
 * test adds or counts therefore goes through conn_, which SetUp must have opened first.
 */
#include "core/library/queries/queries_test_support.h"

#include <fmt/format.h>

#include "core/db/schema.h"
#include "core/library/queries/library_rows_test_support.h"

namespace bq::library::queries::test_support {

// GoogleTest builds a new fixture for each test, so rows do not carry over. A failed assertion
// here also keeps the test body from running on a database without tables.
void QueriesTest::SetUp() {
  auto conn = db::Connection::open_in_memory();
  ASSERT_TRUE(conn) << conn.error().display();
  conn_ = std::move(*conn);
  auto st = db::initialize_library_schema(conn_);
  ASSERT_TRUE(st) << st.error().chain();
}

void QueriesTest::exec(std::string_view sql) { exec_sql(conn_, sql); }

int64_t QueriesTest::count(std::string_view sql) { return count_sql(conn_, sql); }

void QueriesTest::add_book(std::string_view uuid, std::string_view title, int64_t added_at,
                           int64_t size, bool pinned, std::optional<std::string_view> author) {
  insert_book(conn_, uuid, title, added_at, size, pinned, author);
}

void QueriesTest::add_read(std::string_view book_uuid, int64_t last_read_at) {
  insert_read(conn_, book_uuid, last_read_at);
}

void QueriesTest::add_folder(std::string_view uuid, std::string_view name, int64_t created_at) {
  insert_folder(conn_, uuid, name, created_at);
}

void QueriesTest::file_book(std::string_view book_uuid, std::string_view folder_uuid) {
  insert_membership(conn_, book_uuid, folder_uuid);
}

void QueriesTest::tag_book(std::string_view book_uuid, std::string_view name) {
  insert_tag(conn_, book_uuid, name);
}

// Six fields times two directions give 12 cases. The fields are listed by hand, so a new one is
// not covered until it is added here.
std::vector<SortCase> all_sort_cases() {
  using domain::LibrarySortField;
  using domain::LibrarySortOrder;
  std::vector<SortCase> out;
  for (auto field :
       {LibrarySortField::kRecentRead, LibrarySortField::kAddedTime, LibrarySortField::kTitle,
        LibrarySortField::kAuthor, LibrarySortField::kSize, LibrarySortField::kManual}) {
    for (auto order : {LibrarySortOrder::kAscending, LibrarySortOrder::kDescending}) {
      out.push_back({field, order});
    }
  }
  return out;
}

// Joins field and direction with a slash, to tell in a failure message which case of a loop was
// running.
std::string sort_case_name(const SortCase& c) {
  return fmt::format("{}/{}", domain::library_sort_field_name(c.field),
                     domain::library_sort_order_name(c.order));
}

}  // namespace bq::library::queries::test_support
