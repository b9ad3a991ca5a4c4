/*
 * Opens a loopback listener, waits for one usable browser request and writes the small HTTP
 * answers. The listening socket does not block, so the wait alternates between accepting, sleeping
 * and looking at the session and the deadline; an accepted connection is switched to blocking with
 * time limits and read to its header end. The request line then decides: a valid one moves the
 * session from waiting to completing and hands the open connection to the caller, a bad one gets a
 * 400 and the loop goes on. Sockets are owned by SocketHandle, so each early return closes what it
 * had opened.
 */
#include "app/oauth_loopback/oauth_callback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "core/utils/text.h"

namespace bq::app::oauth_loopback {

namespace {

constexpr size_t kReadChunk = 1024;
// A request must stay below this many bytes: one of exactly 16384 is refused.
constexpr size_t kRequestLimit = 16384;

Error system_error(int err) { return Error::from_errno(err); }

// The time limits apply to blocking calls, so O_NONBLOCK is cleared first. They hold for each
// single recv or send, not for the whole request, and a limit of zero would mean waiting without
// end.
Status set_blocking_with_timeouts(int fd, std::chrono::milliseconds timeout) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return fail(system_error(errno));
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // The rest below a second, in microseconds: 2500 ms becomes 2 s and 500000 us.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0 ||
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0) {
    return fail(system_error(errno));
  }
  return {};
}

// The request's bytes up to and including its header end, within the limit.
Result<std::string> receive_request(int fd) {
  std::string buffer;
  char chunk[kReadChunk];
  while (true) {
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    // An expired time limit also arrives here, as EAGAIN, and ends the request with an error.
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    // The peer closed its side. What came so far is returned even without a header end, and
    // callback_target judges it; nothing at all becomes "empty callback request".
    if (n == 0) return buffer;
    buffer.append(chunk, static_cast<size_t>(n));
    // The whole buffer is searched, not just the new chunk, because the four bytes may be split
    // between two reads.
    if (buffer.size() > 3 && buffer.find("\r\n\r\n") != std::string::npos) {
      if (buffer.size() < kRequestLimit) return buffer;
      return fail("loopback callback request is too large");
    }
    if (buffer.size() >= kRequestLimit) return fail("loopback callback request is too large");
  }
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Runs of whitespace count as one separator and give no empty parts. The parts are views into the
// line, so its text must outlive them.
std::vector<std::string_view> split_whitespace(std::string_view line) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    size_t end = i;
    while (end < line.size() && !is_space(line[end])) ++end;
    if (end > i) parts.push_back(line.substr(i, end - i));
    i = end;
  }
  return parts;
}

// The request target of a valid callback request line.
Result<std::string> callback_target(const std::string& request) {
  if (!is_valid_utf8(request)) return fail("invalid callback request");
  if (request.empty()) return fail("empty callback request");
  std::string_view line(request);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto parts = split_whitespace(line);
  const bool valid = parts.size() == 3 && parts[0] == "GET" && !parts[1].empty() &&
                     parts[1].front() == '/' && !(parts[1].size() > 1 && parts[1][1] == '/') &&
                     (parts[2] == "HTTP/1.0" || parts[2] == "HTTP/1.1");
  if (!valid) return fail("invalid callback request line");
  return std::string(parts[1]);
}

}  // namespace

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
SocketHandle::SocketHandle(SocketHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
  // Without this test a self-move would close the socket it is meant to keep.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// May be called repeatedly: after the first call the descriptor is -1, and the destructor finds
// nothing to close.
void SocketHandle::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<OAuthLoopbackListener> start_local_oauth_listener() {
  auto failed = [](int err) {
    return fail(fmt::format("{}{}", kListenerStartFailed, system_error(err).display()));
  };
  SocketHandle socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.is_open()) return failed(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname reads back below.
  address.sin_port = 0;
  if (bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 ||
      listen(socket.fd(), 16) < 0) {
    // errno is turned into the message before the handle's destructor closes the socket, which
    // could change it.
    return failed(errno);
  }
  const int flags = fcntl(socket.fd(), F_GETFL);
  // With a blocking accept the wait could notice neither a cancel nor its deadline until a browser
  // connected.
  if (flags < 0 || fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK) < 0) return failed(errno);
  socklen_t length = sizeof address;
  if (getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) < 0) {
    return failed(errno);
  }
  return OAuthLoopbackListener{std::move(socket), ntohs(address.sin_port)};
}

std::string loopback_redirect_uri(uint16_t port) {
  return fmt::format("http://localhost:{}", port);
}

// The status holds the code and its phrase, such as "400 Bad Request". Content-Length is the
// body's size in bytes.
Status write_loopback_response(const SocketHandle& connection, std::string_view status,
                               std::string_view body) {
  const std::string text = fmt::format(
      "HTTP/1.1 {}\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Length: {}\r\n"
      "Cache-Control: no-store\r\n"
      "Content-Security-Policy: default-src 'none'; img-src data:; style-src 'unsafe-inline'\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Connection: close\r\n"
      "\r\n"
      "{}",
      status, body.size(), body);
  size_t sent = 0;
  while (sent < text.size()) {
    // send may take only part of the text, so the loop continues from what was sent. MSG_NOSIGNAL
    // turns a closed peer into an error instead of a SIGPIPE, which by default ends the process.
    const ssize_t n = send(connection.fd(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    sent += static_cast<size_t>(n);
  }
  return {};
}

Result<std::optional<OAuthCallback>> read_oauth_callback(const OAuthLoopbackListener& listener,
                                                         const OAuthLoopbackSession& session,
                                                         const CallbackWaitLimits& limits) {
  using Clock = std::chrono::steady_clock;
  // The steady clock keeps the deadline unaffected by changes to the system time.
  const auto deadline = Clock::now() + limits.deadline;
  if (session.load() == OAuthSessionState::kCancelled) return std::nullopt;
  while (true) {
    SocketHandle connection(accept4(listener.socket.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.is_open()) {
      const int err = errno;
      // With nothing to accept, or after a signal, the wait goes on; another error ends it.
      if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) return fail(system_error(err));
      if (Clock::now() >= deadline) return fail("authorization timed out");
      // sleep_for continues after a signal for the rest of the interval.
      std::this_thread::sleep_for(limits.poll_interval);
    } else {
      // The first step that fails skips the rest, and its error stays in target.
      Result<std::string> target = set_blocking_with_timeouts(connection.fd(), limits.io_timeout)
                                       .and_then([&] { return receive_request(connection.fd()); })
                                       .and_then(callback_target);
      if (target) {
        // The state changes only if the session is still waiting. If a cancel came first, the
        // request is dropped and its connection closed without an answer.
        if (!session.transition(OAuthSessionState::kWaiting, OAuthSessionState::kCompleting)) {
          return std::nullopt;
        }
        return OAuthCallback{fmt::format("http://localhost:{}{}", listener.port, *target),
                             std::move(connection)};
      }
      (void)write_loopback_response(connection, "400 Bad Request", kInvalidCallbackPage);
      connection.close();
      // The deadline is examined only after the answer, so a browser that connected late still
      // gets its 400. Before the deadline the next accept follows without a sleep.
      if (Clock::now() >= deadline) return fail(target.error());
    }
    if (session.load() == OAuthSessionState::kCancelled) return std::nullopt;
  }
}

}  // namespace bq::app::oauth_loopback
