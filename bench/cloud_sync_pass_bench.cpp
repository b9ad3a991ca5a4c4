// Whole sync passes through a lighttpd WebDAV server: a run with nothing to
// do on a library of 10,000 synchronised notes, and 1,000 notes changed on
// one device reaching the other (the writer's runs until nothing is
// pending, then the reader's one run). Requests are counted by the
// providers' request governor, which every request consults first.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "core/services/cloud_sync/scan/sync_pass_test_support.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/storage/counting_governor.h"
#include "core/sync/storage/request_governor.h"
#include "testing/sync/webdav_servers.h"

namespace {

namespace fs = std::filesystem;
using bq::cloud_sync::testing::Device;

using CountingGovernor = bq::sync::storage::CountingRequestGovernor;

// One server and two devices, each with a folder and a client of its own under the same temporary
// root. Changes pass from a to b through the server alone, and both clients report to one
// governor, so requests() is the sum over both devices.
struct ServerPair {
  fs::path root;
  std::unique_ptr<bq::sync::testing::WebDavTestServer> server;
  std::unique_ptr<Device> a;
  std::unique_ptr<Device> b;
  // Set by its initializer before the constructor's body runs, as provider() already hands it to
  // the clients there.
  std::shared_ptr<CountingGovernor> governor = std::make_shared<CountingGovernor>();

  ServerPair() {
    std::string tmpl = (fs::temp_directory_path() / "bq_sync_pass_bench_XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs the string's own writable
    // buffer.
    root = mkdtemp(tmpl.data());
    server = std::move(bq::sync::testing::WebDavTestServer::start(
                           bq::sync::testing::WebDavServerKind::kLighttpd, root / "server")
                           .value());
    // The server has to be running by now: provider() asks it for its address and login.
    a = std::make_unique<Device>(root / "a", "a", provider());
    b = std::make_unique<Device>(root / "b", "b", provider());
  }
  // The devices go before the server they talk to, and the folder holding the files of all three
  // goes last. The error code keeps a failed removal from throwing out of the destructor.
  ~ServerPair() {
    a.reset();
    b.reset();
    server.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::shared_ptr<bq::sync::storage::FileBackedStorageProvider> provider() {
    return std::shared_ptr<bq::sync::storage::FileBackedStorageProvider>(
        bq::sync::providers::webdav::new_webdav_client(server->url(), server->user(),
                                                       server->password(), std::nullopt, governor));
  }
  int64_t requests() const { return governor->requests.load(); }
  // Note i has a fixed uuid, such as n00042, so a second call with a new updated_at changes the
  // same rows and sets them back to pending instead of adding more. One transaction spares a
  // commit for each row.
  static void write_notes(Device& d, int count, int64_t updated_at) {
    d.exec("BEGIN");
    for (int i = 0; i < count; ++i) {
      d.exec(
          fmt::format("INSERT INTO notes (uuid, title, content, related_book_uuid, created_at, "
                      "updated_at) VALUES ('n{0:05}', 'Note', 'text {0} {1}', 'bk-1', 10, {1}) "
                      "ON CONFLICT(uuid) DO UPDATE SET content = excluded.content, updated_at "
                      "= excluded.updated_at, sync_status = 'pending'",
                      i, updated_at));
    }
    d.exec("COMMIT");
  }
  // Runs until no note is pending; the number of runs.
  static int run_until_synced(Device& d) {
    int runs = 0;
    // The cap ends the loop if notes never settle. A run's result is dropped, so a failed run
    // counts as well and the notes' status alone decides when to stop.
    while (d.count("SELECT COUNT(*) FROM notes WHERE sync_status != 'synced'") > 0 && runs < 1000) {
      (void)d.run();
      ++runs;
    }
    return runs;
  }
};

void BM_RunWithNothingToDo(benchmark::State& state) {
  ServerPair pair;
  ServerPair::write_notes(*pair.a, 10000, 100);
  // The library's notes are all published and settled before the timing.
  ServerPair::run_until_synced(*pair.a);
  (void)pair.a->run();
  int64_t requests = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    // The governor's count only grows, so the requests of one run are the difference around it;
    // those of the setup stay out.
    const int64_t before = pair.requests();
    auto result = pair.a->run();
    if (!result || result->completion != "completed") state.SkipWithError("run failed");
    requests += pair.requests() - before;
    ++runs;
  }
  state.counters["requests_per_run"] = static_cast<double>(requests) / static_cast<double>(runs);
}
BENCHMARK(BM_RunWithNothingToDo)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ThousandChangedNotesFromAToB(benchmark::State& state) {
  int64_t writer_runs = 0;
  int64_t writer_requests = 0;
  double reader_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ServerPair pair;
    ServerPair::write_notes(*pair.a, 1000, 100);
    // Taken once both devices exist, so requests made while setting them up are left out.
    const int64_t before = pair.requests();
    state.ResumeTiming();
    writer_runs += ServerPair::run_until_synced(*pair.a);
    const auto pull_start = std::chrono::steady_clock::now();
    auto pulled = pair.b->run();
    // The reader's run is timed on its own because the benchmark's time also holds the writer's
    // runs.
    reader_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pull_start)
            .count();
    state.PauseTiming();
    writer_requests += pair.requests() - before;
    // The reader gets a single run, so all 1,000 notes must be there after it.
    if (!pulled || pair.b->count("SELECT COUNT(*) FROM notes") != 1000) {
      state.SkipWithError("the notes did not arrive");
    }
    state.ResumeTiming();
  }
  state.counters["writer_runs"] = static_cast<double>(writer_runs) / state.iterations();
  state.counters["reader_run_ms"] = reader_ms / state.iterations();
  // The requests counted are the writer's and the reader's together, so the reader's one run per
  // iteration joins the divisor: 80 requests over 3 writer runs and 1 reader run give 20.
  state.counters["requests_per_run"] =
      static_cast<double>(writer_requests) / static_cast<double>(writer_runs + state.iterations());
}
BENCHMARK(BM_ThousandChangedNotesFromAToB)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
