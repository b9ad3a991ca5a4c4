/*
 * Writes single rows straight into the library tables for tests, going round the production write
 * functions. The row builders share one prepare, bind and run helper, and any database error is
 * reported as a test failure with its error chain.
 */
#include "core/library/queries/library_rows_test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace bq::library::queries::test_support {

namespace {

// Binds the arguments in order to ?1, ?2 and so on. ASSERT_TRUE needs a void function and leaves
// only this one, so after a failure the calling test goes on unless it checks for it.
template <class... Args>
void insert(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.prepare(sql);
  ASSERT_TRUE(stmt) << sql << ": " << stmt.error().chain();
  stmt->bind_all(args...);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

}  // namespace

void insert_book(db::Connection& conn, std::string_view uuid, std::string_view title,
                 int64_t added_at, int64_t size, bool pinned,
                 std::optional<std::string_view> author) {
  insert(conn,
         "INSERT INTO books(uuid, title, path, author, size, is_pinned, added_at, updated_at) "
         "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)",
         uuid, title, fmt::format("books/{}.epub", uuid), author, size, pinned, added_at);
}

void insert_read(db::Connection& conn, std::string_view book_uuid, int64_t last_read_at) {
  insert(conn, "INSERT INTO book_stats(book_uuid, last_read_at, updated_at) VALUES(?1, ?2, ?2)",
         book_uuid, last_read_at);
}

void insert_folder(db::Connection& conn, std::string_view uuid, std::string_view name,
                   int64_t created_at) {
  insert(conn,
         "INSERT INTO book_folders(uuid, name, created_at, updated_at) VALUES(?1, ?2, ?3, ?3)",
         uuid, name, created_at);
}

void insert_membership(db::Connection& conn, std::string_view book_uuid,
                       std::string_view folder_uuid) {
  insert(conn,
         "INSERT INTO book_folder_memberships(book_uuid, folder_uuid, updated_at) VALUES(?1, ?2, "
         "1)",
         book_uuid, folder_uuid);
}

// lower() changes case but neither trims nor collapses spaces: "Sci Fi" gives "sci fi", while a
// name with double spaces would keep them in its normalised form.
void insert_tag(db::Connection& conn, std::string_view book_uuid, std::string_view name) {
  insert(conn,
         "INSERT INTO book_tags(uuid, book_uuid, name, normalized_name, created_at, updated_at) "
         "VALUES(?1, ?2, ?3, lower(?3), 1, 1)",
         fmt::format("tag-{}-{}", book_uuid, name), book_uuid, name);
}

void exec_sql(db::Connection& conn, std::string_view sql) {
  auto st = conn.exec(sql);
  ASSERT_TRUE(st) << sql << ": " << st.error().chain();
}

int64_t count_sql(db::Connection& conn, std::string_view sql) {
  // Two layers are unwrapped: the outer one is empty when the query failed, the inner one when it
  // gave no value. EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a function that returns
  // a value.
  auto v = db::query_optional<int64_t>(conn, sql, &db::Statement::integer);
  EXPECT_TRUE(v && *v) << sql;
  return v && *v ? **v : -1;
}

}  // namespace bq::library::queries::test_support
