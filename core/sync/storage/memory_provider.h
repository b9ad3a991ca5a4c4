// A storage provider held in memory, for the tests of everything that sits
// on the storage interface. It behaves like an S3 bucket or a WebDAV share
// in the ways callers notice: ETags that change with every write, create-
// only and If-Match writes that are honoured or (like rclone) ignored,
// paged listings with child prefixes, and the flavour's refusals.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/sync/storage/storage_provider.h"

namespace bq::sync::storage {

enum class MemoryStoreFlavor {
  // Collections exist of their own (MKCOL); a promote moves the object;
  // an immutable write replaces what is there; no update times.
  WebDavLike,
  // No collections; promote and conditional delete are refused; an
  // immutable write of other bytes fails; update times on every object.
  S3Like,
};

struct MemoryProviderOptions {
  MemoryStoreFlavor flavor = MemoryStoreFlavor::WebDavLike;
  // Off: If-Match and If-None-Match are ignored and the probe says false.
  bool conditional_writes = true;
  size_t page_size = 1000;
  // WebDAV-like only: a write whose parent collection was never made is
  // refused with ParentCollectionMissing, as a WebDAV server answers 409.
  bool refuse_missing_parent = false;
  // The provider name in the errors it builds.
  std::string provider = "memory";
  // Unix seconds for the update times of the S3-like flavour.
  std::function<int64_t()> clock;
};

class MemoryStorageProvider final : public FileBackedStorageProvider {
 public:
  explicit MemoryStorageProvider(MemoryProviderOptions options = {});

#include "core/sync/storage/file_backed_provider_overrides.inc"

  // What the store holds, for the tests' checks.
  std::optional<StoredObject> object(const std::string& path) const;
  std::vector<std::string> object_paths() const;
  std::vector<std::string> collection_paths() const;

 private:
  struct Object {
    std::string bytes;
    std::string etag;
    std::optional<int64_t> updated_at;
  };

  CloudFileBackedObjectMetadata metadata_locked(const std::string& path, const Object& o) const;
  Result<CloudFileBackedObjectMetadata> write_locked(const std::string& path,
                                                     std::string_view bytes);
  Result<CloudFileBackedObjectMetadata> conditional_write(
      const std::string& path, std::string_view bytes,
      const std::optional<std::string>& expected_etag);
  Result<ConditionalGet> conditional_read(const std::string& path,
                                          const CloudFileBackedObjectMetadata& known,
                                          const std::filesystem::path* local);
  bool s3_like() const { return options_.flavor == MemoryStoreFlavor::S3Like; }

  MemoryProviderOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, Object> objects_;
  std::set<std::string> collections_;
  uint64_t generation_ = 0;
};

}  // namespace bq::sync::storage
