/*
 * Lets one run at a time hold an account, using one lease row per account. Acquiring either takes
 * the row or reports who holds it, and returns a generation that the run must pass to later
 * heartbeats and releases. Those match on account, run and generation, so a run that lost its
 * lease cannot touch the row of its successor. A long run calls the check between steps to learn
 * of cancellation or a lost lease.
 */
#include "core/sync/local_state/run_lease.h"

#include "core/sync/local_state/saturating_time.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {
constexpr int kRunLeaseAttempts = 4;
}  // namespace

// A run that already holds the lease renews it and keeps its acquired_at and generation. Another
// run takes over only a stale row, which raises the generation, for example from 3 to 4. If the
// row is fresh and belongs to another run, the WHERE clause blocks the update and no row is
// returned. MAX keeps the heartbeat from moving back when `now` is earlier than the stored time.
Result<RunLeaseAcquisition> acquire_cloud_sync_run_lease(
    db::Connection& conn, std::string_view account_key, std::string_view run_id, int64_t now,
    std::optional<std::string_view> locked_device) {
  const std::string_view account = trim_unicode_whitespace(account_key);
  const std::string_view run = trim_unicode_whitespace(run_id);
  if (account.empty()) return fail(std::string(kRunLeaseAccountKeyRequired));
  if (run.empty()) return fail(std::string(kRunLeaseRunIdRequired));
  std::optional<std::string_view> device;
  // A blank device name is treated like a missing one and leaves `device` empty.
  if (locked_device && !trim_unicode_whitespace(*locked_device).empty()) {
    device = trim_unicode_whitespace(*locked_device);
  }
  // The whole decision lies in the conflict clause of one statement: SQLite
  // runs it under the write lock, so a second run sees the first one's row.
  // Staleness compares against a precomputed bound so that no subtraction
  // on stored values can overflow.
  auto take = BQ_TRY(conn.prepare(
      "INSERT INTO cloud_sync_run_leases (account_key, run_id, acquired_at, heartbeat_at, "
      "stale_after, generation, holder_device) VALUES (?1, ?2, ?3, ?3, ?4, 1, ?6) "
      "ON CONFLICT(account_key) DO UPDATE SET run_id = excluded.run_id, "
      "holder_device = excluded.holder_device, "
      "acquired_at = CASE WHEN cloud_sync_run_leases.run_id = excluded.run_id "
      "THEN cloud_sync_run_leases.acquired_at ELSE excluded.acquired_at END, "
      "heartbeat_at = MAX(cloud_sync_run_leases.heartbeat_at, excluded.heartbeat_at), "
      "stale_after = excluded.stale_after, "
      "generation = CASE WHEN cloud_sync_run_leases.run_id = excluded.run_id "
      "THEN cloud_sync_run_leases.generation ELSE cloud_sync_run_leases.generation + 1 END "
      "WHERE cloud_sync_run_leases.run_id = excluded.run_id "
      "OR cloud_sync_run_leases.heartbeat_at <= ?5 "
      "RETURNING run_id, generation"));
  auto holder =
      BQ_TRY(conn.prepare("SELECT run_id, generation FROM cloud_sync_run_leases "
                          "WHERE account_key = ?1"));
  // The bound is inclusive: a heartbeat exactly kRunLeaseStaleAfterSeconds old already counts as
  // stale.
  const int64_t stale_bound = saturating_sub(now, kRunLeaseStaleAfterSeconds);
  for (int attempt = 0; attempt < kRunLeaseAttempts; ++attempt) {
    // The statement is used again on every attempt, so it is reset before new values are bound.
    BQ_CHECK(take.reset());
    take.bind_all(account, run, now, kRunLeaseStaleAfterSeconds, stale_bound, device);
    // RETURNING gives a row only if the insert or update took place, so a row here means the lease
    // is ours.
    if (BQ_TRY(take.step())) {
      RunLeaseAcquisition got{RunLeaseAcquisition::Kind::acquired, BQ_TRY(take.text(0)),
                              BQ_TRY(take.integer(1))};
      BQ_CHECK(take.run());
      return got;
    }
    BQ_CHECK(holder.reset());
    holder.bind_all(account);
    if (BQ_TRY(holder.step())) {
      // Being held by another run is a normal result and not an error; it carries that run's id
      // and generation.
      return RunLeaseAcquisition{RunLeaseAcquisition::Kind::held, BQ_TRY(holder.text(0)),
                                 BQ_TRY(holder.integer(1))};
    }
    // The holder released between the two statements: try again.
  }
  // Reached only when every attempt was refused and then found the row already gone.
  return fail(std::string(kRunLeaseContention));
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
  // SQLite counts a matched row even if MAX left its value as it was, so false means that no row
  // matches this run and generation any more.
  return conn.changes() == 1;
}

Result<bool> release_cloud_sync_run_lease(db::Connection& conn, std::string_view account_key,
                                          std::string_view run_id, int64_t generation) {
  auto stmt = BQ_TRY(
      conn.prepare("DELETE FROM cloud_sync_run_leases WHERE account_key = ?1 AND run_id = ?2 "
                   "AND generation = ?3"));
  stmt.bind_all(trim_unicode_whitespace(account_key), trim_unicode_whitespace(run_id), generation);
  BQ_CHECK(stmt.run());
  // False means there was nothing to delete: the lease was already released or has passed to
  // another run.
  return conn.changes() == 1;
}

// Cancellation is tested first, so it is reported even if the lease is lost too. With a heartbeat
// handle the answer comes from the handle alone; without one, the check itself renews the lease
// through the host.
Status check_run_lease(RunLeaseHost& host, const LeaseHeartbeatHandle* heartbeat,
                       std::string_view account_key, std::string_view run_id, int64_t generation) {
  if (host.cancellation_requested()) return fail(std::string(kSyncCancelled));
  if (heartbeat) {
    if (!heartbeat->lease_held()) return fail(std::string(kRunLeaseLost));
    return {};
  }
  const int64_t now = host.now();
  // An error from the host is passed on as it is, so only a clear "no" is reported as a lost
  // lease.
  if (!BQ_TRY(host.heartbeat_run_lease(account_key, run_id, generation, now))) {
    return fail(std::string(kRunLeaseLost));
  }
  return {};
}

}  // namespace bq::sync::local_state
