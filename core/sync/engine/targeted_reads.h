// Targeted book reads: the records of one book and of the entities that
// hang off it, read without loading the whole remote log. The remote read
// finds every writer's current head, reads only the checkpoints and
// transactions whose routing filters may hold the book (a projected source
// through its one bucket), and widens along the relations of what it found
// until nothing new turns up. The cached entry point answers from a loaded
// remote state when the engine holds one and keeps each answer per book.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/engine/engine_context.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/records/change_record.h"
#include "core/sync/records/references.h"
#include "core/sync/storage/storage_provider.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

using RecordList = std::vector<records::CloudFileBackedChangeRecord>;

// A document a targeted read may open, with the identity of the head that
// refers to it.
struct CheckpointCandidate {
  records::CloudFileBackedV3CheckpointRef reference;
  std::string writer_id;
  std::string writer_epoch;
  records::CloudSyncScope scope = records::CloudSyncScope::Account;
};
struct TransactionCandidate {
  records::CloudFileBackedV3TransactionRef reference;
  std::string writer_id;
  std::string writer_epoch;
};

// The book uuid as the cache and the filters use it: without white space
// at either end.
std::string trimmed_book_uuid(std::string_view book_uuid);

// The records of one stored transaction, read and checked against its
// reference (no head identity is compared).
Result<RecordList> read_transaction_records(storage::FileBackedStorageProvider& provider,
                                            const TransactionCandidate& candidate);

// The candidates of the heads, in head order and scope order: checkpoints
// as met, transactions once per path and in ascending path order.
struct TargetedCandidates {
  std::vector<CheckpointCandidate> checkpoints;
  std::vector<TransactionCandidate> transactions;
};
TargetedCandidates collect_targeted_candidates(
    const std::vector<records::CloudFileBackedV3WriterHead>& heads);

// The records of the book and of the entities related to it, one per
// entity in ascending key order. Fails with "invalid targeted book uuid"
// unless the trimmed uuid is 1 to 512 bytes long; any listing, head or
// whole-document read error ends the read. A projection bucket that cannot
// be used is never an error: its source is read whole instead.
Result<RecordList> read_targeted_book_records(const EngineContext& context,
                                              std::string_view book_uuid);

// The cached entry point: the engine's loaded remote state (its degraded
// load first) when there is one, else the remote read, falling back to a
// full load when the remote read meets a damaged or missing reference.
// Fails with "targeted book uuid is required" for a blank uuid. The answer
// is cached per trimmed uuid until the engine empties the cache.
Result<BookRecords> targeted_book_records(FileBackedV3Store& store, std::string_view book_uuid);

}  // namespace bq::sync::engine
