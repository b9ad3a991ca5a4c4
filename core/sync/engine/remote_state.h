// The engine's in-memory view of the remote log: the verified head of every
// writer, the records those heads make visible and what has been read
// already (the part saved as the remote snapshot), plus what a load that
// met damaged references read anyway. Also the load problems of such a
// load, the error that carries them, and the scope fingerprint that tells
// a pull whether anything a scope depends on has changed.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/domain/sync_log_errors.h"
#include "core/sync/log/remote_snapshot.h"
#include "core/sync/records/change_record.h"
#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

using domain::CloudFileBackedV3ReferenceError;
using records::CloudFileBackedChangeRecord;
using records::CloudFileBackedV3KnownHead;
using records::CloudSyncScope;

// A damaged reference that a load tolerated: the failure, the writer whose
// head led to it and the scopes it concerns (none: every scope).
struct LoadProblem {
  CloudFileBackedV3ReferenceError error;
  std::string writer_id;
  std::optional<std::vector<CloudSyncScope>> scopes;
  bool operator==(const LoadProblem&) const = default;
};
using LoadProblemList = std::shared_ptr<const std::vector<LoadProblem>>;

// True when the problem has no scope list or its list holds `scope`.
bool problem_concerns_scope(const LoadProblem& problem, CloudSyncScope scope);

// What a load that met problems read: never saved, and it makes `loaded`
// false until a clean load replaces it.
struct DegradedLoad {
  std::vector<CloudFileBackedChangeRecord> records;
  std::vector<CloudFileBackedV3KnownHead> heads;
  // Never empty.
  LoadProblemList problems;
};

// The eight members of the remote snapshot, in their saved order, then the
// degraded load. Being a snapshot, the state goes to remote_snapshot_to_json
// and rebuild_entity_projection as it is.
struct FileBackedV3RemoteState : log::CloudFileBackedV3RemoteSnapshot {
  std::optional<DegradedLoad> degraded;
};

// Not loaded, nothing known, no degraded load.
FileBackedV3RemoteState empty_remote_state();

// The typed record by which the error of a degraded load carries its whole
// list of problems.
struct LoadProblemsRecord {
  LoadProblemList problems;
};

// The error of a degraded load: its cause is the first problem's reference
// error (same variant and fields, found by find_typed_error_cause), and it
// carries the shared list itself. `problems` must not be empty.
Error problem_error(const LoadProblemList& problems);

// The problem list carried by `error` or by any error in its cause chain;
// null when it carries none.
LoadProblemList load_problems_of(const Error& error);

// "v2:" and the lowercase hex SHA-256 of the compact JSON
// [scope, {writer_id: [epoch, checkpoint sha256 or null, [tail sha256...]]}]
// over the heads that have an entry for the scope, in ascending byte order
// of the writer id. Exists also when no head mentions the scope.
std::string scope_fingerprint(CloudSyncScope scope,
                              std::span<const CloudFileBackedV3KnownHead* const> heads);
std::string scope_fingerprint(CloudSyncScope scope,
                              const std::map<std::string, CloudFileBackedV3KnownHead>& heads);
std::string scope_fingerprint(CloudSyncScope scope,
                              const std::vector<CloudFileBackedV3KnownHead>& heads);

}  // namespace bq::sync::engine
