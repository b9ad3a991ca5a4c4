// Shared set-up of the row-operation tests: a fresh in-memory library with
// the whole schema, small SQL helpers and a trace of executed statements.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/db/connection.h"
#include "core/db/schema.h"

namespace bq::db::test_support {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = Connection::open_in_memory();
    ASSERT_TRUE(conn) << conn.error().display();
    conn_ = std::move(*conn);
    auto st = initialize_library_schema(conn_);
    ASSERT_TRUE(st) << st.error().chain();
  }

  void exec(std::string_view sql) {
    auto st = conn_.exec(sql);
    ASSERT_TRUE(st) << sql << ": " << st.error().chain();
  }

  // The first column of the first row; none for no row, NULL or an error.
  std::optional<int64_t> integer(std::string_view sql) {
    auto v = query_optional<std::optional<int64_t>>(conn_, sql, &Statement::optional_integer);
    EXPECT_TRUE(v) << sql << ": " << v.error().chain();
    return v && *v ? **v : std::nullopt;
  }

  std::optional<std::string> text(std::string_view sql) {
    auto v = query_optional<std::optional<std::string>>(conn_, sql, &Statement::optional_text);
    EXPECT_TRUE(v) << sql << ": " << v.error().chain();
    return v && *v ? **v : std::nullopt;
  }

  // Maps every row of `sql`; the first failing row fails the whole list.
  template <class Map>
  auto map_rows(std::string_view sql, Map map) {
    using T = typename std::invoke_result_t<Map, const Statement&>::value_type;
    return [&]() -> Result<std::vector<T>> {
      auto stmt = BQ_TRY(conn_.prepare(sql));
      std::vector<T> out;
      while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(map(stmt)));
      return out;
    }();
  }

  Connection conn_;
};

// Collects the expanded text of every statement the connection runs.
class StatementTrace {
 public:
  explicit StatementTrace(Connection& conn) : db_(conn.raw()) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementTrace::callback, this);
  }
  ~StatementTrace() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;

  const std::vector<std::string>& statements() const { return statements_; }
  std::vector<std::string> containing(std::string_view part) const {
    std::vector<std::string> out;
    for (const auto& s : statements_) {
      if (s.find(part) != std::string::npos) out.push_back(s);
    }
    return out;
  }

 private:
  // Trigger programs are reported too, as a "-- TRIGGER" comment with the
  // statement that fired them; only the statements themselves are kept.
  static int callback(unsigned, void* self, void* stmt, void* text) {
    if (text && std::string_view(static_cast<const char*>(text)).starts_with("--")) return 0;
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
    static_cast<StatementTrace*>(self)->statements_.emplace_back(sql ? sql : "");
    sqlite3_free(sql);
    return 0;
  }

  sqlite3* db_;
  std::vector<std::string> statements_;
};

}  // namespace bq::db::test_support
