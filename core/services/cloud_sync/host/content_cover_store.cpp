#include "core/services/cloud_sync/host/content_cover_store.h"

namespace bq::cloud_sync {

Result<covers::CoverObjectStore::Stored> ContentCoverStore::put_cover_object(std::string_view name,
                                                                             const Source& source) {
  const auto receipt =
      BQ_TRY(store_.put_cover_object(name, {source.path, source.sha256, source.size}));
  return Stored{receipt.cloud_path, receipt.stored};
}

Status ContentCoverStore::download_cover_object(const Object& object,
                                                const std::filesystem::path& destination) {
  sync::records::CloudCoverObject cover;
  cover.sha256 = object.sha256;
  cover.mime = object.mime;
  cover.size_bytes = static_cast<int64_t>(object.size_bytes);
  cover.cloud_path = object.cloud_path;
  return store_.verify_cover_object(cover, destination);
}

Result<bool> ContentCoverStore::cover_object_exists(std::string_view cloud_path) {
  return store_.object_exists(cloud_path);
}

}  // namespace bq::cloud_sync
