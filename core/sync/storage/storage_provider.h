// The one storage interface through which the remote log engine, the object
// store and the book, cover and font transfers reach storage the user owns.
// Each provider (WebDAV, S3, the drives, the in-memory store of the tests)
// implements all 22 operations. Paths are remote paths below the storage
// root, normalised by build_cloud_path before any request. A failure that
// the provider reports carries a domain::FileBackedStoreError as its typed
// record (find it with find_error_record); other failures are plain errors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/records/references.h"
#include "core/sync/records/remote_listing.h"
#include "core/utils/error.h"

namespace bq::sync::storage {

using records::CloudFileBackedObjectMetadata;
using records::ListingPage;

struct StoredObject {
  CloudFileBackedObjectMetadata metadata;
  std::string bytes;
};

// What get_to_file wrote: the object's metadata and the lower-case hex
// SHA-256 of the bytes that reached the file, computed as they were
// written, so that a caller checks the file without reading it again.
struct DownloadedObject : CloudFileBackedObjectMetadata {
  std::string sha256;
};

// A download's announced size when the object's record gives none.
inline constexpr int64_t kSizeUnknown = -1;

// The announced size of a record's size field, where 0 stands for a size
// the record does not give.
inline int64_t announced_size_of(int64_t recorded) {
  return recorded > 0 ? recorded : kSizeUnknown;
}

enum class ConditionalGetState { Changed, NotModified, NotFound };

// The answer of the conditional reads. Changed carries the new metadata and
// the bytes (empty when they went to a local file); NotModified carries the
// caller's metadata; NotFound carries nothing.
struct ConditionalGet {
  ConditionalGetState state = ConditionalGetState::NotFound;
  CloudFileBackedObjectMetadata metadata;
  std::string bytes;
};

enum class ConditionalDeleteOutcome { Deleted, PreconditionFailed, Unsupported };

class FileBackedStorageProvider : public records::RemoteListing {
 public:
  ~FileBackedStorageProvider() override = default;

  // 0: true when writes honour If-Match and If-None-Match "*".
  virtual Result<bool> probe_conditional_writes() = 0;
  // 1: the object and its bytes; nullopt when it does not exist.
  virtual Result<std::optional<StoredObject>> get(const std::string& path) = 0;
  // 2: the bytes written to `local` (staged beside it, then renamed). A
  // body that runs past `announced_size`, the size the object's record
  // gives (kSizeUnknown when it gives none), is refused as it passes it
  // (check_announced_size), so a server whose body never ends cannot fill
  // the disk.
  virtual Result<std::optional<DownloadedObject>> get_to_file(const std::string& path,
                                                              const std::filesystem::path& local,
                                                              int64_t announced_size) = 0;
  // 3
  virtual Result<ConditionalGet> get_if_changed(const std::string& path,
                                                const CloudFileBackedObjectMetadata& known) = 0;
  // 4
  virtual Result<ConditionalGet> get_to_file_if_changed(const std::string& path,
                                                        const CloudFileBackedObjectMetadata& known,
                                                        const std::filesystem::path& local) = 0;
  // 5: create-only write below Brindlequay/tmp.
  virtual Status put_temp(const std::string& temp_path, std::string_view bytes) = 0;
  // 6: a negative expected size is not compared; an empty hash is not checked.
  virtual Status put_temp_file(const std::string& temp_path, const std::filesystem::path& local,
                               int64_t expected_size, std::string_view expected_sha256) = 0;
  // 7
  virtual Result<CloudFileBackedObjectMetadata> promote_temp(const std::string& temp_path,
                                                             const std::string& path) = 0;
  // 8: with an ETag, only while the object still has it; without, create-only.
  virtual Result<CloudFileBackedObjectMetadata> put_conditional(
      const std::string& path, std::string_view bytes,
      const std::optional<std::string>& expected_etag) = 0;
  // 9
  virtual Result<CloudFileBackedObjectMetadata> put_immutable(const std::string& path,
                                                              std::string_view bytes) = 0;
  // 10: the bytes must have the expected lower-case hex SHA-256.
  virtual Result<CloudFileBackedObjectMetadata> put_content_addressed(
      const std::string& path, std::string_view bytes, std::string_view expected_sha256) = 0;
  // 11
  virtual Result<CloudFileBackedObjectMetadata> put_file(const std::string& path,
                                                         const std::filesystem::path& local,
                                                         int64_t expected_size,
                                                         std::string_view expected_sha256) = 0;
  // 12: put_conditional with the ETag of `expected` (create-only without it).
  virtual Result<CloudFileBackedObjectMetadata> update_head(
      const std::string& path, std::string_view bytes,
      const std::optional<CloudFileBackedObjectMetadata>& expected) = 0;
  // 13
  virtual Result<CloudFileBackedObjectMetadata> put_file_conditional(
      const std::string& path, const std::filesystem::path& local, int64_t expected_size,
      std::string_view expected_sha256, const std::optional<std::string>& expected_etag) = 0;
  // 14: `delete`; an absent object counts as removed.
  virtual Status delete_object(const std::string& path) = 0;
  // 15
  virtual Result<ConditionalDeleteOutcome> delete_conditional(
      const std::string& path, const CloudFileBackedObjectMetadata& expected) = 0;
  // 16
  Status ensure_collection(const std::string& path) override = 0;
  // 17: every object below the prefix, at all depths.
  virtual Result<std::vector<CloudFileBackedObjectMetadata>> list_all(
      const std::string& prefix) = 0;
  // 18
  Result<ListingPage> list_page(const std::string& prefix,
                                const std::optional<std::string>& cursor) override = 0;
  // 19
  virtual Result<std::optional<std::string>> provider_object_id(const std::string& path) = 0;
  // 20: the objects directly inside the folder.
  virtual Result<std::vector<CloudFileBackedObjectMetadata>> list_children(
      const std::string& prefix) = 0;
  // 21
  virtual Result<std::optional<CloudFileBackedObjectMetadata>> stat(const std::string& path) = 0;
};

}  // namespace bq::sync::storage
