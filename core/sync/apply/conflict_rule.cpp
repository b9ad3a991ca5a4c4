/*
 * Turns a decision into the policy for keeping the losing version, settles which of two entities
 * sharing a natural key stays, and builds prefixed keys. The functions touch no state, so equal
 * arguments give equal answers.
 */
#include "core/sync/apply/conflict_rule.h"

#include <algorithm>

namespace bq::sync::apply {

std::optional<std::string_view> kept_conflict_policy(RemoteRecordDecision decision) {
  switch (decision) {
    case RemoteRecordDecision::kSameSecondLocalWins:
    case RemoteRecordDecision::kSameSecondRemoteWins:
      return kSameTimestampConflict;
    case RemoteRecordDecision::kConcurrentLocalWins:
    case RemoteRecordDecision::kConcurrentRemoteWins:
      return kConcurrentChangeConflict;
    default:
      return std::nullopt;
  }
}

RemoteRecordDecision decide_natural_key_record(std::string_view local_uuid,
                                               const VersionTimes& local,
                                               std::string_view remote_uuid,
                                               const VersionTimes& remote) {
  // A deletion counts as a change: an entity updated at 100 and deleted at 120 beats one edited at
  // 110.
  const int64_t l = change_time(local.updated_at, local.deleted_at);
  const int64_t r = change_time(remote.updated_at, remote.deleted_at);
  if (l != r) return r > l ? RemoteRecordDecision::kRemoteWins : RemoteRecordDecision::kLocalWins;
  const bool local_deleted = local.deleted_at.has_value();
  const bool remote_deleted = remote.deleted_at.has_value();
  if (local_deleted != remote_deleted) {
    return remote_deleted ? RemoteRecordDecision::kRemoteWins : RemoteRecordDecision::kLocalWins;
  }
  // Swapping the sides flips the answer, so "c" stays over "a" on both devices. Equal uuids would
  // give kLocalWins on each side, so the two must differ.
  return remote_uuid > local_uuid ? RemoteRecordDecision::kRemoteWins
                                  : RemoteRecordDecision::kLocalWins;
}

std::string entity_key(std::string_view entity_type, std::string_view key) {
  std::string out;
  out.reserve(entity_type.size() + 1 + key.size());
  out.append(entity_type).append(":").append(key);
  return out;
}

}  // namespace bq::sync::apply
