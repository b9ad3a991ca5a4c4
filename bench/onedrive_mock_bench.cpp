// Small objects through the OneDrive store on the loopback Graph mock over
// TLS: writes, reads and metadata reads of N objects (default 1000), with
// the requests each object took on Graph and the download host and the
// objects per second of each phase. The session comes from a sign-in
// through the mock's authorize and token endpoints.
//   bq_onedrive_mock_bench [OBJECTS]
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/services/cloud_sync/onedrive_auth/onedrive_oauth.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_session_store.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_storage_factory.h"
#include "core/utils/files.h"
#include "testing/secrets/memory_secret_store.h"
#include "testing/sync/microsoft_mock_control.h"

namespace fs = std::filesystem;
using namespace bq;
using namespace bq::cloud_sync::onedrive_auth;

namespace {

std::string query_value(const std::string& url, const std::string& key) {
  const size_t at = url.find(key + "=");
  if (at == std::string::npos) return {};
  const size_t start = at + key.size() + 1;
  return url.substr(start, url.find('&', start) - start);
}

Status sign_in(const OneDriveAuthContext& context, sync::testing::MicrosoftMock& mock) {
  constexpr std::string_view kRedirect = "http://localhost:53682";
  const auto request = BQ_TRY(begin_onedrive_authorization(context, kRedirect));
  const std::string location = BQ_TRY(mock.follow_authorization(request.authorization_url));
  const std::string verifier = BQ_TRY(read_onedrive_pending_verifier(context));
  const auto tokens = BQ_TRY(exchange_onedrive_authorization_code(
      context, query_value(location, "code"), verifier, kRedirect));
  const auto session = BQ_TRY(onedrive_session_from_token_response(context, tokens, std::nullopt));
  return save_onedrive_session(context, session);
}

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
  OneDriveAuthContext context;
  context.data_dir = *dir / "data";
  context.secrets = std::make_shared<bq::testing::MemorySecretStore>();
  context.endpoints.authorize_url = (*mock)->authorize_url();
  context.endpoints.token_url = (*mock)->token_url();
  context.endpoints.graph_base = (*mock)->graph_base();
  context.endpoints.client_id = (*mock)->client_id();
  context.endpoints.ca_file = (*mock)->ca().ca_cert;
  if (auto signed_in = sign_in(context, **mock); !signed_in) {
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
  fs::remove_all(*dir);
  return 0;
}
