// One book file of 1, 10 and 100 MB through a lighttpd WebDAV server and
// through s3rver behind the conditional-write middleware: the uploading
// device's run that sends it and the other device's run that fetches and
// checks it, with the throughput each way and the requests each run makes
// (counted by the providers' request governor).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/services/cloud_sync/scan/sync_pass_test_support.h"
#include "core/sync/providers/s3/s3_client.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/storage/counting_governor.h"
#include "core/sync/storage/request_governor.h"
#include "testing/sync/s3_servers.h"
#include "testing/sync/webdav_servers.h"

namespace {

namespace fs = std::filesystem;
using bq::cloud_sync::testing::Device;

using CountingGovernor = bq::sync::storage::CountingRequestGovernor;

// Based on int64_t because the values travel as benchmark arguments and are cast back from
// state.range(1).
enum ServerKind : int64_t { kLighttpd = 0, kS3rver = 1 };

// A running server and a way to make providers on it that share one
// request counter.
struct BenchServer {
  // start_server() sets just one of these two pointers, and provider() goes by webdav: when it is
  // null, s3 must be set.
  std::unique_ptr<bq::sync::testing::WebDavTestServer> webdav;
  std::unique_ptr<bq::sync::testing::S3TestServer> s3;

  std::shared_ptr<bq::sync::storage::FileBackedStorageProvider> provider(
      const std::shared_ptr<CountingGovernor>& governor) const {
    if (webdav) {
      return std::shared_ptr<bq::sync::storage::FileBackedStorageProvider>(
          bq::sync::providers::webdav::new_webdav_client(
              webdav->url(), webdav->user(), webdav->password(), std::nullopt, governor));
    }
    auto client = bq::sync::providers::s3::new_s3_client(s3->connection("bench"), governor,
                                                         s3->http_options());
    if (!client) return nullptr;
    return std::shared_ptr<bq::sync::storage::FileBackedStorageProvider>(std::move(*client));
  }
};

// A server that does not start comes back as an error through BQ_TRY. The caller has to keep the
// returned struct for as long as its providers are in use.
bq::Result<BenchServer> start_server(ServerKind kind, const fs::path& root) {
  BenchServer server;
  if (kind == kLighttpd) {
    server.webdav = BQ_TRY(bq::sync::testing::WebDavTestServer::start(
        bq::sync::testing::WebDavServerKind::kLighttpd, root / "server"));
  } else {
    fs::create_directories(root / "server");
    server.s3 = BQ_TRY(bq::sync::testing::S3TestServer::start(root / "server"));
  }
  return server;
}

void BM_BookFileBetweenDevices(benchmark::State& state) {
  // The argument is in units of 1,048,576 bytes, so 10 means 10,485,760.
  const int64_t bytes = state.range(0) * 1024 * 1024;
  const auto kind = static_cast<ServerKind>(state.range(1));
  state.SetLabel(kind == kLighttpd ? "lighttpd" : "s3rver");
  double up_seconds = 0;
  double down_seconds = 0;
  int64_t up_requests = 0;
  int64_t down_requests = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A named, non-const string, because mkdtemp writes the final name into it.
    std::string tmpl = (fs::temp_directory_path() / "bq_book_transfer_bench_XXXXXX").string();
    const fs::path root = mkdtemp(tmpl.data());
    {
      auto governor = std::make_shared<CountingGovernor>();
      auto server = start_server(kind, root);
      if (!server) {
        state.SkipWithError(server.error().chain().c_str());
        break;
      }
      // Makes a new provider at each call, so the devices share nothing but the server and the
      // request counter.
      const auto provider = [&] { return server->provider(governor); };
      Device a(root / "a", "a", provider());
      Device b(root / "b", "b", provider());
      fs::create_directories(a.dir / "books");
      {
        // The inner scope closes the stream, so the whole file is on disk before device a runs.
        std::ofstream out(a.dir / "books" / "one.epub", std::ios::binary);
        std::string block(1 << 20, '\0');
        // The pattern repeats after 251 bytes, starting 0, 131, 11. The argument is a whole number
        // of 1 MiB blocks, so the file has exactly the size asked for.
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) % 251);
        for (int64_t written = 0; written < bytes; written += block.size()) out << block;
      }
      state.ResumeTiming();
      // The counter keeps running across both devices, so a run's share is a difference: 5 before
      // and 17 after make 12 requests.
      int64_t before = governor->requests.load();
      auto start = std::chrono::steady_clock::now();
      auto up = a.run("manual", {}, true);
      up_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      up_requests += governor->requests.load() - before;
      if (!up || up->upload.uploaded != 1) state.SkipWithError("upload failed");
      before = governor->requests.load();
      start = std::chrono::steady_clock::now();
      // Must follow a's run, since b can only fetch what a has put on the server.
      auto down = b.run("manual", {}, true);
      down_seconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      down_requests += governor->requests.load() - before;
      // One queued import on b is the sign that the book arrived.
      if (!down || b.queued_imports.size() != 1) state.SkipWithError("restore failed");
      // Clean-up is not timed. The timer is resumed at the end of the pass because the next one
      // starts by pausing it.
      state.PauseTiming();
      ++rounds;
    }
    std::error_code ignored;
    // The devices and the server belonged to the block above and are gone by now, so their
    // directories are no longer in use. With the error code argument a failed removal is not
    // thrown.
    fs::remove_all(root, ignored);
    state.ResumeTiming();
  }
  // The megabytes moved one way over the finished rounds: two rounds of 10 MB give 20, and 4
  // seconds of upload make 5 MB/s. The sums kept by hand are used because the benchmark's own
  // timer covers both directions together.
  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0) * static_cast<double>(rounds);
  state.counters["upload_MBps"] = mb / up_seconds;
  state.counters["restore_MBps"] = mb / down_seconds;
  state.counters["upload_run_s"] = up_seconds / static_cast<double>(rounds);
  state.counters["restore_run_s"] = down_seconds / static_cast<double>(rounds);
  state.counters["upload_requests"] = static_cast<double>(up_requests) / rounds;
  state.counters["restore_requests"] = static_cast<double>(down_requests) / rounds;
}
// Three sizes on two servers make six benchmarks of two rounds, and each round starts with a new
// server directory and new devices.
BENCHMARK(BM_BookFileBetweenDevices)
    ->ArgsProduct({{1, 10, 100}, {kLighttpd, kS3rver}})
    ->ArgNames({"MB", "server"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
