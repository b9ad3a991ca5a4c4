/*
 * Converts a commit's journal entry to JSON text and back, leaving both directions to the shared
 * JSON layer.
 */
#include "core/sync/engine/frozen_commit.h"

namespace bq::sync::engine {

std::string frozen_commit_to_json(const CloudFileBackedV3FrozenCommit& commit) {
  return json::write(commit);
}

Result<CloudFileBackedV3FrozenCommit> frozen_commit_from_json(std::string_view text) {
  return json::read_text<CloudFileBackedV3FrozenCommit>(text);
}

}  // namespace bq::sync::engine
