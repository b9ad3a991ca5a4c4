// 1,000 small objects through the Google Drive storage on the loopback
// Google mock: objects per second and requests per object for writes,
// reads and a second resolution of the same folder; then one expiring
// token under 16 concurrent requests, which must refresh exactly once.
//   bq_drive_mock_bench [OBJECTS]   (default 1000)
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/services/cloud_sync/google_drive_auth/session_store.h"
#include "core/services/cloud_sync/google_drive_auth/storage_factory.h"
#include "core/utils/files.h"
#include "testing/secrets/memory_secret_store.h"
#include "testing/sync/google_mock_session.h"

namespace fs = std::filesystem;
using namespace bq;
namespace auth = bq::cloud_sync::google_drive_auth;

namespace {

// The counters run on from the start of the mock, so callers take one reading before and one after
// and use the difference. A failed reading ends the program, since the figures would mean nothing
// without it.
int64_t mock_requests(sync::testing::GoogleMockServer& mock, const char* key = "requests") {
  auto stats = mock.stats();
  if (!stats) {
    fmt::print(stderr, "{}\n", stats.error().chain());
    std::exit(1);
  }
  return stats->at(key).get<int64_t>();
}

template <class F>
void step(const char* name, int count, sync::testing::GoogleMockServer& mock, F&& body) {
  const int64_t before = mock_requests(mock);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (auto done = body(i); !done) {
      fmt::print(stderr, "{} {}: {}\n", name, i, done.error().chain());
      std::exit(1);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int64_t requests = mock_requests(mock) - before;
  fmt::print("{:<28} {:>6} objects  {:>8.1f} objects/s  {:>5.2f} requests/object\n", name, count,
             count / seconds, static_cast<double>(requests) / count);
}

}  // namespace

int main(int argc, char** argv) {
  const int objects = argc > 1 ? std::atoi(argv[1]) : 1000;
  const char* tmp = std::getenv("TMPDIR");
  auto dir = create_temp_directory(tmp ? tmp : "/tmp", "drive-bench-");
  if (!dir) return 1;
  auto started = sync::testing::GoogleMockServer::start(*dir);
  if (!started) {
    fmt::print(stderr, "{}\n", started.error().chain());
    return 1;
  }
  // This refers to the server owned by `started`, so it must not be used after the reset at the
  // end.
  auto& mock = **started;
  testing::MemorySecretStore secrets;
  // The time stands still unless this value is changed, so token expiry does not depend on how
  // long the steps take. It is atomic because config.now can be called from several request
  // threads.
  std::atomic<int64_t> clock{1'800'000'000};
  auth::GoogleDriveAuthConfig config =
      sync::testing::google_mock_config(mock, *dir / "data", secrets);
  config.now = [&]() -> Result<int64_t> { return clock.load(); };
  // With an hour left on a clock that does not move, the token stays far from expiry during the
  // timed steps, and no refresh adds to their request counts.
  if (!sync::testing::store_google_mock_session(mock, config, clock.load() + 3600)) return 1;
  // A copy of the session is kept so that its expiry can be changed and saved back later.
  auto session = auth::load_google_drive_credentials(config).value();
  auto storage = auth::make_google_drive_storage(config, nullptr);
  const std::string folder = "Brindlequay/v3/objects";
  auto object = [&](int i) { return fmt::format("{}/o{:05}.json", folder, i); };
  const std::string bytes(256, 'x');

  step("create folders", 1, mock, [&](int) { return storage->ensure_collection(folder); });
  // The map drops the returned value and keeps success or error, which is all that step looks at.
  step("write", objects, mock,
       [&](int i) { return storage->put_immutable(object(i), bytes).map([](auto&&) {}); });
  step("read", objects, mock, [&](int i) { return storage->get(object(i)).map([](auto&&) {}); });
  step("stat", objects, mock, [&](int i) { return storage->stat(object(i)).map([](auto&&) {}); });
  // The folder already exists here, so the requests per object show what resolving a known folder
  // costs.
  step("second folder resolution", objects, mock,
       [&](int) { return storage->ensure_collection(folder); });
  // The whole listing counts as one object, so the last column is the total number of requests it
  // took. A count other than the number written turns the step into an error.
  step("list children", 1, mock, [&](int) {
    return storage->list_children(folder).and_then([&](auto&& all) -> Status {
      if (static_cast<int>(all.size()) != objects) return fail("listing lost objects");
      return {};
    });
  });

  // The token expires within 120 s: 16 requests at once refresh it once.
  session.expires_at = clock.load() + 60;
  // The session now has 60 s left, inside the 120 s window, and is saved through the same config
  // that the storage was made from.
  if (!auth::save_google_drive_session(config, session)) return 1;
  // Read after the save and before the threads start, so the difference printed below belongs to
  // the 16 requests alone. It is reported and does not affect the exit status.
  const int64_t refreshes = mock_requests(mock, "refresh_grants");
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 16; ++i) {
    // The index is captured by value because the loop changes it while the threads run. Everything
    // else is shared by reference and outlives them, as they are joined below.
    threads.emplace_back([&, i] {
      if (!storage->stat(object(i))) ++failures;
    });
  }
  // The failure count and the refresh count are final only after all threads have finished.
  for (auto& thread : threads) thread.join();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  fmt::print("16 concurrent requests, expiring token: {} refresh, {} failures, {:.1f} ms\n",
             mock_requests(mock, "refresh_grants") - refreshes, failures.load(), ms);
  // The server was started on this directory, so it is shut down before the directory is removed.
  started->reset();
  std::error_code ignored;
  fs::remove_all(*dir, ignored);
  return 0;
}
