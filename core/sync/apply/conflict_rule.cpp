#include "core/sync/apply/conflict_rule.h"

#include <algorithm>

#include "core/sync/local_state/conflicts.h"

namespace bq::sync::apply {

int64_t change_time(int64_t updated_at, std::optional<int64_t> deleted_at) {
  return std::max(updated_at, deleted_at.value_or(0));
}

RemoteRecordDecision decide_by_change_time(const VersionTimes& local, const VersionTimes& remote) {
  const int64_t l = change_time(local.updated_at, local.deleted_at);
  const int64_t r = change_time(remote.updated_at, remote.deleted_at);
  if (r < l) return RemoteRecordDecision::kLocalWins;
  if (r > l) return RemoteRecordDecision::kRemoteWins;
  const bool local_deleted = local.deleted_at.has_value();
  const bool remote_deleted = remote.deleted_at.has_value();
  if (local_deleted && !remote_deleted) return RemoteRecordDecision::kLocalWins;
  if (!local_deleted && remote_deleted) return RemoteRecordDecision::kRemoteWins;
  // Two deletions at one time agree, whatever content each kept: a
  // tombstone's content was emptied in the log.
  if (local_deleted) return RemoteRecordDecision::kEqual;
  return RemoteRecordDecision::kConflict;
}

RemoteRecordDecision decide_natural_key_record(std::string_view local_uuid,
                                               const VersionTimes& local,
                                               std::string_view remote_uuid,
                                               const VersionTimes& remote) {
  const int64_t l = change_time(local.updated_at, local.deleted_at);
  const int64_t r = change_time(remote.updated_at, remote.deleted_at);
  if (l != r) return r > l ? RemoteRecordDecision::kRemoteWins : RemoteRecordDecision::kLocalWins;
  const bool local_deleted = local.deleted_at.has_value();
  const bool remote_deleted = remote.deleted_at.has_value();
  if (local_deleted != remote_deleted) {
    return remote_deleted ? RemoteRecordDecision::kRemoteWins : RemoteRecordDecision::kLocalWins;
  }
  return remote_uuid > local_uuid ? RemoteRecordDecision::kRemoteWins
                                  : RemoteRecordDecision::kLocalWins;
}

Result<RemoteRecordDecision> decide_remote_record(
    const std::optional<local_state::LocalEntitySnapshot>& local,
    const nlohmann::json& remote_value, const VersionTimes& remote) {
  if (!local) {
    return remote.deleted_at ? RemoteRecordDecision::kIgnoreTombstone
                             : RemoteRecordDecision::kInsert;
  }
  const nlohmann::json local_value =
      BQ_TRY(local_state::parse_snapshot_json(local->snapshot_json, "local snapshot"));
  if (local_state::json_values_equal(local_value, remote_value)) {
    return RemoteRecordDecision::kEqual;
  }
  return decide_by_change_time(VersionTimes{local->updated_at, local->deleted_at}, remote);
}

std::string entity_key(std::string_view entity_type, std::string_view key) {
  std::string out;
  out.reserve(entity_type.size() + 1 + key.size());
  out.append(entity_type).append(":").append(key);
  return out;
}

void sort_unique(std::vector<std::string>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

void append_once(std::vector<std::string>& values, std::string_view value) {
  if (std::find(values.begin(), values.end(), value) == values.end()) values.emplace_back(value);
}

}  // namespace bq::sync::apply
