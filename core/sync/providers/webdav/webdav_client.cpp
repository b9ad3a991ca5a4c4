/*
 * Builds the provider object that WebDAV requests go through and keeps its set of confirmed
 * collections, which lets webdav_mkcol skip requests for folders already made or seen.
 */
#include "core/sync/providers/webdav/webdav_client.h"

#include <utility>

namespace bq::sync::providers::webdav {
namespace {

// A refused upload must reach the caller as its status (409, 412, 507),
// which libcurl cannot promise over HTTP/2.
net::HttpClientOptions http1(net::HttpClientOptions options) {
  options.http1_only = true;
  return options;
}

}  // namespace

// Members initialise in their declared order, so username_ is already filled when authorization_
// is built from it; keep it declared first. The password goes only into that header. A null
// governor is replaced by the unrestricted one.
WebDavClient::WebDavClient(std::string server_url, std::string username, std::string password,
                           std::optional<std::string> root_path,
                           std::shared_ptr<storage::CloudRequestGovernor> governor,
                           net::HttpClientOptions options)
    : base_{std::move(server_url), std::move(root_path)},
      username_(std::move(username)),
      authorization_(net::basic_authorization(username_, password)),
      governor_(governor ? std::move(governor) : storage::unrestricted_request_governor()),
      http_(std::make_unique<net::HttpClient>(http1(std::move(options)))) {}

// A poisoned set answers false, which costs a repeated MKCOL but never skips a needed one.
bool WebDavClient::collection_known(const std::string& key) {
  auto set = created_collections_.lock();
  return !set.poisoned() && set->contains(key);
}

// Adding a known key again changes nothing; on a poisoned set the key is dropped.
void WebDavClient::remember_collection(const std::string& key) {
  auto set = created_collections_.lock();
  if (!set.poisoned()) set->insert(key);
}

std::unique_ptr<WebDavClient> new_webdav_client(
    std::string server_url, std::string username, std::string password,
    std::optional<std::string> root_path, std::shared_ptr<storage::CloudRequestGovernor> governor,
    net::HttpClientOptions options) {
  return std::make_unique<WebDavClient>(std::move(server_url), std::move(username),
                                        std::move(password), std::move(root_path),
                                        std::move(governor), std::move(options));
}

}  // namespace bq::sync::providers::webdav
