/*
 * Turns Drive's JSON and URLs into plain values, without requests or shared state. A file resource
 * passes through parse_google_drive_file, whose created_at later decides which of several
 * same-named folders is canonical. Optional members that cannot be read fall back to a default or
 * to none, while a missing id, name or MIME type rejects the entry. The URL helpers answer false
 * for anything that does not parse, so doubt counts against trust.
 */
#include "core/sync/providers/google_drive/google_drive_file.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json/nesting.h"
#include "core/net/url_host.h"
#include "core/sync/providers/s3/s3_listing.h"

namespace bq::sync::providers::google_drive {
namespace {

// Accepts both a decimal string and a JSON integer. Anything unreadable gives 0 instead of
// rejecting the file: "123" gives 123, "-5" gives -5, and "12a" and 1.5 give 0.
int64_t parse_size(const nlohmann::json& value) {
  if (value.is_string()) {
    std::string_view text = value.get_ref<const std::string&>();
    // std::from_chars takes a minus sign but no plus sign, so a leading plus is removed first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) return parsed;
    return 0;
  }
  // This test must come before is_number_integer, which is also true for unsigned values; a number
  // above the int64_t maximum would otherwise be converted out of range.
  if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    return n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0
                                                                          : static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return 0;
}

// An absent member and one of another type look the same to the caller.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Oldest first: a created time before none, then the time, then the id.
bool older(const GoogleDriveFile& a, const GoogleDriveFile& b) {
  if (a.created_at.has_value() != b.created_at.has_value()) return a.created_at.has_value();
  if (a.created_at && *a.created_at != *b.created_at) return *a.created_at < *b.created_at;
  return a.id < b.id;
}

// An unknown scheme without a port gives none, and two such URLs still compare equal on the port.
std::optional<uint16_t> effective_port(const net::UrlParts& parts) {
  if (parts.port) return parts.port;
  if (parts.scheme == "http" || parts.scheme == "ws") return 80;
  if (parts.scheme == "https" || parts.scheme == "wss") return 443;
  if (parts.scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

std::optional<DriveTimestamp> parse_drive_timestamp(std::string_view text) {
  auto seconds = s3::parse_rfc3339_seconds(text);
  if (!seconds) return std::nullopt;
  DriveTimestamp stamp{*seconds, 0};
  // The date and time up to the seconds fill 19 characters, as in 2024-01-02T03:04:05, so a
  // fraction starts with a dot at index 19.
  if (text.size() > 19 && text[19] == '.') {
    // The first digit is worth 100000000 nanoseconds and each later one a tenth of that: ".678"
    // gives 678000000. After nine digits the scale is 0, so further digits are cut off.
    uint32_t scale = 100000000;
    for (size_t i = 20; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      stamp.nanos += static_cast<uint32_t>(text[i] - '0') * scale;
      scale /= 10;
    }
  }
  return stamp;
}

std::optional<GoogleDriveFile> parse_google_drive_file(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = string_member(value, "id");
  auto name = string_member(value, "name");
  auto mime = string_member(value, "mimeType");
  if (!id || !name || !mime) return std::nullopt;
  GoogleDriveFile file;
  file.id = std::move(*id);
  file.name = std::move(*name);
  file.mime_type = std::move(*mime);
  if (const auto size = value.find("size"); size != value.end()) file.size = parse_size(*size);
  // The presence of version decides, not its type: a numeric version gives none and does not fall
  // back to headRevisionId.
  file.version = value.contains("version") ? string_member(value, "version")
                                           : string_member(value, "headRevisionId");
  file.sha256 = string_member(value, "sha256Checksum");
  if (auto modified = string_member(value, "modifiedTime")) {
    if (auto stamp = parse_drive_timestamp(*modified)) file.updated_at = stamp->seconds;
  }
  if (auto created = string_member(value, "createdTime")) {
    file.created_at = parse_drive_timestamp(*created);
  }
  return file;
}

Result<std::optional<GoogleDriveFile>> choose_canonical_google_drive_folder(
    std::vector<GoogleDriveFile> entries) {
  if (entries.empty()) return std::optional<GoogleDriveFile>();
  std::optional<GoogleDriveFile> chosen;
  for (GoogleDriveFile& entry : entries) {
    if (!entry.is_folder()) continue;
    // Moving out of the entry is fine because the list was passed by value and the loop does not
    // come back to it.
    if (!chosen || older(entry, *chosen)) chosen = std::move(entry);
  }
  if (!chosen) return fail("Google Drive collection is occupied by a non-folder");
  return chosen;
}

std::optional<std::string> google_drive_error_reason(std::string_view body) {
  // Error bodies need not be JSON; an HTML page is discarded by the parser and gives no reason.
  const nlohmann::json value = bq::json::parse_within_depth(body);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const auto error = value.find("error");
  if (error == value.end() || !error->is_object()) return std::nullopt;
  const auto errors = error->find("errors");
  if (errors == error->end() || !errors->is_array() || errors->empty()) return std::nullopt;
  const nlohmann::json& first = errors->front();
  if (!first.is_object()) return std::nullopt;
  auto reason = string_member(first, "reason");
  if (!reason || reason->empty() || reason->size() > 80) return std::nullopt;
  // std::isalnum is undefined for negative values, so the bytes are read as unsigned char.
  for (unsigned char c : *reason) {
    if (!std::isalnum(c)) return std::nullopt;
  }
  return reason;
}

bool same_url_origin(std::string_view a, std::string_view b) {
  auto pa = net::parse_absolute_url(a);
  auto pb = net::parse_absolute_url(b);
  if (!pa || !pb) return false;
  return pa->scheme == pb->scheme && pa->host == pb->host &&
         effective_port(*pa) == effective_port(*pb);
}

bool is_trusted_google_api_url(std::string_view url, const std::vector<std::string>& hosts) {
  auto parts = net::parse_absolute_url(url);
  if (!parts || parts->scheme != "https") return false;
  const std::string with_port =
      parts->port ? parts->host + ":" + std::to_string(*parts->port) : parts->host;
  return std::any_of(hosts.begin(), hosts.end(), [&](const std::string& host) {
    return host == parts->host || host == with_port;
  });
}

records::CloudFileBackedObjectMetadata google_drive_entry_metadata(const std::string& path,
                                                                   const GoogleDriveFile& file) {
  records::CloudFileBackedObjectMetadata metadata;
  metadata.path = path;
  metadata.etag = file.version;
  metadata.size_bytes = file.size;
  metadata.updated_at = file.updated_at;
  return metadata;
}

}  // namespace bq::sync::providers::google_drive
