// A small RAII layer over the SQLite C API: connections, prepared statements,
// typed column reads and transactions. Every call returns a Result; nothing
// throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/utils/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace bq::db {

// Error codes carried by database errors (Error::code).
inline constexpr std::string_view kSqliteErrorCode = "sqlite";
inline constexpr std::string_view kInvalidColumnTypeCode = "invalid_column_type";
inline constexpr std::string_view kQueryReturnedNoRowsCode = "query_returned_no_rows";

// The extended SQLite result code of a database error, 0 when it is not one.
int sqlite_result_code(const Error& error);

class Statement;
class StatementCache;

enum class TransactionKind { kDeferred, kImmediate };

class Connection {
 public:
  // Opens read-write, creating the file when missing, URI names accepted, no
  // per-connection mutex, foreign keys enforced.
  static Result<Connection> open(const std::filesystem::path& path);
  static Result<Connection> open_in_memory();
  // Opens read-only: a missing file is an error, nothing is created.
  static Result<Connection> open_read_only(const std::filesystem::path& path);

  Connection() = default;
  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)),
        default_kind_(other.default_kind_),
        cache_(std::move(other.cache_)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more statements, stepping each until done; rows are ignored.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // prepare for a statement that runs again and again on this connection
  // (every page of a listing): it is prepared once and kept, and the
  // Statement gives it back reset and unbound when destroyed. A text in use
  // is prepared afresh, so statements of one text can be open at once.
  Result<Statement> prepare_cached(std::string_view sql);

  Status set_busy_timeout_ms(int ms);
  int changes() const;
  bool in_transaction() const;
  // How a transaction begun with the connection's default behaviour starts.
  void set_default_transaction_kind(TransactionKind kind) { default_kind_ = kind; }
  TransactionKind default_transaction_kind() const { return default_kind_; }

  sqlite3* raw() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

  // The error of the last failing call on this connection.
  Error last_error() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  void close();
  sqlite3* db_ = nullptr;
  TransactionKind default_kind_ = TransactionKind::kDeferred;
  // Shared with the statements taken from it, which may outlive the
  // connection: once it is closed they are finalized instead.
  std::shared_ptr<StatementCache> cache_;
};

// The storage class of a column value as SQLite reports it.
enum class ColumnType { kInteger, kReal, kText, kBlob, kNull };

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)),
        db_(std::exchange(other.db_, nullptr)),
        bind_error_(other.bind_error_),
        cache_(std::move(other.cache_)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in "?1".
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, uint64_t value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, bool value) {
    return bind(index, static_cast<int64_t>(value ? 1 : 0));
  }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, std::nullptr_t);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (value) return bind(index, *value);
    return bind(index, nullptr);
  }

  // Binds every argument in order, from ?1.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Steps once: true when a row is available, false when done. A bind error
  // recorded earlier is returned here.
  Result<bool> step();
  // Steps until done, ignoring rows.
  Status run();
  Status reset();

  int column_count() const;
  std::string column_name(int index) const;
  ColumnType column_type(int index) const;

  // The seven conversions of row mappings. A value of another storage class
  // fails with the invalid-column-type error naming the column.
  Result<std::string> text(int index) const;
  Result<std::optional<std::string>> optional_text(int index) const;
  Result<int64_t> integer(int index) const;
  Result<std::optional<int64_t>> optional_integer(int index) const;
  Result<double> real(int index) const;
  Result<std::optional<double>> optional_real(int index) const;
  Result<bool> boolean(int index) const;
  Result<std::optional<bool>> optional_boolean(int index) const;
  Result<std::string> blob(int index) const;
  // A text value without a copy, valid until the next step or reset; none
  // for a value that is not text.
  std::optional<std::string_view> text_view(int index) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db, std::shared_ptr<StatementCache> cache = nullptr)
      : stmt_(stmt), db_(db), cache_(std::move(cache)) {}
  Error invalid_column_type(int index) const;
  void record_bind(int rc);
  // Gives the statement back to its cache, or finalizes it.
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  int bind_error_ = 0;
  std::shared_ptr<StatementCache> cache_;
};

// Runs `sql` with `args` bound and returns the first column of the first row
// through `read` (one of the Statement conversions), or none without a row.
template <class T, class... Args>
Result<std::optional<T>> query_optional(Connection& conn, std::string_view sql,
                                        Result<T> (Statement::*read)(int) const,
                                        const Args&... args) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  stmt.bind_all(args...);
  if (!BQ_TRY(stmt.step())) return std::optional<T>();
  return std::optional<T>(BQ_TRY((stmt.*read)(0)));
}

// Prepares `sql` once and runs it for each of `items`, with the arguments in
// the tuple `args(item)` bound from ?1; stops at the first failure.
template <class Range, class Args>
Status run_each(Connection& conn, std::string_view sql, const Range& items, Args&& args) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  for (const auto& item : items) {
    BQ_CHECK(stmt.reset());
    std::apply([&](const auto&... values) { stmt.bind_all(values...); }, args(item));
    BQ_CHECK(stmt.run());
  }
  return {};
}

// A transaction that rolls back unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn, TransactionKind kind);
  // As begin, except that inside a transaction already open on the
  // connection it opens a savepoint, so that the caller's transaction can
  // still undo this one's work after its commit.
  static Result<Transaction> begin_or_nest(Connection& conn, TransactionKind kind);
  Transaction(Transaction&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), nested_(other.nested_) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();
  Status rollback();

 private:
  explicit Transaction(Connection* conn, bool nested = false) : conn_(conn), nested_(nested) {}
  Connection* conn_ = nullptr;
  bool nested_ = false;
};

// Runs a read-then-write `step` (returning a Result or a Status) under the
// write lock: in a transaction begun "BEGIN IMMEDIATE", committed when the
// step succeeds, so that its look-ups and the writes they decide on see the
// same rows and another connection's commit between them cannot fail the
// first write with "database is locked". Inside the caller's transaction
// the step runs as it is.
template <class Step>
auto under_write_lock(Connection& conn, Step step) -> decltype(step()) {
  if (conn.in_transaction()) return step();
  auto tx = BQ_TRY(Transaction::begin(conn, TransactionKind::kImmediate));
  auto outcome = step();
  if (!outcome) return outcome;
  BQ_CHECK(tx.commit());
  return outcome;
}

// A named savepoint: released on success, rolled back to and released on
// failure or when it goes out of scope unreleased. Outside a transaction it
// opens one of the connection's default kind, which its release commits.
class Savepoint {
 public:
  static Result<Savepoint> begin(Connection& conn, std::string name);
  Savepoint(Savepoint&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)),
        name_(std::move(other.name_)),
        owns_transaction_(other.owns_transaction_) {}
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();
  Status release();
  Status rollback();

 private:
  Savepoint(Connection* conn, std::string name, bool owns_transaction)
      : conn_(conn), name_(std::move(name)), owns_transaction_(owns_transaction) {}
  Connection* conn_ = nullptr;
  std::string name_;
  // Began the connection's transaction ("BEGIN IMMEDIATE") before the
  // savepoint, so that the release commits it.
  bool owns_transaction_ = false;
};

}  // namespace bq::db
