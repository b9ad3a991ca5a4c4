// The immutable documents of the remote log: transactions, which publish a
// batch of change records, and checkpoints, which fold one scope's records.
// Their canonical bytes are what is stored and hashed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/sync/records/change_record.h"
#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::records {

inline constexpr std::string_view kTransactionFormat = "brindlequay.transaction.v3";
inline constexpr std::string_view kCheckpointFormat = "brindlequay.checkpoint.v3";
inline constexpr uint64_t kMaxTransactionBytes = 1048576;

struct CloudFileBackedV3Transaction {
  std::string format;
  int64_t schema_version = 0;
  std::string transaction_id;
  std::string commit_id;
  std::string writer_id;
  std::string writer_epoch;
  int64_t sequence = 0;
  int64_t created_at = 0;
  std::vector<CloudFileBackedChangeRecord> records;
};
BQ_JSON_RECORD(CloudFileBackedV3Transaction, "CloudFileBackedV3Transaction",
               field("format", &CloudFileBackedV3Transaction::format),
               field("schema_version", &CloudFileBackedV3Transaction::schema_version),
               field("transaction_id", &CloudFileBackedV3Transaction::transaction_id),
               field("commit_id", &CloudFileBackedV3Transaction::commit_id),
               field("writer_id", &CloudFileBackedV3Transaction::writer_id),
               field("writer_epoch", &CloudFileBackedV3Transaction::writer_epoch),
               field("sequence", &CloudFileBackedV3Transaction::sequence),
               field("created_at", &CloudFileBackedV3Transaction::created_at),
               field("records", &CloudFileBackedV3Transaction::records))

struct CloudFileBackedV3Checkpoint {
  std::string format;
  int64_t schema_version = 0;
  std::string writer_id;
  std::string writer_epoch;
  CloudSyncScope scope = CloudSyncScope::Account;
  int64_t through_sequence = 0;
  int64_t created_at = 0;
  std::vector<CloudFileBackedChangeRecord> records;
};
BQ_JSON_RECORD(CloudFileBackedV3Checkpoint, "CloudFileBackedV3Checkpoint",
               field("format", &CloudFileBackedV3Checkpoint::format),
               field("schema_version", &CloudFileBackedV3Checkpoint::schema_version),
               field("writer_id", &CloudFileBackedV3Checkpoint::writer_id),
               field("writer_epoch", &CloudFileBackedV3Checkpoint::writer_epoch),
               field("scope", &CloudFileBackedV3Checkpoint::scope),
               field("through_sequence", &CloudFileBackedV3Checkpoint::through_sequence),
               field("created_at", &CloudFileBackedV3Checkpoint::created_at),
               field("records", &CloudFileBackedV3Checkpoint::records))

// One finished transaction of a commit with its reference.
struct CloudFileBackedV3FrozenTransaction {
  CloudFileBackedV3Transaction transaction;
  CloudFileBackedV3TransactionRef reference;
};
BQ_JSON_RECORD(CloudFileBackedV3FrozenTransaction, "CloudFileBackedV3FrozenTransaction",
               field("transaction", &CloudFileBackedV3FrozenTransaction::transaction),
               field("reference", &CloudFileBackedV3FrozenTransaction::reference))

// A new transaction with a fresh random id and no records.
CloudFileBackedV3Transaction new_transaction_v3_document(std::string commit_id,
                                                         std::string writer_id,
                                                         std::string writer_epoch, int64_t sequence,
                                                         int64_t created_at);

std::string encode_transaction(const CloudFileBackedV3Transaction& transaction);
void append_transaction(std::string& out, const CloudFileBackedV3Transaction& transaction);
std::string encode_checkpoint(const CloudFileBackedV3Checkpoint& checkpoint);

// Readers of stored bytes: one JSON value, white space around it.
Result<CloudFileBackedV3Transaction> transaction_from_json(std::string_view bytes);
Result<CloudFileBackedV3Checkpoint> checkpoint_from_json(std::string_view bytes);
Result<CloudFileBackedV3FrozenTransaction> frozen_transaction_from_json(std::string_view text);

// The line written when a stored document re-encodes to other bytes than
// were stored, or none when they agree. It names the referenced path only
// by its digest.
std::optional<std::string> canonical_drift_line(std::string_view referenced_path,
                                                std::string_view canonical,
                                                std::string_view stored);
// Writes the drift line of a decoded transaction to standard error.
void check_transaction_drift(std::string_view referenced_path,
                             const CloudFileBackedV3Transaction& transaction,
                             std::string_view stored);
void check_checkpoint_drift(std::string_view referenced_path,
                            const CloudFileBackedV3Checkpoint& checkpoint, std::string_view stored);

// A record of a commit that was not placed in any transaction: too large on
// its own, or held back because its required parent was.
struct CloudFileBackedV3OversizedRecord {
  CloudSyncEntityKey entity_key;
  std::optional<CloudSyncEntityKey> rejected_parent;
  uint64_t actual_bytes = 0;
  uint64_t max_bytes = 0;
};
BQ_JSON_RECORD(CloudFileBackedV3OversizedRecord, "CloudFileBackedV3OversizedRecord",
               field("entity_key", &CloudFileBackedV3OversizedRecord::entity_key),
               field("rejected_parent", &CloudFileBackedV3OversizedRecord::rejected_parent),
               field("actual_bytes", &CloudFileBackedV3OversizedRecord::actual_bytes),
               field("max_bytes", &CloudFileBackedV3OversizedRecord::max_bytes))

struct CloudFileBackedV3PackedTransactions {
  std::vector<CloudFileBackedV3FrozenTransaction> transactions;
  std::vector<CloudFileBackedV3OversizedRecord> oversized_records;
};

// One relation that a change record declares.
struct EntityRelation {
  CloudSyncEntityKey source;
  CloudSyncEntityKey target;
  CloudFileBackedRelationKind kind = CloudFileBackedRelationKind::RequiredParent;
  bool operator==(const EntityRelation&) const = default;
};

// The relations of a record: its live link changes from its own key, or,
// without link changes, its derived links (entity_live_relations).
std::vector<EntityRelation> entity_parent_relation(const CloudFileBackedChangeRecord& record);

// Encodes a transaction, checks its size and builds its reference.
using TransactionFinisher = std::function<Result<CloudFileBackedV3FrozenTransaction>(
    CloudFileBackedV3Transaction transaction)>;

struct PackingInput {
  const std::vector<CloudFileBackedChangeRecord>& records;
  const std::set<CloudSyncEntityKey>* present_keys = nullptr;
  std::string commit_id;
  std::string writer_id;
  std::string writer_epoch;
  int64_t first_sequence = 1;
  int64_t created_at = 0;
};

// Cuts a commit's records into transactions of at most 1 MiB of canonical
// bytes with consecutive sequences, listing the records that do not fit.
Result<CloudFileBackedV3PackedTransactions> pack_v3_transactions(const PackingInput& input,
                                                                 const TransactionFinisher& finish);

// The error with which a commit deferred after a conflict is reported.
Error commit_conflict_deferred();

}  // namespace bq::sync::records
