/*
 * Turns digests into remote paths and carries out uploads, downloads, checks and deletions through
 * the provider. Book, font and cover uploads share one route that creates missing folders and
 * retries once, while paths that come from outside are first held to a content root. Book repair
 * works through small marker objects named by digest: one device leaves a request, another lists
 * the requests, removes the damaged object, uploads the book again and then clears the request.
 * Removal has to come before the upload, since a store that keeps objects unchanged would not take
 * the new bytes otherwise.
 */
#include "core/sync/log/objects/object_store.h"

#include <fmt/format.h>

#include <optional>
#include <variant>

#include "core/sync/log/objects/object_paths.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/records/remote_listing.h"
#include "core/sync/storage/remote_errors.h"
#include "core/utils/app_paths.h"
#include "core/utils/sha256.h"

namespace bq::sync::log::objects {
namespace {

// Looks for the store error among the causes of the given error, so a refusal still counts when
// other errors wrap it. With no such cause the answer is false and the upload is not retried.
bool parent_collection_missing(const Error& error) {
  const domain::FileBackedStoreError* cause = records::find_remote_error_cause(error);
  return cause && std::holds_alternative<domain::file_backed::ParentCollectionMissing>(*cause);
}

CloudObjectReceipt object_receipt(const CloudFileBackedObjectMetadata& metadata) {
  return {metadata.path, metadata.path, true};
}

}  // namespace

FileBackedV3ObjectStore::FileBackedV3ObjectStore(std::filesystem::path download_root,
                                                 std::string_view account_key,
                                                 storage::FileBackedStorageProvider& provider,
                                                 domain::CloudSyncProviderPresetId provider_kind)
    : download_root_(std::move(download_root)),
      account_folder_(safe_file_component(account_key)),
      provider_(provider),
      provider_kind_(provider_kind) {}

Result<CloudFileBackedObjectMetadata> FileBackedV3ObjectStore::put_with_parent_recovery(
    const std::string& raw_path, const CloudObjectUpload& upload) {
  const std::string path = BQ_TRY(records::build_cloud_path(raw_path));
  auto first = provider_.put_file(path, upload.source, upload.size_bytes, upload.sha256);
  // Only a missing parent folder leads to a second attempt. Success and every other failure go
  // back to the caller as they are.
  if (first || !parent_collection_missing(first.error())) return first;
  // An empty account has none of the folders yet: make them, outermost
  // first, and try once more.
  BQ_CHECK(records::ensure_parent_collections(provider_, path));
  return provider_.put_file(path, upload.source, upload.size_bytes, upload.sha256);
}

Result<CloudObjectReceipt> FileBackedV3ObjectStore::put_book_object(
    const CloudObjectUpload& upload) {
  // The name is the digest trimmed and in lower case, while the provider still receives
  // upload.sha256 as given for its own check.
  const std::string path = std::string(kBooksRoot) + "/" + object_name_for_hash(upload.sha256);
  return object_receipt(BQ_TRY(put_with_parent_recovery(path, upload)));
}

Result<CloudFontObjectReceipt> FileBackedV3ObjectStore::put_font_object(
    const domain::CloudUserFontEntry& font, const CloudObjectUpload& upload) {
  // An entry without a digest accepts the upload's. One that names another digest is refused
  // before any remote call, so the entry and the object cannot disagree.
  if (!font.sha256.empty() && font.sha256 != upload.sha256) {
    return fail("file-backed user font metadata sha256 mismatch: expected " + font.sha256 +
                ", got " + upload.sha256);
  }
  const std::string path = std::string(kFontsRoot) + "/" + object_name_for_hash(upload.sha256);
  const CloudFileBackedObjectMetadata stored = BQ_TRY(put_with_parent_recovery(path, upload));
  return CloudFontObjectReceipt{stored.path, stored.path};
}

Result<CloudObjectReceipt> FileBackedV3ObjectStore::put_cover_object(
    std::string_view folder_key, const CloudObjectUpload& upload) {
  const std::string path =
      std::string(kCoversRoot) + "/" + sanitize_path_component(folder_key) + "/" + upload.sha256;
  return object_receipt(BQ_TRY(put_with_parent_recovery(path, upload)));
}

Status FileBackedV3ObjectStore::verify_cover_object(const records::CloudCoverObject& cover,
                                                    const std::filesystem::path& destination) {
  // A record may name any path, so it is held to the covers root before anything is fetched.
  BQ_CHECK(records::cloud_path_under_root(cover.cloud_path, kCoversRoot));
  auto fetched = provider_.get_to_file(cover.cloud_path, destination,
                                       storage::announced_size_of(cover.size_bytes));
  // More bytes than the record gives are other bytes than the cover's.
  if (!fetched && storage::is_longer_than_announced(fetched.error())) {
    return fail("cloud cover hash mismatch");
  }
  const auto downloaded = BQ_TRY(std::move(fetched));
  // A fetch can succeed and still hold no object: that means absent, not failed.
  if (!downloaded) return fail("cloud cover object not visible");
  if (downloaded->sha256 != cover.sha256) return fail("cloud cover hash mismatch");
  return {};
}

Status FileBackedV3ObjectStore::download_font_object(const domain::CloudUserFontEntry& font,
                                                     const std::filesystem::path& destination) {
  // Presence decides, not whether the object exists: with cloud_path set, file_id is not tried
  // even if the download finds nothing.
  const std::optional<std::string>& stored = font.cloud_path ? font.cloud_path : font.file_id;
  if (!stored) return fail("file-backed user font has no cloud_path or file_id");
  const std::string path = BQ_TRY(object_path_in_root(*stored));
  auto fetched =
      provider_.get_to_file(path, destination, storage::announced_size_of(font.file_size));
  if (!fetched && storage::is_longer_than_announced(fetched.error())) {
    return fail(
        fmt::format("downloaded user font size mismatch: expected {}, got more", font.file_size));
  }
  const auto downloaded = BQ_TRY(std::move(fetched));
  if (!downloaded) return fail("file-backed user font not found: " + path);
  return {};
}

Result<bool> FileBackedV3ObjectStore::object_exists(std::string_view raw_path) {
  const std::string path = BQ_TRY(object_path_in_root(raw_path));
  // An absent object gives false, and a failed stat stays an error, so a caller can tell the two
  // apart.
  return BQ_TRY(provider_.stat(path)).has_value();
}

Result<bool> FileBackedV3ObjectStore::book_object_exists(std::string_view path) {
  return object_exists(path);
}

namespace {

// The request's path, when the digest is one: 64 hex digits.
std::optional<std::string> repair_request_path(std::string_view sha256) {
  const std::string name = object_name_for_hash(sha256);
  // object_name_for_hash gives a usable name for any text, so its result alone proves nothing. 63
  // digits give a 63-character name, and ../heads/w.json a name with other characters; both end
  // here without a path.
  if (name.size() != 64 ||
      name.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return std::nullopt;
  }
  return std::string(kBookRepairsRoot) + "/" + name;
}

}  // namespace

Status FileBackedV3ObjectStore::request_book_repair(std::string_view sha256) {
  const auto path = repair_request_path(sha256);
  if (!path) return {};
  // The same bytes for every request of a digest: a store that keeps
  // objects unchanged takes a second request as the first.
  const std::string body = "{\"sha256\":\"" + object_name_for_hash(sha256) + "\"}";
  if (provider_.put_immutable(*path, body)) return {};
  // The folders are missing, or another download's request is making them
  // at this moment (the downloads run side by side): make them and try
  // once more, whatever the first refusal was.
  (void)records::ensure_parent_collections(provider_, *path);
  return provider_.put_immutable(*path, body).map([](const auto&) {});
}

Result<std::vector<std::string>> FileBackedV3ObjectStore::book_repair_requests() {
  const auto listed = BQ_TRY(provider_.list_children(std::string(kBookRepairsRoot)));
  std::vector<std::string> digests;
  for (const CloudFileBackedObjectMetadata& object : listed) {
    const std::string_view path = object.path;
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
    // name.
    const std::string name(path.substr(path.find_last_of('/') + 1));
    // Keeps an object only if its name maps back to itself. A stray file gives no path, and 64
    // digits in capitals map to the lower-case path, so neither is reported.
    if (repair_request_path(name) == std::string(kBookRepairsRoot) + "/" + name) {
      digests.push_back(name);
    }
  }
  return digests;
}

Status FileBackedV3ObjectStore::remove_damaged_book_object(std::string_view sha256) {
  // A text that is no digest is an error here, unlike in the request and clear calls. Without the
  // check, ab/cd would become the name ab_cd and that object would be deleted.
  if (!repair_request_path(sha256)) return fail("not a book digest: " + std::string(sha256));
  return provider_.delete_object(std::string(kBooksRoot) + "/" + object_name_for_hash(sha256));
}

Status FileBackedV3ObjectStore::clear_book_repair_request(std::string_view sha256) {
  const auto path = repair_request_path(sha256);
  if (!path) return {};
  return provider_.delete_object(*path);
}

Status FileBackedV3ObjectStore::delete_content_objects(const std::vector<std::string>& paths) {
  for (const std::string& raw_path : paths) {
    const std::string path = BQ_TRY(object_path_in_root(raw_path));
    // Each path is checked just before its own deletion, so objects earlier in the list are
    // already gone when a later path ends the call.
    if (is_current_layout_content(path)) {
      return fail("v3_content_delete_requires_reference_aware_gc");
    }
    BQ_CHECK(provider_.delete_object(path));
  }
  return {};
}

Status FileBackedV3ObjectStore::delete_all_content_objects() {
  // The repair requests go too, or they would go on asking for books that were removed. The first
  // failure ends the call and leaves the rest in place; a later call lists again and carries on
  // with what remains.
  for (std::string_view root :
       {kEarlierBooksRoot, kEarlierFontsRoot, kBooksRoot, kFontsRoot, kCoversRoot,
        kBookRepairsRoot}) {
    const auto listed = BQ_TRY(provider_.list_all(std::string(root)));
    for (const CloudFileBackedObjectMetadata& object : listed) {
      BQ_CHECK(provider_.delete_object(object.path));
    }
  }
  return {};
}

}  // namespace bq::sync::log::objects
