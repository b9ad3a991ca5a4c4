/*
 * Turns the sign-in configuration into HTTP clients and requests, and turns headers, statuses and
 * failures of the answers into plain values. A caller makes a client, builds a request, adds a
 * form body or bearer header if needed, and sends it itself; nothing here touches the network. The
 * functions keep no state between calls, so the configuration and the current time are passed in
 * each time.
 */
#include "core/services/cloud_sync/google_drive_auth/google_http.h"

#include <charconv>
#include <limits>

#include "core/sync/providers/drive_common/drive_request_encoding.h"
#include "core/utils/text.h"

namespace bq::cloud_sync::google_drive_auth {

std::unique_ptr<net::HttpClient> google_http_client(const GoogleDriveAuthConfig& config) {
  net::HttpClientOptions options;
  // The connect timeout belongs to the client, while google_request sets the overall timeout on
  // each request, so both calls are needed for both limits to apply.
  options.connect_timeout = config.connect_timeout;
  options.ca_file = config.ca_file;
  return std::make_unique<net::HttpClient>(options);
}

net::HttpRequest google_request(const GoogleDriveAuthConfig& config, std::string method,
                                std::string url) {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.timeout = config.request_timeout;
  return request;
}

net::HttpHeader bearer_header(std::string_view token) {
  return net::HttpHeader{"Authorization", "Bearer " + std::string(token), true};
}

void set_form_body(net::HttpRequest& request,
                   const std::vector<std::pair<std::string, std::string>>& fields) {
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded", false});
  request.body = sync::drive_common::encode_drive_query(fields);
}

bool is_header_text(std::string_view value) {
  for (unsigned char c : value) {
    // Reading bytes as unsigned puts those of multi-byte UTF-8 text at 128 or above, so they fail
    // the upper bound. An empty value passes.
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

// With now at 1000, "30" and "+30" give 1030 and "-5" gives 1000. An HTTP date, "1.5" or a number
// too large for int64_t gives nullopt.
std::optional<uint64_t> oauth_retry_after(const net::HttpResponse& response, int64_t now) {
  const auto value = response.header("retry-after");
  if (!value || !is_header_text(*value)) return std::nullopt;
  std::string_view text = trim_unicode_whitespace(*value);
  // from_chars accepts a minus sign but not a plus sign, so a leading plus is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (seconds < 0) seconds = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t base = now < 0 ? 0 : now;
  // Comparing against kMax - base avoids signed overflow in the addition; base is never negative,
  // so the subtraction cannot overflow either.
  return static_cast<uint64_t>(seconds > kMax - base ? kMax : base + seconds);
}

std::optional<std::string> oauth_request_id(const net::HttpResponse& response) {
  auto value = response.header("x-request-id");
  // The second header is tried only when the first is absent; a first value that is not header
  // text yields nullopt.
  if (!value) value = response.header("x-guploader-uploadid");
  if (!value || !is_header_text(*value)) return std::nullopt;
  return std::string(*value);
}

std::string status_line_text(uint16_t status) {
  std::string_view phrase = "<unknown status code>";
  switch (status) {
    case 400:
      phrase = "Bad Request";
      break;
    case 401:
      phrase = "Unauthorized";
      break;
    case 403:
      phrase = "Forbidden";
      break;
    case 404:
      phrase = "Not Found";
      break;
    case 405:
      phrase = "Method Not Allowed";
      break;
    case 408:
      phrase = "Request Timeout";
      break;
    case 409:
      phrase = "Conflict";
      break;
    case 410:
      phrase = "Gone";
      break;
    case 412:
      phrase = "Precondition Failed";
      break;
    case 413:
      phrase = "Payload Too Large";
      break;
    case 415:
      phrase = "Unsupported Media Type";
      break;
    case 429:
      phrase = "Too Many Requests";
      break;
    case 500:
      phrase = "Internal Server Error";
      break;
    case 501:
      phrase = "Not Implemented";
      break;
    case 502:
      phrase = "Bad Gateway";
      break;
    case 503:
      phrase = "Service Unavailable";
      break;
    case 504:
      phrase = "Gateway Timeout";
      break;
    default:
      break;
  }
  return std::to_string(status) + " " + std::string(phrase);
}

Error http_failure_error(const net::HttpFailure& failure) { return Error(failure.message); }

}  // namespace bq::cloud_sync::google_drive_auth
