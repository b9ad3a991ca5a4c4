/*
 * Keeps one change time per entity type and key, and answers from it what a local row was based
 * on. Versions enter either directly, with a time the caller supplies, or by reading the time from
 * a row that was just sent. The origin lookup joins that stored time with the row's own sync
 * status.
 */
#include "core/sync/local_state/received_versions.h"

#include <fmt/format.h>

namespace bq::sync::local_state {

// The new time replaces the stored one even when it is earlier: the table holds the last known
// version, not the highest.
Status record_received_version(db::Connection& conn, std::string_view entity_type,
                               std::string_view entity_uuid, int64_t change_time) {
  auto stmt = BQ_TRY(conn.prepare_cached(
      "INSERT INTO cloud_sync_received_versions (entity_type, entity_uuid, change_time) "
      "VALUES (?1, ?2, ?3) ON CONFLICT(entity_type, entity_uuid) DO UPDATE SET "
      "change_time = excluded.change_time"));
  stmt.bind_all(entity_type, entity_uuid, change_time);
  return stmt.run();
}

Result<std::optional<int64_t>> received_version(db::Connection& conn, std::string_view entity_type,
                                                std::string_view entity_uuid) {
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT change_time FROM cloud_sync_received_versions WHERE entity_type = ?1 AND "
      "entity_uuid = ?2"));
  stmt.bind_all(entity_type, entity_uuid);
  // No row is a normal answer and gives an empty optional; a database failure is returned as an
  // error instead.
  if (!BQ_TRY(stmt.step())) return std::optional<int64_t>();
  return std::optional<int64_t>(BQ_TRY(stmt.integer(0)));
}

// The time is read from the row as it stands now, so a row edited after sending would record the
// edit's time. `table` and `key_column` are formatted into the SQL and must be fixed names, never
// input.
Status record_sent_version(db::Connection& conn, std::string_view entity_type,
                           std::string_view table, std::string_view key_column,
                           std::string_view key) {
  // The version is the later of edit and deletion: updated at 10 and deleted at 12 gives 12.
  // COALESCE is needed because SQLite's two-argument MAX is NULL when either side is. Without a
  // matching row the SELECT is empty and nothing is recorded.
  auto stmt = BQ_TRY(conn.prepare_cached(fmt::format(
      "INSERT INTO cloud_sync_received_versions (entity_type, entity_uuid, change_time) "
      "SELECT ?1, ?2, MAX(updated_at, COALESCE(deleted_at, 0)) FROM {} WHERE {} = ?2 "
      "ON CONFLICT(entity_type, entity_uuid) DO UPDATE SET change_time = excluded.change_time",
      table, key_column)));
  stmt.bind_all(entity_type, key);
  return stmt.run();
}

namespace {

// Serves both table enums; the overloads of `row_holds_unsent_change` pick the right name list.
// The same key must identify the row in its table and the entity among the recorded versions.
template <class Table>
Result<LocalVersionOrigin> origin_of(db::Connection& conn, Table table,
                                     std::string_view entity_type, std::string_view key) {
  return LocalVersionOrigin{BQ_TRY(row_holds_unsent_change(conn, table, key)),
                            BQ_TRY(received_version(conn, entity_type, key))};
}

}  // namespace

Result<LocalVersionOrigin> load_local_version_origin(db::Connection& conn,
                                                     StructuredSyncTable table,
                                                     std::string_view entity_type,
                                                     std::string_view key) {
  return origin_of(conn, table, entity_type, key);
}

Result<LocalVersionOrigin> load_local_version_origin(db::Connection& conn, RetriedSyncTable table,
                                                     std::string_view entity_type,
                                                     std::string_view key) {
  return origin_of(conn, table, entity_type, key);
}

}  // namespace bq::sync::local_state
