/*
 * Drives the sign-in commands by name through a managed test app and checks what they leave
 * behind. The two drive backends are lambdas that write to the fixture's maps, so a test can read
 * `pending`, `sessions` and `opened` right after a reply, or fill them first to set a scene. The
 * provider selection takes the other path: it is written to and read back from the settings in the
 * library database. The opener and the backends hold a pointer to the fixture, so the sign-in
 * runtime has to stop before the fixture goes.
 */
#include "app/commands/cloud_drive_signin_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "app/commands/command_test_support.h"
#include "core/services/cloud_sync/connection/provider_selection.h"
#include "core/services/settings/settings_store.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::app::commands {
namespace {

namespace ds = cloud_sync::drive_signin;

// Both drives over in-memory halves: a begin stores a pending state per
// drive, a disconnect removes the "session".
class DriveSignInCommandsTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    // Set before a command or helper reads it, so `select` and `selection` work on the same
    // in-memory secrets.
    state_->secrets = std::make_shared<bq::testing::MemorySecretStore>();
    register_drive_signin_states(
        *app_,
        [this](const std::string& url) {
          // Keeps the URL and reports success, so no browser starts.
          opened.push_back(url);
          return Status{};
        },
        ds::DriveSignInServices{backend("google"), backend("onedrive")});
  }
  // The environment variable belongs to the whole process, so it is cleared here even when a test
  // stopped halfway; otherwise later tests would find Google switched off.
  void TearDown() override {
    // Comes first, while the maps that the backends write to still exist.
    app_->try_state<oauth_loopback::OAuthLoopbackRuntime>()->shutdown();
    ::unsetenv("BRINDLEQUAY_DISABLE_GOOGLE_DRIVE");
    CommandTest::TearDown();
  }
  // A stored session's status as the real backends write it.
  static nlohmann::ordered_json status_json(const std::string& name, bool connected) {
    // The key order matters in ordered JSON: the drive's own fields go between `account_id` and
    // `expires_at`.
    nlohmann::ordered_json status{{"connected", connected}, {"account_id", nullptr}};
    if (name == "google") {
      status["email"] = nullptr;
      status["display_name"] = nullptr;
    } else {
      status["display_name"] = nullptr;
      status["user_principal_name"] = nullptr;
    }
    status["expires_at"] = nullptr;
    status["scopes"] = nlohmann::ordered_json::array();
    return status;
  }

  ds::DriveSignInBackend backend(std::string name) {
    ds::DriveSignInBackend b;
    if (name == "google") {
      b.check_enabled = []() -> Status {
        // Read on each call, not at registration, so a test can flip the switch midway. Just the
        // exact value "1" refuses; "true" would leave the drive enabled.
        const char* off = std::getenv("BRINDLEQUAY_DISABLE_GOOGLE_DRIVE");
        if (off && std::string(off) == "1")
          return fail("Google Drive cloud sync is not enabled yet.");
        return {};
      };
    }
    b.begin = [this, name](const ds::DriveSignInEnvironment&,
                           const std::string& redirect) -> Result<ds::OAuthAuthorizationStart> {
      // Both drives share the counter, so no two states are equal: two Google begins and one
      // OneDrive begin give google-state-1, google-state-2 and onedrive-state-3.
      const std::string state = name + "-state-" + std::to_string(++begun);
      pending[name] = state;
      return ds::OAuthAuthorizationStart{
          "https://auth.example/" + name + "?state=" + state, state, redirect, {"scope"}};
    };
    // Reports a connected account but adds nothing to `sessions`; the tests enter sessions by
    // hand.
    b.complete = [name](const ds::DriveSignInEnvironment&,
                        const std::string&) -> Result<nlohmann::ordered_json> {
      return status_json(name, true);
    };
    b.clear_pending = [this, name](const ds::DriveSignInEnvironment&) { pending.erase(name); };
    b.disconnect = [this, name](const ds::DriveSignInEnvironment&) {
      sessions.erase(name);
      pending.erase(name);
    };
    b.load_status = [this,
                     name](const ds::DriveSignInEnvironment&) -> Result<nlohmann::ordered_json> {
      // The presence of the key decides, not its value: an entry set to false would still count as
      // connected.
      return status_json(name, sessions.count(name) > 0);
    };
    return b;
  }
  // A failed ASSERT leaves this helper but not the calling test, which would go on with the
  // earlier selection.
  void select(settings::CloudProviderPreset preset, std::string account) {
    auto guard = state_->main_db.lock();
    const settings::SettingsStore store{*guard, *state_->secrets};
    ASSERT_TRUE(cloud_sync::connection::apply_provider_preset(
        store, app_->app_data_dir(),
        cloud_sync::connection::CloudProviderSelection{std::move(account), true, preset}, 1));
  }
  settings::CloudSyncSettings selection() {
    auto guard = state_->main_db.lock();
    return *settings::read_cloud_sync_settings(settings::SettingsStore{*guard, *state_->secrets});
  }

  std::vector<std::string> opened;
  std::map<std::string, std::string> pending;
  std::map<std::string, bool> sessions;
  int begun = 0;
};

TEST_F(DriveSignInCommandsTest, ASecondBeginReplacesTheWaitingSignIn) {
  const auto first = ok("begin_google_drive_auth");
  const auto second = ok("begin_google_drive_auth");
  EXPECT_NE(first["redirect_uri"], second["redirect_uri"]);
  EXPECT_NE(first["state"], second["state"]);
  EXPECT_TRUE(std::string(second["redirect_uri"]).starts_with("http://localhost:"));
  EXPECT_EQ(pending["google"], second["state"]);
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_EQ(second.begin().key(), "authorization_url");
  // The other drive waits beside it.
  ok("begin_onedrive_auth");
  // Three begins leave two entries, since the second Google state overwrote the first.
  EXPECT_EQ(pending.size(), 2u);
  EXPECT_EQ(ok("cancel_cloud_provider_auth", {{"presetId", "one_drive"}}), true);
  EXPECT_EQ(pending.count("onedrive"), 0u);
  EXPECT_EQ(ok("cancel_cloud_provider_auth", {{"presetId", "google_drive"}}), true);
  // Neither the replaced sign-in nor the two cancelled ones send an outcome event.
  EXPECT_TRUE(app_->take_events().empty());
}

TEST_F(DriveSignInCommandsTest, CancelWithNothingWaitingLeavesThePendingStateAlone) {
  pending["google"] = "left over";
  // The reply tells whether a sign-in was waiting; with none, `clear_pending` must not run, or the
  // entry would be gone.
  EXPECT_EQ(ok("cancel_cloud_provider_auth", {{"presetId", "google_drive"}}), false);
  EXPECT_EQ(pending["google"], "left over");
  EXPECT_EQ(error("cancel_cloud_provider_auth", {{"presetId", "webdav"}}),
            "Cloud provider does not use external OAuth authorization");
}

TEST_F(DriveSignInCommandsTest, DisconnectResetsTheSelectionOnlyWhenItIsTheDrives) {
  select(settings::CloudProviderPreset::kWebdav, "dav-account");
  sessions["onedrive"] = true;
  ok("disconnect_onedrive");
  EXPECT_EQ(sessions.count("onedrive"), 0u);
  // The OneDrive session is gone, yet the WebDAV selection stays and sync stays on.
  EXPECT_EQ(selection().provider_preset, settings::CloudProviderPreset::kWebdav);
  EXPECT_TRUE(selection().enabled);

  select(settings::CloudProviderPreset::kGoogleDrive, "sub-1");
  sessions["google"] = true;
  ok("disconnect_google_drive");
  EXPECT_EQ(sessions.count("google"), 0u);
  // Here the selected provider is the drive being disconnected, so the preset is cleared and sync
  // goes off with it.
  EXPECT_FALSE(selection().provider_preset.has_value());
  EXPECT_FALSE(selection().enabled);
}

TEST_F(DriveSignInCommandsTest, TheGoogleSwitchRefusesBeginAndStatus) {
  sessions["google"] = true;
  EXPECT_EQ(ok("get_google_drive_connection_status")["connected"], true);
  ::setenv("BRINDLEQUAY_DISABLE_GOOGLE_DRIVE", "1", 1);
  EXPECT_EQ(error("get_google_drive_connection_status"),
            "Google Drive cloud sync is not enabled yet.");
  EXPECT_EQ(error("begin_google_drive_auth"), "Google Drive cloud sync is not enabled yet.");
  // The refusal comes before the backend's `begin`, which would have stored a state.
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(ok("get_onedrive_connection_status")["connected"], false);
}

}  // namespace
}  // namespace bq::app::commands
