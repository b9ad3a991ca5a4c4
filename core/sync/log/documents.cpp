/*
 * Builds and checks the references that describe transaction and checkpoint documents in the sync
 * log. The describe functions derive a reference from a document and the digest of its encoded
 * bytes; the validate functions derive the same values again and compare them with a stored
 * reference. Both sides share the helpers for scopes, filters and projections, so a change to one
 * of these makes references written earlier fail validation. Checkpoints are streamed to a sink,
 * hashed on the way, and downloaded bytes are checked against their expected size and hash.
 */
#include "core/sync/log/documents.h"

#include <charconv>
#include <set>

#include "core/sync/log/layout.h"
#include "core/sync/log/record_check.h"
#include "core/sync/log/routing_filter.h"
#include "core/sync/records/entity_projection.h"
#include "core/utils/error_record.h"
#include "core/utils/sha256.h"

namespace bq::sync::log {

namespace re = domain::reference_error;
using domain::CloudFileBackedV3IntegrityCheck;
using records::CloudFileBackedChangeRecord;

namespace {

// The set drops repeats and fixes the order, so records in scopes B, A, B give A, B. Validation
// compares this list with ==, which would fail if it followed record order.
std::vector<CloudSyncScope> record_scopes(const std::vector<CloudFileBackedChangeRecord>& records) {
  std::set<CloudSyncScope> scopes;
  for (const auto& record : records) scopes.insert(record.scope);
  return {scopes.begin(), scopes.end()};
}

// Two absent projections agree, and one present on a single side does not. Only the reference is
// compared, not the buckets.
bool same_projection(const std::optional<records::CloudFileBackedV3BookProjectionRef>& stored,
                     const std::optional<BookProjection>& computed) {
  if (stored.has_value() != computed.has_value()) return false;
  return !stored || json::equal(*stored, computed->reference);
}

// Moves the contents out, so `projection` must not be read afterwards. Without a projection,
// `buckets` is left as it was.
std::optional<records::CloudFileBackedV3BookProjectionRef> reference_of(
    std::optional<BookProjection>& projection, std::vector<StoredBucket>& buckets) {
  if (!projection) return std::nullopt;
  buckets = std::move(projection->buckets);
  return std::move(projection->reference);
}

}  // namespace

DocumentDigest digest_of(std::string_view bytes) {
  return {sha256_hex(bytes), static_cast<int64_t>(bytes.size())};
}

Result<DescribedTransaction> describe_transaction(const CloudFileBackedV3Transaction& t,
                                                  const DocumentDigest& digest) {
  // The projection is derived from the document's hash and size as well as its records, so
  // `digest` must be that of the final encoded bytes.
  auto projection =
      BQ_TRY(write_book_projection_bucket(t.writer_id, t.writer_epoch, "transaction", digest.sha256,
                                          digest.size_bytes, t.created_at, t.records));
  DescribedTransaction out;
  // The values are matched to fields by position, so their order must follow the declaration of
  // the reference type. The last one also fills `out.buckets`.
  out.reference = {t.transaction_id,
                   t.commit_id,
                   transaction_path(t.writer_id, t.sequence, t.transaction_id),
                   t.sequence,
                   record_scopes(t.records),
                   digest.sha256,
                   digest.size_bytes,
                   t.created_at,
                   book_routing_filter(t.records),
                   entity_routing_filter(t.records),
                   reference_of(projection, out.buckets)};
  return out;
}

// The document's bytes are not at hand here, so the hash is checked for its form only;
// verify_downloaded_object compares it with the content. Everything the reference repeats or
// derives from the records must match exactly, and a transaction without records is refused.
Status validate_transaction(const CloudFileBackedV3Transaction& t,
                            const CloudFileBackedV3TransactionRef& r) {
  if (r.size_bytes < 0) return fail("invalid v3 transaction size: out of range");
  const auto projection = BQ_TRY(write_book_projection_bucket(
      t.writer_id, t.writer_epoch, "transaction", r.sha256, r.size_bytes, t.created_at, t.records));
  bool ok = t.format == records::kTransactionFormat &&
            t.schema_version == records::kSchemaVersion && t.transaction_id == r.transaction_id &&
            t.commit_id == r.commit_id && t.sequence == r.sequence && t.sequence >= 1 &&
            is_content_hash(r.sha256) && t.created_at >= 0 && t.created_at == r.created_at &&
            r.size_bytes >= 1 && r.size_bytes <= kMaxTransactionBytes &&
            r.book_filter == book_routing_filter(t.records) &&
            r.entity_filter == entity_routing_filter(t.records) &&
            same_projection(r.book_projection, projection) && !t.records.empty() &&
            is_identifier(t.writer_id) && is_identifier(t.writer_epoch) &&
            r.path == transaction_path(t.writer_id, t.sequence, t.transaction_id) &&
            r.scopes == record_scopes(t.records);
  // Once `ok` is false, the remaining records are no longer examined, and the error names the
  // path, not the check that failed.
  for (const auto& record : t.records) ok = ok && change_record_is_valid(record);
  if (!ok) return fail("invalid v3 transaction: " + r.path);
  return {};
}

Result<DescribedCheckpoint> describe_checkpoint(const CloudFileBackedV3Checkpoint& k,
                                                const DocumentDigest& digest) {
  auto projection =
      BQ_TRY(write_book_projection_bucket(k.writer_id, k.writer_epoch, "checkpoint", digest.sha256,
                                          digest.size_bytes, k.created_at, k.records));
  DescribedCheckpoint out;
  out.reference = {checkpoint_path(k.scope, k.writer_id, digest.sha256),
                   digest.sha256,
                   digest.size_bytes,
                   k.through_sequence,
                   k.created_at,
                   book_routing_filter(k.records),
                   entity_routing_filter(k.records),
                   reference_of(projection, out.buckets)};
  return out;
}

// Writer, epoch and scope come from the caller and not from the document, so a well-formed
// checkpoint of another writer or scope is refused. Unlike a transaction, a checkpoint may have no
// records.
Status validate_checkpoint(const CloudFileBackedV3Checkpoint& k,
                           const CloudFileBackedV3CheckpointRef& r, std::string_view writer_id,
                           std::string_view writer_epoch, CloudSyncScope scope) {
  if (r.size_bytes < 0) return fail("invalid v3 checkpoint size: out of range");
  const auto projection = BQ_TRY(write_book_projection_bucket(
      writer_id, writer_epoch, "checkpoint", r.sha256, r.size_bytes, k.created_at, k.records));
  bool ok = k.format == records::kCheckpointFormat && k.writer_id == writer_id &&
            k.writer_epoch == writer_epoch && k.schema_version == records::kSchemaVersion &&
            k.scope == scope && k.through_sequence == r.through_sequence &&
            k.through_sequence >= 1 && is_content_hash(r.sha256) && k.created_at >= 0 &&
            k.created_at == r.created_at && r.size_bytes >= 1 &&
            r.size_bytes <= kMaxCheckpointBytes &&
            r.book_filter == book_routing_filter(k.records) &&
            r.entity_filter == entity_routing_filter(k.records) &&
            same_projection(r.book_projection, projection) &&
            r.path == checkpoint_path(scope, writer_id, r.sha256);
  std::set<records::CloudSyncEntityKey> keys;
  // A checkpoint holds at most one record per entity: inserting a key a second time returns false
  // and fails the whole document.
  for (const auto& record : k.records) {
    ok = ok && record.scope == scope && change_record_is_valid(record) &&
         keys.insert(record.key()).second;
  }
  if (!ok) return fail("invalid v3 checkpoint: " + r.path);
  return {};
}

std::vector<CloudFileBackedChangeRecord> scope_checkpoint_records(
    const std::vector<CloudFileBackedChangeRecord>& records, CloudSyncScope scope) {
  std::vector<CloudFileBackedChangeRecord> out;
  // The projection sees the records of every scope and the filter comes after it, so records
  // outside `scope` can still take part in the projection. The output keeps the projection's
  // order.
  for (auto& [key, record] : records::project_entity_relations(records)) {
    if (record.scope == scope) out.push_back(std::move(record));
  }
  return out;
}

Error checkpoint_too_large(CloudSyncScope scope, uint64_t actual_bytes) {
  const domain::CloudFileBackedV3CheckpointTooLarge error{
      scope, actual_bytes, static_cast<uint64_t>(kMaxCheckpointBytes)};
  return with_error_record(Error(error.display()), error);
}

// `chunk_bytes` is a threshold, not a piece size: the buffer is handed on once a whole record
// brings it to that size or beyond, so pieces can be larger and a record is never split. Only the
// last piece may be smaller. The digest returned covers all pieces in order, as if the document
// had been encoded at once.
Result<DocumentDigest> write_checkpoint(const CloudFileBackedV3Checkpoint& checkpoint,
                                        const ByteSink& sink, size_t chunk_bytes) {
  // The header is the document's own encoding with no records, cut before
  // its closing "]}", so that the streamed bytes equal the whole encoding.
  const CloudFileBackedV3Checkpoint header{checkpoint.format,     checkpoint.schema_version,
                                           checkpoint.writer_id,  checkpoint.writer_epoch,
                                           checkpoint.scope,      checkpoint.through_sequence,
                                           checkpoint.created_at, {}};
  std::string buffer = records::encode_checkpoint(header);
  buffer.resize(buffer.size() - 2);
  buffer.reserve(chunk_bytes + 4096);
  Sha256 digest;
  uint64_t total = 0;
  auto flush = [&]() -> Status {
    total += buffer.size();
    // Checked before the piece is hashed or handed on, so the piece that crosses the limit never
    // reaches the sink, though earlier ones already have. The size in the error is the total up to
    // this piece, not that of the whole document.
    if (total > static_cast<uint64_t>(kMaxCheckpointBytes)) {
      return fail(checkpoint_too_large(checkpoint.scope, total));
    }
    digest.update(buffer);
    BQ_CHECK(sink(buffer));
    buffer.clear();
    return {};
  };
  bool first = true;
  for (const CloudFileBackedChangeRecord& record : checkpoint.records) {
    // A flag is needed because an empty buffer does not mean the first record: each flush empties
    // it too.
    if (!first) buffer += ',';
    first = false;
    records::append_change_record(buffer, record);
    if (buffer.size() >= chunk_bytes) BQ_CHECK(flush());
  }
  buffer += "]}";
  // At least the closing "]}" is waiting here, so a checkpoint without records still reaches the
  // sink, in one piece.
  BQ_CHECK(flush());
  return DocumentDigest{digest.finish_hex(), static_cast<int64_t>(total)};
}

// Checks run in a fixed order and the first mismatch decides the error: path, the size the
// metadata states, the size received, then the hash. The hash comes last, so it is computed only
// for bytes of the expected length.
Status verify_downloaded_object(const records::CloudFileBackedObjectMetadata& metadata,
                                std::string_view bytes, std::string_view expected_path,
                                int64_t expected_size, std::string_view expected_sha256,
                                domain::CloudFileBackedV3ObjectKind kind) {
  const auto actual = static_cast<int64_t>(bytes.size());
  // Every refusal carries the expected, stated and received sizes, whichever check failed.
  auto refuse = [&](CloudFileBackedV3IntegrityCheck check) {
    return fail(domain::to_error(
        re::InvalidRemoteObject{std::string(expected_path),
                                false,
                                {kind, check, expected_size, metadata.size_bytes, actual}}));
  };
  if (metadata.path != expected_path) return refuse(CloudFileBackedV3IntegrityCheck::Path);
  if (metadata.size_bytes != expected_size) {
    return refuse(CloudFileBackedV3IntegrityCheck::MetadataSize);
  }
  if (actual != expected_size) return refuse(CloudFileBackedV3IntegrityCheck::PayloadSize);
  if (sha256_hex(bytes) != expected_sha256) {
    return refuse(CloudFileBackedV3IntegrityCheck::PayloadHash);
  }
  return {};
}

// True when each scope whose watermark reaches the transaction has a checkpoint that covers it.
// For sequence 7 and watermarks 9 and 5, only the first scope counts: a checkpoint through 8 gives
// true, one through 6 or none gives false. A path that cannot be read as one of this writer's
// transactions gives false.
bool transaction_folded_into_checkpoints(std::string_view path,
                                         const records::CloudFileBackedV3WriterHead& head) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.size() <= 4 || !name.ends_with(".json")) return false;
  const std::string_view stem = name.substr(0, name.size() - 5);
  // The first dash ends the sequence, so an id may contain dashes itself: "12-a-b.json" gives "12"
  // and "a-b".
  const size_t dash = stem.find('-');
  if (dash == std::string_view::npos || dash == 0) return false;
  std::string_view digits = stem.substr(0, dash);
  // std::from_chars does not accept a leading plus, so it is removed here; a minus is refused
  // below.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  int64_t sequence = 0;
  // Parsing must use up all the digits, so "12x" is refused, and a number too large for int64_t is
  // reported through `ec`.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), sequence);
  if (digits.empty() || digits.front() == '-' || ec != std::errc() ||
      end != digits.data() + digits.size()) {
    return false;
  }
  // `next_sequence` is not used yet: with 13, sequences 1 to 12 are accepted.
  if (sequence < 1 || sequence > head.next_sequence - 1) return false;
  auto id = validate_writer_id(stem.substr(dash + 1), "transaction_id");
  // Building the path again and comparing it refuses another writer's path, another folder, or a
  // different spelling of the same number.
  if (!id || path != transaction_path(head.writer_id, sequence, *id)) return false;
  bool reached = false;
  for (const auto& [scope, entry] : head.scopes.entries) {
    if (entry.watermark < sequence) continue;
    reached = true;
    if (!entry.checkpoint || entry.checkpoint->through_sequence < sequence) return false;
  }
  // If no scope's watermark reaches the sequence, the loop has proved nothing, and the answer is
  // false.
  return reached;
}

Error referenced_object_missing(std::string_view path, bool full_inventory) {
  return domain::to_error(re::ReferencedObjectMissing{std::string(path), full_inventory});
}

}  // namespace bq::sync::log
