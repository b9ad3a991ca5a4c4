/*
 * Keeps the list of open differences between a local and a remote version of an entity. A new pair
 * of snapshots is compared first: if the two agree, the entity's open rows are checked and settled
 * where possible; if they differ, a row for the same pair is refreshed or a new one is added. Two
 * degrees of comparison drive this, a loose one that asks whether versions agree and a strict one
 * that asks whether a pair was met before. No transaction is opened here, so a caller that needs
 * the reads and writes to be one step must provide it.
 */
#include "core/sync/local_state/conflicts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/json/record.h"
#include "core/utils/uuid.h"

namespace bq::sync::local_state {

// The label only goes into the error's context, for example "parse left snapshot", so that a
// failure tells which side could not be read.
Result<nlohmann::json> parse_snapshot_json(std::string_view text, std::string_view label) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(std::move(parsed).error().context(fmt::format("parse {}", label)));
  return std::move(*parsed);
}

namespace {

// `same_keys` also asks objects for the same members (the writing device
// left out): two snapshots of one version, not merely of agreeing ones.
bool values_equal(const nlohmann::json& left, const nlohmann::json& right, bool same_keys) {
  if (left.is_number() && right.is_number()) {
    // is_number_integer also holds for unsigned values, hence the extra tests. Integers of the
    // same kind are compared exactly, because as doubles 9007199254740992 and 9007199254740993
    // would be equal. A mixed pair, such as 1 and 1.0, goes on to the comparison as doubles.
    if (left.is_number_integer() && right.is_number_integer() && !left.is_number_unsigned() &&
        !right.is_number_unsigned()) {
      return left.get<int64_t>() == right.get<int64_t>();
    }
    if (left.is_number_unsigned() && right.is_number_unsigned()) {
      return left.get<uint64_t>() == right.get<uint64_t>();
    }
    const double a = left.get<double>();
    const double b = right.get<double>();
    if (a == b) return true;
    // The tolerance grows with the larger value but never drops below 1e-12. Around 1000000 it is
    // 0.000001; for 0.3 against 0.1 + 0.2 it is 1e-12, far above their rounding difference.
    const double tolerance = std::max(std::max(std::fabs(a), std::fabs(b)) * 1e-12, 1e-12);
    return std::fabs(a - b) <= tolerance;
  }
  if (left.is_array() && right.is_array()) {
    // Order matters in arrays: [1,2] and [2,1] differ in either mode.
    if (left.size() != right.size()) return false;
    for (size_t i = 0; i < left.size(); ++i) {
      if (!values_equal(left[i], right[i], same_keys)) return false;
    }
    return true;
  }
  if (left.is_object() && right.is_object()) {
    size_t shared = 0;
    for (auto it = left.begin(); it != left.end(); ++it) {
      // Because the function calls itself, device_id is left out at every depth, not just at the
      // top.
      if (it.key() == "device_id") continue;
      auto other = right.find(it.key());
      // In loose mode a member that one side lacks is no difference: {"a":1} agrees with
      // {"a":1,"b":2}, and an empty object agrees with any object.
      if (other == right.end()) {
        if (same_keys) return false;
        continue;
      }
      if (!values_equal(it.value(), *other, same_keys)) return false;
      ++shared;
    }
    // The loop walks only the left side, so members found only on the right show up in the count.
    // With {"a":1} against {"a":1,"b":2,"device_id":"x"}, shared is 1 but the right side has 3 - 1
    // = 2, so the strict answer is no.
    return !same_keys || shared == right.size() - right.count("device_id");
  }
  return left == right;
}

// The same two versions met again, whichever side holds which.
bool same_version_pair(const nlohmann::json& local, const nlohmann::json& remote,
                       std::string_view stored_local, std::string_view stored_remote) {
  // A stored snapshot that can't be parsed counts as no match rather than an error, so the new
  // pair still gets a row.
  auto kept_local = json::parse(stored_local);
  auto kept_remote = json::parse(stored_remote);
  if (!kept_local || !kept_remote) return false;
  return (values_equal(local, *kept_local, true) && values_equal(remote, *kept_remote, true)) ||
         (values_equal(local, *kept_remote, true) && values_equal(remote, *kept_local, true));
}

}  // namespace

bool json_values_equal(const nlohmann::json& left, const nlohmann::json& right) {
  return values_equal(left, right, false);
}

Result<bool> snapshot_json_equal(std::string_view left, std::string_view right) {
  const nlohmann::json a = BQ_TRY(parse_snapshot_json(left, "left snapshot"));
  const nlohmann::json b = BQ_TRY(parse_snapshot_json(right, "right snapshot"));
  return json_values_equal(a, b);
}

// Looks at the snapshots stored in each open row, not at the entity's present content, and returns
// how many rows were settled. A snapshot that can't be parsed ends the call with an error, and
// updates already made stay unless the caller rolls back.
Result<int64_t> resolve_cloud_sync_conflicts(db::Connection& conn, std::string_view entity_type,
                                             std::string_view entity_uuid, int64_t now) {
  struct Open {
    std::string uuid, local, remote;
  };
  std::vector<Open> open;
  {
    // All rows are read and the statement is closed before the first update, so the updates don't
    // change the table under a running query.
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT uuid, local_snapshot_json, remote_snapshot_json FROM cloud_sync_conflicts "
        "WHERE entity_type = ?1 AND entity_uuid = ?2 AND status = 'open'"));
    stmt.bind_all(entity_type, entity_uuid);
    while (BQ_TRY(stmt.step())) {
      open.push_back({BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(1)), BQ_TRY(stmt.text(2))});
    }
  }
  int64_t settled = 0;
  for (const Open& row : open) {
    if (!BQ_TRY(snapshot_json_equal(row.local, row.remote))) continue;
    auto update =
        BQ_TRY(conn.prepare("UPDATE cloud_sync_conflicts SET status = 'resolved', updated_at = ?2 "
                            "WHERE uuid = ?1 AND status = 'open'"));
    update.bind_all(row.uuid, now);
    BQ_CHECK(update.run());
    // The change count belongs to the latest statement, so it has to be read right after the
    // update.
    settled += conn.changes();
  }
  return settled;
}

// The returned conflict has the uuid and created_at of the stored row when the pair was met
// before. When the versions agree it comes back as given, and no row is written for it.
Result<CloudSyncConflict> record_cloud_sync_conflict(db::Connection& conn,
                                                     CloudSyncConflict conflict) {
  // An empty local snapshot stands for another entity (a natural-key or
  // name collision): it agrees with everything, so it must not settle anything.
  const nlohmann::json local =
      BQ_TRY(parse_snapshot_json(conflict.local_snapshot_json, "left snapshot"));
  const nlohmann::json remote =
      BQ_TRY(parse_snapshot_json(conflict.remote_snapshot_json, "right snapshot"));
  const bool collision = local.is_object() && local.empty();
  if (!collision && json_values_equal(local, remote)) {
    // Agreement now settles only rows whose own two snapshots agree; rows that hold a real
    // difference stay open. The conflict's updated_at serves as the time of settling.
    BQ_CHECK(resolve_cloud_sync_conflicts(conn, conflict.entity_type, conflict.entity_uuid,
                                          conflict.updated_at));
    return conflict;
  }
  // Every version met keeps a row of its own, so a second difference of
  // the entity never takes the place of a version kept before; only the
  // same pair met again (a record pulled once more) refreshes its row.
  auto existing = BQ_TRY(conn.prepare(
      "SELECT uuid, created_at, local_snapshot_json, remote_snapshot_json FROM "
      "cloud_sync_conflicts WHERE entity_type = ?1 AND entity_uuid = ?2 AND policy = ?3 AND "
      "status = 'open' ORDER BY updated_at DESC, uuid DESC"));
  // The policy is part of the match, so the same pair under another policy gets its own row. A
  // resolved row is never reopened, since the query sees open ones only.
  existing.bind_all(conflict.entity_type, conflict.entity_uuid, conflict.policy);
  while (BQ_TRY(existing.step())) {
    if (!same_version_pair(local, remote, BQ_TRY(existing.text(2)), BQ_TRY(existing.text(3)))) {
      continue;
    }
    // The stored snapshots stay as they were; only the book and the update time are renewed.
    conflict.uuid = BQ_TRY(existing.text(0));
    conflict.created_at = BQ_TRY(existing.integer(1));
    auto update =
        BQ_TRY(conn.prepare("UPDATE cloud_sync_conflicts SET book_uuid = ?2, updated_at = ?3 "
                            "WHERE uuid = ?1"));
    update.bind_all(conflict.uuid, conflict.book_uuid, conflict.updated_at);
    BQ_CHECK(update.run());
    return conflict;
  }
  auto insert = BQ_TRY(conn.prepare(
      "INSERT INTO cloud_sync_conflicts(uuid, entity_type, entity_uuid, book_uuid, "
      "local_snapshot_json, remote_snapshot_json, policy, status, created_at, updated_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
  insert.bind_all(conflict.uuid, conflict.entity_type, conflict.entity_uuid, conflict.book_uuid,
                  conflict.local_snapshot_json, conflict.remote_snapshot_json, conflict.policy,
                  conflict.status, conflict.created_at, conflict.updated_at);
  BQ_CHECK(insert.run());
  return conflict;
}

// The fresh uuid and creation time reach the table only if a row is inserted; for a pair met
// before, the stored ones stand. The resulting conflict is dropped, so callers learn only whether
// it worked.
Status record_open_conflict(db::Connection& conn, std::string_view entity_type,
                            std::string_view entity_uuid, std::optional<std::string> book_uuid,
                            std::string local_snapshot, std::string remote_snapshot,
                            std::string_view policy, int64_t now) {
  CloudSyncConflict conflict;
  conflict.uuid = new_uuid_string();
  conflict.entity_type = entity_type;
  conflict.entity_uuid = entity_uuid;
  conflict.book_uuid = std::move(book_uuid);
  conflict.local_snapshot_json = std::move(local_snapshot);
  conflict.remote_snapshot_json = std::move(remote_snapshot);
  conflict.policy = policy;
  conflict.created_at = now;
  conflict.updated_at = now;
  BQ_TRY(record_cloud_sync_conflict(conn, std::move(conflict)));
  return {};
}

}  // namespace bq::sync::local_state
