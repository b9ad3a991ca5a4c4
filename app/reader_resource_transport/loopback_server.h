// The pieces of the loopback resource server: the accept loop, the
// connections it serves and the handler that answers each request.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/services/reader_resource/reader_resource_service.h"

namespace bq::app::runtime {
class Runtime;
}

namespace bq::app::reader_resource_transport {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// A request's head; its body, if it announces one, is never read.
using LoopbackRequest = http::request<http::string_body>;

// What every connection of one server reads.
struct LoopbackSettings {
  // "127.0.0.1:{port}", compared with the Host header.
  std::string expected_host;
  std::string path_token;
  // How long a connection may take to deliver a complete request head,
  // counted from the accept or from the answer to the request before.
  std::chrono::milliseconds header_read_timeout;
  runtime::Runtime* runtime = nullptr;
  // TransportOptions::connection_ended and request_arrived.
  std::function<void()> connection_ended;
  std::function<void()> request_arrived;
};

// An open file descriptor, closed with the value.
class OpenFile {
 public:
  explicit OpenFile(int fd = -1) : fd_(fd) {}
  ~OpenFile();
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A file region ready to stream: the file is positioned at the region's
// start, and exactly `length` bytes of it are to be sent.
struct OpenRegion {
  OpenFile file;
  std::uint64_t length = 0;
};

struct LoopbackResponse {
  http::response<http::empty_body> head;
  // No body, the body's bytes, or a file region.
  std::variant<std::monostate, std::string, OpenRegion> body;
};

// Reads of a file region are at most this long.
inline constexpr std::size_t kRegionReadSize = 131072;

// {"protocol_version":1,"code":..,"phase":"loopback_transport"} with its
// fixed headers.
LoopbackResponse problem_response(unsigned status, std::string_view code);
// The answer to every CORS preflight.
LoopbackResponse preflight_response();

// True when `request` has one Host field, the expected host, and a path that
// begins with the path token: it comes from a client that knows the token.
bool presents_token(const LoopbackRequest& request, const LoopbackSettings& settings);

// Checks the Host, Origin, path token and route of `request`, answers
// preflights, and answers everything else from the service on the blocking
// pool. Completes with a response in every case.
asio::awaitable<LoopbackResponse> handle_reader_resource_request(
    const LoopbackRequest& request, const LoopbackSettings& settings,
    std::shared_ptr<reader_resource::ReaderResourceService> service);

// Logs, after `prefix`, an exception that ended a task of the server.
void log_escaped_exception(std::string_view prefix, std::exception_ptr error);

// The one-shot stop signal of the accept loop.
using StopChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Accepts connections until `stop` delivers (or is closed), serving each
// admitted one as a task of its own; at most 64 are served at once. When all
// 64 are taken, the oldest connection that has not presented the path token
// is closed to admit the new one; when every one has presented it, the one
// that has waited longest for its next request; when every one is busy with
// a request, the new one is closed. A connection closes when its next
// request does not begin within 2 s of an answer.
asio::awaitable<void> accept_reader_resource_connections(
    asio::ip::tcp::acceptor listener, std::shared_ptr<const LoopbackSettings> settings,
    std::shared_ptr<reader_resource::ReaderResourceService> service,
    std::shared_ptr<StopChannel> stop);

}  // namespace bq::app::reader_resource_transport
