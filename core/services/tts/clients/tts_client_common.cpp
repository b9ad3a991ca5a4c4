/*
 * Gives the speech clients one way to pick a provider, send a request and turn the reply into
 * audio bytes or an Error with display text. TtsHttp::send puts the shared timeout and cancel flag
 * on a request. An audio reply then passes read_tts_audio_reply, which checks status, declared
 * length and content type in that order before it reads the body under the size limit. The URL,
 * encoding and JSON helpers keep no state, so they can be called in any order.
 */
#include "core/services/tts/clients/tts_client_common.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

#include "core/json/nesting.h"
#include "core/services/tts/clients/elevenlabs_tts_client.h"
#include "core/services/tts/clients/huoshan_tts_client.h"
#include "core/services/tts/clients/mimo_tts_client.h"
#include "core/services/tts/clients/openai_compatible_tts_client.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"

namespace bq::tts {
namespace {

std::string_view strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

net::HttpResult<std::unique_ptr<net::HttpResponse>> TtsHttp::send(net::HttpRequest request) const {
  // Both values replace whatever the caller set on the request, so a limit for one call has to be
  // set on the TtsHttp instead.
  request.timeout = timeout;
  request.cancel = cancel;
  return client->send(std::move(request));
}

// Copies of the returned TtsHttp share one HttpClient, while timeout and cancel belong to each
// copy and can be changed before it is handed to a client.
TtsHttp new_tts_http_client(std::function<bool()> cancel) {
  net::HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(20);
  TtsHttp http;
  http.client = std::make_shared<const net::HttpClient>(options);
  http.timeout = std::chrono::seconds(120);
  http.cancel = std::move(cancel);
  return http;
}

std::unique_ptr<TtsSynthesizer> make_tts_synthesizer(std::string_view provider, TtsHttp http) {
  const std::string id = normalize_tts_provider(provider);
  // The caller must test for null before using the result, as "system" has no client here.
  if (id == "system") return nullptr;
  if (id == "mimo") return std::make_unique<MimoTtsClient>(std::move(http));
  if (id == "huoshan") return std::make_unique<HuoshanTtsClient>(std::move(http));
  if (id == "elevenlabs") return std::make_unique<ElevenLabsTtsClient>(std::move(http));
  // Any other id lands here, so a new provider with its own protocol needs a branch above.
  return std::make_unique<OpenAiCompatibleTtsClient>(std::move(http));
}

std::string tts_endpoint_url(std::string_view base, std::string_view path) {
  std::string_view root = strip_trailing_slashes(trim_unicode_whitespace(base));
  if (ends_with(root, "/chat/completions")) {
    root.remove_suffix(std::string_view("/chat/completions").size());
  } else if (ends_with(root, "/models")) {
    root.remove_suffix(std::string_view("/models").size());
  }
  return fmt::format("{}/{}", root, path);
}

Result<std::string> read_tts_body_limited(net::HttpResponse& response, size_t limit,
                                          std::string_view label) {
  std::string body;
  char buffer[8192];
  while (body.size() <= limit) {
    // Asks for up to one byte past the limit, which tells a full body from one too long. With
    // limit 10, a body of 10 bytes goes round again, reads 0 and is returned; an 11th byte ends
    // the loop and fails.
    const size_t want = std::min(sizeof buffer, limit + 1 - body.size());
    auto got = response.read({buffer, want});
    if (!got) return fail(tts_transport_error(got.error()));
    if (*got == 0) return body;
    body.append(buffer, *got);
  }
  return fail(fmt::format("{} exceeds size limit", label));
}

Error tts_http_status_error(std::string text, uint16_t status) {
  return Error(error_code::kServiceHttpStatus, std::move(text))
      .with_field("http_status", std::to_string(status));
}

Error tts_status_error(std::string_view prefix, uint16_t status, net::HttpResponse& response) {
  std::string body;
  char buffer[8192];
  // Reads 8192 bytes at most and treats a read failure as the end, since the status is worth
  // reporting even without a body. An object cut off here is no longer valid JSON, so only the
  // status is shown.
  while (body.size() < sizeof buffer) {
    auto got = response.read({buffer, sizeof buffer - body.size()});
    if (!got || *got == 0) break;
    body.append(buffer, *got);
  }
  std::string message;
  const auto json = bq::json::parse_within_depth(body);
  if (json.is_object()) {
    const nlohmann::json* value = nullptr;
    const auto pointer = nlohmann::json::json_pointer("/error/message");
    // A value at /error/message wins even when it is not a string; the message then stays empty
    // and the top-level one is not tried.
    if (json.contains(pointer)) {
      value = &json.at(pointer);
    } else if (json.contains("message")) {
      value = &json.at("message");
    }
    if (value != nullptr && value->is_string()) {
      message = tts_cut_chars(collapse_unicode_whitespace(value->get<std::string>()), 512);
    }
  }
  if (message.empty())
    return tts_http_status_error(fmt::format("{}: HTTP {}", prefix, status), status);
  return tts_http_status_error(fmt::format("{}: HTTP {}: {}", prefix, status, message), status);
}

std::optional<std::string> extract_tts_error_message(std::string_view body) {
  const auto json = bq::json::parse_within_depth(body);
  if (json.is_discarded()) return std::nullopt;
  const nlohmann::json* value = nullptr;
  // The first path that exists decides, whatever the type of its value. The top-level message is
  // looked at only when neither path is there.
  for (const char* pointer : {"/detail/message", "/error/message"}) {
    const auto p = nlohmann::json::json_pointer(pointer);
    if (json.is_object() && json.contains(p)) {
      value = &json.at(p);
      break;
    }
  }
  // The contains test must come first: operator[] on a const json with a missing key is undefined
  // behaviour.
  if (value == nullptr && json.is_object() && json.contains("message")) value = &json["message"];
  if (value == nullptr || !value->is_string()) return std::nullopt;
  // This is a view into json, so it must be copied out before the function returns, which
  // tts_cut_chars does.
  const std::string_view text = trim_unicode_whitespace(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return tts_cut_chars(text, 512);
}

Result<std::string> read_tts_audio_reply(
    net::HttpResponse& response,
    const std::function<std::optional<std::string>(std::string_view body)>& message_of) {
  const uint16_t status = response.status();
  // Other 2xx answers such as 201 and 204 count as failures too. If the body cannot be read, the
  // error carries the status alone.
  if (status != 200) {
    auto body = response.read_all(kTtsAudioLimit);
    const std::optional<std::string> message =
        body ? message_of(*body) : std::optional<std::string>();
    if (!message)
      return fail(
          tts_http_status_error(fmt::format("tts request failed: HTTP {}", status), status));
    return fail(tts_http_status_error(
        fmt::format("tts request failed: HTTP {}: {}", status, *message), status));
  }
  // Refuses a large reply before reading it. A missing, malformed or overflowing length is passed
  // over, because the bounded read below counts the real bytes.
  if (const auto length = response.header("Content-Length")) {
    uint64_t declared = 0;
    const auto text = trim_unicode_whitespace(*length);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), declared);
    if (ec == std::errc() && end == text.data() + text.size() && declared > kTtsAudioLimit) {
      return fail("tts response exceeds size limit");
    }
  }
  std::string type(tts_header_text(response, "Content-Type").value_or(""));
  // Drops parameters and case before comparing: " Audio/MPEG; rate=1" becomes "audio/mpeg".
  // Without a ';' find gives npos and the whole text is kept.
  type = ascii_lower(trim_unicode_whitespace(std::string_view(type).substr(0, type.find(';'))));
  if (type.rfind("audio/", 0) != 0 && type != "application/audio" &&
      type != "application/octet-stream") {
    return fail("tts provider returned non-audio content");
  }
  std::string audio = BQ_TRY(read_tts_body_limited(response, kTtsAudioLimit, "tts response"));
  if (audio.empty()) return fail("tts provider returned empty audio");
  return audio;
}

std::string tts_json_text(const nlohmann::json& value) {
  // The default error handler would throw on ill-formed UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<TtsUrlPieces> split_tts_url(std::string_view text, std::string_view what) {
  const std::string_view url = trim_unicode_whitespace(text);
  const net::UrlParts parts = BQ_TRY(net::parse_absolute_url(url));
  (void)parts.host;
  if (parts.scheme != "http" && parts.scheme != "https") {
    return fail(fmt::format("invalid {} base URL", what));
  }
  TtsUrlPieces pieces;
  size_t start = url.find(':') + 1;
  while (start < url.size() && url[start] == '/') ++start;
  const size_t authority_end = std::min(url.find_first_of("/?#", start), url.size());
  pieces.origin = std::string(url.substr(0, authority_end));
  std::string_view rest = url.substr(authority_end);
  // The fragment goes first, so a '?' inside it is not taken for the start of a query.
  rest = rest.substr(0, rest.find('#'));
  const size_t query = rest.find('?');
  pieces.path = std::string(rest.substr(0, query));
  // A bare '?' gives an empty query rather than none, and join_tts_url puts the '?' back.
  if (query != std::string_view::npos) pieces.query = std::string(rest.substr(query + 1));
  return pieces;
}

std::string join_tts_url(const TtsUrlPieces& pieces) {
  std::string url = pieces.origin + pieces.path;
  if (pieces.query) url += "?" + *pieces.query;
  return url;
}

std::string tts_percent_encode_segment(std::string_view text) {
  std::string out;
  // The unsigned type matters: isalnum is undefined for negative values, and a byte above 127 must
  // format as two hex digits.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string tts_form_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // Differs from the segment encoder in three characters: '*' stays, '~' becomes %7E and a space
    // becomes '+'. A literal '+' turns into %2B, so the two cannot be confused.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

net::HttpRequest tts_json_post(std::string url, std::string body) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  return request;
}

Error tts_transport_error(const net::HttpFailure& failure) { return Error(failure.message); }

std::string tts_cut_chars(std::string_view text, size_t count) {
  return std::string(utf8_prefix(text, count));
}

std::optional<std::string> tts_header_text(const net::HttpResponse& response,
                                           std::string_view name) {
  const auto value = response.header(name);
  if (!value) return std::nullopt;
  for (char c : *value) {
    // Bytes above 127 fail whether char is signed or not: they are negative and below ' ', or
    // larger than '~'.
    if (c != '\t' && (c < ' ' || c > '~')) return std::nullopt;
  }
  return std::string(*value);
}

}  // namespace bq::tts
