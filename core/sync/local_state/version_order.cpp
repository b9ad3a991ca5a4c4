#include "core/sync/local_state/version_order.h"

#include <algorithm>
#include <string>

#include "core/sync/local_state/conflicts.h"

namespace bq::sync::local_state {

int64_t change_time(int64_t updated_at, std::optional<int64_t> deleted_at) {
  return std::max(updated_at, deleted_at.value_or(0));
}

std::optional<RemoteRecordDecision> decide_by_change_time(const VersionTimes& local,
                                                          const VersionTimes& remote) {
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
  return std::nullopt;
}

RemoteRecordDecision decide_against_local_change(RemoteRecordDecision by_time,
                                                 const VersionTimes& local,
                                                 const VersionTimes& remote,
                                                 const LocalVersionOrigin& origin) {
  if (by_time != RemoteRecordDecision::kLocalWins && by_time != RemoteRecordDecision::kRemoteWins) {
    return by_time;
  }
  const int64_t local_time = change_time(local.updated_at, local.deleted_at);
  const int64_t remote_time = change_time(remote.updated_at, remote.deleted_at);
  const RemoteRecordDecision concurrent = by_time == RemoteRecordDecision::kLocalWins
                                              ? RemoteRecordDecision::kConcurrentLocalWins
                                              : RemoteRecordDecision::kConcurrentRemoteWins;
  if (origin.unsent) {
    return origin.received && remote_time <= *origin.received ? by_time : concurrent;
  }
  if (remote.base_change_time) {
    return *remote.base_change_time >= local_time ? by_time : concurrent;
  }
  return by_time;
}

namespace {

// An order of JSON values that agrees with json_values_equal where that
// finds them equal: none below any value, numbers by value, strings by
// bytes, anything else by its compact text.
int compare_values(const nlohmann::json& a, const nlohmann::json& b) {
  if (json_values_equal(a, b)) return 0;
  if (a.is_null() || b.is_null()) return a.is_null() ? -1 : 1;
  if (a.is_number() && b.is_number()) return a.get<double>() < b.get<double>() ? -1 : 1;
  if (a.is_string() && b.is_string()) {
    return a.get_ref<const std::string&>() < b.get_ref<const std::string&>() ? -1 : 1;
  }
  const std::string left = a.dump();
  const std::string right = b.dump();
  if (left == right) return 0;
  return left < right ? -1 : 1;
}

}  // namespace

RemoteRecordDecision decide_same_second_versions(const nlohmann::json& local_value,
                                                 const nlohmann::json& remote_value) {
  if (local_value.is_object() && remote_value.is_object()) {
    // Both objects' keys come sorted; a key of one side only is not
    // compared, as in json_values_equal.
    for (auto it = remote_value.begin(); it != remote_value.end(); ++it) {
      if (it.key() == "device_id") continue;
      auto other = local_value.find(it.key());
      if (other == local_value.end()) continue;
      if (const int order = compare_values(*other, it.value()); order != 0) {
        return order < 0 ? RemoteRecordDecision::kSameSecondRemoteWins
                         : RemoteRecordDecision::kSameSecondLocalWins;
      }
    }
    return RemoteRecordDecision::kEqual;
  }
  const int order = compare_values(local_value, remote_value);
  if (order == 0) return RemoteRecordDecision::kEqual;
  return order < 0 ? RemoteRecordDecision::kSameSecondRemoteWins
                   : RemoteRecordDecision::kSameSecondLocalWins;
}

Result<RemoteRecordDecision> decide_remote_record(const std::optional<LocalEntitySnapshot>& local,
                                                  const nlohmann::json& remote_value,
                                                  const VersionTimes& remote,
                                                  const LocalVersionOrigin& origin) {
  if (!local) {
    return remote.deleted_at ? RemoteRecordDecision::kIgnoreTombstone
                             : RemoteRecordDecision::kInsert;
  }
  const nlohmann::json local_value =
      BQ_TRY(parse_snapshot_json(local->snapshot_json, "local snapshot"));
  if (json_values_equal(local_value, remote_value)) {
    return RemoteRecordDecision::kEqual;
  }
  if (auto by_time =
          decide_by_change_time(VersionTimes{local->updated_at, local->deleted_at}, remote)) {
    return decide_against_local_change(*by_time, VersionTimes{local->updated_at, local->deleted_at},
                                       remote, origin);
  }
  // The log keeps one version of the entity, by an order of its own: a
  // record of the second of a version the account already holds is the
  // log's choice between the two, so it stays. Keeping the local version
  // instead would send it again, and the log would keep the other again,
  // run after run. Only a change not on the account yet is decided here,
  // and the log decides again once it is sent.
  if (!origin.unsent && origin.received == change_time(local->updated_at, local->deleted_at)) {
    return RemoteRecordDecision::kSameSecondRemoteWins;
  }
  return decide_same_second_versions(local_value, remote_value);
}

}  // namespace bq::sync::local_state
