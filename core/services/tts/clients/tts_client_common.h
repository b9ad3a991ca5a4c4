// What the speech service clients share: the sentence request, the one
// operation every client offers, the HTTP client they send through, and the
// helpers for endpoint URLs, bounded bodies and the texts of failed replies.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/net/http_client.h"
#include "core/services/tts/providers/tts_config.h"
#include "core/utils/error.h"

namespace bq::tts {

inline constexpr size_t kTtsAudioLimit = 16u << 20;

// One sentence to synthesise.
struct TtsSynthesisRequest {
  std::string session_id;
  uint64_t generation = 0;
  std::string sentence_id;
  std::string text;
  std::optional<std::string> language;
};
BQ_JSON_RECORD(TtsSynthesisRequest, "TtsSynthesisRequest",
               field("session_id", &TtsSynthesisRequest::session_id),
               field("generation", &TtsSynthesisRequest::generation),
               field("sentence_id", &TtsSynthesisRequest::sentence_id),
               field("text", &TtsSynthesisRequest::text),
               field("language", &TtsSynthesisRequest::language))

// The HTTP client of the speech requests with its whole-request limit and the
// cancel flag that ends a request when the program stops.
struct TtsHttp {
  std::shared_ptr<const net::HttpClient> client;
  std::chrono::milliseconds timeout{120000};
  std::function<bool()> cancel;

  net::HttpResult<std::unique_ptr<net::HttpResponse>> send(net::HttpRequest request) const;
};

// 20 seconds to connect, 120 for a whole request.
TtsHttp new_tts_http_client(std::function<bool()> cancel = {});

class TtsSynthesizer {
 public:
  virtual ~TtsSynthesizer() = default;
  // MP3 bytes of the sentence, or an error with display text.
  virtual Result<std::string> synthesize(const TtsConfig& config,
                                         const TtsSynthesisRequest& request) const = 0;
};

// The client for a normalised provider id; none for "system".
std::unique_ptr<TtsSynthesizer> make_tts_synthesizer(std::string_view provider, TtsHttp http);

std::string tts_endpoint_url(std::string_view base, std::string_view path);
// At most `limit` bytes; "{label} exceeds size limit" beyond.
Result<std::string> read_tts_body_limited(net::HttpResponse& response, size_t limit,
                                          std::string_view label);
// "{prefix}: HTTP {status}" and the service's message when the body has one.
Error tts_status_error(std::string_view prefix, uint16_t status, net::HttpResponse& response);

// The failure of a speech service that answered `status`: `text` under the
// code "service_http_status" with the status among its fields, from which
// the interface says what the answer means.
Error tts_http_status_error(std::string text, uint16_t status);
// The message at /detail/message, /error/message or message, trimmed and cut
// to 512 characters.
std::optional<std::string> extract_tts_error_message(std::string_view body);

// The reply of an audio endpoint: status 200 with an audio content type and
// a body of 1 to 16 MiB; any other status is "tts request failed: HTTP
// {status}" with the message `message_of` finds in the body.
Result<std::string> read_tts_audio_reply(
    net::HttpResponse& response,
    const std::function<std::optional<std::string>(std::string_view body)>& message_of);

// Compact JSON; ill-formed UTF-8 in a text becomes U+FFFD.
std::string tts_json_text(const nlohmann::json& value);

// An absolute http(s) URL split for path editing: everything before the
// path, the path, and the query without its '?' (the fragment is dropped).
struct TtsUrlPieces {
  std::string origin;
  std::string path;
  std::optional<std::string> query;
};
// The URL parser's error, or "invalid {what} base URL" for a URL that cannot
// take path segments.
Result<TtsUrlPieces> split_tts_url(std::string_view url, std::string_view what);
std::string join_tts_url(const TtsUrlPieces& pieces);
// Every byte outside the unreserved set as %XX.
std::string tts_percent_encode_segment(std::string_view text);
// application/x-www-form-urlencoded.
std::string tts_form_encode(std::string_view text);

// The JSON body of a POST and the headers every speech request carries.
net::HttpRequest tts_json_post(std::string url, std::string body);
Error tts_transport_error(const net::HttpFailure& failure);
// The part of the text up to `count` characters.
std::string tts_cut_chars(std::string_view text, size_t count);
// A header value that is printable ASCII or tab; none otherwise.
std::optional<std::string> tts_header_text(const net::HttpResponse& response,
                                           std::string_view name);

}  // namespace bq::tts
