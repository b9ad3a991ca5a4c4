/*
 * Builds, uploads, looks up and reads back the immutable documents that wrap a writer head.
 * Building is the shared base: publishing uploads the built bytes, and the lookup compares storage
 * with them, so both depend on the same head and creation time giving the same bytes and therefore
 * the same path. Reading runs the other way, from a path to a checked anchor, and reports a failed
 * check as an integrity error that carries the path and both sizes. No state is kept between
 * calls; writer, epoch and provider come from the context.
 */
#include "core/sync/engine/head_anchors.h"

#include "core/domain/sync_log_errors.h"
#include "core/sync/engine/immutable_uploads.h"
#include "core/sync/engine/reencoding_checks.h"
#include "core/sync/log/documents.h"
#include "core/sync/log/head_history.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/remote_listing.h"
#include "core/utils/sha256.h"

namespace bq::sync::engine {

using domain::CloudFileBackedV3IntegrityCheck;
using domain::CloudFileBackedV3ObjectKind;

Result<WrittenHeadAnchor> write_head_anchor(const EngineContext& context,
                                            const records::CloudFileBackedV3WriterHead& head,
                                            int64_t created_at) {
  BQ_CHECK(log::validate_writer_head(head, context.writer_id));
  // The head check above is given the writer id only, so the epoch is compared here. Without this
  // the path would carry the context's epoch while the wrapped head names another.
  if (head.writer_epoch != context.writer_epoch) return fail("invalid v3 head anchor input");
  WrittenHeadAnchor out;
  out.anchor = {std::string(records::kHeadAnchorFormat),
                records::kSchemaVersion,
                context.writer_id,
                context.writer_epoch,
                created_at,
                std::string(log::kAnchorKindCommitted),
                head};
  out.bytes = records::head_anchor_to_json(out.anchor);
  // Reading applies the same limit, so an anchor that passes here will not be refused later for
  // being too large.
  if (static_cast<int64_t>(out.bytes.size()) > kMaxHeadAnchorBytes) {
    return fail("v3 head anchor exceeds size limit");
  }
  // The digest covers the serialized text and becomes part of the file name, so the bytes must not
  // change after this point.
  out.sha256 = sha256_hex(out.bytes);
  out.path = log::head_generation_path(context.writer_id, context.writer_epoch, head.generation,
                                       log::kAnchorKindCommitted, out.sha256);
  return out;
}

Result<PublishedHeadAnchor> publish_head_anchor(const EngineContext& context,
                                                const records::CloudFileBackedV3WriterHead& head,
                                                int64_t created_at) {
  WrittenHeadAnchor written = BQ_TRY(write_head_anchor(context, head, created_at));
  BQ_CHECK(records::build_cloud_path(written.path));
  auto receipt = BQ_TRY(put_immutable_with_parents(*context.provider, written.path, written.bytes));
  // The receipt is handed on as the head's generation metadata, so it must describe exactly the
  // path and length that were sent.
  if (receipt.path != written.path ||
      receipt.size_bytes != static_cast<int64_t>(written.bytes.size())) {
    return fail("invalid v3 immutable head anchor receipt");
  }
  return PublishedHeadAnchor{std::move(receipt), std::move(written.anchor)};
}

Result<std::optional<records::CloudFileBackedObjectMetadata>> find_identical_head_anchor(
    const EngineContext& context, const records::CloudFileBackedV3WriterHead& head,
    int64_t created_at) {
  const WrittenHeadAnchor written = BQ_TRY(write_head_anchor(context, head, created_at));
  auto stored = BQ_TRY(context.provider->get(written.path));
  using Found = std::optional<records::CloudFileBackedObjectMetadata>;
  if (!stored) return Found();
  const auto size = static_cast<int64_t>(written.bytes.size());
  // A matching path and size are not enough: the stored content is compared byte by byte, since
  // the digest in a name does not prove what is stored under it.
  const bool identical = stored->metadata.path == written.path &&
                         stored->metadata.size_bytes == size && stored->bytes == written.bytes;
  if (!identical) return Found();
  return Found(std::move(stored->metadata));
}

Result<StoredHeadAnchor> read_head_anchor(const EngineContext& context, std::string_view writer_id,
                                          const std::string& path,
                                          std::optional<std::string_view> expected_epoch) {
  // Ownership matters for absence: the same flag goes into the read and into the error for a
  // missing object.
  const bool own = writer_id == context.writer_id;
  auto object = BQ_TRY(read_reference_object(*context.provider, path, own));
  if (!object) return fail(log::referenced_object_missing(path, own));
  const auto actual = static_cast<int64_t>(object->bytes.size());
  // The size the provider declares and the size actually received are kept apart, so an error can
  // show both.
  const IntegrityReadContext where{path, CloudFileBackedV3ObjectKind::Head,
                                   object->metadata.size_bytes, actual, std::nullopt};
  auto refuse = [&](CloudFileBackedV3IntegrityCheck check) {
    return fail(integrity_failure(where, check, std::nullopt));
  };
  // Path and size checks come before decoding, so an empty or oversized object is never parsed.
  if (object->metadata.path != path) return refuse(CloudFileBackedV3IntegrityCheck::Path);
  if (object->metadata.size_bytes != actual) {
    return refuse(CloudFileBackedV3IntegrityCheck::MetadataSize);
  }
  if (actual == 0 || actual > kMaxHeadAnchorBytes) {
    return refuse(CloudFileBackedV3IntegrityCheck::SizeLimit);
  }
  auto anchor = records::head_anchor_from_json(object->bytes);
  if (!anchor) return fail(integrity_failure_from_decode(where, std::move(anchor).error()));
  // The caller's epoch has to be compared here, because the validation below receives the anchor's
  // own epoch and so cannot notice that the caller wanted another one.
  if (expected_epoch && anchor->writer_epoch != *expected_epoch) {
    return refuse(CloudFileBackedV3IntegrityCheck::WriterIdentity);
  }
  if (auto valid = log::validate_head_anchor(*anchor, path, sha256_hex(object->bytes), writer_id,
                                             anchor->writer_epoch);
      !valid) {
    return fail(integrity_failure_from_validation(where, std::move(valid).error()));
  }
  return StoredHeadAnchor{std::move(object->metadata), std::move(*anchor)};
}

}  // namespace bq::sync::engine
