// The request layer of the OneDrive storage over Microsoft Graph v1.0:
// item URLs below the app folder, one send with the governor's admission,
// redirects followed by hand (the token, the conditions and Graph's own
// headers never reach another origin), one re-authorised restart after a
// download host's 403, and Graph error answers as remote error records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain/cloud_errors.h"
#include "core/net/http_client.h"
#include "core/sync/records/references.h"
#include "core/sync/storage/request_governor.h"
#include "core/utils/error.h"

namespace bq::sync::providers::onedrive {

using AccessTokenSource = std::function<Result<std::string>()>;

struct GraphContext {
  // Microsoft Graph v1.0, no trailing slash ("https://graph.microsoft.com/v1.0").
  std::string graph_base;
  std::shared_ptr<const net::HttpClient> http;
  // None: every request is admitted and nothing is reported.
  std::shared_ptr<storage::CloudRequestGovernor> governor;
  AccessTokenSource access_token;
  // A new token from the refresh token, whatever the stored one's time:
  // Graph refuses a token (401) that was revoked or rotated before its
  // end. None: a 401 goes back to the caller as it is.
  AccessTokenSource refresh_access_token;
};

// graph_base + "/me/drive/special/approot".
std::string onedrive_app_folder_url(const GraphContext& context);
// True for https on the Graph host itself; anything else is the download leg.
bool is_graph_api_url(const GraphContext& context, std::string_view url);

// The app folder URL, ":/" and the normalised path with each segment
// percent-encoded; the path errors of build_cloud_path.
Result<std::string> onedrive_item_url(const GraphContext& context, std::string_view path);

struct GraphResponse {
  std::unique_ptr<net::HttpResponse> response;
  // The URL that gave the final answer, after redirects.
  std::string url;
  // The final answer's ETag, or else the first one an earlier answer of
  // the call carried (Graph's own, when the download host sends none).
  std::optional<std::string> etag;
};

// Adds nothing to the request but what redirects and the restart need: the
// caller sets Authorization. Any final status is a response.
Result<GraphResponse> send_onedrive_graph_request(const GraphContext& context,
                                                  Result<net::HttpRequest> request,
                                                  std::string_view operation);

// Which Graph rules an error answer is read by.
enum class GraphErrorRules {
  // The storage: Retry-After as seconds or an HTTP date; the code at
  // /error/code, /error/innerError/code or a top-level "code", trimmed.
  kStorage,
  // The sign-in and token calls: Retry-After as whole seconds only; the
  // code at /error/code or a top-level "code".
  kSignIn,
};

// The absolute Retry-After time and the request id of an answer.
struct GraphAnswerFacts {
  std::optional<uint64_t> retry_after;
  std::optional<std::string> request_id;
};
GraphAnswerFacts graph_answer_facts(const net::HttpResponse& response, GraphErrorRules rules,
                                    int64_t now);

// The remote error of a failed answer. "read_object_graph" becomes
// "read_object_download" on the download leg, where a 403 is
// temporarily_unavailable and retryable ("cdn_forbidden" without a code).
domain::CloudRemoteError graph_remote_error(std::string_view operation, net::HttpResponse& response,
                                            bool download_leg,
                                            GraphErrorRules rules = GraphErrorRules::kStorage,
                                            std::optional<int64_t> now = std::nullopt);
// The same as a storage error (RemoteFailure).
Error onedrive_response_error(std::string_view operation, net::HttpResponse& response,
                              bool download_leg);

// The whole body, up to `limit` bytes; a failed read, or a body longer than
// that, is a transport error reported to the governor.
Result<std::string> read_onedrive_body(const GraphContext& context, const GraphResponse& response,
                                       std::string_view operation, size_t limit = 256u << 20);
// A JSON answer of no more than drive_common::kJsonAnswerLimit bytes.
Result<nlohmann::json> read_onedrive_json(const GraphContext& context,
                                          const GraphResponse& response,
                                          std::string_view operation);

// etag from "eTag" (else "@odata.etag"), size from "size", no updated_at.
records::CloudFileBackedObjectMetadata onedrive_object_metadata(std::string_view path,
                                                                const nlohmann::json& item);

}  // namespace bq::sync::providers::onedrive
