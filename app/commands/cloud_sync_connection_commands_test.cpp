/*
 * Sends the cloud sync connection commands through the command dispatcher and checks the JSON
 * replies together with what is left in the secret store, the config file and the provider
 * selection. The fixture puts an in-memory secret store into the app state, so a test can inspect
 * or plant a stored entry directly. WebDAV saving runs against started test servers, while the S3
 * test writes its entry straight into the secret store. Steps within a test share one app state,
 * so their order matters: refusals that need an unconfigured app come before the steps that select
 * a provider.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"
#include "core/services/cloud_sync/connection/s3_connection_store.h"
#include "core/services/cloud_sync/connection/webdav_connection_store.h"
#include "testing/secrets/memory_secret_store.h"
#include "testing/sync/webdav_servers.h"

namespace bq::app::commands {
namespace {

using nlohmann::json;
namespace connection = cloud_sync::connection;

class CloudSyncConnectionCommandsTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    // manage_states() creates state_, so the swap has to follow it. The fixture keeps its own
    // pointer to the store that the commands find in the state.
    secrets_ = std::make_shared<bq::testing::MemorySecretStore>();
    state_->secrets = secrets_;
  }
  // The leading dereference unwraps the read's own result and assumes the read worked; the
  // optional inside it is empty when no entry is stored.
  std::optional<std::string> secret() {
    return *secrets_->read(connection::kWebDavSecretService, connection::kWebDavSecretAccount);
  }
  // Looks under dir_/app, the directory that the handle and the app setup were given.
  bool config_file_exists() {
    return std::filesystem::exists(connection::webdav_connection_config_path(dir_ / "app"));
  }
  void save_refuse_and_disconnect(sync::testing::WebDavServerKind kind);

  std::shared_ptr<bq::testing::MemorySecretStore> secrets_;
};

// rclone ignores conditional writes; the save does not need them.
TEST_F(CloudSyncConnectionCommandsTest, SaveAgainstRealServersAndRefuseAWrongPassword) {
  // Both runs use the same app state, so the first must end fully disconnected: the second starts
  // by expecting no secret, no config file and no preset. A failed ASSERT inside the helper leaves
  // only the helper, so the other server kind is still tried.
  for (const auto kind :
       {sync::testing::WebDavServerKind::kLighttpd, sync::testing::WebDavServerKind::kRclone}) {
    SCOPED_TRACE(kind == sync::testing::WebDavServerKind::kRclone ? "rclone" : "lighttpd");
    save_refuse_and_disconnect(kind);
  }
}

void CloudSyncConnectionCommandsTest::save_refuse_and_disconnect(
    sync::testing::WebDavServerKind kind) {
  // The served files live in dir_/dav, beside the app's dir_/app, so TearDown removes both with
  // dir_.
  auto server = sync::testing::WebDavTestServer::start(kind, dir_ / "dav");
  ASSERT_TRUE(server) << server.error().display();
  const std::string url = (*server)->url();

  // A wrong password: the probe's message, nothing stored.
  const std::string refused = error(
      "save_webdav_connection",
      {{"input", {{"server_url", url}, {"username", (*server)->user()}, {"password", "wrong"}}}});
  EXPECT_FALSE(refused.empty());
  EXPECT_FALSE(secret());
  EXPECT_FALSE(config_file_exists());
  EXPECT_EQ(ok("get_cloud_sync_provider_preset"), json(nullptr));

  // The trailing slash and the spaces around the user name are deliberate: the reply must show the
  // URL without the slash and the name trimmed. An explicit null root_path is accepted and read
  // back as null.
  const json saved = ok("save_webdav_connection", {{"input",
                                                    {{"server_url", url + "/"},
                                                     {"username", " " + (*server)->user() + " "},
                                                     {"password", (*server)->password()},
                                                     {"root_path", nullptr}}}});
  const std::string account = url + "|" + (*server)->user();
  // Parsing and dumping the expected text sorts its keys as in the reply's dump, so the order
  // written in the literal does not matter. The account id is the normalised URL, a bar and the
  // trimmed user name.
  EXPECT_EQ(saved.dump(), json::parse(R"({"configured":true,"has_secret":true,"server_url":")" +
                                      url + R"(","root_path":null,"username":")" +
                                      (*server)->user() + R"(","account_id":")" + account + R"("})")
                              .dump());
  EXPECT_EQ(ok("get_webdav_connection_status"), saved);
  EXPECT_EQ(ok("get_cloud_sync_provider_preset"), json("webdav"));
  // Sent without a payload, so the test has to work from the connection that was just saved.
  EXPECT_EQ(ok("test_webdav_connection"), json(nullptr));
  EXPECT_EQ(ok("get_cloud_sync_request_budget_level"), json("medium"));
  EXPECT_EQ(ok("reconcile_cloud_sync_provider_credentials"), json(false));

  // WebDAV is the selected provider here, so disconnecting must clear the selection as well as the
  // secret and the configuration.
  EXPECT_EQ(ok("disconnect_webdav"), json(nullptr));
  EXPECT_FALSE(secret());
  EXPECT_EQ(ok("get_webdav_connection_status")["configured"], json(false));
  EXPECT_EQ(ok("get_cloud_sync_provider_preset"), json(nullptr));
}

TEST_F(CloudSyncConnectionCommandsTest, PlainHttpToAPrivateNetworkAsksFirst) {
  const json input = {
      {"server_url", "http://192.168.7.9/dav"}, {"username", "u"}, {"password", "p"}};
  const std::string refused = error("save_webdav_connection", {{"input", input}});
  // The message starts with the code and ": ", so only that prefix is compared and the wording
  // after it may change.
  EXPECT_TRUE(refused.starts_with(std::string(connection::kWebDavInsecureHttpCode) + ": "))
      << refused;
  EXPECT_FALSE(secret());
}

TEST_F(CloudSyncConnectionCommandsTest, ArgumentsAndRefusals) {
  // These cases run while nothing is configured or selected, which the last two rely on.
  // Neighbouring cases separate argument parsing from later checks: a missing password is reported
  // by field name, a blank one by its own message; "HIGH" fails as a level, while "high" parses
  // and is then refused because no provider is selected.
  expect_errors_containing({
      {"save_webdav_connection", json::object(), "input"},
      {"save_webdav_connection",
       {{"input", {{"server_url", "https://x"}, {"username", "u"}}}},
       "password"},
      {"save_webdav_connection",
       {{"input", {{"server_url", "https://x"}, {"username", "u"}, {"password", "  "}}}},
       "WebDAV password is required"},
      {"set_cloud_sync_provider_preset", {{"presetId", "dropbox"}, {"accountId", ""}}, "presetId"},
      {"set_cloud_sync_provider_preset",
       {{"presetId", "i_cloud"}, {"accountId", ""}},
       "iCloud cloud sync is only available on macOS."},
      {"set_cloud_sync_request_budget_level", {{"level", "HIGH"}}, "level"},
      {"set_cloud_sync_request_budget_level",
       {{"level", "high"}},
       "cloud_sync_provider_not_selected"},
      {"test_webdav_connection", json::object(),
       "WebDAV is not configured. Configure WebDAV first."},
  });
  // Disconnecting with nothing configured is a success, not an error.
  EXPECT_EQ(ok("disconnect_webdav"), json(nullptr));
  EXPECT_EQ(ok("list_cloud_sync_provider_presets").size(), 5u);

  const json overview =
      ok("set_cloud_sync_provider_preset", {{"presetId", "s3"}, {"accountId", "b"}});
  // Selecting a preset also leaves sync switched on.
  EXPECT_EQ(overview["enabled"], json(true));
  // The level may also arrive as an object with a single null member; {"unlimited": null} is
  // answered with the plain string "unlimited".
  EXPECT_EQ(ok("set_cloud_sync_request_budget_level", {{"level", {{"unlimited", nullptr}}}}),
            json("unlimited"));
  EXPECT_EQ(ok("set_cloud_sync_enabled", {{"enabled", false}})["enabled"], json(false));
  // With sync switched off the snapshot is exactly an empty list; once it is on again, only the
  // presence of an array is checked.
  EXPECT_EQ(ok("get_cloud_sync_activity_snapshot", {{"limit", 5}}), json::parse(R"({"items":[]})"));
  ok("set_cloud_sync_enabled", {{"enabled", true}});
  const json snapshot = ok("get_cloud_sync_activity_snapshot");
  ASSERT_TRUE(snapshot["items"].is_array());
  EXPECT_EQ(error("get_cloud_sync_activity_snapshot", {{"limit", -1}}).empty(), false);
}

// The S3 commands' wire form; saving against a real server is tested with
// the connection flow, whose storage check trusts the test's CA.
TEST_F(CloudSyncConnectionCommandsTest, S3CommandsReadArgumentsAndNeverReplyWithKeys) {
  const json config = {{"endpoint", "https://s3.example.org/"},
                       {"bucket", "books"},
                       {"region", "eu-west-1"},
                       {"prefix", "lib"},
                       {"path_style", true}};
  // Differs from the valid config in its endpoint, so the HTTPS refusal can only come from there.
  json plain_http = config;
  plain_http["endpoint"] = "http://s3.example.org";
  expect_errors_containing({
      {"save_s3_connection", json::object(), "input"},
      {"save_s3_connection",
       {{"input", {{"config", config}, {"access_key_id", "AKID"}}}},
       "secret_access_key"},
      {"save_s3_connection",
       {{"input", {{"config", config}, {"access_key_id", 7}, {"secret_access_key", "s"}}}},
       "expected a string"},
      {"save_s3_connection",
       {{"input", {{"config", plain_http}, {"access_key_id", "AKID"}, {"secret_access_key", "s"}}}},
       "S3 endpoint must use HTTPS"},
  });
  const json none = json::parse(R"({"configured":false,"config":null,"account_id":null})");
  EXPECT_EQ(ok("get_s3_connection_status"), none);
  EXPECT_EQ(ok("disconnect_s3"), json(nullptr));

  // A stored entry reads back normalised, without its keys.
  ASSERT_TRUE(secrets_->write(connection::kS3SecretService, connection::kS3SecretAccount, "x",
                              json{{"config", config},
                                   {"access_key_id", "AKID"},
                                   {"secret_access_key", "hush"},
                                   {"session_token", "tok"}}
                                  .dump()));
  const json status = ok("get_s3_connection_status");
  // The comparison is exact, so a key or session token in the reply would fail it. The endpoint
  // loses its trailing slash. The account id is a JSON array written as a string, holding
  // endpoint, bucket and prefix but not region or path style.
  EXPECT_EQ(
      status,
      json::parse(
          R"({"configured":true,"config":{"endpoint":"https://s3.example.org","bucket":"books",)"
          R"("region":"eu-west-1","prefix":"lib","path_style":true},)"
          R"("account_id":"[\"https://s3.example.org\",\"books\",\"lib\"]"})"));

  // Disconnecting while WebDAV is selected keeps that selection.
  ok("set_cloud_sync_provider_preset", {{"presetId", "webdav"}, {"accountId", "dav"}});
  EXPECT_EQ(ok("disconnect_s3"), json(nullptr));
  EXPECT_EQ(ok("get_s3_connection_status"), none);
  EXPECT_EQ(ok("get_cloud_sync_provider_preset"), json("webdav"));
  // The stored entry is already gone by now, so this shows that the S3 selection is cleared even
  // when there is no connection left to remove.
  ok("set_cloud_sync_provider_preset", {{"presetId", "s3"}, {"accountId", "b"}});
  EXPECT_EQ(ok("disconnect_s3"), json(nullptr));
  EXPECT_EQ(ok("get_cloud_sync_provider_preset"), json(nullptr));
}

}  // namespace
}  // namespace bq::app::commands
