#include "core/db/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/db/process_memory.h"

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

TEST(Connection, ANestedTransactionIsUndoneWithItsOuterOne) {
  auto conn = Connection::open_in_memory().value();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (v INTEGER)"));
  auto sum = [&] {
    return query_optional<int64_t>(conn, "SELECT ifnull(SUM(v), 0) FROM t", &Statement::integer)
        .value();
  };
  {
    // Alone it is an ordinary transaction.
    auto tx = Transaction::begin_or_nest(conn, TransactionKind::kImmediate).value();
    ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(tx.commit());
  }
  EXPECT_FALSE(conn.in_transaction());
  {
    auto outer = Transaction::begin(conn, TransactionKind::kImmediate).value();
    {
      auto inner = Transaction::begin_or_nest(conn, TransactionKind::kImmediate).value();
      ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (10)"));
      ASSERT_TRUE(inner.commit());
    }
    {
      auto dropped = Transaction::begin_or_nest(conn, TransactionKind::kImmediate).value();
      ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (100)"));
    }
    EXPECT_TRUE(conn.in_transaction());
    EXPECT_EQ(sum(), 11);
  }
  // The outer one was never committed: the committed inner work went too.
  EXPECT_EQ(sum(), 1);
  EXPECT_FALSE(conn.in_transaction());
}

// Another connection writes to the same file, as the program's workers do
// beside its commands: a savepoint that opens the transaction of a
// connection whose transactions take the write lock first waits for that
// writer (the busy handler, which here lets the writer commit) instead of
// failing its first write with "database is locked", and its release
// commits while its rollback leaves nothing.
TEST(Connection, AnOutermostSavepointWaitsForAnotherWriter) {
  std::string dir_template =
      (std::filesystem::temp_directory_path() / "bq_connection_test_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir_template.data()), nullptr);
  const std::filesystem::path dir = dir_template;
  {
    auto writer = Connection::open(dir / "data.db").value();
    ASSERT_TRUE(writer.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (v INTEGER)"));
    auto conn = Connection::open(dir / "data.db").value();
    conn.set_default_transaction_kind(TransactionKind::kImmediate);
    auto sum = [&] {
      return query_optional<int64_t>(conn, "SELECT ifnull(SUM(v), 0) FROM t", &Statement::integer)
          .value();
    };
    struct Waits {
      Connection* writer;
      int count = 0;
    } waits{&writer};
    sqlite3_busy_handler(
        conn.raw(),
        [](void* data, int) -> int {
          auto* w = static_cast<Waits*>(data);
          ++w->count;
          (void)w->writer->exec("COMMIT");
          return 1;
        },
        &waits);
    ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (1)"));
    {
      auto savepoint = Savepoint::begin(conn, "work").value();
      // The read before the write: the writer's row is seen, and kept.
      EXPECT_EQ(sum(), 1);
      auto st = conn.exec("INSERT INTO t VALUES (2)");
      ASSERT_TRUE(st) << st.error().display();
      ASSERT_TRUE(savepoint.release());
    }
    EXPECT_GE(waits.count, 1);
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(query_optional<int64_t>(writer, "SELECT SUM(v) FROM t", &Statement::integer).value(),
              3);
    {
      auto dropped = Savepoint::begin(conn, "dropped").value();
      ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (100)"));
    }
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(sum(), 3);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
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

TEST(Connection, CachedStatementsAreReusedResetAndUnbound) {
  auto conn = Connection::open_in_memory().value();
  ASSERT_TRUE(conn.exec("CREATE TABLE t(v); INSERT INTO t VALUES(1), (2), (3)"));
  constexpr std::string_view kSql = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
  sqlite3_stmt* first_raw = nullptr;
  {
    auto first = conn.prepare_cached(kSql).value();
    first_raw = first.raw();
    first.bind(1, 2);
    ASSERT_TRUE(first.step().value());
    EXPECT_EQ(first.integer(0).value(), 2);
    // Left in the middle of its rows: the same text meanwhile is another
    // statement, which starts from the beginning.
    auto second = conn.prepare_cached(kSql).value();
    EXPECT_NE(second.raw(), first_raw);
    second.bind(1, 1);
    ASSERT_TRUE(second.step().value());
    EXPECT_EQ(second.integer(0).value(), 1);
  }
  // The last one given back is the one taken next.
  auto again = conn.prepare_cached(kSql).value();
  EXPECT_EQ(again.raw(), first_raw);
  // Given back reset, with its parameter unbound (NULL matches nothing).
  EXPECT_FALSE(again.step().value());

  // A table changed under a kept statement: it is prepared again by SQLite.
  ASSERT_TRUE(conn.exec("DROP TABLE t; CREATE TABLE t(v, w); INSERT INTO t VALUES(9, 0)"));
  auto changed = conn.prepare_cached(kSql).value();
  changed.bind(1, 0);
  ASSERT_TRUE(changed.step().value());
  EXPECT_EQ(changed.integer(0).value(), 9);
}
// Two connections that each read a table larger than their caches' share of
// the bound keep SQLite's memory near the bound, and still read every row;
// unbounded, each keeps its own 2 MB of pages.
TEST(Connection, TheProcessBoundKeepsPageCachesFromAddingUp) {
  std::string dir_template =
      (std::filesystem::temp_directory_path() / "bq_connection_test_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir_template.data()), nullptr);
  const std::filesystem::path dir = dir_template;
  constexpr int64_t kRows = 3000;
  constexpr int64_t kRowBytes = 1000;
  {
    auto writer = Connection::open(dir / "data.db").value();
    ASSERT_TRUE(
        writer.exec("CREATE TABLE t (v BLOB);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                    " INSERT INTO t SELECT randomblob(1000) FROM n"));
  }
  const struct {
    int64_t bound;
    int64_t at_least;
    int64_t at_most;
  } cases[] = {
      {0, int64_t{3} << 20, int64_t{64} << 20},
      {int64_t{1} << 20, 0, (int64_t{3} << 20) / 2},
  };
  const int64_t before = bound_process_memory(-1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound);
    const int64_t base = sqlite3_memory_used();
    bound_process_memory(c.bound);
    auto first = Connection::open(dir / "data.db").value();
    auto second = Connection::open(dir / "data.db").value();
    for (Connection* conn : {&first, &second}) {
      EXPECT_EQ(query_optional<int64_t>(*conn, "SELECT SUM(length(v)) FROM t", &Statement::integer)
                    .value(),
                kRows * kRowBytes);
    }
    const int64_t held = sqlite3_memory_used() - base;
    EXPECT_GE(held, c.at_least);
    EXPECT_LE(held, c.at_most);
  }
  bound_process_memory(before);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(Connection, ACachedStatementMayOutliveItsConnection) {
  std::optional<Statement> kept;
  {
    auto conn = Connection::open_in_memory().value();
    kept = conn.prepare_cached("SELECT 1").value();
    auto idle = conn.prepare_cached("SELECT 2").value();
  }
  kept.reset();
  // A moved-from connection hands its cache to the new owner.
  auto conn = Connection::open_in_memory().value();
  { auto stmt = conn.prepare_cached("SELECT 3").value(); }
  Connection moved = std::move(conn);
  auto stmt = moved.prepare_cached("SELECT 3").value();
  ASSERT_TRUE(stmt.step().value());
  EXPECT_EQ(stmt.integer(0).value(), 3);
}

}  // namespace
}  // namespace bq::db
