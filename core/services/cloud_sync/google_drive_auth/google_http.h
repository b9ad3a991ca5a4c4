// The request helpers that the Google sign-in, token, profile and probe
// calls share: a client per configuration, the header rules for Retry-After
// and request ids, status line texts, form bodies and bounded body reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/net/http_client.h"
#include "core/services/cloud_sync/google_drive_auth/auth_config.h"
#include "core/utils/error.h"

namespace bq::cloud_sync::google_drive_auth {

// Bodies of the OAuth, userinfo and probe answers are small; a larger one
// is refused rather than held.
inline constexpr size_t kGoogleAnswerLimit = 1u << 20;

std::unique_ptr<net::HttpClient> google_http_client(const GoogleDriveAuthConfig& config);

net::HttpRequest google_request(const GoogleDriveAuthConfig& config, std::string method,
                                std::string url);
net::HttpHeader bearer_header(std::string_view token);
// A form body of the pairs, values percent-encoded.
void set_form_body(net::HttpRequest& request,
                   const std::vector<std::pair<std::string, std::string>>& fields);

// Visible ASCII (32-126) and tabs only.
bool is_header_text(std::string_view value);
// The retry-after header as whole seconds from now (negative counts as 0),
// as an absolute Unix time capped at the largest signed 64-bit value.
std::optional<uint64_t> oauth_retry_after(const net::HttpResponse& response, int64_t now);
// x-request-id, else x-guploader-uploadid; text values only.
std::optional<std::string> oauth_request_id(const net::HttpResponse& response);
// "400 Bad Request"; "<unknown status code>" as phrase for others.
std::string status_line_text(uint16_t status);

// The HTTP client's failure as an error text.
Error http_failure_error(const net::HttpFailure& failure);

}  // namespace bq::cloud_sync::google_drive_auth
