/*
 * Assembles the Graph object store for one run from an HTTP client, the caller's governor and two
 * token callbacks, all handed over in one context.
 */
#include "core/services/cloud_sync/onedrive_auth/onedrive_storage_factory.h"

#include <chrono>
#include <utility>

#include "core/services/cloud_sync/onedrive_auth/onedrive_oauth.h"
#include "core/sync/providers/onedrive/onedrive_store.h"

namespace bq::cloud_sync::onedrive_auth {

std::shared_ptr<sync::storage::FileBackedStorageProvider> onedrive_storage_for_run(
    const OneDriveAuthContext& context,
    std::shared_ptr<sync::storage::CloudRequestGovernor> governor) {
  net::HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.ca_file = context.endpoints.ca_file;
  sync::providers::onedrive::GraphContext graph;
  graph.graph_base = context.endpoints.graph_base;
  graph.http = std::make_shared<const net::HttpClient>(options);
  graph.governor = std::move(governor);
  // Both callbacks hold their own copy of the context, so they stay valid after the caller's
  // reference is gone. The copies still share one secret store through its shared_ptr.
  graph.access_token = [context]() { return onedrive_access_token(context); };
  graph.refresh_access_token = [context]() { return refresh_onedrive_access_token(context); };
  return sync::providers::onedrive::new_onedrive_store(std::move(graph));
}

}  // namespace bq::cloud_sync::onedrive_auth
