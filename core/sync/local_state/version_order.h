// The order of two versions of one entity, the pulled record's and the local
// row's, that every applier of pulled records follows: by their change
// times, by whether each side was made on the other, and for two live
// versions of one second by the log's choice or their contents. The
// appliers supply the writes; a decision says which version stays and
// whether the other is kept as an open conflict.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/sync/local_state/entity_snapshots.h"
#include "core/sync/local_state/received_versions.h"
#include "core/utils/error.h"

namespace bq::sync::local_state {

// Two devices changed the entity, neither holding the other's version.
inline constexpr std::string_view kConcurrentChangeConflict = "concurrent_change";

// The later of `updated_at` and `deleted_at`, an absent deletion being 0.
int64_t change_time(int64_t updated_at, std::optional<int64_t> deleted_at);

enum class RemoteRecordDecision {
  // A tombstone for a row this side never had: nothing to write or count.
  kIgnoreTombstone,
  kInsert,
  // Both sides agree: settle the entity's conflicts and mark the row synced.
  kEqual,
  // Mark the local row pending and list its key for republication.
  kLocalWins,
  kRemoteWins,
  // Two live versions changed in the same second with different contents:
  // the record stays where the local version is on the account already
  // (the log chose between the two), else the contents decided which
  // stays; the applier keeps the other as an open conflict so that nothing
  // typed on either device is lost.
  kSameSecondLocalWins,
  kSameSecondRemoteWins,
  // The local row holds a change made here and the record differs from it
  // without having been made on it: each device changed the entity without
  // the other's version, and clocks that disagree cannot tell which came
  // later. The later change time stays, as on every device, and the
  // applier keeps the other as an open conflict, so that neither change is
  // dropped unseen.
  kConcurrentLocalWins,
  kConcurrentRemoteWins,
};

struct VersionTimes {
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  // Of a record: the change time of the version its writer had taken when
  // it made the change, when the writer said.
  std::optional<int64_t> base_change_time;
};

// The change-time step for two versions that differ: the later one wins; at
// the same time a deletion beats a live version and two deletions are
// equal. None for two live versions of the same second, which the times
// cannot order.
std::optional<RemoteRecordDecision> decide_by_change_time(const VersionTimes& local,
                                                          const VersionTimes& remote);

// Two live versions of the same second that differ: the one whose first
// differing field (by name, the writing device left out) holds the greater
// value stays, kSameSecondLocalWins or kSameSecondRemoteWins; the outcome
// is the same whichever side holds which, so every device keeps the same
// version whatever order the records reach it in.
RemoteRecordDecision decide_same_second_versions(const nlohmann::json& local_value,
                                                 const nlohmann::json& remote_value);

// The change-time decision between two differing versions, told apart as
// kConcurrent* where the record was not made on the local version: the local
// row holds a change not yet sent and the record is later than the version
// that change was made on; or the record's writer had, when it made its
// change, a version older than the local one. A record from a writer that
// does not say is decided by the times alone.
RemoteRecordDecision decide_against_local_change(RemoteRecordDecision by_time,
                                                 const VersionTimes& local,
                                                 const VersionTimes& remote,
                                                 const LocalVersionOrigin& origin);

// The whole rule once exclusion and parents were checked. Two live
// versions of one second: the record, when the local version is the one
// last known on the account (sent from here or taken from it, nothing
// changed since), since the record is then the log's choice between them;
// else decide_same_second_versions. The local snapshot text is parsed with
// the label "local snapshot".
Result<RemoteRecordDecision> decide_remote_record(const std::optional<LocalEntitySnapshot>& local,
                                                  const nlohmann::json& remote_value,
                                                  const VersionTimes& remote,
                                                  const LocalVersionOrigin& origin);

}  // namespace bq::sync::local_state
