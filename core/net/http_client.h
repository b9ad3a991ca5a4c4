// The one blocking HTTP client of the program, over libcurl: sync storage,
// sign-in, model services, speech, catalogues and diagnostics all send
// through it. Redirects are never followed here (callers follow them by
// hand under their own rules); request bodies are sent from memory or
// streamed from a file of known length; a response is returned as soon as
// its head has arrived and its body is then pulled in pieces, so that a
// large download never sits whole in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

namespace bq::net {

// The classes of transport failure, with one code text each that every
// provider uses in its error records. A stall (the server sent nothing for
// the request's idle time) and a certificate that is not trusted have
// classes of their own: the user is told something different for each.
enum class HttpFailureClass {
  Timeout,
  Connect,
  Builder,
  Request,
  Redirect,
  Body,
  Decode,
  Stalled,
  Certificate
};
constexpr std::string_view failure_code(HttpFailureClass failure_class) {
  switch (failure_class) {
    case HttpFailureClass::Timeout:
      return "timeout";
    case HttpFailureClass::Connect:
      return "connect";
    case HttpFailureClass::Builder:
      return "builder";
    case HttpFailureClass::Request:
      return "request";
    case HttpFailureClass::Redirect:
      return "redirect";
    case HttpFailureClass::Body:
      return "body";
    case HttpFailureClass::Decode:
      return "decode";
    case HttpFailureClass::Stalled:
      return "stalled";
    case HttpFailureClass::Certificate:
      return "certificate";
  }
  return "request";
}

struct HttpFailure {
  HttpFailureClass failure_class = HttpFailureClass::Request;
  // The whole-request, connect or idle time-out expired.
  bool timed_out = false;
  // The connection was never made (refused, unreachable, name not
  // resolved, TLS handshake failed, certificate not trusted): nothing
  // reached the server.
  bool connect_failed = false;
  // The request could not be built (bad URL, unreadable body file): nothing
  // was sent.
  bool before_send = false;
  // The request's cancel flag ended it.
  bool cancelled = false;
  std::string message;
};

template <class T>
using HttpResult = tl::expected<T, HttpFailure>;

struct HttpHeader {
  std::string name;
  std::string value;
  // Authorization and the like: never written to logs or debug output.
  bool sensitive = false;
};

struct HttpFileBody {
  std::filesystem::path path;
  uint64_t length = 0;
};

// No body, bytes held in memory, or a file streamed from disk.
using HttpBody = std::variant<std::monostate, std::string, HttpFileBody>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  HttpBody body;
  // Whole request: connection, head and body together; 0 for none.
  std::chrono::milliseconds timeout{30000};
  // Each wait for the server once the connection is made (for the head,
  // then between pieces of the body), and each wait to send more of the
  // request body: no byte either way for this long fails with class
  // Stalled (with `timed_out` set); 0 for none. Time the caller spends
  // between reads of the body does not count. A whole-request time-out
  // that ends the request while nothing has moved for half this time or
  // more is a stall too: where the whole time is no longer than this one,
  // a silent server is ended by that limit first.
  std::chrono::milliseconds idle_timeout{0};
  // Asked about ten times a second on the sending thread while the
  // transfer waits for the head or for the body; once it answers true the
  // transfer ends with a failure whose `cancelled` is set. For work that a
  // stop or the program's exit must not wait out.
  std::function<bool()> cancel;
};

class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  virtual uint16_t status() const = 0;
  // The head of the final response, in arrival order, names as sent.
  virtual const std::vector<HttpHeader>& headers() const = 0;
  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
  // The body length the head announces: none without a Content-Length that
  // is a plain decimal number.
  std::optional<uint64_t> content_length() const;
  // Up to `buffer.size()` bytes of the body; 0 at its end. A failure is
  // of class Body, Timeout or Stalled. The body is taken from the connection as it
  // is read: a small buffer is held, and the server is kept waiting while
  // it is full.
  virtual HttpResult<size_t> read(std::span<char> buffer) = 0;
  // The whole rest of the body; fails with class Body when it exceeds
  // `limit`: at once when the head announces more, otherwise as soon as
  // more has arrived, so that no more than `limit` bytes are ever held.
  HttpResult<std::string> read_all(size_t limit = 256u << 20);
};

// Appends `piece` to `body` unless that would make it longer than `limit`
// (false then, and `body` is unchanged). The buffer never grows beyond
// `limit`, and a large body is not copied as it grows, so a body held
// whole under a limit never takes more memory than the limit.
bool append_within_limit(std::string& body, std::string_view piece, size_t limit);

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{10000};
  // Extra trust anchors (PEM), for a server with its own certificate
  // authority; the system's anchors are used when absent.
  std::optional<std::filesystem::path> ca_file;
  // HTTP/1.1 even where the server offers HTTP/2. Over HTTP/2 libcurl loses
  // an answer that a server sends before it has read the whole request body
  // and then resets the stream (lighttpd does so for a PUT it refuses).
  bool http1_only = false;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and waits for the head of the response. Any status
  // is a response; only transport failures are failures. Safe to call from
  // several threads at once.
  HttpResult<std::unique_ptr<HttpResponse>> send(HttpRequest request) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "Basic " + Base64 of "user:password", marked sensitive.
HttpHeader basic_authorization(std::string_view user, std::string_view password);

}  // namespace bq::net
