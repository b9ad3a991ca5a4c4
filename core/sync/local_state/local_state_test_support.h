// A library database in memory for the tests of the sync bookkeeping.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/schema.h"

namespace bq::sync::local_state::test_support {

class LocalStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::Connection::open_in_memory();
    ASSERT_TRUE(conn);
    conn_ = std::move(*conn);
    ASSERT_TRUE(db::initialize_library_schema(conn_));
  }
  void exec(std::string_view sql) {
    auto status = conn_.exec(sql);
    ASSERT_TRUE(status) << status.error().message << " in " << sql;
  }
  int64_t integer(std::string_view sql) {
    auto stmt = conn_.prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    EXPECT_TRUE(*stmt->step()) << sql;
    return *stmt->integer(0);
  }
  std::optional<std::string> text(std::string_view sql) {
    auto stmt = conn_.prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!*stmt->step()) return std::nullopt;
    return *stmt->optional_text(0);
  }

  db::Connection conn_;
};

}  // namespace bq::sync::local_state::test_support
