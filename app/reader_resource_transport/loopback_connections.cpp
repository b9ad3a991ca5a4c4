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
#include <boost/asio/post.hpp>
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
#include <list>
#include <mutex>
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
// How long a connection may wait for the first byte of its next request
// after an answer. Every page of the reader's web view knows the token, a
// book's own script among them; without this bound, connections kept open
// by requests every few seconds would hold every slot.
constexpr auto kKeepAliveIdle = std::chrono::seconds(2);

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// How long a connection closed with a request not read to its end goes on
// reading, and how much, so that the peer reads the answer before the close:
// closing a socket with unread input resets the connection, which may discard
// the answer on the peer's side before it is read.
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kDrainLimit = 65536;

// One admitted connection. Its stream is reached only on the connection's
// own executor; whether it presented the token and since when it waits idle
// between requests, from any thread.
class ConnectionSlot : public std::enable_shared_from_this<ConnectionSlot> {
 public:
  explicit ConnectionSlot(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  void mark_tokened() { tokened_ = true; }
  bool tokened() const { return tokened_; }

  // Between an answer and the first byte of the next request.
  void mark_idle() { idle_since_ = std::chrono::steady_clock::now().time_since_epoch().count(); }
  void mark_busy() { idle_since_ = 0; }
  // The steady clock's count when it became idle; 0 while busy.
  std::int64_t idle_since() const { return idle_since_; }

  // On the connection's executor: the stream that `evict` closes, until
  // detached.
  void attach(beast::tcp_stream* stream) {
    stream_ = stream;
    if (evicted_) close_stream();
  }
  void detach() { stream_ = nullptr; }
  bool evicted() const { return evicted_; }

  // From any thread: closes the connection on its executor, which ends
  // whatever it waits for.
  void evict() {
    asio::post(executor_, [self = shared_from_this()] {
      self->evicted_ = true;
      self->close_stream();
    });
  }

 private:
  void close_stream() {
    if (!stream_) return;
    error_code ignored;
    stream_->socket().close(ignored);
  }

  asio::any_io_executor executor_;
  std::atomic<bool> tokened_{false};
  std::atomic<std::int64_t> idle_since_{0};
  beast::tcp_stream* stream_ = nullptr;
  bool evicted_ = false;
};

// The admitted connections, oldest first. When none is free, a new
// connection takes the slot of the oldest connection that has not presented
// the token, so that clients without the token cannot hold the server; when
// all have, the slot of the one that has waited longest for its next
// request, so that token holders repeating requests cannot keep the reader's
// own requests out. A connection in the middle of a request keeps its slot.
class ConnectionSlots {
 public:
  explicit ConnectionSlots(std::size_t capacity) : capacity_(capacity) {}

  // A slot for a connection served on `executor`, or nothing when every slot
  // is held by a connection busy with a request after presenting the token.
  std::shared_ptr<ConnectionSlot> admit(asio::any_io_executor executor) {
    std::shared_ptr<ConnectionSlot> evicted;
    auto slot = std::make_shared<ConnectionSlot>(std::move(executor));
    {
      std::lock_guard lock(mutex_);
      if (admitted_.size() >= capacity_) {
        auto chosen = std::find_if(admitted_.begin(), admitted_.end(),
                                   [](const auto& held) { return !held->tokened(); });
        if (chosen == admitted_.end()) chosen = longest_idle();
        if (chosen == admitted_.end()) return nullptr;
        evicted = std::move(*chosen);
        admitted_.erase(chosen);
      }
      admitted_.push_back(slot);
    }
    if (evicted) evicted->evict();
    return slot;
  }

  void release(const ConnectionSlot& slot) {
    std::lock_guard lock(mutex_);
    const auto held = std::find_if(admitted_.begin(), admitted_.end(),
                                   [&](const auto& held) { return held.get() == &slot; });
    if (held != admitted_.end()) admitted_.erase(held);
  }

 private:
  using Held = std::list<std::shared_ptr<ConnectionSlot>>::iterator;

  Held longest_idle() {
    Held chosen = admitted_.end();
    for (Held held = admitted_.begin(); held != admitted_.end(); ++held) {
      const std::int64_t since = (*held)->idle_since();
      if (since != 0 && (chosen == admitted_.end() || since < (*chosen)->idle_since())) {
        chosen = held;
      }
    }
    return chosen;
  }

  const std::size_t capacity_;
  std::mutex mutex_;
  std::list<std::shared_ptr<ConnectionSlot>> admitted_;
};

// A slot held by a connection task, given back when the task ends.
class SlotLease {
 public:
  SlotLease(std::shared_ptr<ConnectionSlots> slots, std::shared_ptr<ConnectionSlot> slot)
      : slots_(std::move(slots)), slot_(std::move(slot)) {}
  ~SlotLease() {
    if (slots_) slots_->release(*slot_);
  }
  SlotLease(SlotLease&& other) noexcept = default;
  SlotLease& operator=(SlotLease&&) = delete;
  SlotLease(const SlotLease&) = delete;

  ConnectionSlot& slot() const { return *slot_; }

 private:
  std::shared_ptr<ConnectionSlots> slots_;
  std::shared_ptr<ConnectionSlot> slot_;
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

struct ConnectionEnd {
  // The description of the failure that ended the connection, if one did.
  std::optional<std::string> failure;
  // The last request was not read to its end: its body or the rest of its
  // head may still be arriving.
  bool input_left = false;
};

asio::awaitable<ConnectionEnd> answer_and_close(beast::tcp_stream& stream,
                                                LoopbackResponse response,
                                                runtime::Runtime& runtime) {
  response.head.version(11);
  response.head.keep_alive(false);
  co_return ConnectionEnd{co_await write_response(stream, false, response, runtime), true};
}

// Waits, idle, until the next request's first byte arrives (true) or the
// keep-alive bound passes or the connection is closed (false).
asio::awaitable<bool> next_request_arrives(beast::tcp_stream& stream, ConnectionSlot& slot,
                                           std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  slot.mark_idle();
  auto outcome = co_await (stream.socket().async_wait(tcp::socket::wait_read, kNoThrow) ||
                           timer.async_wait(kNoThrow));
  slot.mark_busy();
  if (outcome.index() != 0) co_return false;
  const auto [ec] = std::get<0>(outcome);
  co_return !ec && !slot.evicted();
}

// Serves requests one after the other until the connection ends. Each
// request is answered from its head alone: the head must arrive whole within
// the header timeout, and a body is never waited for. A request that
// announces one is answered and the connection then closed, since the body's
// bytes would otherwise be read as the next request. After an answer the
// next request must begin within the keep-alive bound.
asio::awaitable<ConnectionEnd> serve_requests(
    beast::tcp_stream& stream, ConnectionSlot& slot, const LoopbackSettings& settings,
    const std::shared_ptr<reader_resource::ReaderResourceService>& service) {
  beast::flat_buffer buffer;
  const auto idle_limit =
      std::min<std::chrono::steady_clock::duration>(kKeepAliveIdle, settings.header_read_timeout);
  std::optional<std::chrono::steady_clock::time_point> answered_at;
  for (;;) {
    http::request_parser<http::string_body> parser;
    if (answered_at && buffer.size() == 0) {
      if (!co_await next_request_arrives(stream, slot, idle_limit)) co_return ConnectionEnd{};
      if (settings.request_arrived) settings.request_arrived();
    }
    if (answered_at) {
      stream.expires_at(*answered_at + settings.header_read_timeout);
    } else {
      stream.expires_after(settings.header_read_timeout);
    }
    auto [head_ec, head_bytes] = co_await http::async_read_header(stream, buffer, parser, kNoThrow);
    stream.expires_never();
    if (head_ec == http::error::header_limit) {
      co_return co_await answer_and_close(stream, problem_response(431, "header_too_large"),
                                          *settings.runtime);
    }
    if (head_ec) {
      const bool idle = !parser.got_some() && buffer.size() == 0;
      if (is_quiet_end(head_ec, idle)) co_return ConnectionEnd{};
      co_return ConnectionEnd{head_ec.message()};
    }
    const bool body_announced = !parser.is_done();
    const LoopbackRequest request = parser.release();
    if (presents_token(request, settings)) slot.mark_tokened();
    LoopbackResponse response = co_await handle_reader_resource_request(request, settings, service);
    response.head.version(request.version());
    response.head.keep_alive(request.keep_alive() && !body_announced);
    auto failure = co_await write_response(stream, request.method() == http::verb::head, response,
                                           *settings.runtime);
    if (failure || !response.head.keep_alive()) {
      co_return ConnectionEnd{std::move(failure), body_announced};
    }
    answered_at = std::chrono::steady_clock::now();
  }
}

// Half-closes the connection, then reads and drops what the peer still sends
// until it closes too or the drain's time or size runs out.
asio::awaitable<void> drain_input(beast::tcp_stream& stream) {
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(kDrainTime);
  std::array<char, 4096> scratch;
  std::size_t drained = 0;
  while (drained < kDrainLimit) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch), kNoThrow);
    if (ec) break;
    drained += n;
  }
}

asio::awaitable<void> serve_reader_resource_connection(
    tcp::socket socket, std::shared_ptr<const LoopbackSettings> settings, SlotLease lease,
    std::shared_ptr<reader_resource::ReaderResourceService> service) {
  beast::tcp_stream stream(std::move(socket));
  ConnectionSlot& slot = lease.slot();
  slot.attach(&stream);
  ConnectionEnd end = co_await serve_requests(stream, slot, *settings, service);
  // A connection closed to make room for another ends without a line: under
  // a flood of connections without the token, a line each would swamp the
  // log.
  if (end.failure && !slot.evicted()) {
    log::error("Reader resource loopback connection failed: {}", *end.failure);
  }
  if (end.input_left && !slot.evicted()) co_await drain_input(stream);
  slot.detach();
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.socket().close(ignored);
  if (settings->connection_ended) settings->connection_ended();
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
  auto slots = std::make_shared<ConnectionSlots>(kMaxConnections);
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
    if (peer_ec || !is_loopback_peer(peer)) {
      socket.close(peer_ec);
      continue;
    }
    auto slot = slots->admit(connection_executor);
    if (!slot) {
      socket.close(peer_ec);
      continue;
    }
    SlotLease lease(slots, std::move(slot));
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(
        connection_executor,
        serve_reader_resource_connection(std::move(socket), settings, std::move(lease), service),
        [](std::exception_ptr error) {
          log_escaped_exception("Reader resource loopback connection failed: ", error);
        });
  }
}

}  // namespace bq::app::reader_resource_transport
