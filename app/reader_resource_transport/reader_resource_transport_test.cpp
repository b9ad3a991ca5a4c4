/*
 * Tests a real server over loopback sockets: its answers, how it shares out its connection slots,
 * its lease directories and its shutdown. Each fixture test starts a server on a temporary cache
 * root, takes the port and token from its base URL, and sends raw HTTP text through a small
 * blocking client whose reads are time-bounded. The server reports back through two counters
 * raised by its option hooks, and tests poll these because connections end on other threads. A
 * second fixture also registers a session with known bytes, so that resource answers can be
 * compared. One test runs this same binary as a second process, diverted before any test starts by
 * an environment variable. Nothing that uses the port or token works before the fixture's start().
 */
#include "app/reader_resource_transport/reader_resource_transport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "app/runtime/runtime.h"
#include "core/utils/files.h"
#include "testing/reader_resource/reader_resource_test_support.h"

namespace bq::app::reader_resource_transport {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using asio::ip::tcp;
using Headers = std::vector<std::pair<std::string, std::string>>;
using formats::archive::testing::TempDir;
using formats::archive::testing::ZipWriter;

// Bounds each single wait for bytes, not a whole reply. It must stay above the 2 s after which the
// server closes an idle connection, because closed_by_server() returns false when this bound
// strikes first.
constexpr auto kReadTimeout = std::chrono::seconds(5);

// A status of 0 means that no complete reply was parsed. The body then holds the read error's
// message, which is why many checks print the body when the status differs.
struct Reply {
  unsigned status = 0;
  Headers headers;
  std::string body;

  // Compares names exactly, case included, and returns the first match. An absent header and an
  // empty one both give "", so comparing with "" is how tests assert that a header is absent.
  std::string header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return {};
  }
};

// Reads straight from a socket, so that its receive timeout ends a read with
// an error: the socket's own synchronous reads wait again when the timeout
// strikes.
class TimedReader {
 public:
  // Holds only a reference, so the socket must outlive the reader. It has no state of its own, so
  // callers make a new one for each read.
  explicit TimedReader(tcp::socket& socket) : socket_(socket) {}

  // Fills only the first buffer of the sequence and may return fewer bytes than asked; Beast's
  // parser and read_to_end() both call again for the rest.
  template <class Buffers>
  size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    const asio::mutable_buffer into = *asio::buffer_sequence_begin(buffers);
    ssize_t n;
    // A signal that interrupts the call before any data has come is not an error of the
    // connection, so the call is repeated.
    do {
      n = ::recv(socket_.native_handle(), into.data(), into.size(), 0);
    } while (n < 0 && errno == EINTR);
    ec = {};
    // With SO_RCVTIMEO set, an expired wait is reported as EAGAIN or EWOULDBLOCK. Mapping it to
    // timed_out keeps it apart from eof and connection_reset, the two results that count as a
    // close by the server.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ec = asio::error::timed_out;
    if (n < 0 && !ec) ec = boost::system::error_code(errno, boost::system::system_category());
    // Zero bytes mean the end of the stream only if room was offered: a read into an empty buffer
    // also returns 0.
    if (n == 0 && into.size() > 0) ec = asio::error::eof;
    return n < 0 ? 0 : static_cast<size_t>(n);
  }
  // Beast's requirements for a synchronous read stream include this throwing form, although the
  // client here reads through the one with an error code.
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  tcp::socket& socket_;
};

// One client connection, its reads bounded so that a server fault fails the
// test instead of hanging it.
class Connection {
 public:
  // A failed connect throws and so fails the test. Success shows only that the kernel has
  // completed the handshake, not that the server will keep the connection: one that gets no slot
  // still connects and then reads the end of the stream.
  explicit Connection(std::uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::address_v4::loopback(), port});
    const timeval timeout{static_cast<time_t>(kReadTimeout.count()), 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }

  // A failed send shows in the reply that does not come.
  void send(std::string_view bytes) {
    boost::system::error_code ignored;
    asio::write(socket_, asio::buffer(bytes), ignored);
  }

  // Reads one reply and leaves any bytes after it in buffer_ for the next call. `head_request`
  // must be true for the answer to a HEAD: its Content-Length announces bytes that are not sent,
  // and the parser would otherwise wait for them until the timeout.
  Reply receive(bool head_request = false) {
    http::response_parser<http::string_body> parser;
    parser.skip(head_request);
    // Lifts the parser's default limit, so that the size of a resource cannot make a good reply
    // fail to parse.
    parser.body_limit(boost::none);
    boost::beast::error_code ec;
    TimedReader reader(socket_);
    // The read may take in the start of the next reply. This is why buffer_ belongs to the
    // connection: with several requests sent at once, a buffer local to this call would lose part
    // of the following answer.
    http::read(reader, buffer_, parser, ec);
    Reply reply;
    if (ec) {
      reply.body = ec.message();
      return reply;
    }
    reply.status = parser.get().result_int();
    // Repeated fields stay separate entries, and the order is the parser's, so tests can compare
    // the whole list and look at its last entry.
    for (const auto& field : parser.get()) {
      reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    reply.body = parser.get().body();
    return reply;
  }

  // True when the server ends the connection without sending anything more.
  bool closed_by_server() {
    // Looks only at the socket: bytes that an earlier receive() left in buffer_ are not seen here.
    // If one more byte does arrive it is consumed, so the connection is of no use for parsing
    // afterwards.
    char byte;
    boost::system::error_code ec;
    const size_t n = TimedReader(socket_).read_some(asio::buffer(&byte, 1), ec);
    // A reset counts as a close too, because the kernel may send one instead of an orderly end
    // when a socket is closed with received bytes still unread, such as a partial head.
    return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
  }

  // Everything until the server closes, and whether it did.
  std::pair<std::string, bool> read_to_end() {
    // Starts with what an earlier receive() read ahead, so that nothing is lost when the two are
    // mixed on one connection.
    std::string bytes(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    char piece[65536];
    for (;;) {
      boost::system::error_code ec;
      const size_t n = TimedReader(socket_).read_some(asio::buffer(piece), ec);
      // On an error n is 0, so this appends nothing. The pair's second member is false when the
      // loop ended on a timeout or another error instead of a close.
      bytes.append(piece, n);
      if (ec) return {bytes, ec == asio::error::eof || ec == asio::error::connection_reset};
    }
  }

 private:
  // Declared before the socket, which is built on it and must be destroyed first. It is never run,
  // as the client makes only blocking calls.
  asio::io_context io_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// Adds nothing of its own, not even Host, so that tests can leave headers out or send bad ones.
// For "GET", "/x" and {"Host", "a"} it gives "GET /x HTTP/1.1\r\nHost: a\r\n\r\n"; with no headers
// the request line is followed directly by the blank line.
std::string request_text(std::string_view method, std::string_view target, const Headers& headers) {
  std::string text = fmt::format("{} {} HTTP/1.1\r\n", method, target);
  for (const auto& [name, value] : headers) text += fmt::format("{}: {}\r\n", name, value);
  return text + "\r\n";
}

// `text` with every occurrence of each key replaced by its value.
std::string filled(std::string text,
                   const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [from, to] : values) {
    // The search goes on behind the inserted text, so a value that contains its own key cannot
    // loop for ever. Keys are applied in order, so a later key would also be replaced inside an
    // earlier value.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

// Polls every 10 ms for about 5 s. The predicate may have side effects, since it can run many
// times; some callers open a new connection in it.
template <class Predicate>
bool eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last try after the deadline, so that a condition met during the final sleep, or on a
  // machine that stalled past the deadline, still counts.
  return predicate();
}

// True only when nothing listens on the port any more. A connect that succeeds gives false, and
// its socket is closed on return.
bool connection_refused(std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  return ec == asio::error::connection_refused;
}

// A directory that cannot be opened gives an empty list. Sorting makes the result independent of
// the order in which the file system returns entries.
std::vector<fs::path> children(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

constexpr const char* kChildRunVariable = "BQ_TRANSPORT_TEST_SERVE_UNTIL_KILLED";

// A run of this binary with the variable set is the other process of the
// lease test: it starts a server on the cache root the variable names,
// prints its lease directory and waits to be killed, before any test runs.
[[maybe_unused]] const bool kServesUntilKilled = [] {
  // Runs while the program's globals are initialised, before main. In an ordinary test run the
  // variable is unset and this returns at once.
  const char* cache_root = std::getenv(kChildRunVariable);
  if (cache_root == nullptr) return false;
  // Never deleted: the state below needs it as long as the process lives, and the process ends
  // only by _Exit or a signal.
  auto* runtime = new runtime::Runtime(runtime::Runtime::Options{1, 1, 1});
  auto started = start_reader_resource_transport(cache_root, *runtime);
  // Ends without running destructors or exit handlers. The parent then sees the pipe close without
  // a line, and its check for the lease file fails.
  if (!started) std::_Exit(2);
  std::printf("%s\n", (*started)->service()->lease_dir.c_str());
  // Standard output is a pipe here and so is buffered. Without the flush the line would stay in
  // this process while the parent waits for it.
  std::fflush(stdout);
  // pause() returns after a handled signal, so it is repeated. Staying here keeps `started`, and
  // with it the lock on the lease, until the process is killed.
  for (;;) ::pause();
}();

// Starts no server by itself: each test calls start(), or starts one directly when it expects a
// failure or wants a second server.
class TransportTest : public ::testing::Test {
 protected:
  // Replaces both hooks, so of the caller's options only the header timeout has an effect. A test
  // may call it again after dropping the state; port_ and token_ then belong to the new server,
  // while the counters go on from their old values.
  void start(TransportOptions options = {}) {
    options.connection_ended = [ended = ended_] { ++*ended; };
    options.request_arrived = [arrived = arrived_] { ++*arrived; };
    auto started = start_reader_resource_transport(cache_root(), runtime_, options);
    ASSERT_TRUE(started) << started.error().display();
    state_ = std::move(*started);
    const std::regex shape(R"(^http://127\.0\.0\.1:(\d+)/([0-9a-f]{32})$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(state_->base_url(), match, shape)) << state_->base_url();
    port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
    token_ = match[2];
  }

  // Does not exist at first; a start creates it, together with the runtime area inside it.
  fs::path cache_root() const { return temp_.path() / "cache"; }
  // Written out here, it must equal the directory name the server uses, or the lease tests would
  // look in the wrong place.
  fs::path runtime_area() const { return cache_root() / "reader-resource-v1"; }
  std::string host() const { return fmt::format("127.0.0.1:{}", port_); }
  std::string resource_path(std::string_view session, std::string_view resource) const {
    return fmt::format("/{}/__brindlequay_resource/v1/sessions/{}/resources/{}", token_, session,
                       resource);
  }

  // Needs no registered session: the target stops at the sessions prefix, and the transport
  // answers 204 itself. That makes it the simplest request that presents the token and leaves the
  // connection open.
  std::string preflight() const {
    return request_text("OPTIONS", "/" + token_ + "/__brindlequay_resource/v1/sessions/",
                        {{"Host", host()}});
  }

  // Adds `count` connections to `open`, each with one preflight answered:
  // connections that have presented the token.
  void open_answered(std::vector<std::unique_ptr<Connection>>& open, int count) {
    // Each answer is awaited before the next connection is opened, so the connections become idle
    // in the order of the vector. The test of the longest idle connection depends on this.
    for (int i = 0; i < count; ++i) {
      open.push_back(std::make_unique<Connection>(port_));
      open.back()->send(preflight());
      EXPECT_EQ(open.back()->receive().status, 204u) << i;
    }
  }

  // Uses a new connection for each request and drops it on return. Host goes in front of the given
  // headers, and only the exact spelling "HEAD" makes receive() expect no body.
  Reply call(std::string_view method, std::string_view target, Headers headers = {}) {
    Connection connection(port_);
    headers.insert(headers.begin(), {"Host", host()});
    connection.send(request_text(method, target, headers));
    return connection.receive(method == "HEAD");
  }

  // Members are destroyed from the last to the first, so the order matters: the state goes before
  // the runtime, which has to outlive it, and the temporary directory goes last, when nothing uses
  // its files any more.
  TempDir temp_;
  runtime::Runtime runtime_{runtime::Runtime::Options{2, 8, 2}};
  std::unique_ptr<ReaderResourceTransportState> state_;
  // The connections the server has ended (their log lines written).
  std::shared_ptr<std::atomic<int>> ended_ = std::make_shared<std::atomic<int>>(0);
  // The requests whose first byte reached a connection after an answer.
  std::shared_ptr<std::atomic<int>> arrived_ = std::make_shared<std::atomic<int>>(0);
  // Valid only after start(); resource_path(), host() and preflight() read it or the token when
  // they are called.
  std::uint16_t port_ = 0;
  std::string token_;
};

TEST_F(TransportTest, StartTakesALeaseInTheRuntimeAreaAndEachStartHasItsOwnToken) {
  start();
  EXPECT_TRUE(fs::is_regular_file(runtime_area() / "gate"));
  const auto leases = children(runtime_area());
  ASSERT_EQ(leases.size(), 2u);  // the gate and one lease directory
  // Ids made of 0-9 and a-f sort before "gate", so the lease directory is expected first, but
  // either order is accepted.
  EXPECT_EQ(state_->service()->lease_dir, leases[0].filename() == "gate" ? leases[1] : leases[0]);
  EXPECT_TRUE(fs::is_regular_file(state_->service()->lease_dir / "lease"));

  // Started while the first server still runs on the same cache root, so its sweep meets a lease
  // held by this very process.
  auto second = start_reader_resource_transport(cache_root(), runtime_);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_NE((*second)->base_url(), state_->base_url());
  // The whole URLs could differ by their ports alone. Cutting each at its last slash compares just
  // the tokens.
  EXPECT_NE((*second)->base_url().substr((*second)->base_url().rfind('/')),
            state_->base_url().substr(state_->base_url().rfind('/')));
  EXPECT_NE((*second)->service()->lease_dir, state_->service()->lease_dir);
}

TEST_F(TransportTest, APlainFileInPlaceOfTheRuntimeAreaFailsTheStart) {
  fs::create_directories(cache_root());
  // The temporary stream is closed at the end of the statement, leaving a regular file where the
  // start needs a directory. Creating the area then fails before any lock is taken.
  std::ofstream(runtime_area()) << "x";
  auto started = start_reader_resource_transport(cache_root(), runtime_);
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().display().empty());
}

TEST_F(TransportTest, TheStartLeavesTheLeaseOfALivingRunAndSweepsItOnceKilled) {
  // Another process runs a server on the same cache root.
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe, through which it reports its lease directory.
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  // The variable that turns the child into a server comes first, followed by a copy of this
  // process's own environment.
  std::vector<std::string> environment = {std::string(kChildRunVariable) + "=" +
                                          cache_root().string()};
  for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
  // Taken only when the list of strings is complete: growing the list could move the strings and
  // leave these pointers dangling.
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  // On Linux this names the binary now running. It is an array and not a literal because argv
  // takes pointers to writable characters.
  char program[] = "/proc/self/exe";
  char* argv[] = {program, nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program, &actions, nullptr, argv, envp.data()), 0);
  // Never left running when an assertion ends the test early.
  const std::shared_ptr<void> reaper(nullptr, [&child](void*) {
    // A shared_ptr made with a deleter calls it even for a null pointer, so this runs on every way
    // out of the test. `child` is captured by reference and set to 0 once it has been waited for,
    // so that a process id which may be in use again is not signalled.
    if (child > 0 && ::kill(child, SIGKILL) == 0) ::waitpid(child, nullptr, 0);
  });
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  // The parent's own write end is closed by now. If it were open, a child that died without
  // printing would leave the loop below waiting for ever, because the pipe would never reach its
  // end.
  std::string line;
  char byte;
  while (::read(output[0], &byte, 1) == 1 && byte != '\n') line += byte;
  ::close(output[0]);
  const fs::path living = line;
  ASSERT_TRUE(fs::is_regular_file(living / "lease")) << line;

  // The child is still alive and holds the lock on its lease file, so the sweep inside this start
  // has to pass its directory over.
  start();
  state_.reset();
  EXPECT_TRUE(fs::exists(living / "lease"));

  // Killed outright, it leaves its lease directory behind, unlocked.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  // SIGKILL takes effect at some later moment. Only after this wait is the child surely gone and
  // its lock released, so the next start must not come earlier.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  child = 0;
  EXPECT_TRUE(fs::exists(living / "lease"));
  start();
  state_.reset();  // joins the clean-up of what the sweep moved aside
  EXPECT_FALSE(fs::exists(living));
  // The sweep renames a stale directory before it is deleted, so the old path vanishes at once.
  // Looking for the prefix shows that the deletion has finished as well.
  for (const fs::path& entry : children(runtime_area())) {
    EXPECT_FALSE(entry.filename().string().starts_with(".trash-")) << entry;
  }
}

struct CheckCase {
  const char* name;
  const char* method;
  // {token} and {port} are replaced.
  std::string target;
  const char* host;    // the expected host when null, no Host header when empty
  const char* origin;  // no Origin header when null
  unsigned status;
  const char* code;  // of the transport's own problem document; empty for the preflight
};

// Order shows in the rows that break two rules. "more after the port" has a bad host and a bad
// origin and must get the host's 421; "no token" lacks both token and route and must get
// invalid_token.
TEST_F(TransportTest, RequestsFailTheirChecksInOrder) {
  start();
  const std::string route = "/{token}/__brindlequay_resource/v1/sessions/";
  const std::string resource = route + "0123456789abcdef0123456789abcdef/resources/r1";
  // "/{token}" has 8 characters, so substr(8) drops the placeholder and keeps the rest of the
  // path. The row "token prefix only" uses the same cut to put an "x" directly behind the right
  // token.
  const std::string other_token = "/0123456789abcdef0123456789abcdef" + resource.substr(8);
  // A named string because its row keeps only the c_str() pointer, which must stay valid while the
  // cases run. It has 41 characters after "book-", where an accepted row has 32.
  const std::string long_book_host = "bq-surface://book-" + std::string(41, 'a');
  const std::vector<CheckCase> cases = {
      {"no host", "GET", resource, "", nullptr, 421, "invalid_host"},
      {"localhost and the port", "GET", resource, "localhost:{port}", nullptr, 421, "invalid_host"},
      {"another port", "OPTIONS", resource, "127.0.0.1:1", nullptr, 421, "invalid_host"},
      {"more after the port", "GET", resource, "127.0.0.1:{port}x", "NULL", 421, "invalid_host"},
      {"empty origin", "OPTIONS", resource, nullptr, "", 403, "invalid_origin"},
      {"origin case", "OPTIONS", resource, nullptr, "NULL", 403, "invalid_origin"},
      {"foreign origin", "GET", resource, nullptr, "http://example.com", 403, "invalid_origin"},
      {"origin with a slash", "OPTIONS", resource, nullptr, "bq-app://localhost/", 403,
       "invalid_origin"},
      {"wrong token", "OPTIONS", other_token, nullptr, nullptr, 404, "invalid_token"},
      {"no token", "GET", "/", nullptr, nullptr, 404, "invalid_token"},
      {"no route", "GET", "/{token}/resources/r1", nullptr, nullptr, 404, "unknown_route"},
      {"route without its slash", "OPTIONS", route.substr(0, route.size() - 1), nullptr, nullptr,
       404, "unknown_route"},
      {"token prefix only", "OPTIONS", "/{token}x" + route.substr(8), nullptr, nullptr, 404,
       "unknown_route"},
      {"null origin", "OPTIONS", resource, nullptr, "null", 204, ""},
      {"shell origin", "OPTIONS", resource, nullptr, "bq-app://localhost", 204, ""},
      {"book surface origin", "OPTIONS", resource, nullptr, "bq-surface://localhost", 204, ""},
      {"surface origin of another host", "OPTIONS", resource, nullptr, "bq-surface://reader", 403,
       "invalid_origin"},
      {"a book's own surface origin", "OPTIONS", resource, nullptr,
       "bq-surface://book-0123456789abcdef0123456789abcdef", 204, ""},
      {"a book surface host in capitals", "OPTIONS", resource, nullptr, "bq-surface://book-AB", 403,
       "invalid_origin"},
      {"a book surface host with a port", "OPTIONS", resource, nullptr, "bq-surface://book-ab:80",
       403, "invalid_origin"},
      {"a book surface host without an id", "OPTIONS", resource, nullptr, "bq-surface://book-", 403,
       "invalid_origin"},
      {"a book surface host of 41 characters", "OPTIONS", resource, nullptr, long_book_host.c_str(),
       403, "invalid_origin"},
      {"development origin", "OPTIONS", resource, nullptr, "http://localhost:1420", 204, ""},
      {"non-ASCII origin counts as none", "OPTIONS", resource, nullptr, "http://\xc3\xa9t\xc3\xa9",
       204, ""},
      {"query after the route", "OPTIONS", route + "?x=1", nullptr, nullptr, 204, ""},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto fill = [&](std::string text) {
      return filled(std::move(text), {{"{token}", token_}, {"{port}", std::to_string(port_)}});
    };
    Headers headers;
    if (!c.host) {
      headers.emplace_back("Host", host());
    } else if (*c.host) {
      headers.emplace_back("Host", fill(c.host));
    }
    if (c.origin) headers.emplace_back("Origin", c.origin);
    // A new connection for each row, so that what one answer does to its connection cannot affect
    // the next row.
    Connection connection(port_);
    connection.send(request_text(c.method, fill(c.target), headers));
    const Reply reply = connection.receive();
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (*c.code) {
      // Doubled braces stand for single ones in fmt, so "invalid_host" gives
      // {"protocol_version":1,"code":"invalid_host","phase":"loopback_transport"}.
      EXPECT_EQ(reply.body,
                fmt::format(R"({{"protocol_version":1,"code":"{}","phase":"loopback_transport"}})",
                            c.code));
      // Compares the whole list with its order, so an added, missing or moved header fails the
      // row.
      EXPECT_EQ(reply.headers, (Headers{{"Content-Type", "application/problem+json; charset=utf-8"},
                                        {"Content-Length", std::to_string(reply.body.size())},
                                        {"Cache-Control", "no-store"},
                                        {"Access-Control-Allow-Origin", "*"},
                                        {"Access-Control-Allow-Private-Network", "true"}}));
    } else {
      EXPECT_EQ(reply.headers, (Headers{{"Access-Control-Allow-Origin", "*"},
                                        {"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS"},
                                        {"Access-Control-Allow-Headers", "Range"},
                                        {"Access-Control-Allow-Private-Network", "true"},
                                        {"Access-Control-Max-Age", "600"},
                                        {"Cache-Control", "no-store"}}));
      EXPECT_EQ(reply.body, "");
    }
  }
}

TEST_F(TransportTest, KeepAliveRequestsAreAnsweredInOrder) {
  start();
  Connection connection(port_);
  const std::string route = "/" + token_ + "/__brindlequay_resource/v1/sessions/";
  const Headers host_header = {{"Host", host()}};
  // Sent at once: each is still read and answered after the one before.
  connection.send(request_text("OPTIONS", route, host_header) +
                  request_text("GET", "/" + token_ + "/other", host_header) +
                  request_text("GET", "/wrong", host_header) +
                  request_text("HEAD", "/wrong", host_header));
  EXPECT_EQ(connection.receive().status, 204u);
  EXPECT_EQ(connection.receive().body,
            R"({"protocol_version":1,"code":"unknown_route","phase":"loopback_transport"})");
  EXPECT_EQ(connection.receive().body,
            R"({"protocol_version":1,"code":"invalid_token","phase":"loopback_transport"})");
  // A HEAD answer keeps its Content-Length but has no body.
  const Reply head = connection.receive(true);
  EXPECT_EQ(head.status, 404u);
  // The length of the invalid_token document that a GET would get: 22 characters up to the first
  // comma, 23 for the code with its comma, and 29 for the phase and the closing brace.
  EXPECT_EQ(head.header("Content-Length"), "74");
  // Also shows that the HEAD answer sent no body: stray bytes would stand in front of this reply
  // and make it fail to parse.
  connection.send(request_text("OPTIONS", route, host_header));
  EXPECT_EQ(connection.receive().status, 204u);
}

// Connections in the middle of a request (here a head that has not ended)
// keep their slots: with all 64 busy, a new connection is closed at once.
TEST_F(TransportTest, TheSixtyFifthConnectionIsClosedWhileEverySlotIsBusy) {
  start();
  const std::string preflight = this->preflight();
  // Without the last "\r\n" the blank line that ends the head is missing. Sending those two bytes
  // later completes the request, as the end of this test does.
  const std::string unfinished = preflight.substr(0, preflight.size() - 2);
  std::vector<std::unique_ptr<Connection>> open;
  const int arrived = *arrived_;
  // Each sends its partial head as soon as it is answered: one left idle
  // while the others are opened could pass the keep-alive bound on a busy
  // machine and be closed.
  for (int i = 0; i < 64; ++i) {
    open_answered(open, 1);
    open.back()->send(unfinished);
  }
  // Each partial head has reached its connection, busy from then on, before
  // the next connection comes.
  ASSERT_TRUE(eventually([&] { return *arrived_ >= arrived + 64; })) << *arrived_ - arrived;
  Connection refused(port_);
  EXPECT_TRUE(refused.closed_by_server());
  // Once one of the 64 ends, a new connection is served again.
  open.pop_back();
  // The server notices a closed connection only after a while. Until then an attempt may be turned
  // away, which gives status 0, and the next poll tries again with a new connection.
  EXPECT_TRUE(eventually([&] {
    Connection next(port_);
    next.send(preflight);
    return next.receive().status == 204u;
  }));
  // The others are still served.
  open.front()->send("\r\n");
  EXPECT_EQ(open.front()->receive().status, 204u);
}

// With every slot held by connections that have presented the token and
// wait between requests, a new connection takes the slot of the one that
// has waited longest; an idle connection also closes after 2 s.
TEST_F(TransportTest, IdleKeepAliveConnectionsGiveTheirSlotsToNewConnections) {
  start();
  std::vector<std::unique_ptr<Connection>> open;
  open_answered(open, 64);
  // The first ones asked again, so that the third is the longest idle.
  for (int i : {0, 1}) {
    // Asking again makes these two the most recently used, which leaves open[2] as the one that
    // has waited longest.
    open[i]->send(preflight());
    EXPECT_EQ(open[i]->receive().status, 204u);
  }
  // The 65th connection: it can be served only if one of the 64 gives up its slot.
  Connection next(port_);
  next.send(preflight());
  EXPECT_EQ(next.receive().status, 204u);
  EXPECT_TRUE(open[2]->closed_by_server());
  open[0]->send(preflight());
  EXPECT_EQ(open[0]->receive().status, 204u);
  // Left idle, a connection is closed well before the header timeout.
  EXPECT_TRUE(next.closed_by_server());
}

// Clients that hold the token (any page in the reader's web view) keep 64
// connections open and repeat requests on them; the reader's own requests,
// each on a new connection, still get through.
TEST_F(TransportTest, ARealClientGetsThroughWhileTokenHoldersRepeatRequests) {
  start();
  std::vector<std::unique_ptr<Connection>> holders;
  open_answered(holders, 64);
  std::atomic<bool> stop{false};
  std::atomic<int> holder_requests{0};
  // Until the join, only this thread touches `holders` and only the test's thread touches `real`;
  // the two atomics are all they share. No ASSERT may stand between here and the join, since
  // returning with the thread still running would end the program.
  std::thread repeat([&] {
    while (!stop) {
      for (auto& holder : holders) {
        // Checked for each holder too, because a full pass covers up to 64 exchanges and each may
        // wait for the read timeout.
        if (stop) break;
        if (!holder) continue;
        holder->send(preflight());
        // A send on a connection the server has closed reports nothing; the status of 0 from the
        // failed read is what shows the loss.
        if (holder->receive().status == 204u) {
          ++holder_requests;
        } else {
          // Closed to make room: this holder is gone.
          holder.reset();
        }
      }
    }
  });
  std::vector<std::unique_ptr<Connection>> real;
  for (int probe = 0; probe < 10; ++probe) {
    SCOPED_TRACE(probe);
    // Kept in the vector, so that the client does not hand a probe's slot back before the next
    // probe.
    real.push_back(std::make_unique<Connection>(port_));
    real.back()->send(preflight());
    EXPECT_EQ(real.back()->receive().status, 204u);
    // The holders go on repeating between the reader's requests.
    const int repeated = holder_requests.load();
    EXPECT_TRUE(eventually([&] { return holder_requests.load() >= repeated + 8; }));
  }
  stop = true;
  repeat.join();
  // Follows from the waits above if they all succeed: ten probes with at least 8 further holder
  // requests each make 80 or more.
  EXPECT_GT(holder_requests.load(), 64);
}

TEST_F(TransportTest, ConnectionsWithoutTheTokenGiveTheirSlotsToNewConnections) {
  start();
  std::vector<std::unique_ptr<Connection>> tokened;
  open_answered(tokened, 32);
  // The other 32 slots: connections that send nothing or a head that never
  // ends, well within the header timeout.
  std::vector<std::unique_ptr<Connection>> untokened;
  // Even positions send nothing and odd ones an unfinished head, so both kinds of connection
  // without the token are present. With the 32 answered ones they fill all 64 slots.
  for (int i = 0; i < 32; ++i) {
    untokened.push_back(std::make_unique<Connection>(port_));
    if (i % 2 == 1) untokened.back()->send("GET /x HTTP/1.1\r\nHost: 127");
  }
  ::testing::internal::CaptureStderr();
  for (size_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Each round needs one slot more than there are, so one connection must go; untokened[round]
    // is the oldest left of those without the token.
    open_answered(tokened, 1);
    // The oldest connection without the token made room.
    EXPECT_TRUE(untokened[round]->closed_by_server());
  }
  // By now 35 connections have presented the token. All of them must still answer, so none was
  // closed to make room.
  for (auto& connection : tokened) {
    connection->send(preflight());
    EXPECT_EQ(connection->receive().status, 204u);
  }
  // The three closed to make room have ended.
  EXPECT_TRUE(eventually([&] { return *ended_ >= 3; })) << *ended_;
  // Read only after the three ends were counted: the hook runs after a failure has been logged, so
  // a wrong line would already be in the captured text.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("Reader resource loopback connection failed: "), std::string::npos) << log;
}

// `closes` says whether the server ends the connection after the refusal. If it does not, the same
// connection must still answer a normal request.
struct HeadCase {
  const char* name;
  // {token} and {host} are replaced.
  std::string head;
  unsigned status;
  const char* code;
  bool closes;
};

TEST_F(TransportTest, HeadsWithTwoHostsOrOverTheSizeLimitAreRefused) {
  start();
  const std::string request_line =
      "OPTIONS /{token}/__brindlequay_resource/v1/sessions/ HTTP/1.1\r\n";
  const std::vector<HeadCase> cases = {
      {"the expected host twice", request_line + "Host: {host}\r\nHost: {host}\r\n\r\n", 400,
       "invalid_host", false},
      {"the expected host and another", request_line + "Host: {host}\r\nHost: localhost\r\n\r\n",
       400, "invalid_host", false},
      {"another host and the expected one",
       request_line + "Host: 127.0.0.1:1\r\nHost: {host}\r\n\r\n", 400, "invalid_host", false},
      {"head over the size limit",
       request_line + "Host: {host}\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n", 431,
       "header_too_large", true},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection(port_);
    connection.send(filled(c.head, {{"{token}", token_}, {"{host}", host()}}));
    const Reply reply = connection.receive();
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.body,
              fmt::format(R"({{"protocol_version":1,"code":"{}","phase":"loopback_transport"}})",
                          c.code));
    // An absent Connection header reads as "", so rows that keep the connection open also check
    // that no such header is sent.
    EXPECT_EQ(reply.header("Connection"), c.closes ? "close" : "");
    if (c.closes) {
      EXPECT_TRUE(connection.closed_by_server());
    } else {
      connection.send(preflight());
      EXPECT_EQ(connection.receive().status, 204u);
    }
  }
}

// `logged` separates failures from ordinary ends: a head that stalls or cannot be parsed is
// logged, while an idle connection or a peer that leaves is not.
struct EndCase {
  const char* name;
  std::string sent;
  bool client_closes;
  bool logged;
};

TEST_F(TransportTest, ConnectionsEndOnTheHeaderTimeoutOrWhenThePeerLeaves) {
  TransportOptions options;
  // Far below the default of 10 s, so a stalled head ends well within both the 3 s checked below
  // and the client's 5 s read bound.
  options.header_read_timeout = std::chrono::milliseconds(200);
  start(options);
  const std::vector<EndCase> cases = {
      {"partial head past the timeout", "GET /x HTTP/1.1\r\nHost: 127", false, true},
      {"idle past the timeout", "", false, false},
      {"peer closes mid-head", "GET /x HTTP/1.1\r\nHost: 127", true, false},
      {"peer closes between requests", "", true, false},
      {"malformed head", "NOT HTTP\r\n\r\n", false, true},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    // The counter also holds the ends of earlier rows, so each row waits for a rise above this
    // value.
    const int ended_before = *ended_;
    {
      // The block sets the connection's lifetime: for rows where the client closes, leaving it is
      // the close under test.
      Connection connection(port_);
      if (!c.sent.empty()) connection.send(c.sent);
      if (!c.client_closes) {
        const auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(connection.closed_by_server());
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
      }
    }
    // The end is counted after its failure is logged, so once this holds the captured text has the
    // row's line, if there is one.
    EXPECT_TRUE(eventually([&] { return *ended_ > ended_before; }));
    const std::string log = ::testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = log.find("Reader resource loopback connection failed: ");
         at != std::string::npos;
         at = log.find("Reader resource loopback connection failed: ", at + 1))
      ++lines;
    EXPECT_EQ(lines, c.logged ? 1u : 0u) << log;
  }
}

TEST_F(TransportTest, DroppingTheStateRefusesNewConnectionsAndServesOpenOnes) {
  start();
  const std::string preflight = request_text(
      "OPTIONS", "/" + token_ + "/__brindlequay_resource/v1/sessions/", {{"Host", host()}});
  auto open = std::make_unique<Connection>(port_);
  open->send(preflight);
  ASSERT_EQ(open->receive().status, 204u);
  // A copy, because the state that leads to the service is dropped next.
  const fs::path lease_dir = state_->service()->lease_dir;
  // Only schedules the closing of the accept loop on the runtime, so the port may still accept for
  // a moment. That is why the refusal is polled for.
  state_.reset();
  EXPECT_TRUE(eventually([&] { return connection_refused(port_); }));
  open->send(preflight);
  EXPECT_EQ(open->receive().status, 204u);
  // The last connection holds the service; its lease goes with it.
  EXPECT_TRUE(fs::exists(lease_dir));
  open.reset();
  EXPECT_TRUE(eventually([&] { return !fs::exists(lease_dir); }));
}

// Requests that reach a session registered by hand.
class SessionTransportTest : public TransportTest {
 protected:
  // The server has to run first, because the session is registered with its service at the end.
  void SetUp() override {
    start();
    const fs::path archive = temp_.path() / "book.epub";
    ZipWriter writer;
    writer.add_stored("mimetype", "application/epub+zip");
    writer.add_stored("OEBPS/chapter.xhtml", "twenty bytes of text");
    formats::archive::testing::write_file(archive, writer.finish().bytes);
    session_ = reader_resource::testing::archive_session(archive, "book", temp_.path() / "entries");
    big_ = temp_.path() / "big.bin";
    std::string bytes(kBigSize, '\0');
    // i * 7 alone repeats every 256 bytes; i / 251 breaks that pattern, so a misplaced block
    // shows. Byte 0 is 0, while byte 131072 is 522 & 0xff = 10.
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    big_bytes_ = bytes;
    ASSERT_TRUE(write_file_atomically(big_, bytes));
    // Entry 1, counting from 0, is the chapter, since the mimetype was stored first. The order of
    // the add_stored calls therefore matters.
    session_->resources["chapter"] = reader_resource::ArchiveEntryResource{1};
    // The size is recorded here and not taken from the file when it is served, which the test with
    // the shortened file relies on.
    session_->resources["big"] =
        reader_resource::FileResource{big_, "application/octet-stream", kBigSize};
    // The file is never created, so a request for it passes all checks and fails only when the
    // file is needed.
    session_->resources["missing"] =
        reader_resource::FileResource{temp_.path() / "missing.bin", "application/octet-stream", 10};
    // Comes after the resources are filled in, because from here on requests can reach the session
    // from the server's threads.
    reader_resource::insert_session(*state_->service(), session_);
  }

  std::string url(std::string_view resource) const {
    return resource_path(session_->session_id, resource);
  }

  // 397537 bytes: three blocks of 131072 and a short rest, so a full transfer does not end on a
  // block boundary.
  static constexpr size_t kBigSize = 3 * 131072 + 4321;
  std::shared_ptr<reader_resource::ReaderResourceSession> session_;
  fs::path big_;
  std::string big_bytes_;
};

// An empty content_range means that the header must be absent. For 416 the body column is not
// compared; only the code in the problem document is.
struct RangeCase {
  const char* name;
  const char* method;
  const char* resource;
  std::optional<std::string> range;
  unsigned status;
  std::string content_range;
  std::string body;
};

TEST_F(SessionTransportTest, ResourcesAreServedWholeOrByRange) {
  // The entry has 20 bytes and both ends of a range count. "bytes=-4" asks for the last four, so
  // 20 - 4 = 16 is the first and 19 the last, which is "text"; "bytes=7-11" gives the five bytes
  // of "bytes".
  const std::vector<RangeCase> cases = {
      {"whole entry", "GET", "chapter", std::nullopt, 200, "", "twenty bytes of text"},
      {"first byte", "GET", "chapter", "bytes=0-0", 206, "bytes 0-0/20", "t"},
      {"suffix", "GET", "chapter", "bytes=-4", 206, "bytes 16-19/20", "text"},
      {"several ranges", "GET", "chapter", "bytes=0-1,3-4", 416, "bytes */20", ""},
      {"head", "HEAD", "chapter", "bytes=0-0", 206, "bytes 0-0/20", ""},
      {"lower-case method", "get", "chapter", "bytes=7-11", 206, "bytes 7-11/20", "bytes"},
      {"upper-case unit", "GET", "chapter", "BYTES=0-1", 206, "bytes 0-1/20", "tw"},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Headers headers = {{"Origin", "bq-app://localhost"}};
    if (c.range) headers.emplace_back("Range", *c.range);
    const Reply reply = call(c.method, url(c.resource), headers);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.header("Content-Range"), c.content_range);
    EXPECT_EQ(reply.header("Access-Control-Allow-Private-Network"), "true");
    if (c.status == 416) {
      EXPECT_NE(reply.body.find(R"("code":"range_not_satisfiable")"), std::string::npos);
    } else {
      EXPECT_EQ(reply.body, c.body);
    }
  }
}

struct BodyCase {
  const char* name;
  const char* method;
  std::string target;
  Headers headers;  // after the expected Host unless they carry their own
  unsigned status;
  std::string body;  // the problem code when the status is 421 or 404
};

// The server answers without waiting for the body and must then close: on a kept connection, body
// bytes that came later would be taken for the next request.
TEST_F(SessionTransportTest, ARequestThatAnnouncesABodyIsAnsweredFromItsHeadAndClosed) {
  const Headers ten_bytes = {{"Content-Length", "10"}};
  const std::vector<BodyCase> cases = {
      {"no token and another host",
       "GET",
       "/x",
       {{"Host", "x"}, {"Content-Length", "10"}},
       421,
       "invalid_host"},
      {"a wrong token", "GET", "/x", ten_bytes, 404, "invalid_token"},
      {"a chunked body", "GET", "/x", {{"Transfer-Encoding", "chunked"}}, 404, "invalid_token"},
      {"a preflight", "OPTIONS", url("chapter"), ten_bytes, 204, ""},
      {"a resource", "GET", url("chapter"), ten_bytes, 200, "twenty bytes of text"},
      {"the head of a resource", "HEAD", url("chapter"), ten_bytes, 200, ""},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Headers headers = c.headers;
    // Looks at the first header without checking for an empty list, so every row needs at least
    // one. A row with its own Host must put it first.
    if (headers.front().first != "Host") headers.insert(headers.begin(), {"Host", host()});
    Connection connection(port_);
    // The announced body never comes.
    connection.send(request_text(c.method, c.target, headers));
    const Reply reply = connection.receive(std::string_view(c.method) == "HEAD");
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 421 || c.status == 404) {
      EXPECT_EQ(reply.body,
                fmt::format(R"({{"protocol_version":1,"code":"{}","phase":"loopback_transport"}})",
                            c.body));
    } else {
      EXPECT_EQ(reply.body, c.body);
    }
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_TRUE(connection.closed_by_server());
  }
}

TEST_F(SessionTransportTest, AnswersOfTheServiceGainThePrivateNetworkHeader) {
  const Reply post = call("POST", url("chapter"));
  EXPECT_EQ(post.status, 405u);
  // A request_id marks the service's own problem document; the transport's documents, compared in
  // full elsewhere, have none. It shows that the POST got past the transport's checks.
  EXPECT_NE(post.body.find(R"("request_id":")"), std::string::npos) << post.body;
  EXPECT_NE(post.body.find(R"("code":"method_not_allowed")"), std::string::npos) << post.body;
  // The service's headers come first and the transport appends this one, so it is expected at the
  // very end.
  EXPECT_EQ(post.headers.back(),
            (std::pair<std::string, std::string>{"Access-Control-Allow-Private-Network", "true"}));

  // A well-formed id that was never registered, so the refusal comes from the session lookup and
  // not from the route.
  const Reply stale = call("GET", resource_path("0123456789abcdef0123456789abcdef", "chapter"));
  EXPECT_EQ(stale.status, 404u);
  EXPECT_NE(stale.body.find(R"("code":"stale_session")"), std::string::npos) << stale.body;

  const Reply missing = call("GET", url("missing"));
  EXPECT_EQ(missing.status, 500u);
  EXPECT_EQ(missing.body,
            R"({"protocol_version":1,"code":"io_error","phase":"loopback_transport"})");
}

TEST_F(SessionTransportTest, LargeRegionsArriveWholeAcrossReadPieces) {
  const Reply whole = call("GET", url("big"));
  EXPECT_EQ(whole.status, 200u);
  EXPECT_EQ(whole.header("Content-Length"), std::to_string(kBigSize));
  // A plain comparison, so that a mismatch does not print two bodies of 397537 bytes.
  EXPECT_TRUE(whole.body == big_bytes_);
  // Begins 72 bytes before 131072 and ends past 393216, so it crosses three multiples of the block
  // size. Both ends count, hence the + 1 below: 262301 bytes.
  const Reply range = call("GET", url("big"), {{"Range", "bytes=131000-393300"}});
  EXPECT_EQ(range.status, 206u);
  EXPECT_TRUE(range.body == big_bytes_.substr(131000, 393300 - 131000 + 1));
}

TEST_F(SessionTransportTest, AFileShorterThanItsRegionCutsTheConnection) {
  // The file shrinks after the session recorded its size.
  fs::resize_file(big_, kBigSize - 100);
  ::testing::internal::CaptureStderr();
  Connection connection(port_);
  connection.send(request_text("GET", url("big"), {{"Host", host()}}));
  // Reads raw bytes because receive() would turn a cut body into a bare error and lose the head
  // that is checked next.
  const auto [bytes, closed] = connection.read_to_end();
  EXPECT_TRUE(closed);
  const size_t head_end = bytes.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_NE(bytes.find("Content-Length: " + std::to_string(kBigSize)), std::string::npos);
  // The 4 is the blank line's "\r\n\r\n", so the left side is the number of body bytes that came.
  // The head promised 397537, but the file now has only 397437.
  EXPECT_LT(bytes.size() - head_end - 4, kBigSize);
  EXPECT_TRUE(eventually([&] { return *ended_ >= 1; }));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Reader resource loopback connection failed: "), std::string::npos) << log;
}

}  // namespace
}  // namespace bq::app::reader_resource_transport
