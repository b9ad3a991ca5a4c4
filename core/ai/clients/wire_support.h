// Pieces every wire client shares: URL parts, endpoint URLs, the error text
// of a failed status, the request trace, bounded body reads and the
// server-sent-event line reader.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai/clients/llm_records.h"

namespace bq::ai::clients {

// Bounds on what a service may send: a whole body, one stream line, the
// text a stream accumulates, the lines of one stream, and the part of an
// error body that is read. No model writes more than 128k tokens in one
// answer, and no token is longer than about four bytes: twice that is the
// bound on an answer's text; a stream of more lines (comments and blank
// lines aside) than eight per such token never ends.
inline constexpr size_t kMaxLlmBodyBytes = size_t{32} << 20;
inline constexpr size_t kMaxLlmStreamLineBytes = size_t{1} << 20;
inline constexpr size_t kMaxLlmStreamTextBytes = size_t{1} << 20;
inline constexpr size_t kMaxLlmStreamLines = size_t{1} << 20;
inline constexpr size_t kMaxLlmErrorBodyBytes = size_t{64} << 10;
inline constexpr std::string_view kLlmResponseTooLarge = "llm response too large";
// A stream that ended without its family's end marker: the text so far is
// not the whole answer.
inline constexpr std::string_view kLlmAnswerCutOff = "The answer was cut off.";
// A stream line whose JSON cannot be parsed.
inline constexpr std::string_view kLlmUnreadableReply =
    "The model service sent an unreadable reply.";
// No line but comments and blank lines for a whole wait.
inline constexpr std::string_view kLlmStreamSilent = "llm stream timed out: no data";

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // ASCII lower case
  std::optional<uint16_t> port;
  std::string path;
  bool has_user = false;
  bool has_password = false;
};
// An absolute URL with a host; the parser's message otherwise.
Result<UrlParts> parse_url_parts(std::string_view text);

std::string trimmed(std::string_view text);
// Trimmed, ASCII letters lower-cased.
std::string normalized_model(std::string_view model);
std::string_view strip_trailing_slashes(std::string_view text);
bool starts_with(std::string_view text, std::string_view prefix);
bool contains(std::string_view text, std::string_view part);
// The first `count` Unicode scalar values.
std::string utf8_head(std::string_view text, size_t count);
// A JSON number for a finite value, JSON null otherwise.
Json finite_number(double value);

// `base` with its trailing '/' removed, then "/" + path unless it already ends so.
std::string join_endpoint_url(std::string_view base, std::string_view path);
// "llm request failed: {status} {message}" with the message from the JSON
// error body or the body text cut to 600 characters with "...".
// The "error.message" (or top-level "message") string of a JSON error body,
// trimmed; empty when the body has none.
std::string json_error_message(std::string_view body);
std::string llm_request_error_text(uint16_t status, std::string_view body);

// BRINDLEQUAY_LLM_TRACE is "1" or "true" (any case); read at every call.
bool llm_trace_enabled();
// The base URL as a trace shows it: no user info, no query, no fragment.
std::string trace_base_url(std::string_view base_url);
void trace_llm_request(const LlmConfig& config, const LlmRequest& request, const Json& body);
void trace_llm_phase(std::string_view phase, std::chrono::steady_clock::time_point since,
                     uint16_t status, std::optional<size_t> body_bytes = std::nullopt);

// A JSON POST: content type, the body and the wait time-out of `client`.
net::HttpRequest json_post(const LlmHttpClient& client, std::string url, const Json& body);
Result<std::unique_ptr<net::HttpResponse>> send_llm_request(const LlmHttpClient& client,
                                                            net::HttpRequest request);
// The whole body, failing with "llm response too large" beyond the bound.
Result<std::string> read_llm_body(net::HttpResponse& response);
// Up to the error-body bound; a failed read gives what was read.
std::string read_error_body(net::HttpResponse& response);
std::string http_failure_text(const net::HttpFailure& failure);

// A model service's refusal with HTTP `status` and the text made of its
// answer, under the code that says what the user can do: "model_key_rejected"
// (401, 403), "model_not_found" (404), "rate_limited" (429),
// "model_unavailable" (5xx), else "model_request_failed".
Error model_status_error(uint16_t status, std::string text);

// Lines of a streamed body, each without its line feed; comment lines
// (":" first) and blank lines are not returned. Fails on a read error, a
// line that is not UTF-8, one over the line bound, more lines than the
// stream bound, and when only comments and blank lines came for `wait`
// (keep-alive comments do not hold a silent service's answer open for
// ever; zero waits without end).
class StreamLineReader {
 public:
  StreamLineReader(net::HttpResponse& response, std::chrono::milliseconds wait)
      : response_(response), wait_(wait), last_data_(std::chrono::steady_clock::now()) {}
  // The next line, or none at the end of the body.
  Result<std::optional<std::string>> next();

 private:
  Result<std::optional<std::string>> next_line();

  net::HttpResponse& response_;
  std::chrono::milliseconds wait_;
  std::chrono::steady_clock::time_point last_data_;
  std::string buffer_;
  size_t start_ = 0;
  size_t lines_ = 0;
  bool ended_ = false;
};

// The data payloads of a server-sent-event stream, each trimmed, in order;
// lines other than "data:" ones are skipped, and so are data lines with
// nothing after the field name, which some services send between events to
// keep the stream open. None at the end of the body, or at the "[DONE]"
// payload, after which `done()` is true. Fails as StreamLineReader does.
class SsePayloadReader {
 public:
  SsePayloadReader(net::HttpResponse& response, std::chrono::milliseconds wait)
      : lines_(response, wait) {}
  Result<std::optional<std::string>> next();
  bool done() const { return done_; }

 private:
  StreamLineReader lines_;
  bool done_ = false;
};

// The text without U+0000, which no answer means and no store keeps.
std::string without_nul(std::string_view text);

// Whether a stream line's payload is JSON at all: one that is not fails
// the stream with kLlmUnreadableReply, never with the parser's words.
bool is_json_text(std::string_view payload);

// Streamed text with the accumulated-text bound.
class StreamText {
 public:
  // False (and nothing kept) when the text would pass the bound.
  bool append(std::string_view delta);
  const std::string& text() const { return text_; }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// The Content-Type value when it is visible ASCII (and tab); empty otherwise.
std::string content_type_of(const net::HttpResponse& response);

}  // namespace bq::ai::clients
