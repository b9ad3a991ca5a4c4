// The way from a commit operation's records to the published head: the
// helpers of the scope commit that other parts of the engine share, and the
// pieces of the commit that are pure functions of the records.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "core/sync/records/change_record.h"
#include "core/sync/records/documents.h"
#include "core/sync/records/references.h"
#include "core/sync/storage/storage_provider.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

struct CollectedHeadRecords {
  // The records of the checkpoints read, then of the transactions read.
  std::vector<records::CloudFileBackedChangeRecord> records;
  std::vector<std::string> checkpoint_hashes;
  std::vector<records::CloudFileBackedV3Transaction> transactions;
};

// Validates the head, then reads what of it is not known yet: the
// checkpoints whose digest is not in `known_checkpoint_hashes` (scope
// order) and the tail transactions whose id is not in
// `known_transaction_ids` (each once, ascending by id). The first read
// error is returned.
Result<CollectedHeadRecords> collect_head_records(
    storage::FileBackedStorageProvider& provider, const records::CloudFileBackedV3WriterHead& head,
    const std::set<std::string>& known_transaction_ids,
    const std::set<std::string>& known_checkpoint_hashes);

// Moves the records of `more` to the end of `target`, in their order.
void append_records(std::vector<records::CloudFileBackedChangeRecord>& target,
                    std::vector<records::CloudFileBackedChangeRecord>&& more);

// The keys of the entities whose relation links change when `commit` is
// applied, record by record, on top of `authoritative`.
std::set<records::CloudSyncEntityKey> merge_projection_changes(
    const std::vector<records::CloudFileBackedChangeRecord>& commit,
    const std::vector<records::CloudFileBackedChangeRecord>& authoritative);

// The largest change time of the records (0 for none).
int64_t commit_time_of(const std::vector<records::CloudFileBackedChangeRecord>& records);

// Drops, in place, every record that the base already shows in the same
// state: same scope and key (the last such base record), same change time,
// same payload, and no link change (its key not in `link_changed`).
void drop_records_already_shown(std::vector<records::CloudFileBackedChangeRecord>& records,
                                const std::vector<records::CloudFileBackedChangeRecord>& base,
                                const std::set<records::CloudSyncEntityKey>& link_changed);

}  // namespace bq::sync::engine
