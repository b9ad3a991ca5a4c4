/*
 * Runs the HTTP client against small servers on the loopback address and checks what each side
 * saw. The scripted servers run as coroutines on a thread of their own, while the test thread
 * calls `send` and then reads the body, so both ends share one process and its memory. One kind of
 * server hands the raw socket to a handler; the other is built on it, parses the request, records
 * it and writes a prepared reply. State that both threads touch is either atomic or under a mutex,
 * and a server's destructor joins its thread before the captured data goes away.
 */
#include "core/net/http_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/utils/sha256.h"
#include "testing/memory/peak_rss.h"
#include "testing/sync/local_ca.h"

namespace bq::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::use_awaitable;

// What the server saw of one request. The body is digested as it arrives
// and only its first megabyte is kept, so that a large upload is not held.
struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  // Counts the whole body, also the part that `body_start` no longer keeps, so length and digest
  // stay exact for uploads of many megabytes.
  uint64_t body_bytes = 0;
  std::string body_sha256;
  std::string body_start;

  // Gives the first match as a copy. A header sent with an empty value yields an empty string and
  // an absent one yields nullopt; the tests rely on that difference for `X-Empty` and for requests
  // without a Content-Length.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (beast::iequals(key, name)) return value;
    }
    return std::nullopt;
  }
};

// A template so that the same code reads from a plain socket and from a TLS stream. The head is
// parsed first, then the body is pulled through one fixed chunk until the parser reports the end
// of the message. Read errors are thrown and end the connection's handler.
template <class Stream>
asio::awaitable<ReceivedRequest> read_request(Stream& stream, beast::flat_buffer& buffer) {
  http::request_parser<http::buffer_body> parser;
  // The parser's default limit for a request body is 1 MB, which would reject the 24 MB upload, so
  // it is lifted here.
  parser.body_limit(std::numeric_limits<uint64_t>::max());
  co_await http::async_read_header(stream, buffer, parser, use_awaitable);
  ReceivedRequest received;
  received.method = std::string(parser.get().method_string());
  received.target = std::string(parser.get().target());
  for (const auto& field : parser.get()) {
    received.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  Sha256 digest;
  std::vector<char> chunk(64 << 10);
  while (!parser.is_done()) {
    // The parser writes the body into this memory and lowers `size` by what it used, so both
    // fields have to be set again before each read.
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    beast::error_code ec;
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
    // `need_buffer` only says that the chunk is full while more body follows; it is the normal
    // outcome in the middle of a long body and must not end the loop.
    if (ec && ec != http::error::need_buffer) throw beast::system_error(ec);
    // What is left in `size` is unused room: if 64536 of the 65536 bytes remain, 1000 bytes
    // arrived.
    size_t got = chunk.size() - parser.get().body().size;
    digest.update(std::string_view(chunk.data(), got));
    received.body_bytes += got;
    // The size is tested before the append and the piece goes in whole, so the kept start can pass
    // one megabyte by less than one chunk. Tests that compare `body_start` with a whole body must
    // keep that body below a megabyte.
    if (received.body_start.size() < (1u << 20)) received.body_start.append(chunk.data(), got);
  }
  received.body_sha256 = digest.finish_hex();
  co_return received;
}

template <class Stream>
asio::awaitable<void> write_text(Stream& stream, std::string text) {
  co_await asio::async_write(stream, asio::buffer(text), use_awaitable);
}

// Waits until the client closes the connection (or the server stops).
template <class Stream>
asio::awaitable<void> wait_for_close(Stream& stream) {
  char byte;
  beast::error_code ec;
  // Bytes that still arrive are read and thrown away; only an error, end of file included, ends
  // the loop. When the server is stopped instead, the coroutine is simply never resumed.
  while (!ec) {
    co_await stream.async_read_some(asio::buffer(&byte, 1),
                                    asio::redirect_error(use_awaitable, ec));
  }
}

// The length is computed from the body, so the reply is always complete and consistent. Each line
// in `headers` must bring its own line break, because Content-Length follows it directly.
// `Connection: close` matches the servers here, whose handlers answer one request and then let the
// socket go.
std::string response(int status, std::string_view reason, std::string_view headers,
                     std::string_view body) {
  return fmt::format("HTTP/1.1 {} {}\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                     status, reason, headers, body.size(), body);
}

// A loopback server on a free port whose every connection runs `handler`,
// on one thread of its own. Requests are recorded in arrival order.
class TestServer {
 public:
  using Handler = std::function<asio::awaitable<void>(tcp::socket&, beast::flat_buffer&)>;

  // Port 0 lets the kernel choose a free port. The acceptor is already bound and listening when
  // the constructor returns, so `url()` is valid and a client may connect at once, even before the
  // new thread has run.
  explicit TestServer(Handler handler)
      : handler_(std::move(handler)),
        acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // Stopping first makes `run()` return although handlers may still be waiting for a client or a
  // timer; joining without it would hang. After the join no handler code runs, so data that a
  // handler captured by reference may be destroyed once this object is gone.
  ~TestServer() {
    io_.stop();
    thread_.join();
  }

  std::string url(std::string_view target = "/") const {
    return fmt::format("http://127.0.0.1:{}{}", acceptor_.local_endpoint().port(), target);
  }

  int connections() const { return connections_.load(); }

 private:
  // Each connection gets a coroutine of its own, so a handler that waits for ever does not keep
  // the next connection from being accepted.
  asio::awaitable<void> accept_loop() {
    while (true) {
      auto socket = co_await acceptor_.async_accept(use_awaitable);
      ++connections_;
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  // The socket and the buffer live in this frame and the handler gets references to them. Both
  // stay valid until the handler ends, and then the socket's destructor closes the connection.
  asio::awaitable<void> serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    try {
      co_await handler_(socket, buffer);
    } catch (const std::exception&) {
      // The client went away; that is what several tests do on purpose.
    }
  }

  // Declared before `io_` and so destroyed after it: coroutines still suspended at the end are
  // destroyed with the context, and their frames may refer to captures stored in this handler.
  Handler handler_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A server that answers every request with `reply(request)` and keeps the
// requests it saw.
class RecordingServer {
 public:
  using Reply = std::function<std::string(const ReceivedRequest&)>;
  // The request is recorded before the reply is written. A client that has received its response
  // can therefore count on finding its request in `requests()`, without any waiting in the test.
  explicit RecordingServer(Reply reply)
      : reply_(std::move(reply)),
        server_([this](tcp::socket& socket, beast::flat_buffer& buffer) -> asio::awaitable<void> {
          auto request = co_await read_request(socket, buffer);
          std::string text = reply_(request);
          {
            // The lock ends with this block, before the write below suspends the coroutine; a
            // mutex held across a suspension could block the test thread for as long as the client
            // reads slowly.
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
          }
          co_await write_text(socket, std::move(text));
        }) {}

  std::string url(std::string_view target = "/") const { return server_.url(target); }
  // Returns a copy made under the lock, since the server thread may add to the list while the test
  // looks at it.
  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  Reply reply_;
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  // Last on purpose of order: its thread uses the three members above, so they must exist before
  // it starts and must outlive the join in its destructor.
  TestServer server_;
};

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// Collects the body with a buffer of `piece` bytes until a read gives 0. A failed read is noted as
// a test failure without aborting, and what came before it is returned; this also makes it usable
// from a worker thread, where a fatal assertion would only leave the helper.
std::string read_in_pieces(HttpResponse& response, size_t piece) {
  std::string body;
  std::vector<char> buffer(piece);
  while (true) {
    auto n = response.read(buffer);
    EXPECT_TRUE(n) << n.error().message;
    if (!n || *n == 0) return body;
    body.append(buffer.data(), *n);
  }
}

// A port on which nothing listens: bound, then closed again.
uint16_t closed_port() {
  // The acceptor is closed when the function returns, after the port number has been read, so a
  // later connection to that port is refused.
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

class TempDir {
 public:
  TempDir() {
    // `mkdtemp` replaces the six X characters in place and returns a pointer into the same string,
    // hence the writable local copy. The directory and all its contents are removed by the
    // destructor, so it has to be declared before whatever uses its files.
    std::string pattern = (std::filesystem::temp_directory_path() / "bq-net-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A linear congruential generator: the same size and seed always give the same bytes, so a test
// can rebuild the expected data instead of keeping it. The arithmetic wraps at 32 bits, which is
// defined for unsigned values. With seed 0 the first state is 1013904223 and the first byte 60.
std::string pattern_bytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed;
  for (auto& c : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after very few steps.
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

TEST(HttpClientTest, ReturnsEveryStatusAsItIsWithTheFinalHeadOnly) {
  struct Case {
    std::string name;
    // The exact bytes the server writes, so that a case can contain interim heads or a reply
    // without a length, which `response` cannot produce.
    std::string raw;
    uint16_t status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"ok", response(200, "OK", "X-One: 1\r\n", "hello"), 200, {{"X-One", "1"}}, "hello"},
      {"not found", response(404, "Not Found", "", "gone"), 404, {}, "gone"},
      {"server error",
       response(503, "Service Unavailable", "Retry-After: 7\r\n", ""),
       503,
       {{"Retry-After", "7"}},
       ""},
      // Redirects are the caller's business: the 3xx comes back, Location and all.
      {"redirect",
       response(301, "Moved", "Location: /elsewhere\r\n", "moved"),
       301,
       {{"Location", "/elsewhere"}},
       "moved"},
      {"see other",
       response(307, "Temporary Redirect", "Location: http://other.test/x\r\n", ""),
       307,
       {{"Location", "http://other.test/x"}},
       ""},
      // Interim heads are dropped with their headers; the final one is kept.
      {"interim heads",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n" +
           response(201, "Created", "ETag: \"e1\"\r\n", "made"),
       201,
       {{"ETag", "\"e1\""}},
       "made"},
      // Repeated names stay in order; values lose surrounding white space.
      {"repeated names",
       response(200, "OK", "Set-Thing: a\r\nset-thing:   b  \r\n", ""),
       200,
       {{"Set-Thing", "a"}, {"set-thing", "b"}},
       ""},
      {"no content",
       "HTTP/1.1 204 No Content\r\nX-Done: yes\r\n\r\n",
       204,
       {{"X-Done", "yes"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler refers to the case by reference; that holds because the server is destroyed, and
    // its thread joined, at the end of each round.
    RecordingServer server([&](const ReceivedRequest&) { return c.raw; });
    HttpClient client;
    auto sent = client.send(get(server.url("/thing")));
    ASSERT_TRUE(sent) << sent.error().message;
    auto& response = **sent;
    EXPECT_EQ(response.status(), c.status);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& header : response.headers()) {
      // These two are added by `response` to nearly every reply; leaving them out lets the table
      // list just the headers a case is about. The rest is compared in order and with the spelling
      // that was sent.
      if (header.name == "Content-Length" || header.name == "Connection") continue;
      got.emplace_back(header.name, header.value);
    }
    EXPECT_EQ(got, c.headers);
    auto body = response.read_all();
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, c.body);
    // The server would answer `/elsewhere` as well, so a client that followed the 301 would show
    // up here as a second request.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(HttpClientTest, LooksUpHeadersWithoutRegardToCase) {
  RecordingServer server([](const ReceivedRequest&) {
    return response(200, "OK", "ETag: \"a\"\r\netag: \"b\"\r\n", "");
  });
  HttpClient client;
  auto sent = client.send(get(server.url()));
  ASSERT_TRUE(sent) << sent.error().message;
  // Both fields match either spelling, so the answer is the first one in arrival order, "a", and
  // not the one whose spelling is closer.
  EXPECT_EQ((*sent)->header("etag"), "\"a\"");
  EXPECT_EQ((*sent)->header("ETAG"), "\"a\"");
  EXPECT_EQ((*sent)->header("X-Missing"), std::nullopt);
}

TEST(HttpClientTest, SendsMethodsHeadersAndBodiesAsGiven) {
  struct Case {
    std::string method;
    HttpBody body;
    std::vector<HttpHeader> headers;
    // None means the header must be absent, which differs from "0": a request without a body
    // announces no length, while an empty string body is announced as zero bytes.
    std::optional<std::string> content_length;
    std::string sent_body;
  };
  const std::vector<Case> cases = {
      {"GET", std::monostate{}, {{"X-Trace", "t1"}}, std::nullopt, ""},
      {"DELETE", std::monostate{}, {}, std::nullopt, ""},
      {"MKCOL", std::monostate{}, {}, std::nullopt, ""},
      {"MOVE",
       std::monostate{},
       {{"Destination", "http://h/b"}, {"Overwrite", "F"}},
       std::nullopt,
       ""},
      {"PROPFIND", std::string("<propfind/>"), {{"Depth", "1"}}, "11", "<propfind/>"},
      {"PUT", std::string("abc"), {{"If-Match", "\"e\""}}, "3", "abc"},
      // An empty body is still announced, as servers need for PUT.
      {"PUT", std::string(), {}, "0", ""},
      {"POST", std::string("{\"a\":1}"), {{"Content-Type", "application/json"}}, "7", "{\"a\":1}"},
      // A header with an empty value is sent, not dropped.
      {"GET", std::monostate{}, {{"X-Empty", ""}}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    RecordingServer server([](const ReceivedRequest&) { return response(200, "OK", "", ""); });
    HttpClient client;
    HttpRequest request;
    request.method = c.method;
    // The escaped space and the query have to reach the server unchanged; decoding or escaping
    // again would turn `%20` into a space or `%2520`.
    request.url = server.url("/a%20b/c?x=1");
    request.headers = c.headers;
    request.body = c.body;
    auto sent = client.send(request);
    ASSERT_TRUE(sent) << sent.error().message;
    ASSERT_TRUE((*sent)->read_all());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& seen = requests[0];
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.target, "/a%20b/c?x=1");
    for (const auto& header : c.headers) EXPECT_EQ(seen.header(header.name), header.value);
    EXPECT_EQ(seen.header("Content-Length"), c.content_length);
    // The length is known before sending in each case, so the body must not be sent chunked.
    EXPECT_EQ(seen.header("Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(seen.header("Expect"), std::nullopt);
    EXPECT_EQ(seen.body_start, c.sent_body);
  }
}

// A reply to HEAD may announce a length although no body follows. Here 5000 bytes are announced
// and none are sent, so a client that expected them would fail with a body cut short; the right
// result is a successful, empty read.
TEST(HttpClientTest, HeadReturnsTheHeadWithoutWaitingForABody) {
  RecordingServer server([](const ReceivedRequest&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nETag: \"h\"\r\n\r\n");
  });
  HttpClient client;
  HttpRequest request = get(server.url("/f"));
  request.method = "HEAD";
  request.timeout = std::chrono::seconds(5);
  auto sent = client.send(request);
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ((*sent)->header("ETag"), "\"h\"");
  auto body = (*sent)->read_all();
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, "");
  EXPECT_EQ(server.requests().at(0).method, "HEAD");
}

// The body is pulled from the connection as it is read: a 64 MB download
// read in 4 KiB pieces never holds more than a small buffer.
TEST(HttpClientTest, StreamsALargeBodyInPiecesWithoutHoldingIt) {
  constexpr size_t kSize = 64u << 20;
  const std::string block = pattern_bytes(1 << 20, 7);
  Sha256 expected;
  // The body is the same 1 MiB block sent 64 times (67108864 / 1048576), so the expected digest is
  // built by feeding that block 64 times, without ever holding 64 MiB in the test.
  for (size_t i = 0; i < kSize / block.size(); ++i) expected.update(block);
  const std::string expected_hex = expected.finish_hex();

  TestServer server([&](tcp::socket& socket, beast::flat_buffer& buffer) -> asio::awaitable<void> {
    co_await read_request(socket, buffer);
    co_await write_text(socket,
                        fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", kSize));
    for (size_t i = 0; i < kSize / block.size(); ++i) {
      co_await asio::async_write(socket, asio::buffer(block), use_awaitable);
    }
  });
  HttpClient client;
  // The kernel's peak mark is reset first, since earlier tests in the process may have raised it
  // far above the current level and growth during this download would then go unnoticed.
  ASSERT_TRUE(test_memory::reset_peak_resident_bytes());
  const uint64_t before = test_memory::resident_bytes("VmRSS");
  auto sent = client.send(get(server.url("/big")));
  ASSERT_TRUE(sent) << sent.error().message;
  Sha256 got;
  uint64_t total = 0;
  std::vector<char> piece(4096);
  while (true) {
    auto n = (*sent)->read(piece);
    ASSERT_TRUE(n) << n.error().message;
    if (*n == 0) break;
    EXPECT_LE(*n, piece.size());
    got.update(std::string_view(piece.data(), *n));
    total += *n;
  }
  const uint64_t peak = test_memory::resident_bytes("VmHWM");
  EXPECT_EQ(total, kSize);
  EXPECT_EQ(got.finish_hex(), expected_hex);
  // The server runs in the same process, so its memory counts too, but its block was allocated
  // before the measurement. The allowance of 16 MiB is a quarter of the body: enough for buffers
  // and noise, too little for a client that holds the download.
  EXPECT_LT(peak - before, 16u << 20) << "peak growth " << (peak - before);
}

TEST(HttpClientTest, StreamsAFileBodyWithItsExactLength) {
  TempDir dir;
  const std::string bytes = pattern_bytes(24u << 20, 3);
  const auto path = dir.path() / "upload.bin";
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before a request opens it.
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  struct Case {
    std::string name;
    uint64_t length;
  };
  // The announced length bounds what is sent, even when the file is longer.
  const std::vector<Case> cases = {
      {"whole file", bytes.size()}, {"first part", 1000003}, {"none", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingServer server([](const ReceivedRequest&) { return response(201, "Created", "", ""); });
    HttpClient client;
    HttpRequest request;
    request.method = "PUT";
    request.url = server.url("/up");
    request.body = HttpFileBody{path, c.length};
    auto sent = client.send(request);
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ((*sent)->status(), 201);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(c.length));
    EXPECT_EQ(requests[0].header("Transfer-Encoding"), std::nullopt);
    // For large uploads libcurl by default sends `Expect: 100-continue` and waits a while for an
    // interim reply, which this server never gives. The header must be absent so that uploads
    // start at once.
    EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
    EXPECT_EQ(requests[0].body_bytes, c.length);
    // The digest covers all the bytes, while `body_start` stops near a megabyte. For the first
    // part it is compared with the first 1000003 bytes of the data, which shows that reading
    // starts at the beginning of the file and ends exactly at the announced length.
    EXPECT_EQ(requests[0].body_sha256, sha256_hex(std::string_view(bytes).substr(0, c.length)));
  }
}

TEST(HttpClientTest, RefusesRequestsItCannotBuildBeforeSendingAnything) {
  TempDir dir;
  const auto short_file = dir.path() / "short.bin";
  std::ofstream(short_file, std::ios::binary) << "12345";
  RecordingServer server([](const ReceivedRequest&) { return response(200, "OK", "", ""); });

  struct Case {
    std::string name;
    HttpRequest request;
  };
  // Starts from a request that is valid for the running server and changes one thing, so that a
  // refusal can only come from that change.
  auto with = [&](auto change) {
    HttpRequest request = get(server.url("/x"));
    change(request);
    return request;
  };
  const std::vector<Case> cases = {
      {"empty url", with([](HttpRequest& r) { r.url = ""; })},
      {"not a url", with([](HttpRequest& r) { r.url = "http://[::1"; })},
      {"other scheme", with([](HttpRequest& r) { r.url = "file:///etc/passwd"; })},
      {"missing body file", with([&](HttpRequest& r) {
         r.body = HttpFileBody{dir.path() / "absent", 10};
       })},
      {"body file shorter than its length", with([&](HttpRequest& r) {
         // The file holds 5 bytes and 6 are announced. Sent as it is, the request would leave the
         // server waiting for a byte that never comes, so the shortfall has to be found before the
         // head goes out.
         r.body = HttpFileBody{short_file, 6};
       })},
      {"line break in a header value", with([](HttpRequest& r) {
         // Passed on unchanged, the line break would end this header and make the rest of the
         // value a header line of its own.
         r.headers = {{"X-A", "1\r\nX-Injected: 2"}};
       })},
      {"empty header name", with([](HttpRequest& r) {
         r.headers = {{"", "v"}};
       })},
      {"space in the method", with([](HttpRequest& r) { r.method = "GET /other"; })},
  };
  HttpClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = client.send(c.request);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().failure_class, HttpFailureClass::Builder);
    EXPECT_TRUE(sent.error().before_send);
    EXPECT_FALSE(sent.error().message.empty());
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientTest, ClassifiesFailuresBeforeTheHead) {
  // A server that reads the request and then never answers.
  TestServer silent([](tcp::socket& socket, beast::flat_buffer& buffer) -> asio::awaitable<void> {
    co_await read_request(socket, buffer);
    co_await wait_for_close(socket);
  });
  // A server that closes the connection without a word.
  TestServer closing([](tcp::socket& socket, beast::flat_buffer& buffer) -> asio::awaitable<void> {
    co_await read_request(socket, buffer);
    socket.close();
  });
  // A listener whose queue is full: a further connection is never accepted.
  int full = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and `bind` picks a free one; `getsockname` then writes the chosen
  // port back into this same structure, which the filler connection uses as its target.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // With a backlog of 0 the Linux kernel still queues one finished connection. The filler takes
  // that place, since nothing ever calls `accept`, and the handshake of the next client gets no
  // answer.
  ASSERT_EQ(::listen(full, 0), 0);
  socklen_t length = sizeof address;
  ::getsockname(full, reinterpret_cast<sockaddr*>(&address), &length);
  const uint16_t full_port = ntohs(address.sin_port);
  int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    std::string name;
    std::string url;
    HttpFailureClass failure_class;
    bool timed_out;
    bool connect_failed;
  };
  const std::vector<Case> cases = {
      {"refused", fmt::format("http://127.0.0.1:{}/", closed_port()), HttpFailureClass::Connect,
       false, true},
      {"no answer", silent.url(), HttpFailureClass::Timeout, true, false},
      {"never connected", fmt::format("http://127.0.0.1:{}/", full_port), HttpFailureClass::Timeout,
       true, true},
      {"closed without a reply", closing.url(), HttpFailureClass::Request, false, false},
  };
  HttpClientOptions options;
  // Shorter than the whole-request time of 1000 ms, so that the two limits can be told apart: the
  // full listener is given up after about 500 ms while connecting, whereas the silent server is
  // connected at once and runs into the whole-request limit. Both are time-outs, but only the
  // first has `connect_failed` set.
  options.connect_timeout = std::chrono::milliseconds(500);
  HttpClient client(options);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = get(c.url);
    request.timeout = std::chrono::milliseconds(1000);
    auto sent = client.send(request);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().failure_class, c.failure_class) << sent.error().message;
    EXPECT_EQ(sent.error().timed_out, c.timed_out);
    EXPECT_EQ(sent.error().connect_failed, c.connect_failed);
    EXPECT_FALSE(sent.error().before_send);
  }
  ::close(filler);
  ::close(full);
}

TEST(HttpClientTest, ClassifiesFailuresWhileReadingTheBody) {
  struct Case {
    std::string name;
    std::string head;
    std::string sent_body;
    HttpFailureClass failure_class;
    bool timed_out;
  };
  // `send` succeeds in all these cases because the head is complete; the failure must come from a
  // later read. In the chunked case the size line says hexadecimal 100, that is 256 bytes, and
  // just 20 follow.
  const std::vector<Case> cases = {
      // The connection closes before the announced length.
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", std::string(40000, 'c'),
       HttpFailureClass::Body, false},
      {"cut short in a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       "100\r\n" + std::string(20, 'c'), HttpFailureClass::Body, false},
      // The head arrives and the body never does.
      {"stalled", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "", HttpFailureClass::Timeout,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool stall = c.timed_out;
    TestServer server(
        [&](tcp::socket& socket, beast::flat_buffer& buffer) -> asio::awaitable<void> {
          co_await read_request(socket, buffer);
          co_await write_text(socket, c.head + c.sent_body);
          // Keeping the connection open is what makes this a stall; closing it would be the
          // cut-short case again. No idle time is set on the request, so the class is Timeout and
          // not Stalled.
          if (stall) co_await wait_for_close(socket);
          socket.close();
        });
    HttpClient client;
    HttpRequest request = get(server.url());
    request.timeout = std::chrono::milliseconds(1000);
    auto sent = client.send(request);
    ASSERT_TRUE(sent) << sent.error().message;
    std::string body;
    std::vector<char> piece(1000);
    HttpResult<size_t> n;
    while ((n = (*sent)->read(piece)) && *n > 0) body.append(piece.data(), *n);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().failure_class, c.failure_class) << n.error().message;
    EXPECT_EQ(n.error().timed_out, c.timed_out);
    EXPECT_FALSE(n.error().connect_failed);
    if (c.failure_class == HttpFailureClass::Body && c.sent_body.size() > 1000) {
      // The bytes that arrived before the cut must be handed out first, and the failure reported
      // only after them: all 40000 are expected here, in pieces of at most 1000.
      EXPECT_EQ(body, c.sent_body);
    }
  }
}

// A server that stops moving bytes is abandoned after the idle time-out,
// long before the whole-request time-out: before the head, half-way
// through the body, and while it does not take a request body. A server
// that is slow but never silent that long, and a caller that takes its
// time between two reads, are not stalls.
TEST(HttpClientTest, AbandonsATransferThatMovesNothingForTheIdleTime) {
  constexpr auto kIdle = std::chrono::milliseconds(1000);
  const std::string body = pattern_bytes(3u << 20, 11);
  struct Case {
    std::string name;
    std::string method;
    size_t request_body = 0;
    TestServer::Handler handler;
    std::optional<size_t> received;  // body bytes read before the stall; none: no head
    bool stalls = true;
    bool caller_pauses = false;
    // The whole-request time-out; a small document's is no longer than
    // the idle time-out, and a silent server is a stall there too.
    std::chrono::milliseconds whole = std::chrono::seconds(60);
  };
  const TestServer::Handler no_head = [](tcp::socket& socket,
                                         beast::flat_buffer& buffer) -> asio::awaitable<void> {
    co_await read_request(socket, buffer);
    co_await wait_for_close(socket);
  };
  // Announces 3145728 bytes, sends 5000 and then falls silent with the connection open, so the
  // client has a reason to go on waiting.
  const TestServer::Handler half_way = [&](tcp::socket& socket,
                                           beast::flat_buffer& buffer) -> asio::awaitable<void> {
    co_await read_request(socket, buffer);
    co_await write_text(socket, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}",
                                            body.size(), body.substr(0, 5000)));
    co_await wait_for_close(socket);
  };
  std::vector<Case> cases;
  cases.push_back({"no head", "GET", 0, no_head, std::nullopt});
  cases.push_back({"body stops half-way", "GET", 0, half_way, 5000});
  // Both limits are 1000 ms, so the whole-request limit may fire first. Nothing has moved for
  // nearly the whole second by then, which is more than half the idle time, so the class still has
  // to be Stalled rather than Timeout.
  cases.push_back({"no head, whole time as long as the idle time", "GET", 0, no_head, std::nullopt,
                   true, false, kIdle});
  cases.push_back({"body stops half-way, whole time as long as the idle time", "GET", 0, half_way,
                   5000, true, false, kIdle});
  cases.push_back({"request body not taken", "PUT", 64u << 20,
                   [](tcp::socket& socket, beast::flat_buffer&) -> asio::awaitable<void> {
                     // Reads nothing, so the request body stops once the
                     // socket buffers are full.
                     asio::steady_timer forever(socket.get_executor(), std::chrono::minutes(5));
                     beast::error_code ec;
                     co_await forever.async_wait(asio::redirect_error(use_awaitable, ec));
                   },
                   std::nullopt});
  // Twelve bytes at 100 ms each take about 1.2 s, more than the idle time of 1 s, while each
  // single gap is a tenth of it. A limit that was not restarted by arriving bytes would wrongly
  // end this transfer.
  cases.push_back({"slow but steady", "GET", 0,
                   [](tcp::socket& socket, beast::flat_buffer& buffer) -> asio::awaitable<void> {
                     co_await read_request(socket, buffer);
                     co_await write_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n");
                     asio::steady_timer timer(socket.get_executor());
                     for (int i = 0; i < 12; ++i) {
                       timer.expires_after(std::chrono::milliseconds(100));
                       co_await timer.async_wait(use_awaitable);
                       co_await write_text(socket, "s");
                     }
                     co_await wait_for_close(socket);
                   },
                   12, false});
  cases.push_back({"caller busy between reads", "GET", 0,
                   [&](tcp::socket& socket, beast::flat_buffer& buffer) -> asio::awaitable<void> {
                     co_await read_request(socket, buffer);
                     co_await write_text(socket, response(200, "OK", "", body));
                     co_await wait_for_close(socket);
                   },
                   body.size(), false, true});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(c.handler);
    HttpRequest request = get(server.url());
    request.method = c.method;
    if (c.request_body > 0) request.body = std::string(c.request_body, 'u');
    request.timeout = c.whole;
    request.idle_timeout = kIdle;
    // The client is a temporary and is gone after this statement, while the response is read
    // below; a response must therefore keep alive whatever it needs from its client.
    auto sent = HttpClient().send(request);
    // Starts as a success, so that when `send` itself fails, the choice of `failure` below does
    // not depend on a read that never took place.
    HttpResult<size_t> n = 0;
    size_t read = 0;
    if (sent) {
      std::vector<char> piece(64 << 10);
      while ((n = (*sent)->read(piece)) && *n > 0) {
        // The running total equals the piece just read only after the first piece, so the pause of
        // 2 s happens once. The body of 3 MiB is meant to be larger than the client's buffer, so
        // the transfer really stands still during the pause.
        read += *n;
        // Longer than the idle time-out, with the transfer held back by
        // the full buffer meanwhile.
        if (c.caller_pauses && read == *n) std::this_thread::sleep_for(kIdle * 2);
      }
    }
    const HttpFailure* failure = !sent ? &sent.error() : !n ? &n.error() : nullptr;
    EXPECT_EQ(sent.has_value(), c.received.has_value()) << (failure ? failure->message : "");
    if (!c.stalls) {
      EXPECT_EQ(failure, nullptr) << failure->message;
      EXPECT_EQ(read, *c.received);
      continue;
    }
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->failure_class, HttpFailureClass::Stalled) << failure->message;
    EXPECT_TRUE(failure->timed_out);
    EXPECT_FALSE(failure->connect_failed);
    EXPECT_NE(failure->message.find("timed out"), std::string::npos) << failure->message;
    if (c.received) {
      // Everything received before the silence has to be delivered: the stall costs the rest of
      // the body, not the 5000 bytes already there.
      EXPECT_EQ(read, *c.received);
    }
  }
}

// A stop must not wait out a silent server: the cancel flag ends the wait
// for the head and the wait for the body, long before the time-out. The
// flag is set once the client is in that wait (it has looked at the flag
// again after the server took the request, or after the head came), so a
// loaded machine cannot turn the case into a cancel before sending.
TEST(HttpClientTest, ACancelFlagEndsAWaitForTheHeadOrTheBody) {
  std::atomic<bool> asked{false};
  TestServer silent([&](tcp::socket& socket, beast::flat_buffer& buffer) -> asio::awaitable<void> {
    co_await read_request(socket, buffer);
    asked = true;
    co_await wait_for_close(socket);
  });
  TestServer stalled([](tcp::socket& socket, beast::flat_buffer& buffer) -> asio::awaitable<void> {
    co_await read_request(socket, buffer);
    co_await write_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    co_await wait_for_close(socket);
  });
  HttpClient client;
  struct Cancel {
    std::atomic<bool> set{false};
    // Counts how often the client has asked. The canceller reads it to learn that the client is
    // polling, which the flag alone could not tell.
    std::atomic<int> looks{0};
  };
  const auto request_with = [](const std::string& url, const std::shared_ptr<Cancel>& cancel) {
    HttpRequest request = get(url);
    request.timeout = std::chrono::seconds(60);
    // The shared pointer is captured by value, so the counters live as long as the request's
    // callback, wherever the client keeps it.
    request.cancel = [cancel] {
      ++cancel->looks;
      return cancel->set.load();
    };
    return request;
  };
  // Sets the flag once READY holds and the client has looked at the flag
  // after that (up to 30 s; a client that never looks is cancelled then and
  // fails the bound below).
  const auto cancel_in_wait = [](const std::shared_ptr<Cancel>& cancel, std::function<bool()> ready) {
    return std::thread([cancel, ready = std::move(ready)] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      const auto waited = [&](const auto& done) {
        while (!done() && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      };
      waited(ready);
      // The count is taken after `ready` holds, and the flag is set only when it has risen: if it
      // stands at 4, the client must ask a fifth time first. Taking the count earlier would let a
      // look from before the wait satisfy the condition.
      const int looks = cancel->looks.load();
      waited([&] { return cancel->looks.load() > looks; });
      cancel->set = true;
    });
  };
  {
    SCOPED_TRACE("waiting for the head");
    auto cancel = std::make_shared<Cancel>();
    const auto started = std::chrono::steady_clock::now();
    // Started before `send`, because `send` blocks this thread until the flag is set.
    std::thread canceller = cancel_in_wait(cancel, [&] { return asked.load(); });
    auto sent = client.send(request_with(silent.url(), cancel));
    // Joined before any assertion: a fatal assertion returns from the test, and destroying a
    // thread that is still joinable ends the process.
    canceller.join();
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().cancelled) << sent.error().message;
    EXPECT_FALSE(sent.error().timed_out);
    // The request's own limit is 60 s, so ending within 30 s shows that the flag did it and not
    // the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  }
  {
    SCOPED_TRACE("waiting for the body");
    auto cancel = std::make_shared<Cancel>();
    auto sent = client.send(request_with(stalled.url(), cancel));
    ASSERT_TRUE(sent) << sent.error().message;
    const auto started = std::chrono::steady_clock::now();
    // Nothing to wait for here, since the head has already come. The next look at the flag can
    // only happen inside `read_all` on this thread, so the cancel lands in the wait for the
    // remaining 7 of the 10 bytes.
    std::thread canceller = cancel_in_wait(cancel, [] { return true; });
    auto body = (*sent)->read_all();
    canceller.join();
    ASSERT_FALSE(body);
    EXPECT_TRUE(body.error().cancelled) << body.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  }
  {
    SCOPED_TRACE("cancelled before sending");
    auto cancel = std::make_shared<Cancel>();
    cancel->set = true;
    auto sent = client.send(request_with(silent.url(), cancel));
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().cancelled);
  }
}

TEST(HttpClientTest, ReadAllStopsAtItsLimit) {
  RecordingServer server(
      [](const ReceivedRequest&) { return response(200, "OK", "", std::string(5000, 'x')); });
  HttpClient client;
  auto sent = client.send(get(server.url()));
  ASSERT_TRUE(sent);
  // One byte below the body's 5000, the smallest excess there is. The call must fail as a whole
  // instead of returning the first 4999 bytes as if they were the body.
  auto body = (*sent)->read_all(4999);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().failure_class, HttpFailureClass::Body);
}

TEST(HttpClientTest, ReadAllRefusesABodyAnnouncedTooLongBeforeReadingIt) {
  constexpr size_t kAnnounced = 300u << 20;
  const std::string block(1 << 20, 'x');
  std::atomic<size_t> sent{0};
  TestServer server([&](tcp::socket& socket, beast::flat_buffer& buffer) -> asio::awaitable<void> {
    co_await read_request(socket, buffer);
    co_await write_text(socket,
                        fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", kAnnounced));
    for (size_t i = 0; i < kAnnounced / block.size(); ++i) {
      // Grows only when a whole block of 1 MiB has been written, and is atomic because the test
      // thread reads it while the server may still be blocked in the next write.
      sent += co_await asio::async_write(socket, asio::buffer(block), use_awaitable);
    }
  });
  HttpClient client;
  auto sent_request = client.send(get(server.url()));
  ASSERT_TRUE(sent_request);
  auto body = (*sent_request)->read_all(64u << 20);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().failure_class, HttpFailureClass::Body);
  // 64 MiB is 67108864 bytes. The announced 300 MiB already exceeds it, so the answer comes from
  // the head alone; the bound on `sent` below would not hold if the client first read up to its
  // limit.
  EXPECT_EQ(body.error().message, "response body exceeds 67108864 bytes");
  // Only what the kernel's and libcurl's buffers took in: nothing was read.
  EXPECT_LT(sent.load(), 32u << 20);
}

TEST(HttpClientTest, AppendWithinLimitKeepsTheBodyAndItsBufferUnderTheLimit) {
  const std::string piece(3000, 'x');
  std::string body;
  size_t pieces = 0;
  while (append_within_limit(body, piece, 100000)) ++pieces;
  // 33 pieces of 3000 make 99000; one more would make 102000, above the limit of 100000, so the
  // 34th is refused whole and not cut to fit.
  EXPECT_EQ(pieces, 33u);
  EXPECT_EQ(body.size(), 99000u);
  // The usual growth of a string by doubling could reserve far more than the limit while the size
  // stays below it, so the capacity is checked as well as the length.
  EXPECT_LE(body.capacity(), 100000u);
  EXPECT_FALSE(append_within_limit(body, std::string(200000, 'y'), 100000));
  EXPECT_EQ(body.size(), 99000u);
}

TEST(HttpClientTest, KeepsSecretsOutOfFailureMessages) {
  const std::string secret = "s3cr3t-value";
  HttpClient client;
  struct Case {
    std::string name;
    HttpRequest request;
  };
  // Nothing listens there, so the first two requests fail while connecting. The third fails
  // earlier, when it is built, because its header value contains a line break; the messages of
  // both paths are covered.
  const std::string base = fmt::format("127.0.0.1:{}", closed_port());
  HttpRequest in_header = get("http://" + base + "/p");
  in_header.headers = {basic_authorization("user", secret), {"X-Amz-Security-Token", secret, true}};
  HttpRequest in_url = get("http://user:" + secret + "@" + base + "/p?X-Amz-Signature=" + secret);
  HttpRequest in_bad_header = get("http://" + base + "/p");
  in_bad_header.headers = {{"Authorization", secret + "\r\n", true}};
  for (const auto* request : {&in_header, &in_url, &in_bad_header}) {
    auto sent = client.send(*request);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message.find(secret), std::string::npos) << sent.error().message;
    // The message must still name host, port and path, so hiding the secret by dropping the whole
    // address would not pass. For the second request this means that the user part before the host
    // is gone too, along with the query's value.
    EXPECT_NE(sent.error().message.find(base + "/p"), std::string::npos) << sent.error().message;
  }
}

TEST(HttpClientTest, ServesSeveralThreadsAtOnce) {
  RecordingServer server(
      [](const ReceivedRequest& request) { return response(200, "OK", "", request.body_start); });
  HttpClient client;
  constexpr int kThreads = 8;
  // Sized in advance, and each thread writes only its own element, so no lock is needed.
  std::vector<std::string> bodies(kThreads);
  {
    // The threads join when this block ends, which makes the results complete and visible for the
    // comparison after it.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        HttpRequest request;
        request.method = "POST";
        request.url = server.url();
        // Size and content both differ per thread, so an answer given to the wrong caller cannot
        // match. About 300000 bytes also stays below the megabyte that the echoing server keeps of
        // a body.
        request.body = pattern_bytes(300000 + i, i);
        auto sent = client.send(request);
        // A failed `send` leaves the element empty and shows up as a mismatch in the final loop.
        // The odd, small piece makes each body take several hundred reads, so the threads'
        // transfers overlap.
        if (sent) bodies[i] = read_in_pieces(**sent, 777);
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(bodies[i], pattern_bytes(300000 + i, i)) << i;
}

// https with a CA of the test's own: trusted through the CA file only, and a
// server that never finishes the handshake counts as never connected.
TEST(HttpClientTest, TrustsAServerThroughTheGivenCaFileOnly) {
  TempDir dir;
  auto ca = sync::testing::make_local_ca(dir.path());
  ASSERT_TRUE(ca) << ca.error().display();
  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.use_certificate_chain_file(ca->server_cert.string());
  tls.use_private_key_file(ca->server_key.string(), asio::ssl::context::pem);
  TestServer server([&](tcp::socket& socket, beast::flat_buffer& buffer) -> asio::awaitable<void> {
    // Takes the socket over from the serving frame; the TLS stream then lives in this coroutine
    // and closes the connection when it ends. The context is shared by reference and must be
    // declared before the server.
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    co_await stream.async_handshake(asio::ssl::stream_base::server, use_awaitable);
    auto request = co_await read_request(stream, buffer);
    co_await write_text(stream, response(200, "OK", "", "secure " + request.target));
    co_await stream.async_shutdown(use_awaitable);
  });
  // Reads and discards the client's first handshake message without answering, so the TCP
  // connection stands while TLS never completes.
  TestServer no_handshake([](tcp::socket& socket, beast::flat_buffer&) -> asio::awaitable<void> {
    co_await wait_for_close(socket);
  });
  // Replaces the first four characters, "http", and keeps the port and the target.
  auto https = [](std::string url) { return "https" + url.substr(4); };

  HttpClientOptions trusted;
  trusted.ca_file = ca->ca_cert;
  trusted.connect_timeout = std::chrono::milliseconds(500);
  // The certificate has to be accepted for the address and for the name alike. The server's URL
  // always holds the address, whose 9 characters are swapped for the host under test.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    std::string url = https(server.url("/s"));
    url.replace(url.find("127.0.0.1"), 9, host);
    auto sent = HttpClient(trusted).send(get(url));
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ((*sent)->status(), 200);
    auto body = (*sent)->read_all();
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, "secure /s");
  }

  // A certificate from an authority the system does not trust is a class
  // of its own, so that the user can be told to trust it.
  auto untrusted = HttpClient().send(get(https(server.url("/s"))));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().failure_class, HttpFailureClass::Certificate)
      << untrusted.error().message;
  EXPECT_TRUE(untrusted.error().connect_failed);
  EXPECT_FALSE(untrusted.error().timed_out);

  // The handshake counts as part of connecting, so the 500 ms connect limit applies before the
  // 1000 ms for the whole request. The result is a time-out with `connect_failed` set, although
  // the TCP connection itself was made.
  HttpRequest stalled = get(https(no_handshake.url("/s")));
  stalled.timeout = std::chrono::milliseconds(1000);
  auto timed_out = HttpClient(trusted).send(stalled);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().failure_class, HttpFailureClass::Timeout);
  EXPECT_TRUE(timed_out.error().timed_out);
  EXPECT_TRUE(timed_out.error().connect_failed);

  HttpClientOptions missing_ca;
  // A CA file that cannot be read has to be an error. Falling back to the system's anchors would
  // turn a wrong path into a puzzling certificate failure.
  missing_ca.ca_file = dir.path() / "absent.pem";
  auto unusable = HttpClient(missing_ca).send(get(https(server.url("/s"))));
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error().failure_class, HttpFailureClass::Builder) << unusable.error().message;
  EXPECT_TRUE(unusable.error().before_send);
}

TEST(HttpClientTest, BasicAuthorizationIsASensitiveHeader) {
  auto header = basic_authorization("Aladdin", "open sesame");
  EXPECT_EQ(header.name, "Authorization");
  // User and password are joined by a colon before encoding: 19 bytes become 28 characters, with
  // two padding signs because one byte is left over after six groups of three.
  EXPECT_EQ(header.value, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_TRUE(header.sensitive);
}

// A hostile or broken server cannot make the head grow without end: a flood
// of headers, one header of megabytes, interim heads sent one after
// another for ever and a malformed chunked body each end the request with a
// failure after a bounded amount has been taken in, with no time-out to
// wait for, and the client stops reading from the server.
TEST(HttpClientTest, EndsAHeadOrBodyThatAHostileServerNeverFinishes) {
  struct Case {
    std::string name;
    std::string start;
    std::function<std::string(size_t)> piece;  // the next bytes, sent for ever
    // False for the chunked case alone: its head is valid, so `send` succeeds and the failure has
    // to appear while the body is read, after the good chunk "hello".
    bool fails_at_send = true;
  };
  const std::vector<Case> cases = {
      {"a flood of headers", "HTTP/1.1 200 OK\r\n",
       [](size_t i) { return fmt::format("X-Flood-{}: {}\r\n", i, std::string(40, 'f')); }},
      {"one header of megabytes", "HTTP/1.1 200 OK\r\nX-Huge: ",
       [](size_t) { return std::string(4096, 'h'); }},
      {"interim heads for ever", "",
       [](size_t) { return std::string("HTTP/1.1 100 Continue\r\nX-Pad: 0123456789\r\n\r\n"); }},
      {"a chunk size that is not a number",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz-not-hex\r\n",
       [](size_t) { return std::string(4096, 'z'); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<uint64_t> written{0};
    TestServer server([&](tcp::socket& socket, beast::flat_buffer& buffer) -> asio::awaitable<void> {
      co_await read_request(socket, buffer);
      co_await write_text(socket, c.start);
      for (size_t i = 0; written < (uint64_t{1} << 30); ++i) {
        // The piece is a temporary, but it lives until the end of the full expression and so
        // through the suspended write. When the client closes the connection, the write throws and
        // `serve` ends the handler; otherwise the loop stops at 1 GiB.
        written += co_await asio::async_write(socket, asio::buffer(c.piece(i)), use_awaitable);
      }
    });
    HttpClient client;
    HttpRequest request = get(server.url());
    // Twice the 60 s allowed below, so a client that merely waited for its time-out would fail
    // both that bound and the check on `timed_out`.
    request.timeout = std::chrono::seconds(120);
    const auto started = std::chrono::steady_clock::now();
    auto sent = client.send(request);
    EXPECT_EQ(!sent, c.fails_at_send);
    HttpFailure failure;
    if (sent) {
      auto body = (*sent)->read_all();
      ASSERT_FALSE(body) << "a hostile reply was taken as a success";
      failure = body.error();
    } else {
      failure = sent.error();
    }
    EXPECT_FALSE(failure.timed_out) << failure.message;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    // What the kernel's buffers and the head's bound took in, never the
    // gigabyte the server would send.
    EXPECT_LT(written.load(), uint64_t{64} << 20);
  }
}

}  // namespace
}  // namespace bq::net
