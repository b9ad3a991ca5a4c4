// Small exact rules of the storage providers and sign-in: WebDAV account
// ids, OneDrive item paths, granted scopes and path component texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bq::domain {

struct WebDavConnectionStatus {
  bool configured = false;
  bool has_secret = false;
  std::optional<std::string> server_url;
  std::optional<std::string> root_path;
  std::optional<std::string> username;
  std::optional<std::string> account_id;
};

// Trimmed server URL, root path (when not blank) and user name joined by "|".
std::optional<std::string> webdav_account_id(const WebDavConnectionStatus& status);

// Every byte but the unreserved ones (letters, digits, "-", "." "_", "~")
// and those in `keep` as "%XX" with upper-case hex.
std::string percent_encode_unreserved(std::string_view text, std::string_view keep = {});

// Percent-encodes each "/"-separated piece, keeping unreserved bytes.
std::string encode_onedrive_item_path(std::string_view path);

std::vector<std::string> split_granted_scopes(const std::optional<std::string>& scope);

// "/" for the root, ".." for a parent step, names as lossy UTF-8; "." skipped.
std::vector<std::string> path_component_texts(std::string_view path);

}  // namespace bq::domain
