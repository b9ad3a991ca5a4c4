// Commit preparation: the records of one commit become its transactions
// (cut at 1 MiB each), the writer's next head listing them, and the frozen
// commit that binds both for the journal. Pure computation; no request.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/sync/engine/engine_context.h"
#include "core/sync/engine/frozen_commit.h"
#include "core/sync/records/change_record.h"
#include "core/sync/records/documents.h"
#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

// A writer's first head: generation 0, no parents, sequence 1, no scopes.
records::CloudFileBackedV3WriterHead new_writer_head(std::string_view writer_id,
                                                     std::string_view writer_epoch,
                                                     int64_t updated_at);

struct PreparedCommit {
  // None when packing placed no record in a transaction.
  std::optional<CloudFileBackedV3FrozenCommit> commit;
  std::vector<records::CloudFileBackedV3OversizedRecord> rejected;
};

// Packs the records on top of the writer's known head (none for a writer
// that never published) at commit time `commit_time`. With `live_keys`, a
// record whose required parent was rejected in the same packing and is not
// live remotely is rejected as well. Fails with "writer_epoch_conflict"
// when the known head belongs to another epoch of the writer.
Result<PreparedCommit> prepare_v3_commit(
    const EngineContext& context, const std::vector<records::CloudFileBackedChangeRecord>& records,
    const std::set<records::CloudSyncEntityKey>* live_keys,
    const std::optional<records::CloudFileBackedV3KnownHead>& known_head, int64_t commit_time);

}  // namespace bq::sync::engine
