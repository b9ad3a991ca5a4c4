/*
 * Reads one book's change records out of a writer's projection, where records are grouped into
 * buckets by an index computed from the book uuid. The reference is validated first, then the
 * matching bucket is downloaded, checked against the size and digest the reference states,
 * decoded, validated and finally narrowed to the book. A failure at one of these steps ends the
 * read with an error.
 */
#include "core/sync/engine/book_projections.h"

#include <algorithm>
#include <set>
#include <string>

#include "core/domain/sync_log_errors.h"
#include "core/sync/log/documents.h"
#include "core/sync/log/projection_buckets.h"
#include "core/sync/log/writer_head.h"

namespace bq::sync::engine {

namespace re = domain::reference_error;
using domain::CloudFileBackedV3IntegrityCheck;
using domain::CloudFileBackedV3ObjectKind;
using records::CloudFileBackedChangeRecord;

Result<std::vector<CloudFileBackedChangeRecord>> read_book_projection_bucket(
    storage::FileBackedStorageProvider& provider,
    const records::CloudFileBackedV3BookProjectionRef& projection, std::string_view writer_id,
    std::string_view writer_epoch, std::string_view book_uuid) {
  BQ_CHECK(log::validate_book_projection_ref(projection, writer_id));
  const auto index = static_cast<int64_t>(log::book_bucket_index(book_uuid));
  const auto bucket = std::find_if(projection.buckets.begin(), projection.buckets.end(),
                                   [&](const auto& b) { return b.bucket_index == index; });
  // No bucket under this index means the projection has no records for the book: an empty success,
  // with nothing downloaded.
  if (bucket == projection.buckets.end()) return std::vector<CloudFileBackedChangeRecord>{};

  auto object = BQ_TRY(provider.get(bucket->path));
  // A bucket the reference lists but the provider lacks is an error, unlike an unlisted one.
  if (!object) return fail(log::referenced_object_missing(bucket->path, false));
  BQ_CHECK(log::verify_downloaded_object(object->metadata, object->bytes, bucket->path,
                                         bucket->size_bytes, bucket->sha256,
                                         CloudFileBackedV3ObjectKind::BookProjectionBucket));
  // Past the byte checks, a bucket that does not decode or validate is a
  // damaged object like any other; the reason itself is not carried on.
  auto damaged = [&](CloudFileBackedV3IntegrityCheck check) {
    // The error carries three sizes: the one the reference states, the one in the object's
    // metadata and this count of the bytes received.
    const auto size = static_cast<int64_t>(object->bytes.size());
    return fail(domain::to_error(
        re::InvalidRemoteObject{bucket->path,
                                false,
                                {CloudFileBackedV3ObjectKind::BookProjectionBucket, check,
                                 bucket->size_bytes, object->metadata.size_bytes, size}}));
  };
  auto decoded = log::bucket_from_json(object->bytes);
  if (!decoded) return damaged(CloudFileBackedV3IntegrityCheck::Json);
  if (!log::validate_book_projection_bucket(*decoded, *bucket, projection, writer_id,
                                            writer_epoch)) {
    return damaged(CloudFileBackedV3IntegrityCheck::ObjectValidation);
  }
  // Runs only for a bucket that passed validation, and does not affect the result.
  log::report_bucket_encoding_drift(bucket->path, *decoded, object->bytes);
  // Books whose uuids give the same index share a bucket, so the records are narrowed to the one
  // asked for.
  return log::bucket_records(decoded->records, std::set<std::string>{std::string(book_uuid)});
}

}  // namespace bq::sync::engine
