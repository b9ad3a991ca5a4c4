#include "core/sync/local_state/run_lease.h"

#include "core/utils/text.h"

namespace bq::sync::local_state {

Result<CloudSyncRunLease> acquire_cloud_sync_run_lease(db::Connection& conn,
                                                       std::string_view account_key,
                                                       std::string_view run_id, int64_t now) {
  const std::string_view account = trim_unicode_whitespace(account_key);
  const std::string_view run = trim_unicode_whitespace(run_id);
  if (account.empty() || run.empty())
    return fail("cloud sync run lease needs an account and a run");
  // The whole decision lies in the conflict clause of one statement: SQLite
  // runs it under the write lock, so a second run sees the first one's row.
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO cloud_sync_run_leases(account_key, run_id, acquired_at, heartbeat_at, "
      "stale_after, generation) VALUES(?1, ?2, ?3, ?3, ?4, 1) "
      "ON CONFLICT(account_key) DO UPDATE SET "
      "acquired_at = CASE WHEN run_id = excluded.run_id THEN acquired_at "
      "ELSE excluded.acquired_at END, "
      "generation = CASE WHEN run_id = excluded.run_id THEN generation ELSE generation + 1 END, "
      "heartbeat_at = MAX(heartbeat_at, excluded.heartbeat_at), "
      "stale_after = excluded.stale_after, "
      "run_id = excluded.run_id "
      "WHERE run_id = excluded.run_id OR excluded.heartbeat_at - heartbeat_at >= stale_after "
      "RETURNING generation, acquired_at, heartbeat_at"));
  stmt.bind_all(account, run, now, kRunLeaseStaleAfterSeconds);
  if (!BQ_TRY(stmt.step())) return fail(std::string(kRunLeaseContention));
  CloudSyncRunLease lease{std::string(account), std::string(run), BQ_TRY(stmt.integer(0)),
                          BQ_TRY(stmt.integer(1)), BQ_TRY(stmt.integer(2))};
  BQ_CHECK(stmt.run());
  return lease;
}

Result<bool> heartbeat_cloud_sync_run_lease(db::Connection& conn, std::string_view account_key,
                                            std::string_view run_id, int64_t generation,
                                            int64_t now) {
  auto stmt =
      BQ_TRY(conn.prepare("UPDATE cloud_sync_run_leases SET heartbeat_at = MAX(heartbeat_at, ?1) "
                          "WHERE account_key = ?2 AND run_id = ?3 AND generation = ?4"));
  stmt.bind_all(now, trim_unicode_whitespace(account_key), trim_unicode_whitespace(run_id),
                generation);
  BQ_CHECK(stmt.run());
  return conn.changes() == 1;
}

Status release_cloud_sync_run_lease(db::Connection& conn, std::string_view account_key,
                                    std::string_view run_id, int64_t generation) {
  auto stmt = BQ_TRY(
      conn.prepare("DELETE FROM cloud_sync_run_leases WHERE account_key = ?1 AND run_id = ?2 "
                   "AND generation = ?3"));
  stmt.bind_all(trim_unicode_whitespace(account_key), trim_unicode_whitespace(run_id), generation);
  return stmt.run();
}

Status check_run_lease(RunLeaseHost& host, const LeaseHeartbeatHandle* heartbeat,
                       std::string_view account_key, std::string_view run_id, int64_t generation) {
  if (host.cancellation_requested()) return fail(std::string(kSyncCancelled));
  if (heartbeat) {
    if (!heartbeat->lease_held()) return fail(std::string(kRunLeaseLost));
    return {};
  }
  const int64_t now = host.now();
  if (!BQ_TRY(host.heartbeat_run_lease(account_key, run_id, generation, now))) {
    return fail(std::string(kRunLeaseLost));
  }
  return {};
}

}  // namespace bq::sync::local_state
