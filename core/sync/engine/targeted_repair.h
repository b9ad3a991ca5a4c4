// Targeted repair of one remote reference that a reader failed to use: find
// whose reference it is and whether that writer's newest head still refers
// to it and it still verifies. A reference that verifies is confirmed
// without a write. A missing or damaged reference of the own writer is
// dropped from the own head: each scope that refers to it moves onto a
// stored checkpoint that covers it, and the references made redundant
// become garbage debt. References of other writers are never repaired.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/engine/engine_context.h"
#include "core/sync/engine/full_repair.h"
#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

// The writer a transaction or checkpoint path belongs to, by its shape;
// none for any other path.
std::optional<std::string> reference_writer(std::string_view path);

// True when `path` has the name form of a transaction document
// (sequence, "-", transaction id, ".json") directly under the
// transactions prefix of the head's writer.
bool parse_transaction_path(std::string_view path, const CloudFileBackedV3WriterHead& head);

// Per scope of the head that refers to `target` (a checkpoint or tail
// transaction document, or one of their book projection buckets): the
// highest sequence that the target stands for.
std::map<CloudSyncScope, int64_t> repair_affected_scopes(const CloudFileBackedV3WriterHead& head,
                                                         std::string_view target);

// The greatest listed checkpoint whose through_sequence lies in
// [from_sequence, watermark] and that does not have `target` among its
// paths.
std::optional<CloudFileBackedV3CheckpointRef> covering_checkpoint(
    const std::vector<CloudFileBackedV3CheckpointRef>& listed, int64_t from_sequence,
    int64_t watermark, std::string_view target);

// The stored checkpoints of one scope of the own writer.
using ScopeCheckpointLister =
    std::function<Result<std::vector<CloudFileBackedV3CheckpointRef>>(CloudSyncScope scope)>;

// The own head with every affected scope, in scope order, moved onto its
// covering checkpoint, and the paths the head no longer refers to. The
// generation is not stepped here.
struct OwnHeadRepairPlan {
  CloudFileBackedV3WriterHead head;
  std::set<std::string> retired_paths;
};
Result<OwnHeadRepairPlan> plan_own_head_repair(const CloudFileBackedV3WriterHead& head,
                                               const std::map<CloudSyncScope, int64_t>& affected,
                                               const ScopeCheckpointLister& list_checkpoints,
                                               std::string_view target);

// Moves the repaired head one generation past `previous` with the previous
// head's digest as parent, refreshes and validates it; fails above 8 MiB.
Result<CloudFileBackedV3WriterHead> step_repaired_head(CloudFileBackedV3WriterHead head,
                                                       int64_t previous_generation,
                                                       std::string_view parent_sha256,
                                                       std::string_view writer_id, int64_t now);

// The head a targeted repair verified, and the normalised target path.
struct TargetedRepairResult {
  CloudFileBackedV3KnownHead verified;
  std::string target_path;
};

// Everything of the targeted mode up to the final verification: the
// reference's writer found, its head checked or the own head republished
// without the reference (its retired paths recorded as garbage debt).
Result<TargetedRepairResult> repair_target_reference(const EngineContext& context,
                                                     std::optional<std::string_view> reference,
                                                     int64_t now);

}  // namespace bq::sync::engine
