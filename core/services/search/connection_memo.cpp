#include "core/services/search/connection_memo.h"

#include <sqlite3.h>

#include <mutex>
#include <unordered_map>

namespace bq::services::search {

namespace {

struct Kept {
  DatabaseVersion version;
  detail::ErasedValue value;
};

// The kept values of every open connection. Never destroyed, so that a
// connection closed while the process exits still finds it.
struct Registry {
  std::mutex mutex;
  std::unordered_map<sqlite3*, std::unordered_map<const void*, Kept>> connections;
};

Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

// The SQL function whose destructor SQLite calls when the connection closes:
// it drops the connection's values, so that a later connection at the same
// address starts with none.
void unused_function(sqlite3_context* context, int, sqlite3_value**) {
  sqlite3_result_null(context);
}

void forget_connection(void* db) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.connections.erase(static_cast<sqlite3*>(db));
}

bool watch_close(sqlite3* db) {
  return sqlite3_create_function_v2(db, "bq_connection_memo", 0, SQLITE_UTF8, db, unused_function,
                                    nullptr, nullptr, forget_connection) == SQLITE_OK;
}

}  // namespace

Result<std::optional<DatabaseVersion>> current_database_version(db::Connection& conn) {
  if (!sqlite3_get_autocommit(conn.raw())) return std::optional<DatabaseVersion>();
  // One statement, so both values come from one read of the file.
  auto stmt =
      BQ_TRY(conn.prepare("SELECT d.data_version, s.schema_version FROM pragma_data_version d, "
                          "pragma_schema_version s"));
  if (!BQ_TRY(stmt.step())) return fail("the database version could not be read");
  DatabaseVersion version;
  version.data_version = BQ_TRY(stmt.integer(0));
  version.schema_version = BQ_TRY(stmt.integer(1));
  version.own_changes = sqlite3_total_changes64(conn.raw());
  return std::optional(version);
}

namespace detail {

Result<ErasedValue> memo_value(db::Connection& conn, const void* slot,
                               const std::optional<DatabaseVersion>& version,
                               const std::function<Result<ErasedValue>()>& make) {
  sqlite3* db = conn.raw();
  Registry& r = registry();
  bool watched = false;
  if (version) {
    std::lock_guard lock(r.mutex);
    if (auto at = r.connections.find(db); at != r.connections.end()) {
      watched = true;
      if (auto kept = at->second.find(slot);
          kept != at->second.end() && kept->second.version == *version)
        return kept->second.value;
    }
  }
  ErasedValue value = BQ_TRY(make());
  if (!version) return value;
  // The close is watched before anything is kept for the connection.
  if (!watched && !watch_close(db)) return value;
  std::lock_guard lock(r.mutex);
  r.connections[db][slot] = Kept{*version, value};
  return value;
}

size_t memo_connection_count() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.connections.size();
}

}  // namespace detail

}  // namespace bq::services::search
