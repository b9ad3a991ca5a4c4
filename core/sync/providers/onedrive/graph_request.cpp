/*
 * Sends OneDrive requests over Microsoft Graph and turns the answers into bodies, JSON, metadata
 * or remote error records. The central loop sends one request, then decides from the status
 * whether to finish, follow a redirect, retry with a new token or start again. Each pass builds
 * its next request from a copy taken before the send, because sending consumes the original.
 * Failed answers go through the error functions, which combine status, headers and a bounded read
 * of the body. The governor in the context is consulted before each send and told of transport
 * failures, both while sending and while reading a body.
 */
#include "core/sync/providers/onedrive/graph_request.h"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "core/domain/storage_paths.h"
#include "core/json/nesting.h"
#include "core/net/url_host.h"
#include "core/sync/providers/drive_common/answer_limits.h"
#include "core/sync/providers/drive_common/transport_errors.h"
#include "core/sync/providers/webdav/connection_config.h"
#include "core/sync/records/remote_listing.h"
#include "core/sync/storage/remote_errors.h"
#include "core/sync/storage/request_rules.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"

namespace bq::sync::providers::onedrive {

namespace {

using domain::CloudRemoteError;
using domain::CloudRemoteErrorKind;

constexpr std::string_view kProvider = "onedrive";
constexpr int kMaxRedirects = 5;

// Accepts a tab and the bytes 0x20 to 0x7e. It checks values received from a server as well as
// Authorization values about to be sent, so a line break in a token cannot start another header.
bool is_header_text(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
  }
  return true;
}

// An absent header and one with unprintable bytes give the same empty result, so callers cannot
// tell them apart.
std::optional<std::string> header_text(const net::HttpResponse& response, std::string_view name) {
  const auto value = response.header(name);
  if (!value || !is_header_text(*value)) return std::nullopt;
  return std::string(*value);
}

std::optional<std::string> graph_request_id(const net::HttpResponse& response) {
  // Presence decides which header is used, not validity: if "request-id" is there but holds
  // unprintable bytes, the result is empty and "x-ms-request-id" is not tried.
  if (response.header("request-id")) return header_text(response, "request-id");
  return header_text(response, "x-ms-request-id");
}

// Whole seconds with an optional sign; anything else is not a delay.
std::optional<int64_t> parse_signed_seconds(std::string_view text) {
  text = trim_unicode_whitespace(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // No int64_t needs more than 19 digits. Leading zeros count towards the limit, and a sign with
  // nothing after it is refused here too.
  if (text.empty() || text.size() > 19) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. With value 922337203685477580,
    // a next digit of 7 passes and gives the int64_t maximum, while 8 lowers the bound to
    // 922337203685477579 and is refused.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // Negation cannot overflow, because the magnitude never exceeds the int64_t maximum.
  return negative ? -value : value;
}

// Gives a delay relative to now, not a point in time; absolute_retry_after makes that conversion.
std::optional<uint64_t> retry_after_delay(const net::HttpResponse& response, GraphErrorRules rules,
                                          int64_t now) {
  const auto value = header_text(response, "retry-after");
  if (!value) return std::nullopt;
  if (rules == GraphErrorRules::kSignIn) {
    const auto seconds = parse_signed_seconds(*value);
    if (!seconds) return std::nullopt;
    // A negative delay means no wait: "-5" becomes 0, which also keeps the cast to unsigned from
    // producing a huge number.
    return static_cast<uint64_t>(std::max<int64_t>(*seconds, 0));
  }
  return storage::parse_http_date(*value, now);
}

// Saturates at the int64_t maximum instead of wrapping. With now 1000 and a delay of 30 the result
// is 1030; a clock before the epoch counts as 0.
uint64_t absolute_retry_after(uint64_t delay, int64_t now) {
  const uint64_t base = now < 0 ? 0 : static_cast<uint64_t>(now);
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (delay > limit - std::min(base, limit)) return limit;
  return base + delay;
}

// The lookups run from the most to the least preferred place, and pick keeps the first string it
// meets, so their order is the precedence. A code that is not a string is passed over, and a body
// that is not a JSON object gives no code.
std::optional<std::string> graph_error_code(std::string_view body, GraphErrorRules rules) {
  const auto parsed = bq::json::parse_within_depth(body);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  std::optional<std::string> code;
  const auto pick = [&](const nlohmann::json& value) {
    if (!code && value.is_string()) code = value.get<std::string>();
  };
  if (parsed.contains("error") && parsed["error"].is_object()) {
    const auto& error = parsed["error"];
    if (error.contains("code")) pick(error["code"]);
    if (rules == GraphErrorRules::kStorage && error.contains("innerError") &&
        error["innerError"].is_object() && error["innerError"].contains("code")) {
      pick(error["innerError"]["code"]);
    }
  }
  if (parsed.contains("code")) pick(parsed["code"]);
  if (!code) return std::nullopt;
  std::string text = rules == GraphErrorRules::kStorage
                         ? std::string(trim_unicode_whitespace(*code))
                         : std::move(*code);
  if (text.empty()) return std::nullopt;
  // The text comes from the server, so its length is capped before it enters an error record.
  return std::string(utf8_prefix(text, 160));
}

// Bodies up to this size are kept for a redirect or the restart; a larger
// one would sit in memory twice more for a rare case.
constexpr size_t kReplayableBodyLimit = 8u << 20;

// An absent body counts as replayable. A string of exactly 8388608 bytes still does, one byte more
// does not, and a file body never does.
bool body_replayable(const net::HttpBody& body) {
  if (std::holds_alternative<std::monostate>(body)) return true;
  const auto* bytes = std::get_if<std::string>(&body);
  return bytes && bytes->size() <= kReplayableBodyLimit;
}

// The request with its body when that may be sent again, else without it.
net::HttpRequest copy_request(const net::HttpRequest& request) {
  net::HttpRequest copy;
  copy.method = request.method;
  copy.url = request.url;
  copy.headers = request.headers;
  copy.timeout = request.timeout;
  copy.idle_timeout = request.idle_timeout;
  copy.cancel = request.cancel;
  // The body is dropped without any signal, so a caller that needs it must ask body_replayable
  // first.
  if (body_replayable(request.body)) copy.body = request.body;
  return copy;
}

void remove_header(net::HttpRequest& request, std::string_view name) {
  // Header names are case-insensitive in HTTP, and every match is erased, so pushing a new value
  // afterwards leaves exactly one.
  std::erase_if(request.headers,
                [&](const net::HttpHeader& header) { return ascii_iequals(header.name, name); });
}

// What no other origin may see: the token, the conditions and the headers
// that only Graph reads.
void strip_graph_redirect_headers(net::HttpRequest& request) {
  for (const std::string_view name : {"Authorization", "If-None-Match", "If-Match",
                                      "consistencylevel", "prefer", "ocp-apim-subscription-key"}) {
    remove_header(request, name);
  }
}

std::string send_label(const GraphContext& context, std::string_view operation,
                       std::string_view url) {
  // Separates failures of the download host from those of Graph in error records. The governor's
  // admission and answer calls still get the plain operation name.
  if (operation == "read_object_graph" && !is_graph_api_url(context, url)) {
    return "read_object_download";
  }
  return std::string(operation);
}

}  // namespace

std::string onedrive_app_folder_url(const GraphContext& context) {
  return context.graph_base + "/me/drive/special/approot";
}

bool is_graph_api_url(const GraphContext& context, std::string_view url) {
  const auto graph = net::parse_absolute_url(context.graph_base);
  const auto parts = net::parse_absolute_url(url);
  // Compares parsed hosts rather than text prefixes, so a longer host name that merely begins with
  // the Graph host does not match. A URL that cannot be parsed gives false.
  return graph && parts && parts->scheme == "https" && parts->host == graph->host;
}

Result<std::string> onedrive_item_url(const GraphContext& context, std::string_view path) {
  const std::string normalised = BQ_TRY(records::build_cloud_path(path));
  return onedrive_app_folder_url(context) + ":/" + domain::encode_onedrive_item_path(normalised);
}

Result<GraphResponse> send_onedrive_graph_request(const GraphContext& context,
                                                  Result<net::HttpRequest> built,
                                                  std::string_view operation) {
  // A request that failed to build is passed in as it is, so callers need not check it first.
  if (!built) return fail(std::move(built).error());
  net::HttpRequest request = std::move(*built);
  // Bodies streamed from a file, and large ones, are not sent twice; a 303
  // still leads on, since its GET has no body.
  const bool replayable = body_replayable(request.body);
  std::optional<net::HttpRequest> initial;
  // Kept apart from the per-pass copy, because a redirect to another origin strips headers that a
  // restart from Graph needs again.
  if (replayable) initial = copy_request(request);
  const bool initial_on_graph = is_graph_api_url(context, request.url);
  int redirects = 0;
  // Stays set across later hops, even same-origin ones, until a restart returns to Graph.
  bool cross_origin = false;
  bool reauthorised = false;
  bool refreshed = false;
  std::optional<std::string> saved_etag;
  while (true) {
    // Runs on every pass, so a redirect, a retry or a restart can also be held back by a block.
    if (context.governor) BQ_CHECK(context.governor->check_not_blocked(operation));
    // Must come before the send, which moves the request away. The url and the file body are saved
    // here for the same reason.
    net::HttpRequest copy = copy_request(request);
    // A file is read again from its start when its request is sent again
    // with a new token; a redirect never sends it twice.
    std::optional<net::HttpBody> file_body;
    if (std::holds_alternative<net::HttpFileBody>(request.body)) file_body = request.body;
    const std::string label = send_label(context, operation, request.url);
    const std::string url = request.url;
    auto sent = context.http->send(std::move(request));
    // A transport failure ends the call: it is recorded with the governor and not retried here.
    // The transport's own message is appended to the classified one.
    if (!sent) {
      CloudRemoteError error = drive_common::classify_http_transport_error(
          kProvider, label, sent.error(), true, std::nullopt);
      if (context.governor) context.governor->record_failure(error);
      Error out = domain::to_error(domain::file_backed::RemoteFailure{std::move(error)});
      out.message = fmt::format("{}: {}", out.message, sent.error().message);
      return fail(std::move(out));
    }
    std::unique_ptr<net::HttpResponse> response = std::move(*sent);
    const uint16_t status = response->status();
    // The retry is limited to Graph URLs, so a fresh token never goes to a download host. When the
    // body is a string over the replay limit, the copy would be sent without it. The body test
    // therefore looks at what the copy holds, and file_body covers files.
    if (status == 401 && !refreshed && context.refresh_access_token &&
        is_graph_api_url(context, url) && (file_body || body_replayable(copy.body))) {
      // Graph no longer takes the token: once, a new one and the same
      // request again.
      const std::string token = BQ_TRY(context.refresh_access_token());
      const std::string value = "Bearer " + token;
      if (!is_header_text(value)) return fail("invalid HTTP header value");
      remove_header(copy, "Authorization");
      copy.headers.push_back({"Authorization", value, true});
      if (file_body) copy.body = *file_body;
      // Allows a single refresh per call; a second 401 is returned as the final answer. This retry
      // does not count against the redirect limit.
      refreshed = true;
      request = std::move(copy);
      continue;
    }
    // Set once and kept through redirects and the restart, as the fallback for a final answer
    // without an ETag.
    if (!saved_etag) saved_etag = storage::parse_etag_header(response->headers());
    if (cross_origin && status == 403 && initial_on_graph && !reauthorised) {
      // The download host refused the redirected request: start again from
      // Graph once, with a token read afresh.
      if (initial && redirects < kMaxRedirects && context.access_token) {
        net::HttpRequest again = copy_request(*initial);
        const std::string token = BQ_TRY(context.access_token());
        const std::string value = "Bearer " + token;
        if (!is_header_text(value)) return fail("invalid HTTP header value");
        remove_header(again, "Authorization");
        again.headers.push_back({"Authorization", value, true});
        reauthorised = true;
        cross_origin = false;
        // The restart uses up one of the five hops, so a chain of redirects, restart and more
        // redirects stays bounded.
        ++redirects;
        request = std::move(again);
        continue;
      }
    }
    // Redirect answers are reported as well as final ones. A 401 or 403 that led to another send
    // has already left this pass and is not.
    if (context.governor) {
      const int64_t now = static_cast<int64_t>(unix_now_secs());
      context.governor->observe_response(
          operation, status, retry_after_delay(*response, GraphErrorRules::kStorage, now),
          graph_request_id(*response));
    }
    // 304 answers a conditional read and 300 or 305 are no redirects to follow.
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
      std::optional<std::string> etag = storage::parse_etag_header(response->headers());
      if (!etag) etag = saved_etag;
      return GraphResponse{std::move(response), url, std::move(etag)};
    }
    // Five hops are followed; a sixth redirect answer fails.
    if (redirects >= kMaxRedirects) return fail("OneDrive redirect limit exceeded");
    const auto location = header_text(*response, "location");
    if (!location) return fail("OneDrive redirect has no Location header");
    // Location may be relative, so it is resolved against the URL that was just requested, not the
    // first one of the call.
    const std::string target = BQ_TRY(webdav::resolve_webdav_location(url, *location));
    // Without this check the copy would go out with its body silently missing. A 303 is exempt
    // because its body is discarded anyway.
    if (status != 303 && !replayable) {
      return fail("OneDrive redirect request body cannot be replayed safely");
    }
    // For 301, 302, 307 and 308 the method and body stay as they were; only 303 turns the request
    // into a GET.
    net::HttpRequest next = std::move(copy);
    next.url = target;
    if (status == 303) {
      next.method = "GET";
      next.body = std::monostate{};
      remove_header(next, "Content-Length");
      remove_header(next, "Content-Type");
    }
    // Later hops are copied from the stripped request, so the removed headers do not come back
    // even if a redirect returns to Graph.
    if (!BQ_TRY(net::same_origin(url, target))) {
      strip_graph_redirect_headers(next);
      cross_origin = true;
    }
    ++redirects;
    request = std::move(next);
  }
}

GraphAnswerFacts graph_answer_facts(const net::HttpResponse& response, GraphErrorRules rules,
                                    int64_t now) {
  GraphAnswerFacts facts;
  if (const auto delay = retry_after_delay(response, rules, now)) {
    facts.retry_after = absolute_retry_after(*delay, now);
  }
  facts.request_id = graph_request_id(response);
  return facts;
}

// Reads the body to find the error code, so the response's content should not be needed
// afterwards.
CloudRemoteError graph_remote_error(std::string_view operation, net::HttpResponse& response,
                                    bool download_leg, GraphErrorRules rules,
                                    std::optional<int64_t> now) {
  const int64_t clock = now ? *now : static_cast<int64_t>(unix_now_secs());
  std::string label(operation);
  if (download_leg && operation == "read_object_graph") label = "read_object_download";
  const GraphAnswerFacts facts = graph_answer_facts(response, rules, clock);
  std::optional<std::string> code;
  // An unreadable, oversized or non-JSON body only leaves the code empty; the error is still built
  // from the status and headers.
  if (auto body = response.read_all(drive_common::kErrorAnswerLimit)) code = graph_error_code(*body, rules);
  const uint16_t status = response.status();
  CloudRemoteError error = storage::remote_error_from_http_status(
      kProvider, status, label, facts.retry_after, facts.request_id);
  // Returns before the code-based refinement, so a code in the download host's body cannot change
  // the retryable kind set here.
  if (download_leg && status == 403) {
    error.kind = CloudRemoteErrorKind::TemporarilyUnavailable;
    error.retryable = true;
    error.provider_code = code ? *code : std::string("cdn_forbidden");
    return error;
  }
  storage::refine_remote_error_code(error, label, code);
  return error;
}

Error onedrive_response_error(std::string_view operation, net::HttpResponse& response,
                              bool download_leg) {
  return domain::to_error(domain::file_backed::RemoteFailure{
      graph_remote_error(operation, response, download_leg, GraphErrorRules::kStorage)});
}

Result<std::string> read_onedrive_body(const GraphContext& context, const GraphResponse& response,
                                       std::string_view operation, size_t limit) {
  auto body = response.response->read_all(limit);
  if (body) return std::move(*body);
  // The status was already accepted at this point, so a failure while reading is classified and
  // recorded just like one while sending.
  CloudRemoteError error = drive_common::classify_http_transport_error(
      kProvider, send_label(context, operation, response.url), body.error(), true, std::nullopt);
  if (context.governor) context.governor->record_failure(error);
  return fail(domain::to_error(domain::file_backed::RemoteFailure{std::move(error)}));
}

Result<nlohmann::json> read_onedrive_json(const GraphContext& context,
                                          const GraphResponse& response,
                                          std::string_view operation) {
  const std::string body =
      BQ_TRY(read_onedrive_body(context, response, operation, drive_common::kJsonAnswerLimit));
  auto parsed = bq::json::parse_within_depth(body);
  // Parse failures arrive as a discarded value. Any valid JSON passes, including arrays and plain
  // values, so callers must check the shape themselves.
  if (parsed.is_discarded()) {
    return fail(fmt::format("invalid JSON in the OneDrive {} response", operation));
  }
  return parsed;
}

records::CloudFileBackedObjectMetadata onedrive_object_metadata(std::string_view path,
                                                                const nlohmann::json& item) {
  records::CloudFileBackedObjectMetadata metadata;
  metadata.path = std::string(path);
  // The path is always filled in; the other fields stay unset when the item does not supply them.
  if (!item.is_object()) return metadata;
  // The presence of "eTag" settles the choice: if it is there but not a string, "@odata.etag" is
  // not consulted.
  if (item.contains("eTag")) {
    if (item["eTag"].is_string()) metadata.etag = item["eTag"].get<std::string>();
  } else if (item.contains("@odata.etag") && item["@odata.etag"].is_string()) {
    metadata.etag = item["@odata.etag"].get<std::string>();
  }
  if (item.contains("size")) {
    const auto& size = item["size"];
    // Must be tested first, because is_number_integer is also true for unsigned values. A size of
    // 9223372036854775808 does not fit int64_t and is left unset rather than turning negative.
    if (size.is_number_unsigned()) {
      const auto value = size.get<uint64_t>();
      if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        metadata.size_bytes = static_cast<int64_t>(value);
      }
    } else if (size.is_number_integer()) {
      metadata.size_bytes = size.get<int64_t>();
    }
  }
  return metadata;
}

}  // namespace bq::sync::providers::onedrive
