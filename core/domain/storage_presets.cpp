/*
 * Supplies the fixed table of cloud sync providers and the small comparisons around their
 * connections: identities, cache keys and ETag changes. The table is built anew on each call, and
 * the check for an implemented provider searches that same table, so a new preset reaches both.
 */
#include "core/domain/storage_presets.h"

#include <strings.h>

namespace bq::domain {

namespace {

CloudSyncProviderPreset preset(CloudSyncProviderPresetId id, std::string title, std::string auth,
                               std::string database, std::string document, bool external,
                               bool apple_only, std::optional<CloudStorageCapabilities> caps) {
  // The members are filled by position, so this order must follow the struct's declaration. The
  // constant true gives every preset the same value for that member.
  return CloudSyncProviderPreset{
      id,   std::move(title), std::move(auth), std::move(database), std::move(document), external,
      true, apple_only,       std::move(caps)};
}

CloudStorageCapabilities capabilities(bool app_folder, bool user_root, bool cas, bool range,
                                      std::optional<uint64_t> max_size,
                                      std::optional<uint64_t> chunk) {
  CloudStorageCapabilities c;
  c.app_folder = app_folder;
  c.user_selected_root = user_root;
  c.etag_compare_and_swap = cas;
  c.range_download = range;
  c.max_object_size_bytes = max_size;
  c.recommended_chunk_size_bytes = chunk;
  return c;
}

}  // namespace

std::vector<CloudSyncProviderPreset> cloud_sync_provider_presets() {
  using Id = CloudSyncProviderPresetId;
  constexpr const char* kUser = "user_cloud_storage";
  std::vector<CloudSyncProviderPreset> out;
  out.push_back(
      preset(Id::ICloud, "iCloud", "device_apple", "apple", "apple", false, true, std::nullopt));
  out.push_back(preset(Id::OneDrive, "OneDrive", kUser, kUser, "one_drive", false, false,
                       capabilities(true, false, true, true, std::nullopt, 4194304)));
  out.push_back(preset(Id::GoogleDrive, "Google Drive", kUser, kUser, "google_drive", true, false,
                       capabilities(false, false, false, true, std::nullopt, 4194304)));
  out.push_back(preset(Id::Webdav, "WebDAV", kUser, kUser, "user_cloud_drive", false, false,
                       capabilities(false, true, false, false, std::nullopt, 1048576)));
  // The object limit is 5 GiB (5 * 1024^3), more than 32 bits can hold. No chunk size is
  // recommended here, unlike for the other three presets with capabilities.
  out.push_back(preset(Id::S3, "S3", kUser, kUser, "s3", false, false,
                       capabilities(false, true, true, false, 5368709120ull, std::nullopt)));
  return out;
}

bool is_cloud_sync_provider_implemented(std::string_view name) {
  for (const auto& p : cloud_sync_provider_presets()) {
    if (json::Codec<CloudSyncProviderPresetId>::text(p.id, true) == name) return p.implemented;
  }
  return false;
}

Result<std::string> s3_connection_identity(const S3ConnectionConfig& config) {
  // An invalid configuration returns its error here; the identity is built from the validated
  // copy, not from the argument.
  const S3ConnectionConfig valid = BQ_TRY(validate_s3_connection_config(config));
  // A JSON array keeps the parts apart, so "ab","c" and "a","bc" give different identities.
  return json::write(std::vector<std::string>{valid.endpoint, valid.bucket, valid.prefix});
}

std::string webdav_capability_cache_key(const WebDavConnectionConfig& connection) {
  std::string key = connection.server_url;
  // The user name comes before the root path, the reverse of webdav_account_id, and nothing is
  // trimmed, so the two strings are not interchangeable.
  if (connection.username) key += "|" + *connection.username;
  key += "|" + connection.root_path;
  return key;
}

bool response_etag_differs(std::string_view previous, const HttpResponseHead& response) {
  if (response.status < 200 || response.status > 299) return false;
  for (const auto& [name, value] : response.headers) {
    // The length test is needed because strncasecmp looks at four characters only and would accept
    // "etag-x".
    if (name.size() != 4 || strncasecmp(name.c_str(), "etag", 4) != 0) continue;
    for (unsigned char c : value) {
      if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
    }
    // The first ETag header decides, byte for byte, quotes included. False also covers a status
    // outside 2xx, a missing header and unprintable bytes, so it does not prove that the tags
    // match.
    return value != previous;
  }
  return false;
}

}  // namespace bq::domain
