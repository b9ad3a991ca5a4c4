/*
 * Carries WebDAV exchanges over an HTTP client, with a governor that may refuse a send and is told
 * how the exchange went. A request built with its time-outs and authorization goes through
 * webdav_request, which loops over same-origin redirects and returns a WebDavResponse with the
 * body unread. That response takes the operation, method, path class, id and governor along, so
 * the body readers report under the same labels as the header phase. The byte and text readers are
 * layers over the chunked one, adding a size limit and UTF-8 repair.
 */
#include "core/sync/providers/webdav/webdav_request.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <utility>
#include <variant>

#include "core/sync/providers/webdav/connection_config.h"
#include "core/sync/providers/webdav/multistatus.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/storage/remote_errors.h"
#include "core/sync/storage/request_rules.h"
#include "core/utils/log.h"
#include "core/utils/text.h"

namespace bq::sync::providers::webdav {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kDefaultTimeout{15};
constexpr std::chrono::seconds kUnclassedObjectTimeout{30};
// Compared with the redirects already followed: with 0 to 4 behind it another is followed, with 5
// it is refused, so one call sends at most six requests.
constexpr int kRedirectLimit = 5;
constexpr size_t kBodyChunk = 65536;

bool is_visible_ascii(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return false;
  }
  return true;
}

uint64_t elapsed_ms(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return ms.count() < 0 ? 0 : static_cast<uint64_t>(ms.count());
}

// The part of a URL between the authority and the query or fragment.
std::string_view url_path(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const size_t start = url.find_first_of("/?#", scheme + 3);
  if (start == std::string_view::npos || url[start] != '/') return {};
  const std::string_view rest = url.substr(start);
  return rest.substr(0, rest.find_first_of("?#"));
}

// `text` occurs followed by the end of the path or by "/".
bool has_segment(std::string_view path, std::string_view text) {
  // A hit that ends badly does not settle it, as a later one may fit: in "/a-b/a" the text "/a"
  // first stops at "-", then matches at the end.
  for (size_t at = path.find(text); at != std::string_view::npos; at = path.find(text, at + 1)) {
    const size_t end = at + text.size();
    if (end == path.size() || path[end] == '/') return true;
  }
  return false;
}

std::string_view kind_type_name(domain::CloudRemoteErrorKind kind) {
  for (const auto& item :
       bq_json_enum(static_cast<const domain::CloudRemoteErrorKind*>(nullptr)).items) {
    if (item.value == kind) return item.debug;
  }
  return "Permanent";
}

std::string_view method_text(const net::HttpRequest& request) { return request.method; }

}  // namespace

std::optional<std::string> WebDavResponse::header_text(std::string_view name) const {
  const std::optional<std::string_view> value = http->header(name);
  if (!value || !is_visible_ascii(*value)) return std::nullopt;
  return std::string(*value);
}

std::optional<uint64_t> webdav_retry_after_delay(const WebDavResponse& response) {
  const std::optional<std::string> value = response.header_text("retry-after");
  if (!value) return std::nullopt;
  return storage::parse_http_date(*value);
}

std::optional<std::string> webdav_request_id(const WebDavResponse& response) {
  // Presence alone decides: when x-request-id is there but not visible ASCII, the answer has no id
  // and request-id is not tried.
  if (response.http->header("x-request-id")) return response.header_text("x-request-id");
  return response.header_text("request-id");
}

std::string_view webdav_path_class(std::string_view url) {
  // Decoding follows the cutting of query and fragment, so a "%3F" inside a name cannot end the
  // path early. The returned label is a literal and does not depend on this local string.
  const std::string path = percent_decode_path(url_path(url));
  struct Rule {
    bool segment;
    std::string_view text;
    std::string_view label;
  };
  // The first match is returned, so the broad "/Brindlequay/v3/" and "/Brindlequay" stand last;
  // further up they would swallow the narrower rules. With `segment` set, the text must end at "/"
  // or at the end of the path: "/Brindlequay/v3/heads-old/w.json" fails the heads rule and falls
  // through to v3_other. The probe rule is a plain substring because the file name goes on after
  // it.
  static constexpr std::array<Rule, 11> kRules = {{
      {false, "/Brindlequay/.connection-probe-", "connection_probe"},
      {true, "/Brindlequay/v3/heads", "v3_head"},
      {true, "/Brindlequay/v3/head-generations", "v3_head_generation"},
      {true, "/Brindlequay/v3/book-projections", "v3_book_projection"},
      {true, "/Brindlequay/v3/transactions", "v3_transaction"},
      {true, "/Brindlequay/v3/checkpoints", "v3_checkpoint"},
      {true, "/Brindlequay/v3/objects/books", "book_content"},
      {true, "/Brindlequay/v3/objects/fonts", "font_content"},
      {false, "/Brindlequay/tmp/", "temporary_object"},
      {false, "/Brindlequay/v3/", "v3_other"},
      {false, "/Brindlequay", "app_root"},
  }};
  for (const Rule& rule : kRules) {
    if (rule.segment ? has_segment(path, rule.text) : path.find(rule.text) != std::string::npos) {
      return rule.label;
    }
  }
  return "outside_app_root";
}

net::HttpRequest build_webdav_request(const WebDavClient& client, std::string method,
                                      std::string url) {
  net::HttpRequest request;
  std::chrono::seconds timeout = kDefaultTimeout;
  // Only GET and PUT take their time-out from the remote path; other methods keep the default even
  // on an object's URL. This must run before `url` and `method` are moved into the request.
  if (method == "GET" || method == "PUT") {
    const std::optional<std::string> remote = href_to_remote_path(url);
    timeout = remote ? storage::object_path_request_class(*remote) : kUnclassedObjectTimeout;
  }
  request.method = std::move(method);
  request.url = std::move(url);
  request.timeout = timeout;
  request.idle_timeout = storage::kStalledTransferTimeout;
  request.headers.push_back(client.authorization());
  return request;
}

Result<std::string> webdav_redirect_target(std::string_view current_url,
                                           std::optional<std::string_view> location,
                                           int redirects_followed) {
  // Tested before Location, so a sixth redirect gives the limit error even when its Location is
  // missing too.
  if (redirects_followed >= kRedirectLimit) return fail("WebDAV redirect limit exceeded");
  if (!location || !is_visible_ascii(*location)) {
    return fail("WebDAV redirect is missing Location");
  }
  std::string target = BQ_TRY(resolve_webdav_location(current_url, *location));
  // The redirected request carries the same headers, Authorization among them, so this check keeps
  // the credentials from going to another origin.
  if (!BQ_TRY(same_webdav_origin(current_url, target))) {
    return fail("WebDAV cross-origin redirect rejected");
  }
  return target;
}

Result<WebDavResponse> webdav_request(WebDavClient& client, net::HttpRequest request,
                                      std::string_view operation) {
  storage::CloudRequestGovernor& governor = *client.governor();
  for (int redirects = 0;; ++redirects) {
    // Asked again before each hop, so a block that sets in between two hops also stops the
    // redirected request.
    BQ_CHECK(governor.check_not_blocked(operation));
    // A streamed body cannot be sent twice, so such a request is not kept.
    const bool streamed = std::holds_alternative<net::HttpFileBody>(request.body);
    std::optional<net::HttpRequest> copy;
    // The send below consumes `request`; a redirect is sent from this copy.
    if (!streamed) copy = request;
    const uint64_t id = client.take_request_id();
    // Method, path class and URL are copied out before the send, because `request` has been moved
    // from by the time the result is reported.
    const std::string method(method_text(request));
    const std::string path_class(webdav_path_class(request.url));
    const Clock::time_point start = Clock::now();
    governor.record_transport_event(
        {operation, "headers_start", method, path_class, 0, std::nullopt, std::nullopt});
    const std::string url = request.url;
    net::HttpResult<std::unique_ptr<net::HttpResponse>> sent =
        client.http().send(std::move(request));
    if (!sent) {
      const net::HttpFailure& failure = sent.error();
      // A failed connection, or a failure before sending, means the server cannot have acted on
      // the request. After any other failure, such as a time-out while waiting for the answer, a
      // PUT may or may not have taken effect.
      const bool outcome_unknown = !(failure.connect_failed || failure.before_send);
      // This record only supplies the kind for the event and the log line; the error that is
      // recorded and returned is built separately below.
      const domain::CloudRemoteError kind_record = storage::unknown_transport_error(
          operation, failure.timed_out, outcome_unknown, std::nullopt);
      const std::string_view kind = kind_type_name(kind_record.kind);
      const uint64_t duration = elapsed_ms(start);
      governor.record_transport_event(
          {operation, "headers_error", method, path_class, duration, std::nullopt, kind});
      bq::log::write_verbatim(
          fmt::format("[Brindlequay][WebDAVTransport] phase=headers_error id={} operation={} "
                      "method={} path_class={} redirect={} duration_ms={} kind={}",
                      id, operation, method, path_class, redirects, duration, kind));
      domain::CloudRemoteError error = storage::http_transport_error(
          kWebDavProvider, operation, failure, outcome_unknown, std::nullopt);
      governor.record_failure(error);
      return fail(domain::to_error(domain::file_backed::RemoteFailure{std::move(error)}));
    }
    WebDavResponse response{std::move(*sent), std::string(operation), method, path_class, id,
                            client.governor()};
    const uint16_t status = response.status();
    governor.record_transport_event({operation, "headers_complete", method, path_class,
                                     elapsed_ms(start), status, std::nullopt});
    // Runs before the status is judged, so the governor sees redirects and error answers as well
    // as successes.
    governor.observe_response(operation, status, webdav_retry_after_delay(response),
                              webdav_request_id(response));
    // A 304 answers a conditional request and names no target, so it is returned like any final
    // status. Statuses of 400 and above leave here too, as responses and not as errors.
    if (status < 300 || status > 399 || status == 304) return response;

    const std::optional<std::string_view> location = response.http->header("location");
    std::string target = BQ_TRY(webdav_redirect_target(url, location, redirects));
    // Checked after the target, so a redirect that breaks the rules reports its own error even for
    // a streamed body.
    if (!copy) return fail("WebDAV streamed request cannot be redirected");
    // Only the URL changes from hop to hop; the method, headers, body and time-outs are those of
    // the first send.
    request = std::move(*copy);
    request.url = std::move(target);
  }
}

// There are three ways out: an empty read reports body_complete, a transport failure reports
// body_error and is recorded with the governor, and a sink failure returns at once with neither
// event.
Status read_webdav_body(WebDavResponse& response,
                        const std::function<Status(std::string_view)>& sink) {
  storage::CloudRequestGovernor& governor = *response.governor;
  const Clock::time_point start = Clock::now();
  governor.record_transport_event({response.operation, "body_start", response.method,
                                   response.path_class, 0, std::nullopt, std::nullopt});
  std::vector<char> buffer(kBodyChunk);
  for (;;) {
    net::HttpResult<size_t> got = response.http->read(buffer);
    if (!got) {
      const net::HttpFailure& failure = got.error();
      const domain::CloudRemoteError kind_record = storage::unknown_transport_error(
          response.operation, failure.timed_out, true, std::nullopt);
      const std::string_view kind = kind_type_name(kind_record.kind);
      const uint64_t duration = elapsed_ms(start);
      governor.record_transport_event({response.operation, "body_error", response.method,
                                       response.path_class, duration, std::nullopt, kind});
      bq::log::write_verbatim(
          fmt::format("[Brindlequay][WebDAVTransport] phase=body_error id={} operation={} "
                      "method={} path_class={} duration_ms={} kind={}",
                      response.request_id, response.operation, response.method,
                      response.path_class, duration, kind));
      domain::CloudRemoteError error = storage::http_transport_error(
          kWebDavProvider, response.operation, failure, true, std::nullopt);
      governor.record_failure(error);
      return fail(domain::to_error(domain::file_backed::RemoteFailure{std::move(error)}));
    }
    if (*got == 0) break;
    // The view points into `buffer`, which the next read overwrites, so a sink that keeps the data
    // must copy it.
    BQ_CHECK(sink(std::string_view(buffer.data(), *got)));
  }
  governor.record_transport_event({response.operation, "body_complete", response.method,
                                   response.path_class, elapsed_ms(start), std::nullopt,
                                   std::nullopt});
  return {};
}

Result<std::string> read_webdav_body_bytes(WebDavResponse& response, std::size_t limit) {
  const std::optional<uint64_t> announced = response.http->content_length();
  // Compared before the reserve below, so an oversized announced length never leads to an
  // allocation. A length equal to the limit passes.
  if (announced && *announced > limit) {
    return fail(fmt::format("WebDAV {} response of {} bytes exceeds the limit of {} bytes",
                            response.method, *announced, limit));
  }
  std::string body;
  if (announced) body.reserve(static_cast<std::size_t>(*announced));
  // The check per chunk is still needed, because a body may come without an announced length.
  BQ_CHECK(read_webdav_body(response, [&](std::string_view chunk) -> Status {
    if (!net::append_within_limit(body, chunk, limit)) {
      return fail(
          fmt::format("WebDAV {} response exceeds the limit of {} bytes", response.method, limit));
    }
    return {};
  }));
  return body;
}

Result<std::string> read_webdav_body_text(WebDavResponse& response, std::size_t limit) {
  std::string bytes = BQ_TRY(read_webdav_body_bytes(response, limit));
  // Valid text is handed on as it is: a copy would double what is held.
  if (is_valid_utf8(bytes)) return bytes;
  // U+FFFD takes three bytes in UTF-8, so the repaired text can be longer than `limit`, which
  // bounds only the bytes received.
  return utf8_lossy(bytes);
}

}  // namespace bq::sync::providers::webdav
