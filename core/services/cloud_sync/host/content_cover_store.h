// The default-cover transfer's view of a run's content-object store.
#pragma once

#include "core/services/covers/default_cover_sync.h"
#include "core/sync/log/objects/object_store.h"

namespace bq::cloud_sync {

class ContentCoverStore final : public covers::CoverObjectStore {
 public:
  explicit ContentCoverStore(sync::log::objects::FileBackedV3ObjectStore& store) : store_(store) {}

  Result<Stored> put_cover_object(std::string_view name, const Source& source) override;
  Status download_cover_object(const Object& object,
                               const std::filesystem::path& destination) override;
  // Objects of this store live under its own content root, never under the
  // "Documents/" layout of the document-container stores.
  int storage_layout_kind() const override { return 1; }
  Result<bool> cover_object_exists(std::string_view cloud_path) override;

 private:
  sync::log::objects::FileBackedV3ObjectStore& store_;
};

}  // namespace bq::cloud_sync
