// The one routine through which every WebDAV request goes: the governor is
// asked first, the request is numbered, classed and sent, the answer or the
// failure is reported, and redirects are followed here under strict rules.
// The body readers finish the exchange and report the body phase the same
// way. Nothing here retries a failed request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/http_client.h"
#include "core/sync/storage/request_governor.h"
#include "core/utils/error.h"

namespace bq::sync::providers::webdav {

class WebDavClient;

// An answer with its transport context; the body is still unread.
struct WebDavResponse {
  std::unique_ptr<net::HttpResponse> http;
  std::string operation;
  std::string method;
  std::string path_class;
  uint64_t request_id = 0;
  std::shared_ptr<storage::CloudRequestGovernor> governor;

  uint16_t status() const { return http->status(); }
  bool success() const { return status() >= 200 && status() < 300; }
  // The header's value when it is visible ASCII (tabs allowed).
  std::optional<std::string> header_text(std::string_view name) const;
};

// The log label of a request URL's path ("v3_head", "book_content", ...).
std::string_view webdav_path_class(std::string_view url);

// A request with its time-out (by method and remote path) and the Basic
// authorization set; headers and body are the caller's.
net::HttpRequest build_webdav_request(const WebDavClient& client, std::string method,
                                      std::string url);

// The URL a redirect answer points to, or the redirect error: a sixth
// redirect, a missing Location, another scheme, host or port.
Result<std::string> webdav_redirect_target(std::string_view current_url,
                                           std::optional<std::string_view> location,
                                           int redirects_followed);

// Sends the request; any final status is a response, for the caller to
// accept or map. Transport failures are reported and returned as errors.
Result<WebDavResponse> webdav_request(WebDavClient& client, net::HttpRequest request,
                                      std::string_view operation);

// Feeds the body to `sink` in chunks of at most 64 KiB. A failure of the
// sink is returned as it is; a transport failure is reported to the
// governor and returned as a retryable error whose outcome is unknown.
Status read_webdav_body(WebDavResponse& response,
                        const std::function<Status(std::string_view)>& sink);
// The whole body, held in memory, of at most `limit` bytes: a body whose
// announced length is longer is refused before any of it is read, and one
// that grows past the limit is refused as soon as it does, its rest unread.
Result<std::string> read_webdav_body_bytes(WebDavResponse& response, std::size_t limit);
// The same as text: ill-formed UTF-8 becomes U+FFFD.
Result<std::string> read_webdav_body_text(WebDavResponse& response, std::size_t limit);

// The limit of a document (anything but book and font files, which are
// streamed to disk) read whole by a GET.
inline constexpr std::size_t kWebDavDocumentReadLimit = std::size_t{128} << 20;

// The Retry-After delay in seconds and the request id of an answer.
std::optional<uint64_t> webdav_retry_after_delay(const WebDavResponse& response);
std::optional<std::string> webdav_request_id(const WebDavResponse& response);

}  // namespace bq::sync::providers::webdav
