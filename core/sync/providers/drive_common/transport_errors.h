// The remote error of an HTTP client failure, shared by the two drive
// request layers and the drive sign-in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/domain/cloud_errors.h"
#include "core/net/http_client.h"

namespace bq::sync::drive_common {

// Kind network_unavailable, or after a time-out timeout_unknown_outcome /
// timeout_known_not_sent; retryable; no HTTP status. The provider code is
// one of the seven transport codes of net::failure_code: "timeout" first,
// then "connect" when the connection was never made, else the stage the
// client reports. A failure before anything left (no connection, request
// never built) always has a known outcome.
domain::CloudRemoteError classify_http_transport_error(
    std::string_view provider, std::string_view operation, const net::HttpFailure& failure,
    bool outcome_unknown, const std::optional<std::string>& request_id);

}  // namespace bq::sync::drive_common
