/*
 * Checks when a ConnectionMemo gives back its kept value and when it reads again. The sum helper
 * asks the memo for a table's total, and `reads_` goes up only when the callback really runs,
 * which tells a kept value from a fresh one. The database is a file in a temporary directory, so
 * that a second connection can open the same data.
 */
#include "core/services/search/connection_memo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace bq::services::search {
namespace {

class ConnectionMemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "bq-memo-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    conn_ = open();
    ASSERT_TRUE(conn_.exec("CREATE TABLE t (v INTEGER)"));
    ASSERT_TRUE(conn_.exec("INSERT INTO t VALUES (1)"));
  }
  void TearDown() override {
    // The connection is replaced first, so that the database is closed before its directory goes.
    conn_ = db::Connection();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  db::Connection open() {
    auto conn = db::Connection::open(root_ / "data.db");
    EXPECT_TRUE(conn) << conn.error().chain();
    return conn ? std::move(*conn) : db::Connection();
  }
  // The sum of the table through the memo, and how many times it was read.
  int64_t sum(db::Connection& conn) {
    auto value = memo_.get(conn, [&]() -> Result<int64_t> {
      ++reads_;
      auto stmt = BQ_TRY(conn.prepare("SELECT total(v) FROM t"));
      if (!BQ_TRY(stmt.step())) return 0;
      return static_cast<int64_t>(BQ_TRY(stmt.real(0)));
    });
    EXPECT_TRUE(value) << value.error().chain();
    // One star opens the Result, the other the shared pointer; -1 is a sum no test expects.
    return value ? **value : -1;
  }

  std::filesystem::path root_;
  db::Connection conn_;
  ConnectionMemo<int64_t> memo_;
  int reads_ = 0;
};

TEST_F(ConnectionMemoTest, KeptUntilTheDatabaseChanges) {
  EXPECT_EQ(sum(conn_), 1);
  EXPECT_EQ(sum(conn_), 1);
  EXPECT_EQ(reads_, 1);
  // A change through this connection.
  ASSERT_TRUE(conn_.exec("INSERT INTO t VALUES (2)"));
  // SQLite's data_version does not move for a connection's own commits; own_changes does.
  EXPECT_EQ(sum(conn_), 3);
  EXPECT_EQ(reads_, 2);
  // A commit through another connection.
  {
    db::Connection other = open();
    ASSERT_TRUE(other.exec("UPDATE t SET v = 10 WHERE v = 1"));
  }
  // The 1 became 10, and 10 + 2 is 12.
  EXPECT_EQ(sum(conn_), 12);
  EXPECT_EQ(reads_, 3);
  // A change of schema alone.
  ASSERT_TRUE(conn_.exec("CREATE TABLE u (x)"));
  EXPECT_EQ(sum(conn_), 12);
  EXPECT_EQ(reads_, 4);
  EXPECT_EQ(sum(conn_), 12);
  EXPECT_EQ(reads_, 4);
}

TEST_F(ConnectionMemoTest, NothingIsKeptInsideATransaction) {
  ASSERT_TRUE(conn_.exec("BEGIN"));
  ASSERT_TRUE(conn_.exec("INSERT INTO t VALUES (5)"));
  // Both calls read, since a kept 6 would be wrong after the rollback.
  EXPECT_EQ(sum(conn_), 6);
  EXPECT_EQ(sum(conn_), 6);
  EXPECT_EQ(reads_, 2);
  ASSERT_TRUE(conn_.exec("ROLLBACK"));
  EXPECT_EQ(sum(conn_), 1);
  EXPECT_EQ(reads_, 3);
}

TEST_F(ConnectionMemoTest, EachConnectionKeepsItsOwnAndDropsThemWhenClosed) {
  // The registry is shared by the whole process, so counts are taken relative to this one.
  const size_t before = detail::memo_connection_count();
  EXPECT_EQ(sum(conn_), 1);
  {
    db::Connection other = open();
    EXPECT_EQ(sum(other), 1);
    EXPECT_EQ(reads_, 2);
    EXPECT_EQ(detail::memo_connection_count(), before + 2);
  }
  EXPECT_EQ(detail::memo_connection_count(), before + 1);
  conn_ = open();
  // The new connection has read nothing through the memo yet, so it is not counted.
  EXPECT_EQ(detail::memo_connection_count(), before);
  EXPECT_EQ(sum(conn_), 1);
  EXPECT_EQ(reads_, 3);
}

}  // namespace
}  // namespace bq::services::search
