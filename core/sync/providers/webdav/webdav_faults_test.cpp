// Faults of WebDAV servers and of the network, and what the provider and
// the account's request governor make of them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/providers/webdav/webdav_errors.h"
#include "core/sync/storage/failure_classes.h"
#include "testing/sync/webdav_servers.h"

namespace bq::sync::providers::webdav {
namespace {

using bq::sync::testing::WebDavServerKind;
using bq::sync::testing::WebDavTestServer;

std::filesystem::path make_temp_dir(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / name).string() + "XXXXXX";
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  return pattern;
}

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The server's access log once a last request of an ungoverned client,
// to `marker`, shows in it: lighttpd writes its log lines in batches.
std::vector<std::string> access_log_through(const WebDavTestServer& server,
                                            const std::string& marker) {
  auto client =
      new_webdav_client(server.url(), server.user(), server.password(), std::nullopt, nullptr);
  EXPECT_TRUE(client->get(marker));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::vector<std::string> lines = lines_of(*server.access_log());
    if (!lines.empty() && lines.back().find(marker) != std::string::npos) return lines;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the marker request never reached the access log";
      return lines;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class GovernedFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("bq_webdav_faults_");
    data_db_ = dir_ / "data.db";
    auto conn = db::Connection::open(data_db_);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(db::initialize_library_schema(*conn));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::shared_ptr<storage::CloudRequestGovernor> governor() {
    auto opened = storage::open_request_governor(data_db_, kAccount);
    EXPECT_TRUE(opened) << opened.error().chain();
    return *opened;
  }
  local_state::ProviderRuntimeState runtime_state() {
    auto conn = db::Connection::open(data_db_);
    EXPECT_TRUE(conn);
    auto state = local_state::get_provider_runtime_state(*conn, kAccount);
    EXPECT_TRUE(state) << state.error().chain();
    return *state;
  }

  static constexpr std::string_view kAccount = "webdav:reader@127.0.0.1";
  std::filesystem::path dir_;
  std::filesystem::path data_db_;
};

TEST_F(GovernedFaultTest, WrongPasswordBlocksTheAccountLocallyAcrossReopening) {
  auto server = WebDavTestServer::start(WebDavServerKind::kLighttpd, dir_ / "server");
  ASSERT_TRUE(server) << server.error().chain();
  {
    auto client = new_webdav_client((*server)->url(), (*server)->user(), "wrong password",
                                    std::nullopt, governor());
    const int64_t before = unix_now();
    auto refused = client->stat("Brindlequay/v3/heads/w.json");
    ASSERT_FALSE(refused);
    const domain::CloudRemoteError* record = find_remote_error(refused.error());
    ASSERT_NE(record, nullptr) << refused.error().chain();
    EXPECT_EQ(record->kind, domain::CloudRemoteErrorKind::Authentication);
    EXPECT_EQ(record->http_status, 401);
    EXPECT_FALSE(record->retryable);
    EXPECT_EQ(storage::host_error_code_for_kind(record->kind), "authentication_failed");
    const local_state::ProviderRuntimeState state = runtime_state();
    EXPECT_EQ(state.last_error_class, "authentication_failed");
    ASSERT_TRUE(state.blocked_until);
    EXPECT_GE(*state.blocked_until, before + 1800);
    EXPECT_LE(*state.blocked_until, unix_now() + 1800);

    auto blocked = client->get("Brindlequay/v3/heads/w.json");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().display(), "cloud_provider_blocked");
  }
  // A new run opens the governor on the same database, with the right
  // password this time: still blocked.
  auto client = new_webdav_client((*server)->url(), (*server)->user(), (*server)->password(),
                                  std::nullopt, governor());
  auto put = client->put_immutable("Brindlequay/v3/objects/x", "x");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().display(), "cloud_provider_blocked");
  auto probe = client->probe_conditional_writes();
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().display(), "cloud_provider_blocked");

  // Only the refused PROPFIND reached the server.
  const std::vector<std::string> log = access_log_through(**server, "Brindlequay/marker");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("\"PROPFIND /Brindlequay/v3/heads/w.json HTTP/1.1\" 401"),
            std::string::npos)
      << log[0];
}

}  // namespace
}  // namespace bq::sync::providers::webdav
