/*
 * Checks a OneDrive token by a round trip in the app folder: one object is written, read back,
 * compared and deleted, with the same token on each request. A failed write ends the probe at
 * once, since there is then nothing to read. After a successful write the read's outcome is held
 * back until the delete has been sent, so a failed read or a mismatch still cleans up. An error
 * from the delete is returned ahead of the read's outcome.
 */
#include "core/services/cloud_sync/onedrive_auth/onedrive_probe.h"

#include <chrono>
#include <memory>

#include "core/domain/storage_paths.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_errors.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_oauth.h"
#include "core/sync/providers/onedrive/graph_request.h"
#include "core/utils/uuid.h"

namespace bq::cloud_sync::onedrive_auth {

namespace {

namespace graph = sync::providers::onedrive;

constexpr std::string_view kProbeBody = "brindlequay-auth-probe";

bool is_success(uint16_t status) { return status >= 200 && status <= 299; }

net::HttpRequest probe_request(std::string method, std::string url, const std::string& token) {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.timeout = std::chrono::seconds(30);
  request.headers.push_back({"Authorization", "Bearer " + token, true});
  return request;
}

// Turns one Graph exchange into a Status. A request that got no answer passes its own error on; an
// answer outside 200 to 299 is mapped to an error named after the operation. With allow_not_found
// a 404 also passes, which the cleanup uses because an object already gone needs no delete.
Status judge(Result<graph::GraphResponse> sent, std::string_view operation,
             const graph::GraphContext& context, bool allow_not_found = false) {
  if (!sent) return fail(std::move(sent).error());
  net::HttpResponse& response = *sent->response;
  if (is_success(response.status()) || (allow_not_found && response.status() == 404)) return {};
  return fail(
      map_graph_error_response(operation, response, !graph::is_graph_api_url(context, sent->url)));
}

}  // namespace

Status probe_onedrive_app_folder(const OneDriveAuthContext& context,
                                 const OneDriveSession& session) {
  if (!has_onedrive_app_folder_scope(session.scope)) return fail("oauth_scope_missing");
  net::HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.ca_file = context.endpoints.ca_file;
  graph::GraphContext graph_context;
  graph_context.graph_base = context.endpoints.graph_base;
  graph_context.http = std::make_shared<const net::HttpClient>(options);
  const std::string token = session.access_token;
  // A download host that refuses the read once gets the request again from
  // Graph with the same token.
  graph_context.access_token = [token]() -> Result<std::string> { return token; };

  // The fresh UUID keeps probes that run at the same time, or leftovers of an earlier one, from
  // sharing an object.
  const std::string name = ".brindlequay-auth-probe-" + new_uuid_string() + ".txt";
  const std::string item_url = graph::onedrive_app_folder_url(graph_context) + ":/" +
                               domain::percent_encode_unreserved(name);
  const std::string content_url = item_url + ":/content";

  net::HttpRequest write = probe_request("PUT", content_url, token);
  // Makes the PUT create-only: the server refuses it when the name already exists, so the probe
  // cannot overwrite a file.
  write.headers.push_back({"If-None-Match", "*"});
  write.body = std::string(kProbeBody);
  BQ_CHECK(judge(
      graph::send_onedrive_graph_request(graph_context, std::move(write), "app_folder_probe_write"),
      "app_folder_probe_write", graph_context));

  // Run as a lambda so that its early returns end only the read step and not the whole probe; the
  // delete below must still follow.
  Status read = [&]() -> Status {
    auto sent = graph::send_onedrive_graph_request(
        graph_context, probe_request("GET", content_url, token), "app_folder_probe_read");
    if (!sent) return fail(std::move(sent).error());
    if (!is_success(sent->response->status())) {
      return judge(std::move(sent), "app_folder_probe_read", graph_context);
    }
    // The read is capped at 1 MiB, far above the 22 bytes the probe wrote.
    auto body = sent->response->read_all(1 << 20);
    if (!body) return fail(body.error().message);
    if (*body != kProbeBody) return fail("app_folder_probe_readback_mismatch");
    return {};
  }();

  BQ_CHECK(judge(
      graph::send_onedrive_graph_request(graph_context, probe_request("DELETE", item_url, token),
                                         "app_folder_probe_cleanup"),
      "app_folder_probe_cleanup", graph_context, true));
  return read;
}

}  // namespace bq::cloud_sync::onedrive_auth
