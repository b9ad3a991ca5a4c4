/*
 * Turns reads from a storage provider into documents or typed errors. read_reference_object sorts
 * the provider's answer into an object, none, a temporary failure or the provider's own error. The
 * two document readers build on it: they compare the bytes with the reference, decode them,
 * validate the result and last look for encoding drift, stopping at the first step that fails.
 * verify_head_history drives both readers over the scope map of a writer head. Nothing is kept
 * between calls.
 */
#include "core/sync/engine/reencoding_checks.h"

#include <set>
#include <variant>

#include "core/domain/cloud_errors.h"
#include "core/sync/log/documents.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/storage/request_governor.h"
#include "core/utils/error_record.h"

namespace bq::sync::engine {
namespace {

namespace re = domain::reference_error;
namespace fb = domain::file_backed;
using domain::CloudFileBackedV3IntegrityCheck;
using domain::CloudFileBackedV3ObjectKind;
using domain::CloudRemoteErrorKind;

// The whole 5xx range counts, so 501 is transient as well as 503; 403 and 404 are not.
bool transient_status(uint16_t status) {
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// A read changes nothing on the server, so a timeout is treated alike whether or not the request
// is known to have been sent.
bool transient_kind(CloudRemoteErrorKind kind) {
  return kind == CloudRemoteErrorKind::RateLimited ||
         kind == CloudRemoteErrorKind::TemporarilyUnavailable ||
         kind == CloudRemoteErrorKind::TimeoutKnownNotSent ||
         kind == CloudRemoteErrorKind::TimeoutUnknownOutcome;
}

Error temporarily_unavailable(const std::string& path, bool full_inventory, Error cause) {
  Error error = domain::to_error(re::ReferencedObjectTemporarilyUnavailable{path, full_inventory});
  error.cause = std::make_shared<const Error>(std::move(cause));
  return error;
}

// Path, reported size, bytes read and digest against the reference.
Status verify_read_bytes(const storage::StoredObject& object, const std::string& path,
                         int64_t size_bytes, std::string_view sha256,
                         CloudFileBackedV3ObjectKind kind) {
  return log::verify_downloaded_object(object.metadata, object.bytes, path, size_bytes, sha256,
                                       kind);
}

}  // namespace

Error integrity_failure(const IntegrityReadContext& context, CloudFileBackedV3IntegrityCheck check,
                        std::optional<Error> cause) {
  // The sizes are filled in by position, in the order expected, metadata, actual, while
  // IntegrityReadContext lists expected last.
  Error error = domain::to_error(
      re::InvalidRemoteObject{context.path,
                              context.object_kind == CloudFileBackedV3ObjectKind::Head,
                              {context.object_kind, check, context.expected_bytes,
                               context.metadata_bytes, context.actual_bytes}});
  if (cause) error.cause = std::make_shared<const Error>(std::move(*cause));
  return error;
}

Error integrity_failure_from_decode(const IntegrityReadContext& context, Error cause) {
  return integrity_failure(context, CloudFileBackedV3IntegrityCheck::Json, std::move(cause));
}

Error integrity_failure_from_validation(const IntegrityReadContext& context, Error cause) {
  // Looked up before the call below, which moves `cause` away.
  const bool mismatch = find_error_record<domain::CanonicalEncodingMismatch>(cause) != nullptr;
  return integrity_failure(context,
                           mismatch ? CloudFileBackedV3IntegrityCheck::CanonicalEncoding
                                    : CloudFileBackedV3IntegrityCheck::ObjectValidation,
                           std::move(cause));
}

Result<std::optional<storage::StoredObject>> read_reference_object(
    storage::FileBackedStorageProvider& provider, const std::string& path, bool full_inventory) {
  Result<std::optional<storage::StoredObject>> read;
  {
    // The block ends the tolerant mark as soon as the get returns; `read` is declared outside so
    // that the result outlives it.
    storage::TolerantReadScope tolerant;
    read = provider.get(path);
  }
  if (read) return read;
  Error error = std::move(read).error();
  const domain::FileBackedStoreError* storage_error = records::find_remote_error_cause(error);
  if (storage_error == nullptr) return fail(std::move(error));
  if (const auto* status = std::get_if<fb::RemoteStatus>(storage_error)) {
    // Absence is an answer here, not an error; both document readers turn it into a missing-object
    // error.
    if (status->status == 404) return std::optional<storage::StoredObject>();
    if (transient_status(status->status)) {
      return fail(temporarily_unavailable(path, full_inventory, std::move(error)));
    }
    return fail(std::move(error));
  }
  if (const auto* remote = std::get_if<fb::RemoteFailure>(storage_error)) {
    if (remote->error.kind == CloudRemoteErrorKind::NotFound) {
      return std::optional<storage::StoredObject>();
    }
    // A rate limit with a retry_after of 5 skips this branch and reaches the last return, so the
    // provider's error with its wait stays on top instead of being wrapped.
    if (transient_kind(remote->error.kind) && !remote->error.retry_after) {
      return fail(temporarily_unavailable(path, full_inventory, std::move(error)));
    }
  }
  return fail(std::move(error));
}

Result<records::CloudFileBackedV3Transaction> read_transaction_document(
    storage::FileBackedStorageProvider& provider,
    const records::CloudFileBackedV3TransactionRef& reference,
    const records::CloudFileBackedV3WriterHead* head) {
  auto object = BQ_TRY(read_reference_object(provider, reference.path, false));
  if (!object) return fail(log::referenced_object_missing(reference.path, false));
  // Comes before decoding, so bytes of the wrong size or digest are never parsed, and a Json
  // failure below means that the bytes match the reference but do not decode.
  BQ_CHECK(verify_read_bytes(*object, reference.path, reference.size_bytes, reference.sha256,
                             CloudFileBackedV3ObjectKind::Transaction));
  const IntegrityReadContext context{
      reference.path, CloudFileBackedV3ObjectKind::Transaction, object->metadata.size_bytes,
      static_cast<int64_t>(object->bytes.size()), reference.size_bytes};
  auto transaction = records::transaction_from_json(object->bytes);
  if (!transaction) {
    return fail(integrity_failure_from_decode(context, std::move(transaction).error()));
  }
  if (auto valid = log::validate_transaction(*transaction, reference); !valid) {
    return fail(integrity_failure_from_validation(context, std::move(valid).error()));
  }
  // Needs the head, so a null head skips it. There is no underlying error to attach, hence the
  // empty cause.
  if (head != nullptr && (transaction->writer_id != head->writer_id ||
                          transaction->writer_epoch != head->writer_epoch)) {
    return fail(
        integrity_failure(context, CloudFileBackedV3IntegrityCheck::WriterIdentity, std::nullopt));
  }
  // Drift leaves the outcome unchanged, so there is no result to act on. The decoded document is
  // compared here, before the return moves it away.
  records::check_transaction_drift(reference.path, *transaction, object->bytes);
  return std::move(*transaction);
}

Result<records::CloudFileBackedV3Checkpoint> read_checkpoint_document(
    storage::FileBackedStorageProvider& provider,
    const records::CloudFileBackedV3CheckpointRef& reference, std::string_view writer_id,
    std::string_view writer_epoch, domain::CloudSyncScope scope) {
  auto object = BQ_TRY(read_reference_object(provider, reference.path, false));
  if (!object) return fail(log::referenced_object_missing(reference.path, false));
  BQ_CHECK(verify_read_bytes(*object, reference.path, reference.size_bytes, reference.sha256,
                             CloudFileBackedV3ObjectKind::Checkpoint));
  const IntegrityReadContext context{
      reference.path, CloudFileBackedV3ObjectKind::Checkpoint, object->metadata.size_bytes,
      static_cast<int64_t>(object->bytes.size()), reference.size_bytes};
  auto checkpoint = records::checkpoint_from_json(object->bytes);
  if (!checkpoint) {
    return fail(integrity_failure_from_decode(context, std::move(checkpoint).error()));
  }
  // Writer id, epoch and scope go into this validation, so a mismatch it finds is reported as a
  // validation failure, not as WriterIdentity as for a transaction.
  if (auto valid = log::validate_checkpoint(*checkpoint, reference, writer_id, writer_epoch, scope);
      !valid) {
    return fail(integrity_failure_from_validation(context, std::move(valid).error()));
  }
  records::check_checkpoint_drift(reference.path, *checkpoint, object->bytes);
  return std::move(*checkpoint);
}

Status verify_head_history(storage::FileBackedStorageProvider& provider,
                           const records::CloudFileBackedV3WriterHead& head) {
  // Refuses an invalid head before any request is made for its references. The id passed is the
  // head's own, so a caller expecting a certain writer has to compare that itself.
  BQ_CHECK(log::validate_writer_head(head, head.writer_id));
  std::set<std::string> read_transactions;
  // The scope map is ordered by scope, which is the order of every walk.
  for (const auto& [scope, entry] : head.scopes.entries) {
    if (entry.checkpoint) {
      BQ_CHECK(read_checkpoint_document(provider, *entry.checkpoint, head.writer_id,
                                        head.writer_epoch, scope));
    }
    for (const auto& reference : entry.tail) {
      // A transaction that touches two scopes stands in both tails; the second insert of its id
      // returns false and the read is skipped.
      if (!read_transactions.insert(reference.transaction_id).second) continue;
      BQ_CHECK(read_transaction_document(provider, reference, &head));
    }
  }
  return {};
}

}  // namespace bq::sync::engine
