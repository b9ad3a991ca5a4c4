// The records that the verified heads of all writers make visible: each
// scope's checkpoint and the transactions of its tail, read only when the
// remote state does not know them yet. A reference that cannot be used
// becomes a load problem of the head's writer, so one damaged writer does
// not hide the others.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "core/sync/engine/remote_state.h"
#include "core/sync/records/change_record.h"
#include "core/sync/records/references.h"
#include "core/sync/storage/storage_provider.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

// Appends to `output` the records of the checkpoints (by head, then scope)
// and then of the transactions (by path; each read once, taking only the
// records of the scopes whose tails list it). Fails only with an error
// that is not a reference error; the caller then discards what was added.
Status load_head_records(storage::FileBackedStorageProvider& provider,
                         const std::vector<CloudFileBackedV3KnownHead>& heads,
                         const std::set<std::string>& known_transaction_ids,
                         const std::set<std::string>& known_checkpoint_hashes,
                         std::vector<CloudFileBackedChangeRecord>& output,
                         std::vector<LoadProblem>& problems);

}  // namespace bq::sync::engine
