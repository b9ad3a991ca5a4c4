// Full-history repair of the own writer: an inventory of everything the
// writer has stored (transactions, checkpoints of every scope, head
// generations of its epoch), each object read and verified, a decision from
// which head the history continues, and a new head rebuilt from the
// verified inventory alone, published on the condition that the head read
// at the start is still in place. Nothing is deleted and other writers are
// never touched.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/sync_log_errors.h"
#include "core/sync/engine/engine_context.h"
#include "core/sync/records/documents.h"
#include "core/sync/records/references.h"
#include "core/sync/records/status.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

using records::CloudFileBackedObjectMetadata;
using records::CloudFileBackedV3CheckpointRef;
using records::CloudFileBackedV3KnownHead;
using records::CloudFileBackedV3Transaction;
using records::CloudFileBackedV3TransactionRef;
using records::CloudFileBackedV3WriterHead;
using records::CloudSyncRecoveryKind;
using records::CloudSyncRecoveryReceipt;

// A stored transaction that passed every check, with the reference derived
// from its bytes.
struct RepairTransaction {
  CloudFileBackedV3Transaction document;
  CloudFileBackedV3TransactionRef reference;
};

// What the writer has stored, verified; lives for one repair.
struct RepairInventory {
  // Ascending by (sequence, transaction_id).
  std::vector<RepairTransaction> transactions;
  std::map<CloudSyncScope, CloudFileBackedV3CheckpointRef> best_checkpoints;
  // Every scope has an entry, in listing order.
  std::map<CloudSyncScope, std::vector<CloudFileBackedV3CheckpointRef>> all_checkpoints;
  // The heads the writer's anchors of its epoch record, ascending by generation.
  std::vector<CloudFileBackedV3WriterHead> generations;
};

// The writer's head object as read when the repair began.
struct RepairCurrentHead {
  bool exists = false;
  std::optional<CloudFileBackedObjectMetadata> metadata;
  // None when the object was undecodable or above 8 MiB.
  std::optional<CloudFileBackedV3WriterHead> head;
};

// The order under which a checkpoint supersedes another: through_sequence,
// then created_at, then sha256 bytewise.
bool checkpoint_ref_less(const CloudFileBackedV3CheckpointRef& a,
                         const CloudFileBackedV3CheckpointRef& b);

// Stable sort by (sequence, transaction_id).
void sort_repair_transactions(std::vector<RepairTransaction>& transactions);

// Offers each checkpoint of the scope to the best-checkpoint map and keeps
// the whole list.
void add_scope_checkpoints(RepairInventory& inventory, CloudSyncScope scope,
                           std::vector<CloudFileBackedV3CheckpointRef> checkpoints);

// The newest generation whose checkpoints and tail references are all in
// the inventory, unchanged.
std::optional<CloudFileBackedV3WriterHead> backed_generation_head(const RepairInventory& inventory);

// The valid current head, else the backed generation, else none.
std::optional<CloudFileBackedV3WriterHead> repair_basis_head(const RepairCurrentHead& current,
                                                             const RepairInventory& inventory,
                                                             std::string_view writer_id,
                                                             std::string_view writer_epoch);

// The unrecoverable outcomes: whether the history can be continued from the
// basis head (or started afresh) with what is stored. Errors are
// RepairUnrecoverable naming `head_path`.
Status check_repair_recoverable(const std::optional<CloudFileBackedV3WriterHead>& basis,
                                bool head_object_exists, const RepairInventory& inventory,
                                std::string_view head_path);

// The head rebuilt from the inventory, one generation past the basis head
// and past every listed generation (those of the newest listed generation
// join the basis as parents), digest refreshed and validated. Fails above
// 8 MiB encoded.
Result<CloudFileBackedV3WriterHead> rebuild_writer_head(
    const std::optional<CloudFileBackedV3WriterHead>& basis, const RepairInventory& inventory,
    std::string_view writer_id, std::string_view writer_epoch, int64_t now);

// The verified checkpoints of the context's writer and epoch stored for one
// scope, in listing order; objects that fail a check are skipped.
Result<std::vector<CloudFileBackedV3CheckpointRef>> list_scope_checkpoints(
    const EngineContext& context, CloudSyncScope scope);

// The verified transactions of the context's writer and epoch, sorted.
Result<std::vector<RepairTransaction>> list_repair_transactions(const EngineContext& context);

// Reads the own head object for the repair; fails with
// "writer_epoch_conflict" for a decoded head of another epoch.
Result<RepairCurrentHead> read_repair_current_head(const EngineContext& context);

// Takes the inventory, rebuilds the head, publishes it with its anchor and
// returns the new known head.
Result<CloudFileBackedV3KnownHead> repair_writer_history(const EngineContext& context, int64_t now);

// Reads the verified head's writer again and confirms the head still
// stands (same path, epoch and digest); gives the receipt.
Result<CloudSyncRecoveryReceipt> verify_repaired_head(const EngineContext& context,
                                                      const CloudFileBackedV3KnownHead& verified,
                                                      CloudSyncRecoveryKind kind,
                                                      std::optional<std::string> target_reference,
                                                      int64_t now);

// The newest known head of a writer: the head document with compare-and-
// swap, otherwise the newest head of its generations (a fork is an error).
Result<std::optional<CloudFileBackedV3KnownHead>> load_latest_writer_head(
    const EngineContext& context, std::string_view writer_id);

}  // namespace bq::sync::engine
