// The update download over loopback TLS against `curl -o` of the same
// archive from the same server: the program's run (resolve, stream with
// count, digest and write, verify, take the package out, hand it to a
// pkcon stub) and curl's plain download. The peak resident size after the
// run is reported: the archive is streamed, so it stays flat whatever the
// archive's size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/services/linux_updates/update_install.h"
#include "testing/diagnostics/service_mock.h"

namespace {

namespace fs = std::filesystem;
namespace lu = bq::linux_updates;

constexpr uint64_t kArchiveBytes = 128ull << 20;

struct Fixture {
  fs::path root;
  std::unique_ptr<bq::diagnostics::testing::ServiceMock> mock;
  std::unique_ptr<lu::UpdateServiceClient> client;
  fs::path pkcon;

  Fixture() {
    root = fs::temp_directory_path() / ("bq-update-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto started = bq::diagnostics::testing::ServiceMock::start(root / "service");
    if (!started) std::abort();
    mock = std::move(*started);
    if (!mock->offer({{"archive", "big"}, {"big_bytes", kArchiveBytes}, {"build", 42}}))
      std::abort();
    client = std::make_unique<lu::UpdateServiceClient>(lu::UpdateServiceOptions{
        .base_url = mock->base_url() + "/app-updates/v1/", .ca_file = mock->ca_file()});
    pkcon = root / "pkcon";
    std::ofstream(pkcon) << "#!/bin/sh\nexit 0\n";
    fs::permissions(pkcon, fs::perms::owner_all);
  }
  lu::InstallEnvironment environment() const {
    lu::InstallEnvironment env;
    env.service = client.get();
    env.resolve_target = [] { return bq::Result<std::string>("linux_x86_64_deb"); };
    env.program_version = {1, 9, 3};
    env.cache_dir = root / "cache";
    env.download.ca_file = mock->ca_file();
    env.pkcon = pkcon.string();
    return env;
  }
  ~Fixture() {
    mock.reset();
    fs::remove_all(root);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_UpdateRun(benchmark::State& state) {
  Fixture& f = fixture();
  const lu::InstallEnvironment env = f.environment();
  for (auto _ : state) {
    auto outcome = lu::download_and_install_linux_update(
        env, 42, [](const nlohmann::ordered_json&) {}, [] { return false; });
    if (!outcome || *outcome != lu::InstallOutcome::kInstalled) {
      state.SkipWithError(outcome ? "not installed" : outcome.error().display().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kArchiveBytes));
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_UpdateRun)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The download stage of the same run alone: from the accepted answer (the
// first progress message) to the verified archive ("preparing").
void BM_UpdateDownloadStage(benchmark::State& state) {
  Fixture& f = fixture();
  const lu::InstallEnvironment env = f.environment();
  for (auto _ : state) {
    std::chrono::steady_clock::time_point started, verified;
    auto outcome = lu::download_and_install_linux_update(
        env, 42,
        [&](const nlohmann::ordered_json& m) {
          if (m["phase"] == "preparing") {
            verified = std::chrono::steady_clock::now();
          } else if (m["downloaded"] == 0) {
            started = std::chrono::steady_clock::now();
          }
        },
        [] { return false; });
    if (!outcome) {
      state.SkipWithError(outcome.error().display().c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(verified - started).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kArchiveBytes));
}
BENCHMARK(BM_UpdateDownloadStage)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void BM_CurlDownload(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string command = "curl -sS --fail --cacert " + f.mock->ca_file().string() + " -o " +
                              (f.root / "curl.zip").string() + " " + f.mock->base_url() +
                              "/files/update.zip";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kArchiveBytes));
}
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
