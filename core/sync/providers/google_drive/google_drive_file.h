// One Drive v3 file resource as the Google Drive storage reads it, and the
// small rules over such records and over URLs: the canonical folder among
// same-named ones, the reason of an error body, origins and trusted hosts.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::providers::google_drive {

inline constexpr std::string_view kFolderMimeType = "application/vnd.google-apps.folder";
inline constexpr std::string_view kFileFields =
    "id,name,mimeType,size,createdTime,modifiedTime,version,headRevisionId,md5Checksum,"
    "sha256Checksum,parents";

// Unix seconds with the fraction kept, for ordering same-named folders.
struct DriveTimestamp {
  int64_t seconds = 0;
  uint32_t nanos = 0;
  auto operator<=>(const DriveTimestamp&) const = default;
};

struct GoogleDriveFile {
  std::string id;
  std::string name;
  std::string mime_type;
  int64_t size = 0;
  std::optional<std::string> version;
  std::optional<std::string> sha256;
  std::optional<int64_t> updated_at;
  std::optional<DriveTimestamp> created_at;

  bool is_folder() const { return mime_type == kFolderMimeType; }
};

// None unless an object with string "id", "name" and "mimeType".
std::optional<GoogleDriveFile> parse_google_drive_file(const nlohmann::json& value);
// RFC 3339 with its fraction; none when it does not parse.
std::optional<DriveTimestamp> parse_drive_timestamp(std::string_view text);

// The oldest folder (created time first, then the smaller id); none for an
// empty list; "Google Drive collection is occupied by a non-folder" when
// there were entries but no folder.
Result<std::optional<GoogleDriveFile>> choose_canonical_google_drive_folder(
    std::vector<GoogleDriveFile> entries);

// error.errors[0].reason when it is 1 to 80 ASCII letters and digits.
std::optional<std::string> google_drive_error_reason(std::string_view body);

// Scheme, host and port (default ports filled in) equal.
bool same_url_origin(std::string_view a, std::string_view b);
// https and a host ("host" or "host:port") of the trusted list.
bool is_trusted_google_api_url(std::string_view url, const std::vector<std::string>& hosts);

records::CloudFileBackedObjectMetadata google_drive_entry_metadata(const std::string& path,
                                                                   const GoogleDriveFile& file);

}  // namespace bq::sync::providers::google_drive
