/*
 * Builds and splits the strings that storage providers and sign-in work with, as pure functions
 * without shared state. The OneDrive encoder is the general percent encoder with "/" kept.
 */
#include "core/domain/storage_paths.h"

#include "core/utils/path_parts.h"
#include "core/utils/text.h"

namespace bq::domain {

std::optional<std::string> webdav_account_id(const WebDavConnectionStatus& status) {
  if (!status.configured || !status.server_url || !status.username) return std::nullopt;
  const std::string_view server = trim_unicode_whitespace(*status.server_url);
  const std::string_view user = trim_unicode_whitespace(*status.username);
  if (server.empty() || user.empty()) return std::nullopt;
  std::string id(server);
  if (status.root_path && !is_blank(*status.root_path)) {
    id += '|';
    id += trim_unicode_whitespace(*status.root_path);
  }
  id += '|';
  id += user;
  return id;
}

std::string percent_encode_unreserved(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned, or one above 127 could turn negative and index outside kHex. 0xE7
  // splits into 14 and 7 and is written "%E7".
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string encode_onedrive_item_path(std::string_view path) {
  // Keeping "/" leaves the separators intact: "a b/c" becomes "a%20b/c". A "%" is encoded too, so
  // encoding twice changes the result.
  return percent_encode_unreserved(path, "/");
}

std::vector<std::string> split_granted_scopes(const std::optional<std::string>& scope) {
  std::vector<std::string> out;
  if (!scope) return out;
  for (std::string_view piece : split_unicode_whitespace(*scope)) out.emplace_back(piece);
  return out;
}

std::vector<std::string> path_component_texts(std::string_view path) {
  std::vector<std::string> out;
  for (const PathComponent& c : path_components(path)) {
    switch (c.kind) {
      case PathComponentKind::kRoot:
        out.emplace_back("/");
        break;
      case PathComponentKind::kCurrent:
        break;
      case PathComponentKind::kParent:
        out.emplace_back("..");
        break;
      case PathComponentKind::kName:
        out.push_back(utf8_lossy(c.text));
        break;
    }
  }
  return out;
}

}  // namespace bq::domain
