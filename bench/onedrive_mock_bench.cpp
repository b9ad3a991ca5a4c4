// Small objects through the OneDrive store on the loopback Graph mock over
// TLS: writes, reads and metadata reads of N objects (default 1000), with
// the requests each object took on Graph and the download host and the
// objects per second of each phase, then the token refreshes that 16
// concurrent requests make while the token expires within 120 seconds. The
// session comes from a sign-in through the mock's authorize and token
// endpoints.
//   bq_onedrive_mock_bench [OBJECTS]
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/services/cloud_sync/onedrive_auth/onedrive_session_store.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_storage_factory.h"
#include "core/utils/files.h"
#include "testing/secrets/memory_secret_store.h"
#include "testing/sync/microsoft_mock_control.h"
#include "testing/sync/onedrive_mock_signin.h"

namespace fs = std::filesystem;
using namespace bq;
using namespace bq::cloud_sync::onedrive_auth;

namespace {

// The memory store behind a lock, for the requests of several threads.
class LockedSecretStore final : public secret_store::SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override {
    std::lock_guard lock(mutex_);
    return inner_.read(service, account);
  }
  Status write(std::string_view service, std::string_view account, std::string_view label,
               std::string_view secret) override {
    std::lock_guard lock(mutex_);
    return inner_.write(service, account, label, secret);
  }
  Status remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    return inner_.remove(service, account);
  }

 private:
  std::mutex mutex_;
  bq::testing::MemorySecretStore inner_;
};

struct Counts {
  int64_t graph = 0;
  int64_t download = 0;
  int64_t token = 0;
};

Counts counts(sync::testing::MicrosoftMock& mock) {
  return {mock.counter("graph_requests"), mock.counter("download_requests"),
          mock.counter("token_requests")};
}

}  // namespace

int main(int argc, char** argv) {
  const int objects = argc > 1 ? std::atoi(argv[1]) : 1000;
  auto dir = create_temp_directory(fs::temp_directory_path(), "bq-onedrive-bench-");
  if (!dir) return 1;
  auto mock = sync::testing::MicrosoftMock::start(*dir);
  if (!mock) {
    std::fprintf(stderr, "%s\n", mock.error().display().c_str());
    return 1;
  }
  LockedSecretStore secrets;
  const OneDriveAuthContext context =
      sync::testing::onedrive_mock_context(**mock, *dir / "data", &secrets);
  if (auto signed_in = sync::testing::sign_in_onedrive_through_mock(context, **mock); !signed_in) {
    std::fprintf(stderr, "%s\n", signed_in.error().display().c_str());
    return 1;
  }
  auto store = onedrive_storage_for_run(context, nullptr);
  if (!(*mock)->reset()) return 1;

  const auto phase = [&](const char* name, auto&& step) {
    const Counts before = counts(**mock);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < objects; ++i) {
      if (auto done = step(fmt::format("Brindlequay/v3/bench/o{:05}.json", i)); !done) {
        std::fprintf(stderr, "%s %d: %s\n", name, i, done.error().display().c_str());
        std::exit(1);
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Counts after = counts(**mock);
    std::printf(
        "%-6s %5d objects  %8.1f objects/s  requests/object: graph %.2f, download %.2f, token "
        "%.2f\n",
        name, objects, objects / seconds, double(after.graph - before.graph) / objects,
        double(after.download - before.download) / objects,
        double(after.token - before.token) / objects);
  };
  const std::string payload(200, 'x');
  phase("write", [&](const std::string& path) -> Status {
    BQ_TRY(store->put_immutable(path, payload));
    return {};
  });
  phase("read", [&](const std::string& path) -> Status {
    auto got = BQ_TRY(store->get(path));
    if (!got || got->bytes != payload) return fail("wrong bytes read back");
    return {};
  });
  phase("stat", [&](const std::string& path) -> Status {
    auto meta = BQ_TRY(store->stat(path));
    if (!meta) return fail("missing");
    return {};
  });

  // 16 requests at once while the token expires within 120 seconds: each
  // finds it expiring and refreshes it, since provisioning takes no lock.
  const auto stored = load_onedrive_credentials(context);
  if (!stored) return 1;
  OneDriveAuthContext expiring = context;
  expiring.now = [at = stored->expires_at - 60] { return at; };
  auto racing = onedrive_storage_for_run(expiring, nullptr);
  const int64_t refreshes_before = (*mock)->counter("refresh_grants");
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      if (!racing->stat(fmt::format("Brindlequay/v3/bench/o{:05}.json", i))) ++failures;
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::printf("16 concurrent requests on an expiring token: %lld refreshes, %d failed\n",
              static_cast<long long>((*mock)->counter("refresh_grants") - refreshes_before),
              failures.load());
  fs::remove_all(*dir);
  return 0;
}
