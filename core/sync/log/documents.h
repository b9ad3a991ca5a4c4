// Rules of the immutable documents: the reference of a stored transaction
// or checkpoint derived from its bytes, the check of a document read back
// against the reference that led to it, the check of downloaded bytes, and
// the checkpoint writer that streams its canonical bytes and refuses more
// than 64 MiB.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/sync_log_errors.h"
#include "core/sync/log/projection_buckets.h"
#include "core/sync/records/documents.h"
#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::log {

using records::CloudFileBackedV3Checkpoint;
using records::CloudFileBackedV3CheckpointRef;
using records::CloudFileBackedV3Transaction;
using records::CloudFileBackedV3TransactionRef;

// The content hash and length of a document's stored bytes.
struct DocumentDigest {
  std::string sha256;
  int64_t size_bytes = 0;
};
DocumentDigest digest_of(std::string_view bytes);

struct DescribedTransaction {
  CloudFileBackedV3TransactionRef reference;
  std::vector<StoredBucket> buckets;
};
struct DescribedCheckpoint {
  CloudFileBackedV3CheckpointRef reference;
  std::vector<StoredBucket> buckets;
};

Result<DescribedTransaction> describe_transaction(const CloudFileBackedV3Transaction& transaction,
                                                  const DocumentDigest& digest);
Status validate_transaction(const CloudFileBackedV3Transaction& transaction,
                            const CloudFileBackedV3TransactionRef& reference);

Result<DescribedCheckpoint> describe_checkpoint(const CloudFileBackedV3Checkpoint& checkpoint,
                                                const DocumentDigest& digest);
Status validate_checkpoint(const CloudFileBackedV3Checkpoint& checkpoint,
                           const CloudFileBackedV3CheckpointRef& reference,
                           std::string_view writer_id, std::string_view writer_epoch,
                           records::CloudSyncScope scope);

// The projected records of the scope, in key order.
std::vector<records::CloudFileBackedChangeRecord> scope_checkpoint_records(
    const std::vector<records::CloudFileBackedChangeRecord>& records,
    records::CloudSyncScope scope);

// Receives the canonical bytes of a document piece by piece.
using ByteSink = std::function<Status(std::string_view bytes)>;

// Streams the checkpoint's canonical bytes to `sink` in pieces of about
// `chunk_bytes`, without holding the whole text. Fails with
// CloudFileBackedV3CheckpointTooLarge (its record in the error) as soon as
// the text passes 64 MiB; what was sent by then must be discarded.
Result<DocumentDigest> write_checkpoint(const CloudFileBackedV3Checkpoint& checkpoint,
                                        const ByteSink& sink, size_t chunk_bytes = 1 << 20);
Error checkpoint_too_large(records::CloudSyncScope scope, uint64_t actual_bytes);

// Checks fetched bytes against their reference before any decoding: path,
// reported size, bytes read, content hash.
Status verify_downloaded_object(const records::CloudFileBackedObjectMetadata& metadata,
                                std::string_view bytes, std::string_view expected_path,
                                int64_t expected_size, std::string_view expected_sha256,
                                domain::CloudFileBackedV3ObjectKind kind);

bool transaction_folded_into_checkpoints(std::string_view path,
                                         const records::CloudFileBackedV3WriterHead& head);

Error referenced_object_missing(std::string_view path, bool full_inventory);

}  // namespace bq::sync::log
