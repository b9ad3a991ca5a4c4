// Serves a book of stored archive entries (100 MiB by default) from the
// loopback resource server to parallel keep-alive clients that fetch it in
// byte ranges, and reports the total throughput and the latency per range of
// the warm passes.
//
//   bq_reader_resource_bench [--clients N] [--range-kib K] [--size-mib M] [--passes P]
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/reader_resource_bench_server.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

struct Options {
  int clients = 8;
  std::uint64_t range_bytes = 512 * 1024;
  std::uint64_t book_bytes = 100ull << 20;
  int passes = 3;
};

struct Fetch {
  std::string target;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

constexpr std::uint64_t kEntryBytes = 4ull << 20;

[[noreturn]] void die(const std::string& text) {
  fmt::print(stderr, "reader_resource_bench: {}\n", text);
  std::exit(1);
}

// One keep-alive client that fetches its share of the ranges in order.
class Client {
 public:
  Client(std::uint16_t port, std::string host) : socket_(io_), host_(std::move(host)) {
    socket_.connect({asio::ip::address_v4::loopback(), port});
  }

  // Fetches every range and returns the latency of each, in microseconds.
  std::vector<double> run(const std::vector<Fetch>& fetches) {
    std::vector<double> latencies;
    latencies.reserve(fetches.size());
    for (const Fetch& fetch : fetches) {
      const auto start = Clock::now();
      const std::string request = fmt::format(
          "GET {} HTTP/1.1\r\nHost: {}\r\nOrigin: bq-app://localhost\r\nRange: bytes={}-{}\r\n\r\n",
          fetch.target, host_, fetch.first, fetch.last);
      asio::write(socket_, asio::buffer(request));
      http::response_parser<http::string_body> parser;
      parser.body_limit(boost::none);
      http::read(socket_, buffer_, parser);
      const auto& response = parser.get();
      if (response.result_int() != 206 || response.body().size() != fetch.last - fetch.first + 1) {
        die(fmt::format("{} {}: status {}, {} bytes", fetch.target, fetch.first,
                        response.result_int(), response.body().size()));
      }
      latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return latencies;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::string host_;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (value <= 0) die("bad value for " + flag);
    if (flag == "--clients") {
      options.clients = static_cast<int>(value);
    } else if (flag == "--range-kib") {
      options.range_bytes = static_cast<std::uint64_t>(value) * 1024;
    } else if (flag == "--size-mib") {
      options.book_bytes = static_cast<std::uint64_t>(value) << 20;
    } else if (flag == "--passes") {
      options.passes = static_cast<int>(value);
    } else {
      die("unknown option " + flag);
    }
  }
  return options;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  // The book: stored entries, served from the archive itself once verified.
  const std::uint64_t entries = options.book_bytes / kEntryBytes;
  bq::bench::BenchServer server([&](bq::formats::archive::testing::ZipWriter& writer) {
    std::mt19937_64 random(7);
    std::string data(kEntryBytes, '\0');
    for (std::uint64_t entry = 0; entry < entries; ++entry) {
      for (size_t i = 0; i < data.size(); i += 8) {
        const std::uint64_t word = random();
        std::memcpy(data.data() + i, &word, 8);
      }
      writer.add_stored(fmt::format("OEBPS/blob-{:03}.bin", entry), data);
    }
  });
  std::vector<Fetch> fetches;
  for (std::uint64_t entry = 0; entry < entries; ++entry) {
    for (std::uint64_t first = 0; first < kEntryBytes; first += options.range_bytes) {
      fetches.push_back(
          {server.target(entry), first, std::min(first + options.range_bytes, kEntryBytes) - 1});
    }
  }
  std::shuffle(fetches.begin(), fetches.end(), std::mt19937(11));

  std::vector<std::unique_ptr<Client>> clients;
  std::vector<std::vector<Fetch>> shares(static_cast<size_t>(options.clients));
  for (size_t i = 0; i < fetches.size(); ++i) shares[i % shares.size()].push_back(fetches[i]);
  for (int i = 0; i < options.clients; ++i) {
    clients.push_back(std::make_unique<Client>(server.port(), server.host()));
  }

  auto pass = [&](std::vector<double>& latencies) {
    std::vector<std::vector<double>> per_client(clients.size());
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (size_t i = 0; i < clients.size(); ++i) {
      threads.emplace_back([&, i] { per_client[i] = clients[i]->run(shares[i]); });
    }
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& values : per_client) latencies.insert(latencies.end(), values.begin(), values.end());
    return seconds;
  };

  std::vector<double> ignored;
  pass(ignored);  // verifies the entries and warms the page cache
  std::vector<double> latencies;
  double seconds = 0;
  for (int i = 0; i < options.passes; ++i) seconds += pass(latencies);
  const double megabytes =
      static_cast<double>(options.book_bytes) * options.passes / (1024.0 * 1024.0);
  fmt::print(
      "{} MiB book, {} clients, {} KiB ranges, {} warm passes: {:.0f} MiB/s; per range p50 {:.2f} "
      "ms, p99 {:.2f} ms, max {:.2f} ms\n",
      options.book_bytes >> 20, options.clients, options.range_bytes / 1024, options.passes,
      megabytes / seconds, percentile(latencies, 0.5) / 1000, percentile(latencies, 0.99) / 1000,
      percentile(latencies, 1.0) / 1000);

  return 0;
}
