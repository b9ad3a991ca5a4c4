/*
 * Wraps SQLite handles in owning objects and turns SQLite result codes into Error values. A
 * Connection compiles SQL into Statements, which are bound, stepped and read through checked
 * column conversions. Statements from prepare_cached go back on release to a StatementCache that
 * they share with the connection, so either side may be destroyed first. Transaction and Savepoint
 * drive the connection through exec and keep a plain pointer to it, so it must stay alive and in
 * place until they finish. Bind errors are held back until step, and an unfinished transaction or
 * savepoint is undone by its destructor.
 */
#include "core/db/connection.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cerrno>
#include <list>
#include <string>
#include <utility>

#include "core/db/process_memory.h"

namespace bq::db {

namespace {

// A null message falls back to SQLite's general text for the code. The code is kept whole in
// native_code, where sqlite_result_code finds it.
Error sqlite_error(int rc, const char* message) {
  Error e(std::string(kSqliteErrorCode), message ? message : sqlite3_errstr(rc));
  e.native_code = rc;
  return e;
}

// A failure of a file call under the database (its file, journal, log or
// shared memory) that found no room keeps the system's error number, so
// that a full disk is told from other failures: SQLite says "disk I/O
// error" for a log or shared-memory file it could not grow. Other numbers
// are left out, so that what reads them about the files it works on is not
// misled by the database's.
Error connection_error(sqlite3* db, int rc) {
  // Without a handle there is no message to ask for, so the general text of the code is used.
  Error e = sqlite_error(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, and 778 &
  // 0xff is 10, SQLITE_IOERR. Comparing rc itself would miss the extended forms.
  const int primary = rc & 0xff;
  if (db && (primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN)) {
    const int system = sqlite3_system_errno(db);
    if (system == ENOSPC || system == EDQUOT) e.sys_errno = system;
  }
  return e;
}

const char* type_name(ColumnType t) {
  switch (t) {
    case ColumnType::kInteger:
      return "Integer";
    case ColumnType::kReal:
      return "Real";
    case ColumnType::kText:
      return "Text";
    case ColumnType::kBlob:
      return "Blob";
    case ColumnType::kNull:
      return "Null";
  }
  return "";
}

}  // namespace

// The idle prepared statements of one connection, the latest given back
// first; the one given back longest ago is finalized when there are too many.
class StatementCache {
 public:
  // Enough for the statements of a few kinds of library page.
  static constexpr size_t kMaxIdle = 64;

  ~StatementCache() { close(); }

  // Hands over the first idle statement with exactly this text, or null. Taking it out of the list
  // passes ownership to the caller, so a second request for the same text cannot get a statement
  // still in use.
  sqlite3_stmt* take(std::string_view sql) {
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->first == sql) {
        sqlite3_stmt* stmt = it->second;
        idle_.erase(it);
        return stmt;
      }
    }
    return nullptr;
  }

  // Keeps `stmt`, reset and unbound; false when it is to be finalized.
  bool give_back(sqlite3_stmt* stmt) {
    // After close nobody would finalize a statement put in the list, so the caller keeps ownership
    // and has to do it.
    if (closed_) return false;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // The text is copied into the list, because the one sqlite3_sql returns belongs to the
    // statement and dies with it.
    idle_.emplace_front(sqlite3_sql(stmt), stmt);
    // Adding a 65th entry finalizes the one at the back, which brings the list down to 64 again.
    if (idle_.size() > kMaxIdle) {
      sqlite3_finalize(idle_.back().second);
      idle_.pop_back();
    }
    return true;
  }

  // Finalizes the idle statements; those in use are finalized when done.
  void close() {
    for (const auto& [sql, stmt] : idle_) sqlite3_finalize(stmt);
    idle_.clear();
    // Statements still in use hold this object through their shared pointer; the flag makes their
    // later give_back return false.
    closed_ = true;
  }

 private:
  // Holds idle statements only: each is owned either by this list or by one Statement, never by
  // both.
  std::list<std::pair<std::string, sqlite3_stmt*>> idle_;
  bool closed_ = false;
};

// Other errors, such as a wrong column type, give 0 even if their native_code is set.
int sqlite_result_code(const Error& error) {
  return error.code == kSqliteErrorCode ? error.native_code : 0;
}

// The limit covers the whole process, not one connection. Returns the previous limit; a negative
// argument changes nothing and so only reads it, and 0 removes the limit. It is soft: SQLite drops
// cached pages to stay under it but goes over rather than fail.
int64_t bound_process_memory(int64_t bytes) { return sqlite3_soft_heap_limit64(bytes); }

Result<Connection> Connection::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the close. SQLite may hand out a
    // handle even when opening fails, and it has to be closed all the same.
    Error e = connection_error(db, rc);
    sqlite3_close(db);
    return fail(std::move(e));
  }
  // Makes later calls report the precise code, for example 1555 for a primary key conflict instead
  // of the plain constraint code 19.
  sqlite3_extended_result_codes(db, 1);
  Connection conn(db);
  BQ_CHECK(conn.exec("PRAGMA foreign_keys = ON"));
  return conn;
}

Result<Connection> Connection::open_in_memory() { return open(":memory:"); }

Result<Connection> Connection::open_read_only(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    Error e = connection_error(db, rc);
    sqlite3_close(db);
    return fail(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Closes the old handle and its cache before taking over the other's; the check for
    // self-assignment keeps this from closing the connection being kept.
    close();
    db_ = std::exchange(other.db_, nullptr);
    default_kind_ = other.default_kind_;
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  // Idle statements are finalized first and the cache is marked closed, so statements still out
  // finalize themselves later.
  if (cache_) {
    cache_->close();
    cache_.reset();
  }
  // The v2 close accepts unfinished statements: SQLite keeps the handle until the last of them is
  // finalized, which lets a Statement outlive its Connection.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// Compiles and runs one statement at a time, so in "CREATE TABLE t (v); INSERT INTO t VALUES (1)"
// the insert is compiled when the table exists. A failure stops the loop, and what ran before it
// is not undone here.
Status Connection::exec(std::string_view sql) {
  const char* tail = sql.data();
  const char* end = sql.data() + sql.size();
  while (tail < end) {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &raw, &next);
    if (rc != SQLITE_OK) return fail(connection_error(db_, rc));
    tail = next;
    if (!raw) continue;  // white space or a comment
    Statement stmt(raw, db_);
    BQ_CHECK(stmt.run());
  }
  return {};
}

// Compiles the first statement of the text only. Text with nothing but white space or comments
// compiles to no statement and is an error here, while exec skips it.
Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) return fail(connection_error(db_, rc));
  if (!raw) return fail("empty SQL statement");
  return Statement(raw, db_);
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  if (!cache_) cache_ = std::make_shared<StatementCache>();
  // A reused statement gets the cache pointer too, so that its release brings it back.
  if (sqlite3_stmt* idle = cache_->take(sql)) return Statement(idle, db_, cache_);
  sqlite3_stmt* raw = nullptr;
  // The persistent flag tells SQLite that the statement will be kept for long, so that it avoids
  // its small pool of short-lived memory for it.
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  if (rc != SQLITE_OK) return fail(connection_error(db_, rc));
  if (!raw) return fail("empty SQL statement");
  return Statement(raw, db_, cache_);
}

Status Connection::set_busy_timeout_ms(int ms) {
  int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return fail(connection_error(db_, rc));
  return {};
}

int Connection::changes() const { return sqlite3_changes(db_); }
// SQLite leaves autocommit mode while a transaction is open, including one opened by a savepoint.
// A closed or moved-from connection reports false.
bool Connection::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }
Error Connection::last_error() const {
  return connection_error(db_, sqlite3_extended_errcode(db_));
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far goes back to its own cache, or is finalized, before stmt_ and
    // cache_ are overwritten.
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
    bind_error_ = other.bind_error_;
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  // Finalized when there is no cache or when the cache, already closed, refuses it.
  if (stmt_ && !(cache_ && cache_->give_back(stmt_))) sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  cache_.reset();
}

// Keeps the first failure only. The bind calls return the statement for chaining and cannot report
// it, so step does.
void Statement::record_bind(int rc) {
  if (rc != SQLITE_OK && bind_error_ == 0) bind_error_ = rc;
}

Statement& Statement::bind(int index, int64_t value) {
  record_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  record_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away before the
  // step.
  record_bind(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  record_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Result<bool> Statement::step() {
  // Nothing runs with a parameter missing. The text comes from the code, as the connection's own
  // message may by now belong to another call. The error stays until reset.
  if (bind_error_ != 0) return fail(sqlite_error(bind_error_, sqlite3_errstr(bind_error_)));
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Message and system error number are read before the reset, which may itself touch the
  // connection's error state.
  Error e = connection_error(db_, rc);
  sqlite3_reset(stmt_);
  return fail(std::move(e));
}

Status Statement::run() {
  while (true) {
    bool row = BQ_TRY(step());
    if (!row) return {};
  }
}

Status Statement::reset() {
  // The code returned here only repeats the failure of the last step, which step has already
  // reported.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_ = 0;
  return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  // SQLite gives null for an index out of range or when memory runs out.
  return name ? name : "";
}

ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return ColumnType::kInteger;
    case SQLITE_FLOAT:
      return ColumnType::kReal;
    case SQLITE_TEXT:
      return ColumnType::kText;
    case SQLITE_BLOB:
      return ColumnType::kBlob;
    default:
      return ColumnType::kNull;
  }
}

// Builds messages such as "Invalid column type Text at index: 0, name: 'a'".
Error Statement::invalid_column_type(int index) const {
  return Error(std::string(kInvalidColumnTypeCode),
               fmt::format("Invalid column type {} at index: {}, name: {}",
                           type_name(column_type(index)), index, column_name(index)));
}

Result<std::string> Statement::text(int index) const {
  // The type is checked before the value is read, because sqlite3_column_text would convert a
  // number to text instead of failing.
  if (column_type(index) != ColumnType::kText) return fail(invalid_column_type(index));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // The length is asked for after the text, so it counts the UTF-8 bytes just returned, and a zero
  // byte inside the value does not cut it short.
  return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::optional<std::string_view> Statement::text_view(int index) const {
  if (column_type(index) != ColumnType::kText) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  return std::string_view(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
}

Result<std::optional<std::string>> Statement::optional_text(int index) const {
  // Only NULL becomes none; a value of another wrong type still fails in text().
  if (column_type(index) == ColumnType::kNull) return std::optional<std::string>();
  return text(index).map([](std::string s) { return std::optional<std::string>(std::move(s)); });
}

Result<int64_t> Statement::integer(int index) const {
  if (column_type(index) != ColumnType::kInteger) return fail(invalid_column_type(index));
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::optional<int64_t>> Statement::optional_integer(int index) const {
  if (column_type(index) == ColumnType::kNull) return std::optional<int64_t>();
  return integer(index).map([](int64_t v) { return std::optional<int64_t>(v); });
}

Result<double> Statement::real(int index) const {
  // An integer column value reads as a real, as SQLite's affinity would give it.
  ColumnType t = column_type(index);
  if (t != ColumnType::kReal && t != ColumnType::kInteger) return fail(invalid_column_type(index));
  return sqlite3_column_double(stmt_, index);
}

Result<std::optional<double>> Statement::optional_real(int index) const {
  if (column_type(index) == ColumnType::kNull) return std::optional<double>();
  return real(index).map([](double v) { return std::optional<double>(v); });
}

Result<bool> Statement::boolean(int index) const {
  // Any integer but 0 is true; NULL and text fail as they do in integer().
  return integer(index).map([](int64_t v) { return v != 0; });
}

Result<std::optional<bool>> Statement::optional_boolean(int index) const {
  if (column_type(index) == ColumnType::kNull) return std::optional<bool>();
  return boolean(index).map([](bool v) { return std::optional<bool>(v); });
}

Result<std::string> Statement::blob(int index) const {
  ColumnType t = column_type(index);
  // Text is accepted as well and gives its bytes.
  if (t != ColumnType::kBlob && t != ColumnType::kText) return fail(invalid_column_type(index));
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
  // SQLite returns a null pointer for an empty blob, which becomes an empty string.
  return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
}

Result<Transaction> Transaction::begin(Connection& conn, TransactionKind kind) {
  // The object is made only after BEGIN succeeded, so a failure leaves nothing to roll back.
  // SQLite refuses BEGIN inside an open transaction; begin_or_nest is for that case.
  BQ_CHECK(conn.exec(kind == TransactionKind::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  return Transaction(&conn);
}

namespace {
// One name serves every depth, since SQLite matches a savepoint name to the most recent one open.
constexpr std::string_view kNestedSavepoint = "SAVEPOINT bq_nested_transaction";
constexpr std::string_view kNestedRelease = "RELEASE bq_nested_transaction";
// ROLLBACK TO undoes the work but leaves the savepoint open, so it is released as well.
constexpr std::string_view kNestedRollback =
    "ROLLBACK TO bq_nested_transaction; RELEASE bq_nested_transaction";
}  // namespace

Result<Transaction> Transaction::begin_or_nest(Connection& conn, TransactionKind kind) {
  // When nested, `kind` has no effect: the outer transaction has already settled how locks are
  // taken.
  if (!conn.in_transaction()) return begin(conn, kind);
  BQ_CHECK(conn.exec(kNestedSavepoint));
  return Transaction(&conn, true);
}

Transaction::~Transaction() {
  // conn_ is null after commit, rollback or a move, and then there is nothing to undo.
  if (conn_) (void)conn_->exec(nested_ ? kNestedRollback : "ROLLBACK");
}

Status Transaction::commit() {
  // Cleared first, so that the destructor does not roll back a second time and a second commit
  // fails.
  Connection* conn = std::exchange(conn_, nullptr);
  if (!conn) return fail("transaction already finished");
  auto st = conn->exec(nested_ ? kNestedRelease : "COMMIT");
  // A failed COMMIT, on a busy database for instance, can leave the transaction open, so it is
  // ended here. The caller gets the error of the commit, not that of the rollback.
  if (!st) {
    (void)conn->exec(nested_ ? kNestedRollback : "ROLLBACK");
    return st;
  }
  return {};
}

Status Transaction::rollback() {
  Connection* conn = std::exchange(conn_, nullptr);
  // Rolling back a finished transaction is no error, unlike committing one.
  if (!conn) return {};
  return conn->exec(nested_ ? kNestedRollback : "ROLLBACK");
}

Result<Savepoint> Savepoint::begin(Connection& conn, std::string name) {
  // Outside a transaction a savepoint opens one. On a connection whose
  // transactions take the write lock first it is opened the same way: begun
  // deferred, its first write after a read would fail at once ("database is
  // locked", no wait) while another connection writes, instead of waiting
  // for that writer like every other transaction of the connection.
  const bool outermost =
      !conn.in_transaction() && conn.default_transaction_kind() == TransactionKind::kImmediate;
  // With the deferred kind no BEGIN is needed: an outermost SAVEPOINT opens the transaction and
  // its RELEASE commits it.
  if (outermost) BQ_CHECK(conn.exec("BEGIN IMMEDIATE"));
  if (auto st = conn.exec(fmt::format("SAVEPOINT \"{}\"", name)); !st) {
    // The BEGIN above must not stay open when no Savepoint object exists to end it.
    if (outermost) (void)conn.exec("ROLLBACK");
    return fail(std::move(st).error());
  }
  return Savepoint(&conn, std::move(name), outermost);
}

Savepoint::~Savepoint() { (void)rollback(); }

Status Savepoint::release() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (!conn) return fail("savepoint already finished");
  auto st = conn->exec(fmt::format("RELEASE \"{}\"", name_));
  // After an explicit BEGIN the RELEASE only folds the work into the transaction; the COMMIT makes
  // it last.
  if (st && owns_transaction_) st = conn->exec("COMMIT");
  if (!st) {
    // An owned transaction is ended as a whole. Otherwise only this savepoint's work is undone and
    // the caller's transaction goes on.
    if (owns_transaction_) {
      (void)conn->exec("ROLLBACK");
    } else {
      (void)conn->exec(fmt::format("ROLLBACK TO \"{}\"", name_));
      (void)conn->exec(fmt::format("RELEASE \"{}\"", name_));
    }
    return st;
  }
  return {};
}

Status Savepoint::rollback() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (!conn) return {};
  // Ending the whole transaction removes the savepoint with it.
  if (owns_transaction_) return conn->exec("ROLLBACK");
  BQ_CHECK(conn->exec(fmt::format("ROLLBACK TO \"{}\"", name_)));
  return conn->exec(fmt::format("RELEASE \"{}\"", name_));
}

}  // namespace bq::db
