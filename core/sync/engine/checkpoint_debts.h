// When a single scope of the own head is checkpointed outside the full
// maintenance run, and the checkpoint debts of the state store kept in step
// with the own head: a debt (with its maintenance intent) tells the scan run
// that a scope is due; a scope whose checkpoint would exceed 64 MiB is
// parked for as long as no writer's entry for the scope changes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/sync/engine/engine_context.h"
#include "core/sync/records/change_record.h"
#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

class FileBackedV3Store;

// A tail of 128 references, or of 1 MiB of encoded references, is folded
// inline by a commit.
inline constexpr size_t kHardLimitTailReferences = 127;

struct DueCheckpointScope {
  records::CloudSyncScope scope = records::CloudSyncScope::Account;
  std::string fingerprint;
  bool operator==(const DueCheckpointScope&) const = default;
};

// The lowercase hex SHA-256 of "[" + one "[writer_id,writer_epoch,scope entry]"
// per known head with an entry for the scope (writer-id order) + "]". It
// changes whenever any writer's entry for the scope changes.
std::string lineage_fingerprint(
    records::CloudSyncScope scope,
    const std::map<std::string, records::CloudFileBackedV3KnownHead>& known_heads);

// More than 127 tail references, or tail references that encode to 1 MiB
// or more.
bool over_hard_limit(const records::CloudFileBackedV3HeadScope& scope);

// The due scopes of the own head in scope order, without those whose debt
// is parked for the same fingerprint. In hard-limit mode only the scopes
// over the hard limit count.
Result<std::vector<DueCheckpointScope>> list_due_checkpoint_scopes(FileBackedV3Store& engine,
                                                                   int64_t now, bool hard_limit);

// Checkpoints the first due scope with debt bookkeeping. True when done
// (also when nothing was due or the checkpoint was parked as too large);
// false when the own head is no longer the tip of its generations.
Result<bool> create_scope_checkpoint(FileBackedV3Store& engine, int64_t now, bool hard_limit);

// Replaces the own head and the writer's known head by `head`, refreshes
// the derived state and saves the snapshot. The head is already published,
// so a failed save leaves it installed.
Status install_own_head(FileBackedV3Store& engine, const records::CloudFileBackedV3KnownHead& head);

// What a commit is prepared against.
struct CommitBase {
  std::optional<records::CloudFileBackedV3KnownHead> own_head;
  std::set<std::string> known_transaction_ids;
  std::set<std::string> known_checkpoint_hashes;
  std::vector<records::CloudFileBackedChangeRecord> records;
};

// The commit base from the loaded (or degraded) remote state, after folding
// inline a scope that is due (in hard-limit mode: over the hard limit).
Result<CommitBase> prepare_commit_base(FileBackedV3Store& engine, const EngineContext& context,
                                       int64_t now);

}  // namespace bq::sync::engine
