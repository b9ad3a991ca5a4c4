// Runs hostile and crowded clients against the loopback resource server.
//
// 1. Held slots: slow-body clients (a head that announces a body of 10 bytes
//    that never comes) and half-open clients (a head trickled one byte every
//    100 ms, the connection re-opened every 3 s) run while a real client
//    makes its requests with the token, each on a new connection. Reports how
//    many of the real requests succeeded and the latency of each.
// 2. Token holders: clients that know the token (any page in the reader's
//    web view) keep keep-alive connections open and repeat one request on
//    each every period, re-opening a connection the server closed; the real
//    client makes its requests as in 1, once for each period given.
// 3. A crowd: many well-behaved clients at once, each making one request with
//    the token and retrying when its connection is closed unanswered. Reports
//    how many succeeded, the retries and the total time.
//
// Every client connects to the server on 127.0.0.1 that this tool starts, and
// every loop is bounded in count and time.
//
//   bq_reader_resource_load_bench [--slow-body 64] [--half-open 80] [--requests 100]
//                                 [--holders 64] [--holder-period-ms 8000]
//                                 [--parallel 1000]
#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/reader_resource_bench_server.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kSlowBodyHead =
    "GET /x HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n";
constexpr auto kHalfOpenCycle = 3s;
constexpr auto kTricklePause = 100ms;
// How soon an attacker whose connection the server closed opens the next.
constexpr auto kReopenPause = 100ms;
constexpr auto kWarmUp = 1s;
constexpr auto kRealRequestPause = 50ms;
constexpr auto kRealRequestTimeout = 2s;
constexpr auto kCrowdDeadline = 60s;
constexpr auto kCrowdRetryPause = 10ms;
constexpr std::string_view kResourceBody = "a small resource of the book";

struct Options {
  int slow_body = 64;
  int half_open = 80;
  int requests = 100;
  int holders = 64;
  // 0: the runs with periods of 8 s and 500 ms.
  int holder_period_ms = 0;
  int parallel = 1000;
};

[[noreturn]] void die(const std::string& text) {
  fmt::print(stderr, "reader_resource_load_bench: {}\n", text);
  std::exit(1);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (value < 0 || value > 100000) die("bad value for " + flag);
    if (flag == "--slow-body") {
      options.slow_body = static_cast<int>(value);
    } else if (flag == "--half-open") {
      options.half_open = static_cast<int>(value);
    } else if (flag == "--requests") {
      options.requests = static_cast<int>(value);
    } else if (flag == "--holders") {
      options.holders = static_cast<int>(value);
    } else if (flag == "--holder-period-ms") {
      options.holder_period_ms = static_cast<int>(value);
    } else if (flag == "--parallel") {
      options.parallel = static_cast<int>(value);
    } else {
      die("unknown option " + flag);
    }
  }
  return options;
}

struct Target {
  tcp::endpoint endpoint;
  // The whole request of a real client, with the token and the right Host.
  std::string request;
};

struct AttackCounts {
  std::atomic<int> opened{0};
  std::atomic<int> closed_by_server{0};
};

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// Reads and drops what the server sends until it closes the connection.
asio::awaitable<void> read_until_closed(tcp::socket& socket, AttackCounts& counts) {
  char scratch[4096];
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(scratch), kNoThrow);
    if (ec) break;
  }
  ++counts.closed_by_server;
}

asio::awaitable<void> sleep_until(Clock::time_point until) {
  asio::steady_timer timer(co_await asio::this_coro::executor, until);
  co_await timer.async_wait(kNoThrow);
}

asio::awaitable<void> trickle(tcp::socket& socket) {
  constexpr std::string_view kStart = "GET /x HTTP/1.1\r\nX-Slow: ";
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(kStart), kNoThrow);
  while (!ec) {
    co_await sleep_until(Clock::now() + kTricklePause);
    std::tie(ec, n) = co_await asio::async_write(socket, asio::buffer("a", 1), kNoThrow);
  }
}

// Keeps a connection open with a head that announces a body it never sends,
// opening the next one shortly after the server closes it.
asio::awaitable<void> slow_body_client(const Target& target, Clock::time_point end,
                                       AttackCounts& counts) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  while (Clock::now() < end) {
    tcp::socket socket(executor);
    auto [connect_ec] = co_await socket.async_connect(target.endpoint, kNoThrow);
    if (!connect_ec) {
      ++counts.opened;
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(kSlowBodyHead), kNoThrow);
      if (!ec) co_await (read_until_closed(socket, counts) || sleep_until(end));
    }
    co_await sleep_until(Clock::now() + kReopenPause);
  }
}

// Trickles a head that never ends, re-opening the connection every cycle or
// shortly after the server closes it.
asio::awaitable<void> half_open_client(const Target& target, Clock::time_point end,
                                       AttackCounts& counts) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  while (Clock::now() < end) {
    tcp::socket socket(executor);
    const auto cycle_end = std::min(end, Clock::now() + kHalfOpenCycle);
    auto [connect_ec] = co_await socket.async_connect(target.endpoint, kNoThrow);
    if (connect_ec) {
      co_await sleep_until(Clock::now() + kReopenPause);
      continue;
    }
    ++counts.opened;
    auto outcome =
        co_await (read_until_closed(socket, counts) || trickle(socket) || sleep_until(cycle_end));
    if (outcome.index() == 0) co_await sleep_until(Clock::now() + kReopenPause);
  }
}

struct RealOutcome {
  bool ok = false;
  double ms = 0;
  std::string failure;
};

// Nothing when `response` is the resource, else how it differs.
std::optional<std::string> answer_failure(const http::response<http::string_body>& response) {
  if (response.result_int() == 200 && response.body() == kResourceBody) return std::nullopt;
  return fmt::format("status {}: {}", response.result_int(), response.body());
}

// One request on a new blocking connection, its reads and writes bounded.
RealOutcome real_request(const Target& target) {
  const auto start = Clock::now();
  RealOutcome outcome;
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(target.endpoint, ec);
  if (!ec) {
    const timeval timeout{static_cast<time_t>(kRealRequestTimeout.count()), 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    asio::write(socket, asio::buffer(target.request), ec);
  }
  if (!ec) {
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    http::read(socket, buffer, parser, ec);
    if (!ec) outcome.failure = answer_failure(parser.get()).value_or("");
  }
  if (ec) outcome.failure = ec.message();
  outcome.ok = outcome.failure.empty();
  outcome.ms = milliseconds(Clock::now() - start);
  return outcome;
}

// Runs the attackers spawned on `io` on two threads; after a warm-up the
// real client makes its requests, and then the attackers stop.
std::vector<RealOutcome> probe_during_attack(asio::io_context& io, const Target& target,
                                             const Options& options) {
  std::vector<std::jthread> attack_threads;
  for (int i = 0; i < 2; ++i) attack_threads.emplace_back([&io] { io.run(); });
  std::this_thread::sleep_for(kWarmUp);
  std::vector<RealOutcome> outcomes;
  for (int i = 0; i < options.requests; ++i) {
    outcomes.push_back(real_request(target));
    std::this_thread::sleep_for(kRealRequestPause);
  }
  io.stop();
  return outcomes;
}

void print_first_failure(const std::vector<RealOutcome>& outcomes) {
  for (const RealOutcome& outcome : outcomes) {
    if (!outcome.ok) {
      fmt::print("first failure: {}\n", outcome.failure);
      return;
    }
  }
}

void run_held_slots(const Target& target, const Options& options) {
  AttackCounts counts;
  asio::io_context io;
  // The attackers are stopped once the real client is done; this end only
  // bounds them should it not stop them.
  const Clock::time_point planned_end =
      Clock::now() + kWarmUp + options.requests * (kRealRequestPause + kRealRequestTimeout);
  for (int i = 0; i < options.slow_body; ++i) {
    asio::co_spawn(asio::make_strand(io), slow_body_client(target, planned_end, counts),
                   asio::detached);
  }
  for (int i = 0; i < options.half_open; ++i) {
    asio::co_spawn(asio::make_strand(io), half_open_client(target, planned_end, counts),
                   asio::detached);
  }
  const std::vector<RealOutcome> outcomes = probe_during_attack(io, target, options);
  // The context, dropped on return, closes the attackers' sockets.

  const int succeeded = static_cast<int>(
      std::count_if(outcomes.begin(), outcomes.end(), [](auto& o) { return o.ok; }));
  double worst = 0;
  std::string each;
  for (const RealOutcome& outcome : outcomes) {
    worst = std::max(worst, outcome.ms);
    each += fmt::format(" {:.1f}{}", outcome.ms, outcome.ok ? "" : "!");
  }
  fmt::print(
      "held slots: {} slow-body and {} half-open clients ({} connections opened, {} closed by the "
      "server); real client {}/{} succeeded, slowest {:.1f} ms\n",
      options.slow_body, options.half_open, counts.opened.load(), counts.closed_by_server.load(),
      succeeded, options.requests, worst);
  fmt::print("latency of each real request in ms (! failed):{}\n", each);
  print_first_failure(outcomes);
}

// Keeps a keep-alive connection with the token and repeats the request on
// it every `period`, re-opening the connection when the server closed it.
asio::awaitable<void> token_holder(const Target& target, Clock::time_point end,
                                   Clock::duration period, AttackCounts& counts,
                                   std::atomic<int>& answered) {
  const auto executor = co_await asio::this_coro::executor;
  while (Clock::now() < end) {
    tcp::socket socket(executor);
    auto [connect_ec] = co_await socket.async_connect(target.endpoint, kNoThrow);
    if (connect_ec) {
      co_await sleep_until(Clock::now() + kReopenPause);
      continue;
    }
    ++counts.opened;
    boost::beast::flat_buffer buffer;
    while (Clock::now() < end) {
      auto [write_ec, n] =
          co_await asio::async_write(socket, asio::buffer(target.request), kNoThrow);
      if (write_ec) break;
      http::response_parser<http::string_body> parser;
      auto [read_ec, m] = co_await http::async_read(socket, buffer, parser, kNoThrow);
      if (read_ec) break;
      ++answered;
      co_await sleep_until(std::min(end, Clock::now() + period));
    }
    ++counts.closed_by_server;
    co_await sleep_until(Clock::now() + kReopenPause);
  }
}

void run_token_holders(const Target& target, const Options& options, Clock::duration period) {
  AttackCounts counts;
  std::atomic<int> answered{0};
  asio::io_context io;
  const Clock::time_point planned_end =
      Clock::now() + kWarmUp + options.requests * (kRealRequestPause + kRealRequestTimeout);
  for (int i = 0; i < options.holders; ++i) {
    asio::co_spawn(asio::make_strand(io),
                   token_holder(target, planned_end, period, counts, answered), asio::detached);
  }
  const std::vector<RealOutcome> outcomes = probe_during_attack(io, target, options);
  const int succeeded = static_cast<int>(
      std::count_if(outcomes.begin(), outcomes.end(), [](auto& o) { return o.ok; }));
  std::vector<double> ms;
  for (const RealOutcome& outcome : outcomes) ms.push_back(outcome.ms);
  std::sort(ms.begin(), ms.end());
  fmt::print(
      "token holders: {} keep-alive clients repeating every {} ms ({} requests answered, {} "
      "connections opened); real client {}/{} succeeded, median {:.1f} ms, slowest {:.1f} ms\n",
      options.holders, std::chrono::duration_cast<std::chrono::milliseconds>(period).count(),
      answered.load(), counts.opened.load(), succeeded, options.requests,
      ms.empty() ? 0 : ms[ms.size() / 2], ms.empty() ? 0 : ms.back());
  print_first_failure(outcomes);
}

// One well-behaved client of the crowd: nothing once it has its answer, else
// what went wrong.
asio::awaitable<std::optional<std::string>> crowd_client(const Target& target,
                                                         Clock::time_point deadline,
                                                         std::atomic<int>& retries) {
  const auto executor = co_await asio::this_coro::executor;
  while (Clock::now() < deadline) {
    tcp::socket socket(executor);
    auto [connect_ec] = co_await socket.async_connect(target.endpoint, kNoThrow);
    if (!connect_ec) {
      auto [write_ec, n] =
          co_await asio::async_write(socket, asio::buffer(target.request), kNoThrow);
      if (!write_ec) {
        boost::beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        auto [read_ec, m] = co_await http::async_read(socket, buffer, parser, kNoThrow);
        if (!read_ec) co_return answer_failure(parser.get());
      }
    }
    ++retries;
    co_await sleep_until(Clock::now() + kCrowdRetryPause);
  }
  co_return "no answer before the deadline";
}

void run_crowd(const Target& target, const Options& options) {
  asio::io_context io;
  std::atomic<int> succeeded{0};
  std::atomic<int> retries{0};
  std::mutex failure_mutex;
  std::string first_failure;
  const auto start = Clock::now();
  for (int i = 0; i < options.parallel; ++i) {
    asio::co_spawn(asio::make_strand(io), crowd_client(target, start + kCrowdDeadline, retries),
                   [&](std::exception_ptr error, std::optional<std::string> failure) {
                     if (!error && !failure) {
                       ++succeeded;
                       return;
                     }
                     std::lock_guard lock(failure_mutex);
                     if (first_failure.empty()) first_failure = failure.value_or("exception");
                   });
  }
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
  }
  fmt::print("crowd: {}/{} parallel clients succeeded in {:.2f} s ({} retries)\n", succeeded.load(),
             options.parallel, milliseconds(Clock::now() - start) / 1000, retries.load());
  if (!first_failure.empty()) fmt::print("first failure: {}\n", first_failure);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  bq::bench::BenchServer server([](bq::formats::archive::testing::ZipWriter& writer) {
    writer.add_stored("OEBPS/resource.txt", kResourceBody);
  });
  Target target;
  target.endpoint = {asio::ip::address_v4::loopback(), server.port()};
  target.request = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nOrigin: bq-app://localhost\r\n\r\n",
                               server.target(0), server.host());

  // Verifies the entry before the runs, so that every request is served alike.
  if (const RealOutcome first = real_request(target); !first.ok) die(first.failure);
  run_held_slots(target, options);
  // The server ends the attackers' connections once it sees them closed.
  std::this_thread::sleep_for(500ms);
  if (options.holder_period_ms > 0) {
    run_token_holders(target, options, std::chrono::milliseconds(options.holder_period_ms));
  } else {
    for (const auto period : {Clock::duration(8s), Clock::duration(500ms)}) {
      run_token_holders(target, options, period);
      std::this_thread::sleep_for(500ms);
    }
  }
  run_crowd(target, options);
  return 0;
}
