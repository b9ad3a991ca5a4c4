// The store of content objects (book files, user fonts, covers) in the
// account's remote storage, over whichever storage provider the account
// uses. It names objects by their digests, makes missing parent folders
// when an upload is refused for want of them, checks covers by digest after
// download, and never deletes current-layout content directly: that is
// left to the reference-aware garbage collection. It holds no mutable
// state; one store is made per run and shared by reference.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/storage_presets.h"
#include "core/domain/sync_entities.h"
#include "core/sync/records/catalog_records.h"
#include "core/sync/storage/storage_provider.h"
#include "core/utils/error.h"

namespace bq::sync::log::objects {

using records::CloudFileBackedObjectMetadata;

// A local file to upload with the size and SHA-256 the provider checks.
struct CloudObjectUpload {
  std::filesystem::path source;
  std::string sha256;
  int64_t size_bytes = 0;
};

// Where an uploaded book file or cover is. `file_id` and `cloud_path` are
// both the path the provider reports; `stored` is always true.
struct CloudObjectReceipt {
  std::string file_id;
  std::string cloud_path;
  bool stored = true;
  bool operator==(const CloudObjectReceipt&) const = default;
};

struct CloudFontObjectReceipt {
  std::string file_id;
  std::string cloud_path;
  bool operator==(const CloudFontObjectReceipt&) const = default;
};

class FileBackedV3ObjectStore {
 public:
  FileBackedV3ObjectStore(std::filesystem::path download_root, std::string_view account_key,
                          storage::FileBackedStorageProvider& provider,
                          domain::CloudSyncProviderPresetId provider_kind);

  // The cover goes to covers/{folder key made safe}/{sha256 as given}.
  Result<CloudObjectReceipt> put_cover_object(std::string_view folder_key,
                                              const CloudObjectUpload& upload);
  // Downloads the cover to `destination` (left there in every case) and
  // compares its digest with the record's.
  Status verify_cover_object(const records::CloudCoverObject& cover,
                             const std::filesystem::path& destination);
  domain::CloudSyncProviderPresetId provider_kind() const { return provider_kind_; }
  // Every object under the earlier and the current content roots, without
  // the reference check: for removing all content of an account.
  Status delete_all_content_objects();
  Result<CloudObjectReceipt> put_book_object(const CloudObjectUpload& upload);
  Result<bool> book_object_exists(std::string_view path);
  // Asks the devices that hold the book of this digest whole to send it
  // again; asking twice is asking once. A digest that cannot name an object
  // asks nothing.
  Status request_book_repair(std::string_view sha256);
  // The digests of the books some device asked to have sent again.
  Result<std::vector<std::string>> book_repair_requests();
  // Removes the damaged object of a book about to be sent again, so that a
  // store that keeps objects unchanged takes the new bytes, and then the
  // request. An absent object or request counts as removed.
  Status remove_damaged_book_object(std::string_view sha256);
  Status clear_book_repair_request(std::string_view sha256);
  Result<CloudFontObjectReceipt> put_font_object(const domain::CloudUserFontEntry& font,
                                                 const CloudObjectUpload& upload);
  Status download_font_object(const domain::CloudUserFontEntry& font,
                              const std::filesystem::path& destination);
  // Deletes earlier-layout objects in order; the first current-layout path
  // ends the call with "v3_content_delete_requires_reference_aware_gc".
  Status delete_content_objects(const std::vector<std::string>& paths);
  Result<bool> object_exists(std::string_view path);

  const std::filesystem::path& download_root() const { return download_root_; }
  const std::string& account_folder() const { return account_folder_; }

 private:
  Result<CloudFileBackedObjectMetadata> put_with_parent_recovery(const std::string& path,
                                                                 const CloudObjectUpload& upload);

  std::filesystem::path download_root_;
  std::string account_folder_;
  storage::FileBackedStorageProvider& provider_;
  domain::CloudSyncProviderPresetId provider_kind_;
};

}  // namespace bq::sync::log::objects
