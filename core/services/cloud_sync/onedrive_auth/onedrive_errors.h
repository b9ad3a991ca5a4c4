// OneDrive failures of the sign-in and token code as remote error records
// of provider "onedrive": requests that got no HTTP answer, and Graph or
// token-endpoint answers with a failed status.
#pragma once

#include <string_view>

#include "core/net/http_client.h"
#include "core/utils/error.h"

namespace bq::cloud_sync::onedrive_auth {

// Retryable; the outcome is known only when the connection was never made
// or the request was never built.
Error onedrive_transport_error(std::string_view operation, const net::HttpFailure& failure);

// `download` is true when the answer came from the content host after
// Graph redirected a download: a 403 there is temporarily_unavailable and
// retryable, with the body's code or "cdn_forbidden".
Error map_graph_error_response(std::string_view operation, net::HttpResponse& response,
                               bool download);

}  // namespace bq::cloud_sync::onedrive_auth
