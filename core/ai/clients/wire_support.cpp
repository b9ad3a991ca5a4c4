/*
 * Provides the shared plumbing between the wire clients and the HTTP layer. A request is built as
 * JSON, sent with the client's wait limit and cancellation, and its answer is then read whole, as
 * a clipped error body, or line by line as a stream. The stream path has two layers: one splits
 * bytes into checked lines and the other picks the event payloads out of them. Both keep their
 * position between calls, and they borrow the response, which must outlive them. Reads of
 * successful bodies and streams are bounded by failing, whereas error bodies are simply cut.
 */
#include "core/ai/clients/wire_support.h"
#include "core/json/nesting.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/net/curl_library.h"
#include "core/utils/log.h"
#include "core/utils/text.h"

namespace bq::ai::clients {

namespace {

// Loaded by `parse_url_parts` before anything here runs.
const net::CurlLibrary& curl() { return **net::load_curl_library(); }

// URL handles belong to libcurl, so they are released through the same loaded library that made
// them.
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
// Strings returned by curl_url_get must be released with curl_free, not with delete or free.
struct CurlTextDeleter {
  void operator()(char* text) const { curl().free(text); }
};

// Gives none for a part the URL lacks. With flags of 0 libcurl adds no default port, so an https
// URL without a port has none here rather than 443.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl().url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string(raw);
}

}  // namespace

Result<UrlParts> parse_url_parts(std::string_view text) {
  // This must come first: curl() dereferences the load result without checking it.
  if (auto loaded = net::load_curl_library(); !loaded) return fail(loaded.error());
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl().url());
  if (!url) return fail("cannot parse URL: out of memory");
  // The C interface needs a terminating NUL, which a string_view does not guarantee.
  const std::string owned(text);
  // The flags accept schemes that this libcurl cannot transfer and leave "." and ".." segments in
  // the path as written. Whether a scheme is acceptable is therefore up to the caller.
  const CURLUcode code = curl().url_set(url.get(), CURLUPART_URL, owned.c_str(),
                                        CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (code != CURLUE_OK) return fail(fmt::format("invalid URL: {}", curl().url_strerror(code)));
  UrlParts parts;
  parts.scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
  parts.host = ascii_lower(url_part(url.get(), CURLUPART_HOST).value_or(""));
  if (parts.host.empty()) return fail("invalid URL: no host");
  if (auto port = url_part(url.get(), CURLUPART_PORT)) {
    // libcurl has already rejected ports above 65535, so the narrowing loses nothing.
    parts.port = static_cast<uint16_t>(std::strtoul(port->c_str(), nullptr, 10));
  }
  parts.path = url_part(url.get(), CURLUPART_PATH).value_or("/");
  parts.has_user = url_part(url.get(), CURLUPART_USER).has_value();
  parts.has_password = url_part(url.get(), CURLUPART_PASSWORD).has_value();
  return parts;
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

std::string normalized_model(std::string_view model) {
  return ascii_lower(trim_unicode_whitespace(model));
}

// Removes every trailing slash, so "v1//" gives "v1" and "/" gives an empty view. The result
// points into the caller's text and must not outlive it.
std::string_view strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The substr length is clamped, so a text shorter than the prefix compares unequal instead of
// failing.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string utf8_head(std::string_view text, size_t count) {
  return std::string(utf8_prefix(text, count));
}

// JSON has no notation for NaN or infinity.
Json finite_number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

std::string join_endpoint_url(std::string_view base, std::string_view path) {
  const std::string_view stripped = strip_trailing_slashes(base);
  // The leading slash makes the test match whole path segments. Base "host/v1/" with path "models"
  // gives "host/v1/models", and so does a base that is already "host/v1/models/", while
  // "host/mymodels" still gets the suffix.
  const std::string suffix = "/" + std::string(path);
  if (stripped.size() >= suffix.size() &&
      stripped.substr(stripped.size() - suffix.size()) == suffix) {
    return std::string(stripped);
  }
  return std::string(stripped) + suffix;
}

std::string json_error_message(std::string_view body) {
  const Json parsed = json::parse_within_depth(body);
  if (parsed.is_discarded()) return {};
  // Points into the parsed document, so no copy is made before the text is known to be a string. A
  // nested message of another type gives an empty result; the top-level one is not tried then.
  const Json* found = nullptr;
  if (auto pointer = Json::json_pointer("/error/message"); parsed.contains(pointer)) {
    found = &parsed.at(pointer);
  } else if (auto top = Json::json_pointer("/message"); parsed.contains(top)) {
    found = &parsed.at(top);
  }
  if (found == nullptr || !found->is_string()) return {};
  return trimmed(found->get_ref<const std::string&>());
}

std::string llm_request_error_text(uint16_t status, std::string_view body) {
  std::string message = json_error_message(body);
  if (message.empty()) {
    const std::string_view text = trim_unicode_whitespace(body);
    message = utf8_head(text, 600);
    // The byte sizes differ exactly when something was cut, so a body of 600 characters or fewer
    // gets no dots.
    if (message.size() < text.size()) message += "...";
  }
  if (message.empty()) return fmt::format("llm request failed: {}", status);
  return fmt::format("llm request failed: {} {}", status, message);
}

bool llm_trace_enabled() {
  const char* value = std::getenv("BRINDLEQUAY_LLM_TRACE");
  if (value == nullptr) return false;
  const std::string_view text(value);
  return text == "1" || ascii_iequals(text, "true");
}

std::string trace_base_url(std::string_view base_url) {
  std::string text = trimmed(base_url);
  // Query and fragment may carry keys; user info is a credential.
  if (const size_t cut = text.find_first_of("?#"); cut != std::string::npos) text.resize(cut);
  const size_t scheme_end = text.find("://");
  const size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const size_t authority_end = text.find('/', authority);
  const size_t at =
      text.rfind('@', authority_end == std::string::npos ? text.size() : authority_end);
  if (at != std::string::npos && at >= authority) text.erase(authority, at + 1 - authority);
  return text;
}

void trace_llm_request(const LlmConfig& config, const LlmRequest& request, const Json& body) {
  if (!llm_trace_enabled()) return;
  std::string_view format = "text";
  if (request.response_format) {
    format = request.response_format->json_schema ? "json_schema" : "json_object";
  }
  // Serialized with the same settings as json_post, so the byte count matches what is sent. Only
  // the size is logged, never the conversation itself.
  const std::string payload = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  log::write_verbatim(
      fmt::format("[Brindlequay][LLM] request provider=openai_compatible base_url={} model={} "
                  "messages={} tools={} response_format={} payload_bytes={}",
                  trace_base_url(config.base_url), trimmed(config.model), request.messages.size(),
                  request.tools.size(), format, payload.size()));
}

void trace_llm_phase(std::string_view phase, std::chrono::steady_clock::time_point since,
                     uint16_t status, std::optional<size_t> body_bytes) {
  // Checked before the clock is read or text is formatted, so a disabled trace costs little more
  // than an environment lookup.
  if (!llm_trace_enabled()) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - since)
                           .count();
  std::string line =
      fmt::format("[Brindlequay][LLM] phase={} elapsed_ms={} status={}", phase, elapsed, status);
  if (body_bytes) line += fmt::format(" body_bytes={}", *body_bytes);
  log::write_verbatim(line);
}

net::HttpRequest json_post(const LlmHttpClient& client, std::string url, const Json& body) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.push_back({"Content-Type", "application/json"});
  // Invalid UTF-8 is replaced, since the default handler would throw on it.
  request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The wait limit is set as idle time rather than total time, so a long answer that keeps
  // arriving is not cut by it.
  request.timeout = std::chrono::milliseconds(0);
  request.idle_timeout = client.wait_timeout;
  return request;
}

std::string http_failure_text(const net::HttpFailure& failure) { return failure.message; }

// The exact status stays in a field because several share one code: 401 and 403 are told apart
// only there.
Error model_status_error(uint16_t status, std::string text) {
  std::string_view code = "model_request_failed";
  if (status == 401 || status == 403) {
    code = "model_key_rejected";
  } else if (status == 404) {
    code = "model_not_found";
  } else if (status == 429) {
    code = "rate_limited";
  } else if (status >= 500 && status <= 599) {
    code = "model_unavailable";
  }
  return Error(std::string(code), std::move(text))
      .with_field("http_status", std::to_string(status));
}

// Returns the response whatever its HTTP status; an error here means that no response was
// obtained. Callers must check the status themselves.
Result<std::unique_ptr<net::HttpResponse>> send_llm_request(const LlmHttpClient& client,
                                                            net::HttpRequest request) {
  if (!client.http) return fail("llm http client is missing");
  // Fills in only what the request left unset: an idle time-out or cancellation chosen by the
  // caller is kept.
  if (request.idle_timeout.count() == 0) {
    request.timeout = std::chrono::milliseconds(0);
    request.idle_timeout = client.wait_timeout;
  }
  if (!request.cancel) request.cancel = client.cancel;
  auto sent = client.http->send(std::move(request));
  if (!sent) return fail(http_failure_text(sent.error()));
  return std::move(*sent);
}

Result<std::string> read_llm_body(net::HttpResponse& response) {
  std::string body;
  char buffer[16384];
  for (;;) {
    auto got = response.read(buffer);
    if (!got) return fail(http_failure_text(got.error()));
    if (*got == 0) return body;
    // Tested before appending, so the body never grows past the bound; one of exactly that size is
    // accepted.
    if (body.size() + *got > kMaxLlmBodyBytes) return fail(std::string(kLlmResponseTooLarge));
    body.append(buffer, *got);
  }
}

std::string read_error_body(net::HttpResponse& response) {
  std::string body;
  char buffer[8192];
  while (body.size() < kMaxLlmErrorBodyBytes) {
    auto got = response.read(buffer);
    if (!got || *got == 0) break;
    // The last chunk is clipped to the room left, which may split a character. The lossy
    // conversion on return repairs that.
    body.append(buffer, std::min(*got, kMaxLlmErrorBodyBytes - body.size()));
  }
  return utf8_lossy(body);
}

Result<std::optional<std::string>> StreamLineReader::next() {
  for (;;) {
    auto line = BQ_TRY(next_line());
    if (!line) return line;
    // Trimming serves only the test for blank and comment lines; the line is returned untrimmed.
    const std::string_view text = trim_unicode_whitespace(*line);
    const auto now = std::chrono::steady_clock::now();
    if (!text.empty() && text.front() != ':') {
      if (++lines_ > kMaxLlmStreamLines) return fail(std::string(kLlmResponseTooLarge));
      last_data_ = now;
      return line;
    }
    // Reached only when a blank or comment line arrives, so a connection with no traffic must be
    // ended by the read itself. With a wait of 60 s and a comment every 25 s, the ones at 25 and
    // 50 s pass and the one at 75 s fails.
    if (wait_.count() > 0 && now - last_data_ >= wait_) {
      return fail(std::string(kLlmStreamSilent));
    }
  }
}

Result<std::optional<std::string>> SsePayloadReader::next() {
  while (!done_) {
    auto line = BQ_TRY(lines_.next());
    // The end of the body leaves done_ false, which lets a caller tell a stream that was cut off
    // from one that sent its end marker.
    if (!line) return std::nullopt;
    std::string_view payload = trim_unicode_whitespace(*line);
    // Other event fields, such as "event:" and "id:", are passed over; the 5 below is the length
    // of "data:".
    if (!starts_with(payload, "data:")) continue;
    payload = trim_unicode_whitespace(payload.substr(5));
    if (payload.empty()) continue;
    if (payload == "[DONE]") break;
    return std::string(payload);
  }
  done_ = true;
  return std::nullopt;
}

// Serves lines from buffer_ beginning at start_ and reads more only when no complete line is left.
// Once the body has ended, a remainder without a line feed counts as the last line: "a\nbc" gives
// "a", then "bc", then none.
Result<std::optional<std::string>> StreamLineReader::next_line() {
  for (;;) {
    const size_t newline = buffer_.find('\n', start_);
    if (newline != std::string::npos || ended_) {
      if (newline == std::string::npos && start_ >= buffer_.size()) return std::nullopt;
      const size_t end = newline == std::string::npos ? buffer_.size() : newline;
      std::string line = buffer_.substr(start_, end - start_);
      start_ = newline == std::string::npos ? buffer_.size() : newline + 1;
      if (line.size() > kMaxLlmStreamLineBytes) return fail(std::string(kLlmResponseTooLarge));
      // Checked on whole lines, because a chunk boundary may fall inside a multi-byte character.
      if (!is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
      return std::optional<std::string>(std::move(line));
    }
    // Limits the unfinished line before reading on; otherwise a service that never sends a line
    // feed would make the buffer grow without end.
    if (buffer_.size() - start_ > kMaxLlmStreamLineBytes) {
      return fail(std::string(kLlmResponseTooLarge));
    }
    // Consumed text is dropped only before a read, so a chunk holding many short lines is shifted
    // once and not once per line.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    char chunk[8192];
    auto got = response_.read(chunk);
    if (!got) return fail(http_failure_text(got.error()));
    if (*got == 0) {
      ended_ = true;
    } else {
      buffer_.append(chunk, *got);
    }
  }
}

std::string without_nul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\0') out.push_back(c);
  }
  return out;
}

// Checks the syntax without throwing or building a value, so a caller that needs the content
// parses it afterwards.
bool is_json_text(std::string_view payload) { return Json::accept(payload); }

bool StreamText::append(std::string_view delta) {
  // Refuses the whole delta instead of keeping the part that fits, so the text never ends in the
  // middle of one.
  if (text_.size() + delta.size() > kMaxLlmStreamTextBytes) return false;
  text_.append(delta);
  return true;
}

std::string content_type_of(const net::HttpResponse& response) {
  auto value = response.header("Content-Type");
  if (!value) return {};
  for (const char c : *value) {
    // Bytes above 0x7f are rejected whether char is signed or not: they are negative, and so below
    // 0x20, in one case and above 0x7e in the other.
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return {};
  }
  return std::string(*value);
}

}  // namespace bq::ai::clients
