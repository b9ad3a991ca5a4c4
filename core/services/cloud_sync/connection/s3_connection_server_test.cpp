// Saving S3 connections against the loopback S3 server: the storage check
// inside the save is a real one, with signatures checked (behind the
// middleware) or not (plain, which also ignores conditional headers).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/db/schema.h"
#include "core/services/cloud_sync/connection/s3_connection_flow.h"
#include "core/services/cloud_sync/connection/s3_connection_store.h"
#include "core/services/settings/settings_store.h"
#include "testing/secrets/memory_secret_store.h"
#include "testing/sync/s3_servers.h"

namespace bq::cloud_sync::connection {
namespace {

namespace fs = std::filesystem;

// The parameter is true for the plain server and false for the one that checks signatures.
class S3ConnectionServerTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    auto conn = db::Connection::open_in_memory();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(db::initialize_library_schema(*conn));
    *library_.lock() = std::move(*conn);
    // Process id and server kind name the directory, so the two variants never share stored
    // objects.
    dir_ = fs::temp_directory_path() /
           ("bq-s3-connection-" + std::to_string(::getpid()) + (GetParam() ? "-plain" : "-strict"));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    sync::testing::S3ServerOptions options;
    options.plain = GetParam();
    auto started = sync::testing::S3TestServer::start(dir_, options);
    ASSERT_TRUE(started) << started.error().chain();
    server_ = std::move(*started);
  }
  void TearDown() override {
    // The server was started on this directory, so it is stopped before its files are removed.
    server_.reset();
    fs::remove_all(dir_);
  }

  S3ConnectionContext context() {
    const net::HttpClientOptions http = server_->http_options();
    return S3ConnectionContext{secrets_, dir_, library_,
                               [http](const domain::S3ConnectionInput& record) {
                                 return test_s3_connection_record(record, http);
                               },
                               [] { return int64_t{100}; }};
  }
  std::optional<std::string> account() {
    auto guard = library_.lock();
    return settings::read_cloud_sync_settings(settings::SettingsStore{*guard, secrets_})
        ->provider_account_id;
  }

  PoisonedMutex<db::Connection> library_;
  testing::MemorySecretStore secrets_;
  fs::path dir_;
  std::unique_ptr<sync::testing::S3TestServer> server_;
};

// A good save sets the baseline, then each wrong key is tried over it. A refusal by the storage
// must leave both the secret entry and the selected account as the first save left them.
TEST_P(S3ConnectionServerTest, SavesAfterARealCheckAndKeepsItWhenTheKeysAreWrong) {
  const auto saved = save_s3_connection(context(), server_->connection("lib"));
  ASSERT_TRUE(saved) << saved.error().display();
  const std::optional<std::string> stored = *secrets_.read(kS3SecretService, kS3SecretAccount);
  ASSERT_TRUE(stored);
  EXPECT_EQ(account(), saved->account_id);

  domain::S3ConnectionInput wrong_secret = server_->connection("lib");
  wrong_secret.secret_access_key = "not-the-secret";
  domain::S3ConnectionInput wrong_key = server_->connection("lib");
  wrong_key.access_key_id = "NOSUCHKEY";
  struct Case {
    const char* name;
    domain::S3ConnectionInput input;
    const char* error;
    bool plain_server_refuses;
  };
  // Only the secret or only the key id is changed, so the account id stays the same and the
  // pending work of the first save cannot be what refuses the attempt. The plain server still
  // rejects an unknown key id, hence the separate expectation.
  for (const Case& c : {Case{"wrong secret", wrong_secret, "SignatureDoesNotMatch", false},
                        Case{"unknown key id", wrong_key, "InvalidAccessKeyId", true}}) {
    const auto refused = save_s3_connection(context(), c.input);
    if (GetParam() && !c.plain_server_refuses) {
      // Without the middleware nothing checks the signature.
      EXPECT_TRUE(refused) << c.name;
      // The accepted save has replaced the entry with the wrong secret; putting the first text
      // back lets the next case compare against it.
      ASSERT_TRUE(secrets_.write(kS3SecretService, kS3SecretAccount, "x", *stored));
      continue;
    }
    ASSERT_FALSE(refused) << c.name;
    EXPECT_NE(refused.error().display().find(c.error), std::string::npos)
        << c.name << ": " << refused.error().display();
    // Compares the whole entry text, so a changed key or configuration field would show.
    EXPECT_EQ(*secrets_.read(kS3SecretService, kS3SecretAccount), stored) << c.name;
    EXPECT_EQ(account(), saved->account_id) << c.name;
  }
}

// Each test runs twice: first with signatures checked, then against the plain server.
INSTANTIATE_TEST_SUITE_P(BehindTheMiddlewareAndPlain, S3ConnectionServerTest,
                         ::testing::Values(false, true));

}  // namespace
}  // namespace bq::cloud_sync::connection
