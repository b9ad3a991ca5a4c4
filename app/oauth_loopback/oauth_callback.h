// The one-shot loopback HTTP server of a drive sign-in: the listener on
// 127.0.0.1, the wait for the browser's callback request and the small
// HTTP answers. Only the request line is examined; one request is served
// per connection and every answer closes it. A stray or malformed request
// is answered with 400 and the wait goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/oauth_loopback/oauth_loopback_runtime.h"
#include "core/utils/error.h"

namespace bq::app::oauth_loopback {

// An owned socket descriptor, closed when dropped.
class SocketHandle {
 public:
  SocketHandle() = default;
  explicit SocketHandle(int fd) : fd_(fd) {}
  SocketHandle(SocketHandle&& other) noexcept;
  SocketHandle& operator=(SocketHandle&& other) noexcept;
  ~SocketHandle() { close(); }
  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

// The listening socket of one sign-in: 127.0.0.1, a port the system chose,
// non-blocking. The redirect URI names localhost with this port.
struct OAuthLoopbackListener {
  SocketHandle socket;
  uint16_t port = 0;
};

inline constexpr std::string_view kListenerStartFailed =
    "Could not start the local OAuth callback listener: ";

Result<OAuthLoopbackListener> start_local_oauth_listener();

// "http://localhost:{port}".
std::string loopback_redirect_uri(uint16_t port);

struct CallbackWaitLimits {
  std::chrono::milliseconds deadline{std::chrono::seconds(600)};
  std::chrono::milliseconds poll_interval{100};
  std::chrono::milliseconds io_timeout{std::chrono::seconds(2)};
};

// A valid callback: its URL "http://localhost:{port}{target}" and the open
// connection, which the caller answers.
struct OAuthCallback {
  std::string url;
  SocketHandle connection;
};

// Waits for one valid request. Nothing: the session was cancelled, or was
// no longer waiting when the request came. Errors: the system's, "authorization
// timed out", or the last request error when the deadline passed while it
// was answered.
Result<std::optional<OAuthCallback>> read_oauth_callback(const OAuthLoopbackListener& listener,
                                                         const OAuthLoopbackSession& session,
                                                         const CallbackWaitLimits& limits = {});

// One complete HTTP/1.1 answer with the page headers and `body`.
Status write_loopback_response(const SocketHandle& connection, std::string_view status,
                               std::string_view body);

inline constexpr std::string_view kInvalidCallbackPage =
    "<!doctype html><html><body><h1>Invalid authorization callback</h1></body></html>";

}  // namespace bq::app::oauth_loopback
