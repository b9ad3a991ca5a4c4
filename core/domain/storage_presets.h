// The storage presets of synchronisation, connection identities and the
// small rules of the WebDAV capability probe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/s3_connection.h"
#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::domain {

enum class CloudSyncProviderPresetId { S3, ICloud, OneDrive, Webdav, GoogleDrive };
BQ_JSON_ENUM(CloudSyncProviderPresetId, "CloudSyncProviderPresetId",
             item(CloudSyncProviderPresetId::S3, "s3", "S3"),
             item(CloudSyncProviderPresetId::ICloud, "i_cloud", "ICloud"),
             item(CloudSyncProviderPresetId::OneDrive, "one_drive", "OneDrive"),
             item(CloudSyncProviderPresetId::Webdav, "webdav", "Webdav"),
             item(CloudSyncProviderPresetId::GoogleDrive, "google_drive", "GoogleDrive"))

struct CloudStorageCapabilities {
  bool app_folder = false;
  bool user_selected_root = false;
  bool etag_compare_and_swap = false;
  bool atomic_rename = false;
  bool delta_listing = false;
  bool range_download = false;
  std::optional<uint64_t> max_object_size_bytes;
  std::optional<uint64_t> recommended_chunk_size_bytes;
};
BQ_JSON_RECORD(CloudStorageCapabilities, "CloudStorageCapabilities",
               field("app_folder", &CloudStorageCapabilities::app_folder),
               field("user_selected_root", &CloudStorageCapabilities::user_selected_root),
               field("etag_compare_and_swap", &CloudStorageCapabilities::etag_compare_and_swap),
               field("atomic_rename", &CloudStorageCapabilities::atomic_rename),
               field("delta_listing", &CloudStorageCapabilities::delta_listing),
               field("range_download", &CloudStorageCapabilities::range_download),
               field("max_object_size_bytes", &CloudStorageCapabilities::max_object_size_bytes,
                     null_when_absent),
               field("recommended_chunk_size_bytes",
                     &CloudStorageCapabilities::recommended_chunk_size_bytes, null_when_absent))

struct CloudSyncProviderPreset {
  CloudSyncProviderPresetId id = CloudSyncProviderPresetId::S3;
  std::string title;
  std::string auth_provider;
  std::string database_provider;
  std::string document_provider;
  bool requires_external_auth = false;
  bool implemented = false;
  bool apple_only = false;
  std::optional<CloudStorageCapabilities> storage_capabilities;
};
BQ_JSON_RECORD(CloudSyncProviderPreset, "CloudSyncProviderPreset",
               field("id", &CloudSyncProviderPreset::id),
               field("title", &CloudSyncProviderPreset::title),
               field("auth_provider", &CloudSyncProviderPreset::auth_provider),
               field("database_provider", &CloudSyncProviderPreset::database_provider),
               field("document_provider", &CloudSyncProviderPreset::document_provider),
               field("requires_external_auth", &CloudSyncProviderPreset::requires_external_auth),
               field("implemented", &CloudSyncProviderPreset::implemented),
               field("apple_only", &CloudSyncProviderPreset::apple_only),
               field("storage_capabilities", &CloudSyncProviderPreset::storage_capabilities,
                     null_when_absent))

// Member `budget_level` of the provider identity.
enum class CloudSyncBudgetLevel { Low, Medium, High, Unlimited };
BQ_JSON_ENUM(CloudSyncBudgetLevel, "CloudSyncBudgetLevel",
             item(CloudSyncBudgetLevel::Low, "low", "Low"),
             item(CloudSyncBudgetLevel::Medium, "medium", "Medium"),
             item(CloudSyncBudgetLevel::High, "high", "High"),
             item(CloudSyncBudgetLevel::Unlimited, "unlimited", "Unlimited"))

// A fresh copy of the preset table, in the order of the command's reply.
std::vector<CloudSyncProviderPreset> cloud_sync_provider_presets();

// The table's `implemented` value for a preset wire name; false when unknown.
bool is_cloud_sync_provider_implemented(std::string_view preset);

// The compact JSON array [endpoint, bucket, prefix] of the validated settings.
Result<std::string> s3_connection_identity(const S3ConnectionConfig& config);

struct WebDavConnectionConfig {
  std::string server_url;
  std::optional<std::string> username;
  std::string root_path;
};
BQ_JSON_RECORD(WebDavConnectionConfig, "WebDavConnectionConfig",
               field("server_url", &WebDavConnectionConfig::server_url),
               field("username", &WebDavConnectionConfig::username),
               field("root_path", &WebDavConnectionConfig::root_path))

std::string webdav_capability_cache_key(const WebDavConnectionConfig& connection);

// The parts of an HTTP response the ETag test reads; header names are
// matched without regard to ASCII case.
struct HttpResponseHead {
  uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

// True when a 2xx response carries a readable ETag that differs from
// `previous` byte for byte.
bool response_etag_differs(std::string_view previous, const HttpResponseHead& response);

}  // namespace bq::domain
