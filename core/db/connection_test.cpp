#include "core/db/connection.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace bq::db {
namespace {

TEST(Connection, ConversionsRefuseOtherStorageClasses) {
  auto conn = Connection::open_in_memory().value();
  auto stmt = conn.prepare("SELECT 'a', NULL, 7, 1.5, x'00'").value();
  ASSERT_TRUE(stmt.step().value());
  EXPECT_EQ(stmt.text(0).value(), "a");
  EXPECT_FALSE(stmt.optional_text(1).value().has_value());
  EXPECT_EQ(stmt.integer(2).value(), 7);
  EXPECT_TRUE(stmt.boolean(2).value());
  EXPECT_DOUBLE_EQ(stmt.real(3).value(), 1.5);
  EXPECT_DOUBLE_EQ(stmt.real(2).value(), 7.0);

  auto bad = stmt.integer(0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Invalid column type Text at index: 0, name: 'a'");
  EXPECT_FALSE(stmt.text(1));
  EXPECT_FALSE(stmt.integer(3));
  EXPECT_FALSE(stmt.text(4));
}

TEST(Connection, ErrorsCarryTheSqliteCode) {
  auto conn = Connection::open_in_memory().value();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (k TEXT PRIMARY KEY); INSERT INTO t VALUES ('x');"));
  auto st = conn.exec("INSERT INTO t VALUES ('x')");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().display(), "UNIQUE constraint failed: t.k");
  EXPECT_EQ(sqlite_result_code(st.error()), SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_FALSE(conn.prepare("SELEC 1"));
}

TEST(Connection, TransactionsAndSavepointsRollBackUnlessFinished) {
  auto conn = Connection::open_in_memory().value();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (v INTEGER)"));
  {
    auto tx = Transaction::begin(conn, TransactionKind::kImmediate).value();
    ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (1)"));
  }
  {
    auto tx = Transaction::begin(conn, TransactionKind::kImmediate).value();
    ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (2)"));
    {
      auto sp = Savepoint::begin(conn, "inner").value();
      ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (3)"));
    }
    ASSERT_TRUE(tx.commit());
  }
  auto sum = query_optional<int64_t>(conn, "SELECT SUM(v) FROM t", &Statement::integer).value();
  EXPECT_EQ(sum, 2);
  EXPECT_FALSE(conn.in_transaction());
}

TEST(Connection, BindsParametersInOrder) {
  auto conn = Connection::open_in_memory().value();
  std::optional<std::string> none;
  auto stmt = conn.prepare("SELECT ?1, ?2, ?3, ?4 IS NULL").value();
  stmt.bind_all(std::string("it's"), int64_t{5}, 2.5, none);
  ASSERT_TRUE(stmt.step().value());
  EXPECT_EQ(stmt.text(0).value(), "it's");
  EXPECT_EQ(stmt.integer(1).value(), 5);
  EXPECT_EQ(stmt.real(2).value(), 2.5);
  EXPECT_TRUE(stmt.boolean(3).value());
}

}  // namespace
}  // namespace bq::db
