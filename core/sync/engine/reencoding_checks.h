// The reading path of the log's immutable documents: a transaction or a
// checkpoint read back is held to the reference that led to it (path, size,
// digest), decoded, validated against the reference and its writer, and
// encoded again. Any failed check is an integrity failure of the object; a
// difference found only by the re-encoding is reported on standard error
// ("cloud_sync v3 canonical_encoding_drift reference_hash=...") and
// otherwise tolerated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain/sync_log_errors.h"
#include "core/sync/records/documents.h"
#include "core/sync/records/references.h"
#include "core/sync/storage/storage_provider.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

// Where a read object failed, for the InvalidRemoteObject built from it.
struct IntegrityReadContext {
  std::string path;
  domain::CloudFileBackedV3ObjectKind object_kind = domain::CloudFileBackedV3ObjectKind::Head;
  int64_t metadata_bytes = 0;
  int64_t actual_bytes = 0;
  std::optional<int64_t> expected_bytes;
};

// InvalidRemoteObject with the check; `full_inventory` is true exactly for
// head objects. `cause` becomes the cause of the returned error.
Error integrity_failure(const IntegrityReadContext& context,
                        domain::CloudFileBackedV3IntegrityCheck check, std::optional<Error> cause);
// The bytes did not decode: check "json".
Error integrity_failure_from_decode(const IntegrityReadContext& context, Error cause);
// The decoded document was refused: check "canonical_encoding" when the
// refusal is the canonical-encoding mismatch, else "object_validation".
Error integrity_failure_from_validation(const IntegrityReadContext& context, Error cause);

// Reads one referenced object. A 404 or not-found answer is none; a
// transient answer without retry-after (HTTP 408, 429, 5xx; rate limited,
// unavailable, timeouts) is ReferencedObjectTemporarilyUnavailable; any
// other failure is the provider's error unchanged. The read is marked as
// tolerant for the request governor while it runs.
Result<std::optional<storage::StoredObject>> read_reference_object(
    storage::FileBackedStorageProvider& provider, const std::string& path, bool full_inventory);

// The transaction the reference names, checked; with `head`, it must also
// carry the head's writer id and epoch.
Result<records::CloudFileBackedV3Transaction> read_transaction_document(
    storage::FileBackedStorageProvider& provider,
    const records::CloudFileBackedV3TransactionRef& reference,
    const records::CloudFileBackedV3WriterHead* head = nullptr);

Result<records::CloudFileBackedV3Checkpoint> read_checkpoint_document(
    storage::FileBackedStorageProvider& provider,
    const records::CloudFileBackedV3CheckpointRef& reference, std::string_view writer_id,
    std::string_view writer_epoch, domain::CloudSyncScope scope);

// Validates the head and reads every checkpoint and every distinct tail
// transaction it references, in scope order; the first failure is returned.
Status verify_head_history(storage::FileBackedStorageProvider& provider,
                           const records::CloudFileBackedV3WriterHead& head);

}  // namespace bq::sync::engine
