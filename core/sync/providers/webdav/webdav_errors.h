// Turning a WebDAV answer that its caller does not accept into the one
// remote error record of all providers, so that retries, throttling and the
// message shown do not depend on the provider.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain/cloud_errors.h"
#include "core/utils/error.h"

namespace bq::sync::providers::webdav {

inline constexpr std::string_view kWebDavProvider = "webdav";

struct WebDavResponse;

// The record of a status: kind and retryable by the status (refined by a
// provider code that is not blank), the status as provider code unless one
// is given; returned as a RemoteFailure error.
Error remote_error_with_code(std::string_view provider, std::string_view operation, uint16_t status,
                             const std::optional<std::string>& provider_code,
                             std::optional<uint64_t> retry_after,
                             const std::optional<std::string>& request_id);

// The answer consumed unread: retry_after = now + its Retry-After delay,
// the request id from x-request-id or request-id.
Error map_webdav_error(std::string_view operation, WebDavResponse&& response);

// An answer that is not what a WebDAV server returns (a web page where a
// listing or a document was asked for), as the error `message` with the
// record of kUnexpectedReplyCode; reported to the governor, so that the
// account's next requests wait and its runs say what happened.
Error webdav_unexpected_reply(const WebDavResponse& response, std::string message);

// The typed record of a provider error, when it is one.
const domain::CloudRemoteError* find_remote_error(const Error& error);

}  // namespace bq::sync::providers::webdav
