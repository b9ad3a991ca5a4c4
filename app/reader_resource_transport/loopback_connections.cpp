// The accept loop of the loopback resource server and the HTTP/1.1
// connections it admits.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <cerrno>
#include <exception>
#include <optional>
#include <vector>

#include "app/reader_resource_transport/loopback_server.h"
#include "app/runtime/blocking_awaitable.h"
#include "core/utils/error.h"
#include "core/utils/log.h"

namespace bq::app::reader_resource_transport {

namespace {

namespace beast = boost::beast;
using asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kMaxConnections = 64;
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// A counting semaphore that is only ever tried, never waited for.
class ConnectionLimiter {
 public:
  explicit ConnectionLimiter(std::size_t permits) : available_(permits) {}
  bool try_acquire() {
    std::size_t available = available_.load();
    while (available > 0) {
      if (available_.compare_exchange_weak(available, available - 1)) return true;
    }
    return false;
  }
  void release() { ++available_; }

 private:
  std::atomic<std::size_t> available_;
};

// A permit taken from the limiter, given back when the connection task ends.
class Permit {
 public:
  explicit Permit(std::shared_ptr<ConnectionLimiter> limiter) : limiter_(std::move(limiter)) {}
  ~Permit() {
    if (limiter_) limiter_->release();
  }
  Permit(Permit&& other) noexcept = default;
  Permit& operator=(Permit&&) = delete;
  Permit(const Permit&) = delete;

 private:
  std::shared_ptr<ConnectionLimiter> limiter_;
};

bool is_loopback_peer(const tcp::endpoint& peer) {
  const asio::ip::address address = peer.address();
  if (address.is_v4()) return (address.to_v4().to_uint() >> 24) == 127;
  return address.to_v6() == asio::ip::address_v6::loopback();
}

// The status line and fields as the HTTP library frames them.
std::string serialize_head(http::response<http::empty_body>& head) {
  http::response_serializer<http::empty_body> serializer(head);
  serializer.split(true);
  std::string text;
  beast::error_code ec;
  while (!ec && !serializer.is_header_done()) {
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (const auto buffer : beast::buffers_range_ref(buffers)) {
        text.append(static_cast<const char*>(buffer.data()), buffer.size());
      }
      serializer.consume(beast::buffer_bytes(buffers));
    });
  }
  return text;
}

// Reads exactly `size` bytes of `fd` into `into` on the blocking pool;
// nothing on success, else what went wrong. A file that ends early is an
// error: the region promised more.
asio::awaitable<std::optional<std::string>> read_piece(runtime::Runtime& runtime, int fd,
                                                       char* into, std::size_t size) {
  auto read = [=]() -> std::optional<std::string> {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(fd, into + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error::from_errno(errno).display();
      if (n == 0) return "file region ended before its length";
      done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
  };
  auto outcome = co_await runtime::await_blocking(runtime, std::move(read));
  if (!outcome) co_return "file region read did not complete";
  co_return std::move(*outcome);
}

// Sends the head and the region, each read overlapping the write of the
// piece before it. Any failure cuts the response: the connection ends.
asio::awaitable<std::optional<std::string>> stream_region(beast::tcp_stream& stream,
                                                          const std::string& head,
                                                          OpenRegion& region,
                                                          runtime::Runtime& runtime) {
  using namespace asio::experimental::awaitable_operators;
  const std::size_t piece_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(region.length, kRegionReadSize));
  std::vector<char> current(piece_size);
  std::vector<char> next(piece_size);
  std::uint64_t remaining = region.length;
  std::size_t size = piece_size;
  if (auto failure = co_await read_piece(runtime, region.file.get(), current.data(), size)) {
    co_return failure;
  }
  remaining -= size;
  bool first = true;
  for (;;) {
    const std::array<asio::const_buffer, 2> buffers = {
        first ? asio::buffer(head) : asio::const_buffer(), asio::buffer(current.data(), size)};
    first = false;
    const std::size_t next_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kRegionReadSize));
    if (next_size == 0) {
      auto [ec, written] = co_await asio::async_write(stream, buffers, kNoThrow);
      if (ec) co_return ec.message();
      co_return std::nullopt;
    }
    auto [ec, written, read_failure] =
        co_await (asio::async_write(stream, buffers, kNoThrow) &&
                  read_piece(runtime, region.file.get(), next.data(), next_size));
    if (ec) co_return ec.message();
    if (read_failure) co_return read_failure;
    remaining -= next_size;
    size = next_size;
    std::swap(current, next);
  }
}

asio::awaitable<std::optional<std::string>> write_response(beast::tcp_stream& stream,
                                                           bool head_request,
                                                           LoopbackResponse& response,
                                                           runtime::Runtime& runtime) {
  const std::string head = serialize_head(response.head);
  const unsigned status = response.head.result_int();
  const bool bodiless = head_request || status / 100 == 1 || status == 204 || status == 304;
  if (auto* region = std::get_if<OpenRegion>(&response.body); region && !bodiless) {
    if (region->length > 0) co_return co_await stream_region(stream, head, *region, runtime);
  }
  std::string_view body;
  if (auto* bytes = std::get_if<std::string>(&response.body); bytes && !bodiless) body = *bytes;
  const std::array<asio::const_buffer, 2> buffers = {asio::buffer(head), asio::buffer(body)};
  auto [ec, written] = co_await asio::async_write(stream, buffers, kNoThrow);
  if (ec) co_return ec.message();
  co_return std::nullopt;
}

// Ends of a connection that are not failures: the peer closed between
// requests or in the middle of a message, or the connection sat idle past
// the header timeout without a byte of a next request.
bool is_quiet_end(const error_code& ec, bool idle) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         (ec == beast::error::timeout && idle);
}

// Serves requests one after the other until the connection ends; the
// description of the failure that ended it, if one did.
asio::awaitable<std::optional<std::string>> serve_requests(
    beast::tcp_stream& stream, const LoopbackSettings& settings,
    const std::shared_ptr<reader_resource::ReaderResourceService>& service) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    stream.expires_after(settings.header_read_timeout);
    auto [head_ec, head_bytes] = co_await http::async_read_header(stream, buffer, parser, kNoThrow);
    if (head_ec) {
      if (is_quiet_end(head_ec, !parser.got_some() && buffer.size() == 0)) co_return std::nullopt;
      co_return head_ec.message();
    }
    stream.expires_never();
    if (!parser.is_done()) {
      auto [body_ec, body_bytes] = co_await http::async_read(stream, buffer, parser, kNoThrow);
      if (body_ec) {
        if (is_quiet_end(body_ec, false)) co_return std::nullopt;
        co_return body_ec.message();
      }
    }
    const LoopbackRequest request = parser.release();
    LoopbackResponse response = co_await handle_reader_resource_request(request, settings, service);
    response.head.version(request.version());
    response.head.keep_alive(request.keep_alive());
    if (auto failure = co_await write_response(stream, request.method() == http::verb::head,
                                               response, *settings.runtime)) {
      co_return failure;
    }
    if (!response.head.keep_alive()) co_return std::nullopt;
  }
}

asio::awaitable<void> serve_reader_resource_connection(
    tcp::socket socket, std::shared_ptr<const LoopbackSettings> settings,
    [[maybe_unused]] Permit permit,
    std::shared_ptr<reader_resource::ReaderResourceService> service) {
  beast::tcp_stream stream(std::move(socket));
  if (auto failure = co_await serve_requests(stream, *settings, service)) {
    log::error("Reader resource loopback connection failed: {}", *failure);
  }
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.socket().close(ignored);
}

}  // namespace

void log_escaped_exception(std::string_view prefix, std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log::error("{}{}", prefix, e.what());
  } catch (...) {
    log::error("{}unknown failure", prefix);
  }
}

asio::awaitable<void> accept_reader_resource_connections(
    tcp::acceptor listener, std::shared_ptr<const LoopbackSettings> settings,
    std::shared_ptr<reader_resource::ReaderResourceService> service,
    std::shared_ptr<StopChannel> stop) {
  using namespace asio::experimental::awaitable_operators;
  auto limiter = std::make_shared<ConnectionLimiter>(kMaxConnections);
  for (;;) {
    // Each connection runs on a strand of its own.
    const asio::any_io_executor connection_executor = asio::make_strand(listener.get_executor());
    auto next = co_await (stop->async_receive(kNoThrow) ||
                          listener.async_accept(connection_executor, kNoThrow));
    if (next.index() == 0) co_return;
    auto [ec, socket] = std::move(std::get<1>(next));
    if (ec) {
      log::error("Reader resource loopback accept failed: {}",
                 Error::from_error_code(ec).display());
      asio::steady_timer pause(co_await asio::this_coro::executor, kAcceptRetryPause);
      co_await pause.async_wait(kNoThrow);
      continue;
    }
    error_code peer_ec;
    const tcp::endpoint peer = socket.remote_endpoint(peer_ec);
    if (peer_ec || !is_loopback_peer(peer) || !limiter->try_acquire()) {
      socket.close(peer_ec);
      continue;
    }
    Permit permit(limiter);
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(
        connection_executor,
        serve_reader_resource_connection(std::move(socket), settings, std::move(permit), service),
        [](std::exception_ptr error) {
          log_escaped_exception("Reader resource loopback connection failed: ", error);
        });
  }
}

}  // namespace bq::app::reader_resource_transport
