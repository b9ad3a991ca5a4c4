#include "core/library/queries/queries_test_support.h"

#include <fmt/format.h>

#include "core/db/schema.h"

namespace bq::library::queries::test_support {

void QueriesTest::SetUp() {
  auto conn = db::Connection::open_in_memory();
  ASSERT_TRUE(conn) << conn.error().display();
  conn_ = std::move(*conn);
  auto st = db::initialize_library_schema(conn_);
  ASSERT_TRUE(st) << st.error().chain();
}

void QueriesTest::exec(std::string_view sql) {
  auto st = conn_.exec(sql);
  ASSERT_TRUE(st) << sql << ": " << st.error().chain();
}

int64_t QueriesTest::count(std::string_view sql) {
  auto v = query_optional<int64_t>(conn_, sql, &db::Statement::integer);
  EXPECT_TRUE(v && *v) << sql;
  return v && *v ? **v : -1;
}

void QueriesTest::add_book(std::string_view uuid, std::string_view title, int64_t added_at,
                           int64_t size, bool pinned, std::optional<std::string_view> author) {
  auto stmt = conn_.prepare(
      "INSERT INTO books(uuid, title, path, author, size, is_pinned, added_at, updated_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)");
  ASSERT_TRUE(stmt);
  stmt->bind_all(uuid, title, fmt::format("books/{}.epub", uuid), author, size, pinned, added_at);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

void QueriesTest::add_read(std::string_view book_uuid, int64_t last_read_at) {
  auto stmt = conn_.prepare(
      "INSERT INTO book_stats(book_uuid, last_read_at, updated_at) VALUES(?1, ?2, ?2)");
  ASSERT_TRUE(stmt);
  stmt->bind_all(book_uuid, last_read_at);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

void QueriesTest::add_folder(std::string_view uuid, std::string_view name, int64_t created_at) {
  auto stmt = conn_.prepare(
      "INSERT INTO book_folders(uuid, name, created_at, updated_at) VALUES(?1, ?2, ?3, ?3)");
  ASSERT_TRUE(stmt);
  stmt->bind_all(uuid, name, created_at);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

void QueriesTest::file_book(std::string_view book_uuid, std::string_view folder_uuid) {
  auto stmt = conn_.prepare(
      "INSERT INTO book_folder_memberships(book_uuid, folder_uuid, updated_at) VALUES(?1, ?2, 1)");
  ASSERT_TRUE(stmt);
  stmt->bind_all(book_uuid, folder_uuid);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

void QueriesTest::tag_book(std::string_view book_uuid, std::string_view name) {
  auto stmt = conn_.prepare(
      "INSERT INTO book_tags(uuid, book_uuid, name, normalized_name, created_at, updated_at) "
      "VALUES(?1, ?2, ?3, lower(?3), 1, 1)");
  ASSERT_TRUE(stmt);
  stmt->bind_all(fmt::format("tag-{}-{}", book_uuid, name), book_uuid, name);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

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

std::string sort_case_name(const SortCase& c) {
  return fmt::format("{}/{}", domain::library_sort_field_name(c.field),
                     domain::library_sort_order_name(c.order));
}

}  // namespace bq::library::queries::test_support
