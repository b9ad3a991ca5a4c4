// The WebDAV storage provider: one object per sync run, connection test or
// probe, holding the connection, one HTTP client, the account's request
// governor, the collections it has made sure of and the request counter.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/http_client.h"
#include "core/sync/providers/webdav/connection_config.h"
#include "core/sync/providers/webdav/webdav_errors.h"
#include "core/sync/storage/request_governor.h"
#include "core/sync/storage/storage_provider.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::sync::providers::webdav {

inline constexpr std::string_view kTempFolder = "Brindlequay/tmp";

using records::CloudFileBackedObjectMetadata;

class WebDavClient final : public storage::FileBackedStorageProvider {
 public:
  WebDavClient(std::string server_url, std::string username, std::string password,
               std::optional<std::string> root_path,
               std::shared_ptr<storage::CloudRequestGovernor> governor,
               net::HttpClientOptions options);

#include "core/sync/storage/file_backed_provider_overrides.inc"

  const WebDavUrlBase& url_base() const { return base_; }
  const std::string& username() const { return username_; }
  const net::HttpClient& http() const { return *http_; }
  const std::shared_ptr<storage::CloudRequestGovernor>& governor() const { return governor_; }
  // The header that authorizes every request.
  const net::HttpHeader& authorization() const { return authorization_; }
  // Ids start at 1, one per request sent.
  uint64_t take_request_id() { return next_request_id_.fetch_add(1); }

  // Collections the server confirmed during this client's life. A poisoned
  // set behaves as an empty one.
  bool collection_known(const std::string& key);
  void remember_collection(const std::string& key);

 private:
  WebDavUrlBase base_;
  std::string username_;
  net::HttpHeader authorization_;
  std::shared_ptr<storage::CloudRequestGovernor> governor_;
  std::unique_ptr<net::HttpClient> http_;
  PoisonedMutex<std::set<std::string>> created_collections_;
  std::atomic<uint64_t> next_request_id_{1};
};

// The client of a stored connection. Cannot fail: the URL and root path are
// the validators' results, and a bad URL shows in the first request.
std::unique_ptr<WebDavClient> new_webdav_client(
    std::string server_url, std::string username, std::string password,
    std::optional<std::string> root_path, std::shared_ptr<storage::CloudRequestGovernor> governor,
    net::HttpClientOptions options = {});

}  // namespace bq::sync::providers::webdav
