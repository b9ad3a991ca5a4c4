/*
 * Takes the upload as a callable, so that it can be run again once the cause of its first failure
 * has been inspected and remedied.
 */
#include "core/sync/engine/immutable_uploads.h"

#include <variant>

#include "core/sync/records/engine_errors.h"
#include "core/sync/records/remote_listing.h"

namespace bq::sync::engine {

Result<records::CloudFileBackedObjectMetadata> with_parent_collections(
    storage::FileBackedStorageProvider& provider, std::string_view path, const UploadCall& upload) {
  auto first = upload();
  if (first) return first;
  const domain::FileBackedStoreError* cause = records::find_remote_error_cause(first.error());
  if (cause == nullptr ||
      !std::holds_alternative<domain::file_backed::ParentCollectionMissing>(*cause)) {
    // Any other failure is returned unchanged, without a second attempt.
    return first;
  }
  BQ_CHECK(records::ensure_parent_collections(provider, path));
  // The callable may run twice, so it must not use up its inputs on the first run.
  return upload();
}

Result<records::CloudFileBackedObjectMetadata> put_immutable_with_parents(
    storage::FileBackedStorageProvider& provider, const std::string& path, std::string_view bytes) {
  return with_parent_collections(provider, path,
                                 [&] { return provider.put_immutable(path, bytes); });
}

}  // namespace bq::sync::engine
