// bq_sync_fault_server: a loopback HTTP server that answers the faults the
// storage tests need, either by itself or in front of a real server.
//
//   bq_sync_fault_server [--port P] [--upstream http(s)://HOST:PORT] [--rules JSON]
//                        [--tls-cert PEM --tls-key PEM] [--keep-host]
//
// With --tls-cert and --tls-key it speaks TLS to its clients, with that
// certificate; an https upstream is reached over TLS without checking its
// certificate (a loopback server of the test's own). --keep-host forwards
// the client's Host header as it came, for an upstream that checks it (an
// S3 signature covers it); otherwise it names the upstream server.
//
// It listens on 127.0.0.1 (port 0: a free one), prints "listening PORT" and
// serves one request per connection (every answer says Connection: close)
// on one thread, until SIGTERM or SIGINT. Each request that is not a control
// request is matched against the rules in order; the first rule that
// matches and has uses left acts on it. A request that no rule takes is
// forwarded to the upstream server, or answered 404 when there is none.
//
// A rule is a JSON object:
//   "method"  exact method to match (any when absent)
//   "path"    text the request target must contain (any when absent)
//   "times"   how many requests it acts on (without end when absent)
//   "hold"    true: the request waits until it is released through
//             /__control/release, and then the action runs
//   "hold_answer"  true (with "proxy"): the request is forwarded at once,
//             and the upstream server's answer waits until it is released,
//             so the server has acted while the client has not heard of it
//             (the log shows it held once the answer is waiting)
//   "action"  one of
//     "proxy"    forward to the upstream server (the default)
//     "respond"  answer "status" with "headers" (an object) and "body";
//                with "early": true the answer goes out as soon as the
//                request's head has arrived, before the body is read, as a
//                server refusing a large upload at once does; what the
//                client still sends is read and dropped until it closes (a
//                close with the body unread would be a reset, which may
//                reach the client before the answer and take it away);
//                "{hop}" in a header value or the body becomes the count of
//                requests this rule has acted on, 1 for the first, so that
//                {"status":302,"headers":{"Location":"/a?hop={hop}"},"times":5}
//                is a chain of five redirects
//     "cut"      send a head announcing more body than is sent, then close:
//                with "upstream": true the upstream server's head and the
//                first "send_bytes" bytes of its body; otherwise "status",
//                "headers", a Content-Length of "content_length" and
//                "send_bytes" bytes of 'x'
//     "stall"    "stage": "head" sends nothing at all; "stage": "body" sends
//                the head ("status", "headers", "content_length") and no
//                body; with "upstream": true, the upstream server's head and
//                the first "send_bytes" bytes of its body (a body that stops
//                half-way); all keep the connection open until the client
//                closes it
//     "reset"    the request is read (its body too) and the connection is
//                reset at once (SO_LINGER 0), with no answer: a connection
//                a middlebox or a crashing server drops
//     "endless"  answer "status" with "headers" and a chunked body of 'x'
//                that does not end until the client closes; with
//                "send_bytes" the body stops after that many bytes, with
//                neither its last chunk nor a close, and the connection
//                stays open until the client closes it
//
// Control requests (paths under /__control/, never logged or matched):
//   PUT  /__control/rules    body: a JSON array of rules; replaces the rules
//   POST /__control/release  body: {"seq": N} releases that held request,
//                            an empty body all of them; answers {"released": n}
//   GET  /__control/log      the access log: a JSON array, in arrival order,
//                            of {"seq", "method", "target", "headers", "rule"
//                            (index or null), "action", "held", "status"
//                            (0 until a head is sent)}
//   POST /__control/reset    drops the rules and the log, releases every
//                            held request
// An entry is logged when the request's head arrives, before any hold, so
// the log shows exactly which requests reached the server.
#include <signal.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::use_awaitable;
using json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Rule {
  std::optional<std::string> method;
  std::optional<std::string> path;
  std::optional<int64_t> times;
  bool hold = false;
  bool hold_answer = false;
  std::string action = "proxy";
  int status = 200;
  Headers headers;
  std::string body;
  std::optional<uint64_t> content_length;
  uint64_t send_bytes = 0;
  bool upstream = false;
  bool early = false;
  std::string stage = "head";
  int64_t acted = 0;
};

struct LogEntry {
  uint64_t seq = 0;
  std::string method;
  std::string target;
  Headers headers;
  std::optional<size_t> rule;
  std::string action;
  bool held = false;
  int status = 0;
};

struct Upstream {
  std::string host;
  std::string port;
  bool tls = false;
};

// A connection, plain or over TLS, as one stream type for Beast and Asio.
// It holds its socket in place (the TLS layer refers to it).
class Stream {
 public:
  using executor_type = asio::any_io_executor;

  explicit Stream(tcp::socket socket) : socket_(std::move(socket)) {}
  Stream(tcp::socket socket, asio::ssl::context& context) : socket_(std::move(socket)) {
    tls_.emplace(socket_, context);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  executor_type get_executor() { return socket_.get_executor(); }
  tcp::socket& socket() { return socket_; }
  bool tls() const { return tls_.has_value(); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    if (tls_) return tls_->async_read_some(buffers, std::forward<Token>(token));
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    if (tls_) return tls_->async_write_some(buffers, std::forward<Token>(token));
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

  asio::awaitable<void> handshake(asio::ssl::stream_base::handshake_type type) {
    if (tls_) co_await tls_->async_handshake(type, use_awaitable);
  }

  // Ends what this side sends and waits until the peer closes, so that
  // unread request bytes never turn the close into a reset that hides the
  // answer (over TLS the close is announced first).
  asio::awaitable<void> finish() {
    beast::error_code ec;
    if (tls_) {
      co_await tls_->async_shutdown(asio::redirect_error(use_awaitable, ec));
    } else {
      socket_.shutdown(tcp::socket::shutdown_send, ec);
      std::vector<char> chunk(64 << 10);
      while (!ec) {
        co_await socket_.async_read_some(asio::buffer(chunk),
                                         asio::redirect_error(use_awaitable, ec));
      }
    }
  }

  void close() {
    beast::error_code ignored;
    socket_.close(ignored);
  }

 private:
  tcp::socket socket_;
  std::optional<asio::ssl::stream<tcp::socket&>> tls_;
};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

Rule parse_rule(const json& value) {
  if (!value.is_object()) throw std::invalid_argument("a rule must be an object");
  Rule rule;
  for (const auto& [key, field] : value.items()) {
    if (key == "method") {
      rule.method = field.get<std::string>();
    } else if (key == "path") {
      rule.path = field.get<std::string>();
    } else if (key == "times") {
      rule.times = field.get<int64_t>();
    } else if (key == "hold") {
      rule.hold = field.get<bool>();
    } else if (key == "hold_answer") {
      rule.hold_answer = field.get<bool>();
    } else if (key == "action") {
      rule.action = field.get<std::string>();
    } else if (key == "status") {
      rule.status = field.get<int>();
    } else if (key == "headers") {
      for (const auto& [name, header] : field.items()) {
        rule.headers.emplace_back(name, header.get<std::string>());
      }
    } else if (key == "body") {
      rule.body = field.get<std::string>();
    } else if (key == "content_length") {
      rule.content_length = field.get<uint64_t>();
    } else if (key == "send_bytes") {
      rule.send_bytes = field.get<uint64_t>();
    } else if (key == "upstream") {
      rule.upstream = field.get<bool>();
    } else if (key == "early") {
      rule.early = field.get<bool>();
    } else if (key == "stage") {
      rule.stage = field.get<std::string>();
    } else {
      throw std::invalid_argument("unknown rule field " + key);
    }
  }
  if (rule.action != "proxy" && rule.action != "respond" && rule.action != "cut" &&
      rule.action != "stall" && rule.action != "reset" && rule.action != "endless") {
    throw std::invalid_argument("unknown action " + rule.action);
  }
  if (rule.stage != "head" && rule.stage != "body") {
    throw std::invalid_argument("unknown stall stage " + rule.stage);
  }
  if (rule.status < 100 || rule.status > 999) throw std::invalid_argument("bad status");
  return rule;
}

std::vector<Rule> parse_rules(std::string_view text) {
  json value = json::parse(text);
  if (!value.is_array()) throw std::invalid_argument("the rules must be an array");
  std::vector<Rule> rules;
  for (const auto& item : value) rules.push_back(parse_rule(item));
  return rules;
}

// JSON is built outside the coroutines: g++ 12 miscompiles braced JSON
// initialisers held across a suspension.
std::string error_json(const std::string& message) { return json{{"error", message}}.dump(); }

std::string count_json(const char* name, size_t count) { return json{{name, count}}.dump(); }

std::string log_json(const std::deque<LogEntry>& log) {
  json entries = json::array();
  for (const auto& entry : log) {
    json headers = json::object();
    for (const auto& [name, value] : entry.headers) headers[name] = value;
    entries.push_back({{"seq", entry.seq},
                       {"method", entry.method},
                       {"target", entry.target},
                       {"headers", headers},
                       {"rule", entry.rule ? json(*entry.rule) : json(nullptr)},
                       {"action", entry.action},
                       {"held", entry.held},
                       {"status", entry.status}});
  }
  return entries.dump();
}

std::string head_text(int status, const Headers& headers, std::optional<uint64_t> content_length) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  if (content_length) text += "Content-Length: " + std::to_string(*content_length) + "\r\n";
  text += "Connection: close\r\n\r\n";
  return text;
}

// One chunk of a chunked body.
std::string chunk_text(const std::string& bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n";
}

// A request whose head has been read; its body is still on the connection,
// partly in `buffer`.
struct Incoming {
  Stream socket;
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  uint64_t body_length = 0;

  explicit Incoming(tcp::socket s) : socket(std::move(s)) {}
  Incoming(tcp::socket s, asio::ssl::context& context) : socket(std::move(s), context) {}
};

// Takes the text by value: the coroutine starts when awaited, after the
// caller's temporaries may be gone.
asio::awaitable<void> write_all(Stream& socket, std::string text) {
  co_await asio::async_write(socket, asio::buffer(text.data(), text.size()), use_awaitable);
}

// Moves `length` bytes (all of them up to the end of the stream when
// absent) from `from` to `to`, starting with what `buffer` already holds.
// With no `to`, the bytes are dropped.
asio::awaitable<uint64_t> relay(Stream& from, beast::flat_buffer& buffer, Stream* to,
                                std::optional<uint64_t> length) {
  uint64_t moved = 0;
  auto room = [&] { return length ? *length - moved : std::numeric_limits<uint64_t>::max(); };
  if (buffer.size() > 0 && room() > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), room()));
    if (to) co_await asio::async_write(*to, asio::buffer(buffer.data(), n), use_awaitable);
    buffer.consume(n);
    moved += n;
  }
  std::vector<char> chunk(64 << 10);
  while (room() > 0) {
    beast::error_code ec;
    size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), room()));
    size_t n = co_await from.async_read_some(asio::buffer(chunk.data(), want),
                                             asio::redirect_error(use_awaitable, ec));
    if (n > 0 && to) co_await asio::async_write(*to, asio::buffer(chunk.data(), n), use_awaitable);
    moved += n;
    if (ec) break;
  }
  co_return moved;
}

asio::awaitable<void> wait_for_close(Stream& socket) {
  beast::flat_buffer ignored;
  co_await relay(socket, ignored, nullptr, std::nullopt);
}

class FaultServer {
 public:
  FaultServer(asio::io_context& io, uint16_t port, std::optional<Upstream> upstream,
              std::vector<Rule> rules, asio::ssl::context* server_tls, bool keep_host)
      : io_(io),
        acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)),
        upstream_(std::move(upstream)),
        rules_(std::move(rules)),
        server_tls_(server_tls),
        keep_host_(keep_host) {
    upstream_tls_.set_verify_mode(asio::ssl::verify_none);
  }

  uint16_t port() const { return acceptor_.local_endpoint().port(); }

  asio::awaitable<void> accept_loop() {
    while (true) {
      auto socket = co_await acceptor_.async_accept(use_awaitable);
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

 private:
  asio::awaitable<void> serve(tcp::socket socket) {
    auto in = server_tls_ ? std::make_unique<Incoming>(std::move(socket), *server_tls_)
                          : std::make_unique<Incoming>(std::move(socket));
    try {
      co_await in->socket.handshake(asio::ssl::stream_base::server);
      in->parser.body_limit(std::numeric_limits<uint64_t>::max());
      co_await http::async_read_header(in->socket, in->buffer, in->parser, use_awaitable);
      auto& head = in->parser.get();
      if (head.chunked()) {
        co_await write_all(in->socket, head_text(411, {}, 0));
        co_return;
      }
      in->body_length = in->parser.content_length().value_or(0);
      std::string target(head.target());
      if (target.rfind("/__control/", 0) == 0) {
        co_await control(*in, target);
      } else {
        co_await handle(*in);
      }
      co_await in->socket.finish();
    } catch (const std::exception&) {
      // The client or the upstream server went away.
    }
  }

  asio::awaitable<void> control(Incoming& in, const std::string& target) {
    std::string body;
    {
      body.reserve(static_cast<size_t>(in.body_length));
      std::vector<char> chunk(static_cast<size_t>(in.body_length));
      size_t from_buffer = std::min<size_t>(in.buffer.size(), chunk.size());
      asio::buffer_copy(asio::buffer(chunk), in.buffer.data(), from_buffer);
      in.buffer.consume(from_buffer);
      if (from_buffer < chunk.size()) {
        co_await asio::async_read(
            in.socket, asio::buffer(chunk.data() + from_buffer, chunk.size() - from_buffer),
            use_awaitable);
      }
      body.assign(chunk.begin(), chunk.end());
    }
    const std::string method(in.parser.get().method_string());
    auto reply = [&](int status, std::string text) {
      return write_all(
          in.socket, head_text(status, {{"Content-Type", "application/json"}}, text.size()) + text);
    };
    if (target == "/__control/rules" && method == "PUT") {
      std::string error;
      try {
        rules_ = parse_rules(body);
      } catch (const std::exception& e) {
        error = e.what();
      }
      if (!error.empty()) {
        co_await reply(400, error_json(error));
      } else {
        co_await reply(200, count_json("rules", rules_.size()));
      }
    } else if (target == "/__control/release" && method == "POST") {
      std::optional<uint64_t> seq;
      std::string error;
      if (!body.empty()) {
        try {
          seq = json::parse(body).at("seq").get<uint64_t>();
        } catch (const std::exception& e) {
          error = e.what();
        }
      }
      if (!error.empty()) {
        co_await reply(400, error_json(error));
      } else {
        co_await reply(200, count_json("released", release(seq)));
      }
    } else if (target == "/__control/log" && method == "GET") {
      co_await reply(200, log_json(log_));
    } else if (target == "/__control/reset" && method == "POST") {
      rules_.clear();
      log_.clear();
      release(std::nullopt);
      co_await reply(200, std::string("{}"));
    } else {
      co_await reply(404, error_json("unknown control request"));
    }
  }

  size_t release(std::optional<uint64_t> seq) {
    size_t released = 0;
    for (auto it = holds_.begin(); it != holds_.end();) {
      if (!seq || it->first == *seq) {
        it->second->cancel();
        it = holds_.erase(it);
        ++released;
      } else {
        ++it;
      }
    }
    return released;
  }

  LogEntry* find_entry(uint64_t seq) {
    for (auto& entry : log_) {
      if (entry.seq == seq) return &entry;
    }
    return nullptr;
  }

  asio::awaitable<void> handle(Incoming& in) {
    const auto& head = in.parser.get();
    LogEntry entry;
    entry.seq = next_seq_++;
    entry.method = std::string(head.method_string());
    entry.target = std::string(head.target());
    for (const auto& field : head) {
      entry.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    std::optional<Rule> rule;
    for (size_t i = 0; i < rules_.size(); ++i) {
      Rule& candidate = rules_[i];
      if (candidate.method && *candidate.method != entry.method) continue;
      if (candidate.path && entry.target.find(*candidate.path) == std::string::npos) continue;
      if (candidate.times && candidate.acted >= *candidate.times) continue;
      ++candidate.acted;
      rule = candidate;
      entry.rule = i;
      break;
    }
    entry.action = rule ? rule->action : (upstream_ ? "proxy" : "none");
    entry.held = rule && rule->hold;
    const uint64_t seq = entry.seq;
    log_.push_back(std::move(entry));
    auto set_status = [&](int status) {
      if (LogEntry* logged = find_entry(seq)) logged->status = status;
    };

    if (rule && rule->hold) co_await hold_until_released(seq);

    if (!rule) {
      if (upstream_) {
        co_await proxy(in, std::nullopt, set_status);
      } else {
        co_await relay(in.socket, in.buffer, nullptr, in.body_length);
        set_status(404);
        co_await write_all(in.socket, head_text(404, {}, 0));
      }
      co_return;
    }
    const std::string hop = std::to_string(rule->acted);
    Headers headers;
    for (const auto& [name, value] : rule->headers) {
      headers.emplace_back(name, replace_all(value, "{hop}", hop));
    }
    const bool from_upstream = rule->upstream && (rule->action == "cut" || rule->action == "stall");
    if (rule->action == "proxy" || from_upstream) {
      if (!upstream_) {
        co_await relay(in.socket, in.buffer, nullptr, in.body_length);
        set_status(502);
        co_await write_all(in.socket, head_text(502, {}, 0));
        co_return;
      }
      std::optional<uint64_t> cut;
      if (from_upstream) cut = rule->send_bytes;
      std::optional<uint64_t> hold_answer;
      if (rule->hold_answer) hold_answer = seq;
      co_await proxy(in, cut, set_status, hold_answer, rule->action == "stall");
    } else if (rule->action == "respond") {
      if (!rule->early) co_await relay(in.socket, in.buffer, nullptr, in.body_length);
      std::string body = replace_all(rule->body, "{hop}", hop);
      set_status(rule->status);
      co_await write_all(in.socket, head_text(rule->status, headers, body.size()) + body);
    } else if (rule->action == "cut") {
      co_await relay(in.socket, in.buffer, nullptr, in.body_length);
      uint64_t announced = rule->content_length.value_or(rule->send_bytes + 1);
      set_status(rule->status);
      co_await write_all(in.socket, head_text(rule->status, headers, announced) +
                                        std::string(static_cast<size_t>(rule->send_bytes), 'x'));
      // Closed at once: nothing more comes.
      in.socket.close();
    } else if (rule->action == "stall") {
      if (rule->stage == "body") {
        set_status(rule->status);
        co_await write_all(in.socket,
                           head_text(rule->status, headers, rule->content_length.value_or(1)));
      }
      co_await wait_for_close(in.socket);
    } else if (rule->action == "endless") {
      co_await relay(in.socket, in.buffer, nullptr, in.body_length);
      headers.emplace_back("Transfer-Encoding", "chunked");
      set_status(rule->status);
      co_await write_all(in.socket, head_text(rule->status, headers, std::nullopt));
      const std::string piece = chunk_text(std::string(64 << 10, 'x'));
      const uint64_t chunks = (rule->send_bytes + (64 << 10) - 1) / (64 << 10);
      // A write to a client that has closed throws, which ends the answer.
      for (uint64_t sent = 0; rule->send_bytes == 0 || sent < chunks; ++sent) {
        co_await write_all(in.socket, piece);
      }
      co_await wait_for_close(in.socket);
    } else if (rule->action == "reset") {
      co_await relay(in.socket, in.buffer, nullptr, in.body_length);
      beast::error_code ignored;
      in.socket.socket().set_option(asio::socket_base::linger(true, 0), ignored);
      in.socket.close();
    }
  }

  // Waits until the held request `seq` is released; the log shows it held
  // meanwhile.
  asio::awaitable<void> hold_until_released(uint64_t seq) {
    if (LogEntry* logged = find_entry(seq)) logged->held = true;
    auto timer = std::make_shared<asio::steady_timer>(io_, asio::steady_timer::time_point::max());
    holds_[seq] = timer;
    beast::error_code ec;
    co_await timer->async_wait(asio::redirect_error(use_awaitable, ec));
    if (LogEntry* logged = find_entry(seq)) logged->held = false;
  }

  // Forwards the request to the upstream server and its answer back; with
  // `cut`, only that many bytes of the answer's body, then the connection
  // is closed, or with `stall` left open and silent until the client
  // closes it; with `hold_answer`, the answer waits until that held
  // request is released.
  template <class SetStatus>
  asio::awaitable<void> proxy(Incoming& in, std::optional<uint64_t> cut, SetStatus set_status,
                              std::optional<uint64_t> hold_answer = std::nullopt,
                              bool stall = false) {
    const auto& head = in.parser.get();
    tcp::resolver resolver(io_);
    auto endpoints =
        co_await resolver.async_resolve(upstream_->host, upstream_->port, use_awaitable);
    tcp::socket connected(io_);
    co_await asio::async_connect(connected, endpoints, use_awaitable);
    std::optional<Stream> upstream;
    if (upstream_->tls) {
      upstream.emplace(std::move(connected), upstream_tls_);
    } else {
      upstream.emplace(std::move(connected));
    }
    Stream& out = *upstream;
    co_await out.handshake(asio::ssl::stream_base::client);

    const std::string own_authority = "127.0.0.1:" + std::to_string(port());
    const std::string upstream_authority = upstream_->host + ":" + upstream_->port;
    std::string request_head =
        std::string(head.method_string()) + " " + std::string(head.target()) + " HTTP/1.1\r\n";
    for (const auto& field : head) {
      std::string name(field.name_string());
      std::string value(field.value());
      // Expect is answered here, and the body is relayed whatever comes.
      if ((beast::iequals(name, "Host") && !keep_host_) || beast::iequals(name, "Connection") ||
          beast::iequals(name, "Keep-Alive") || beast::iequals(name, "Expect")) {
        continue;
      }
      // A WebDAV Destination names this server; the upstream server expects itself.
      if (beast::iequals(name, "Destination") && !keep_host_) {
        value = replace_all(value, own_authority, upstream_authority);
      }
      request_head += name + ": " + value + "\r\n";
    }
    if (!keep_host_) request_head += "Host: " + upstream_authority + "\r\n";
    request_head += "Connection: close\r\n\r\n";
    co_await write_all(out, request_head);
    if (beast::iequals(head[http::field::expect], "100-continue")) {
      co_await write_all(in.socket, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    co_await relay(in.socket, in.buffer, &out, in.body_length);

    beast::flat_buffer upstream_buffer;
    const bool no_body = head.method() == http::verb::head;
    // Interim heads are passed over: the client gets the final one only.
    std::optional<http::response_parser<http::empty_body>> parser;
    do {
      parser.emplace();
      parser->body_limit(std::numeric_limits<uint64_t>::max());
      parser->skip(no_body);
      co_await http::async_read_header(out, upstream_buffer, *parser, use_awaitable);
    } while (parser->get().result_int() < 200);
    const auto& response = parser->get();
    const int status = static_cast<int>(response.result_int());
    std::string response_head =
        "HTTP/1.1 " + std::to_string(status) + " " + std::string(response.reason()) + "\r\n";
    for (const auto& field : response) {
      if (beast::iequals(field.name_string(), "Connection") ||
          beast::iequals(field.name_string(), "Keep-Alive")) {
        continue;
      }
      response_head +=
          std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
    }
    response_head += "Connection: close\r\n\r\n";
    if (hold_answer) co_await hold_until_released(*hold_answer);
    set_status(status);
    co_await write_all(in.socket, response_head);

    std::optional<uint64_t> length;
    if (no_body || status == 204 || status == 304) {
      length = 0;
    } else if (!response.chunked()) {
      // Without a length the body runs to the end of the stream.
      if (auto announced = parser->content_length()) length = *announced;
    }
    if (cut) length = length ? std::min(*length, *cut) : *cut;
    co_await relay(out, upstream_buffer, &in.socket, length);
    if (stall) {
      co_await wait_for_close(in.socket);
      in.socket.close();
    } else if (cut) {
      in.socket.close();
    }
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  std::optional<Upstream> upstream_;
  std::vector<Rule> rules_;
  std::deque<LogEntry> log_;
  std::map<uint64_t, std::shared_ptr<asio::steady_timer>> holds_;
  uint64_t next_seq_ = 1;
  asio::ssl::context* server_tls_;
  asio::ssl::context upstream_tls_{asio::ssl::context::tls_client};
  bool keep_host_;
};

std::optional<Upstream> parse_upstream(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  constexpr std::string_view kTlsScheme = "https://";
  const bool tls = url.substr(0, kTlsScheme.size()) == kTlsScheme;
  if (!tls && url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  std::string_view authority = url.substr(tls ? kTlsScheme.size() : kScheme.size());
  authority = authority.substr(0, authority.find('/'));
  auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  return Upstream{std::string(authority.substr(0, colon)), std::string(authority.substr(colon + 1)),
                  tls};
}

int usage(const char* message) {
  std::cerr << "bq_sync_fault_server: " << message
            << "\nusage: bq_sync_fault_server [--port P] [--upstream http(s)://HOST:PORT] "
               "[--rules JSON] [--tls-cert PEM --tls-key PEM] [--keep-host]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  std::optional<Upstream> upstream;
  std::vector<Rule> rules;
  std::string tls_cert;
  std::string tls_key;
  bool keep_host = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--keep-host") {
      keep_host = true;
      continue;
    }
    if (i + 1 >= argc) return usage("an option lacks its value");
    std::string_view value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      unsigned long number = std::strtoul(value.data(), &end, 10);
      if (end == value.data() || *end != '\0' || number > 65535) return usage("bad --port");
      port = static_cast<uint16_t>(number);
    } else if (arg == "--upstream") {
      upstream = parse_upstream(value);
      if (!upstream) return usage("--upstream must be http(s)://HOST:PORT");
    } else if (arg == "--tls-cert") {
      tls_cert = value;
    } else if (arg == "--tls-key") {
      tls_key = value;
    } else if (arg == "--rules") {
      try {
        rules = parse_rules(value);
      } catch (const std::exception& e) {
        return usage(e.what());
      }
    } else {
      return usage("unknown option");
    }
  }

  if (tls_cert.empty() != tls_key.empty()) return usage("--tls-cert and --tls-key go together");
  asio::io_context io(1);
  try {
    std::optional<asio::ssl::context> server_tls;
    if (!tls_cert.empty()) {
      server_tls.emplace(asio::ssl::context::tls_server);
      server_tls->use_certificate_chain_file(tls_cert);
      server_tls->use_private_key_file(tls_key, asio::ssl::context::pem);
    }
    FaultServer server(io, port, std::move(upstream), std::move(rules),
                       server_tls ? &*server_tls : nullptr, keep_host);
    asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](const beast::error_code&, int) { io.stop(); });
    asio::co_spawn(io, server.accept_loop(), asio::detached);
    std::printf("listening %u\n", server.port());
    std::fflush(stdout);
    io.run();
  } catch (const std::exception& e) {
    std::cerr << "bq_sync_fault_server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
