/*
 * Backs the reading tests with an in-memory database that SetUp opens and gives the library schema
 * before the SQL helpers use it, and lets a test change the process time zone for one scope.
 */
#include "core/library/reading/reading_test_support.h"

#include <cstdlib>
#include <ctime>

#include "core/db/schema.h"

namespace bq::library::reading::test_support {

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  // Copied before setenv, which may invalidate getenv's pointer. An unset TZ leaves previous_
  // empty, so the destructor unsets it again.
  if (const char* old = std::getenv("TZ")) previous_ = old;
  setenv("TZ", zone, 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (previous_) {
    setenv("TZ", previous_->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

void ReadingTest::SetUp() {
  auto conn = db::Connection::open_in_memory();
  ASSERT_TRUE(conn) << conn.error().display();
  conn_ = std::move(*conn);
  conn_.set_default_transaction_kind(db::TransactionKind::kImmediate);
  auto st = db::initialize_library_schema(conn_);
  ASSERT_TRUE(st) << st.error().chain();
}

void ReadingTest::exec(std::string_view sql) {
  auto st = conn_.exec(sql);
  // ASSERT_TRUE returns from this helper only; the calling test carries on after the failure.
  ASSERT_TRUE(st) << sql << ": " << st.error().chain();
}

int64_t ReadingTest::integer(std::string_view sql) {
  auto v = query_optional<int64_t>(conn_, sql, &db::Statement::integer);
  EXPECT_TRUE(v && *v) << sql;
  // A failed query or missing value has already been recorded, so -1 just avoids dereferencing
  // nothing.
  return v && *v ? **v : -1;
}

std::string ReadingTest::text(std::string_view sql) {
  auto v = query_optional<std::string>(conn_, sql, &db::Statement::text);
  EXPECT_TRUE(v && *v) << sql;
  return v && *v ? **v : std::string("<none>");
}

void ReadingTest::add_book(std::string_view uuid, std::string_view title) {
  auto stmt = conn_.prepare(
      "INSERT INTO books(uuid, title, path, size, added_at, updated_at) VALUES(?1, ?2, ?3, 0, 1, "
      "1)");
  ASSERT_TRUE(stmt);
  stmt->bind_all(uuid, title, std::string("books/") + std::string(uuid) + ".epub");
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

}  // namespace bq::library::reading::test_support
