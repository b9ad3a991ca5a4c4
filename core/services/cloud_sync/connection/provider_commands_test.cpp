/*
 * Runs the provider commands against a settings store, a test store of secrets and a folder of its
 * own. The cases cover what the platform refuses, what a blank account turns into, and when
 * reconciliation may reset the selection. Each outcome is checked twice where it matters: in the
 * command's answer and in the settings read back afterwards.
 */
#include "core/services/cloud_sync/connection/provider_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/services/cloud_sync/connection/s3_connection_store.h"
#include "core/services/cloud_sync/connection/webdav_connection_store.h"
#include "core/services/settings/settings_service.h"
#include "testing/settings/settings_test_support.h"

namespace bq::cloud_sync::connection {
namespace {

namespace fs = std::filesystem;
using domain::CloudSyncProviderPresetId;

// Adds a data folder to the settings fixture, because the WebDAV configuration lives in files
// while its password lives in the secret store.
class ProviderCommandsTest : public settings::test_support::SettingsTest {
 protected:
  // The process id and test name keep parallel runs apart, and the folder is emptied first in case
  // an earlier process with the same id left files behind.
  void SetUp() override {
    SettingsTest::SetUp();
    dir_ = fs::temp_directory_path() /
           ("bq-provider-commands-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    ::unsetenv("BRINDLEQUAY_DISABLE_GOOGLE_DRIVE");
  }
  // Writes the settings directly, without the commands, so a test can start from a selection whose
  // credentials were never stored.
  void select(std::optional<CloudProviderPreset> preset, std::optional<std::string> account) {
    ASSERT_TRUE(settings::write_cloud_sync_settings(
        store(), CloudSyncSettings{true, preset, std::move(account)}, 1));
  }
  // Stores both halves of a WebDAV connection, the configuration in dir_ and the password in
  // secrets_; reconciliation needs both.
  void store_webdav() {
    WebDavConnectionInput in;
    in.server_url = "https://dav.example.org";
    in.username = "ann";
    in.password = "pw";
    ASSERT_TRUE(store_webdav_connection(secrets_, dir_, *resolve_webdav_connection_input(in)));
  }
  fs::path dir_;
};

TEST_F(ProviderCommandsTest, PresetListFollowsThePlatform) {
  struct Case {
    const char* env;
    bool google;
  };
  // "True" and "no" are not among the exact values that disable Google Drive, so both expect it to
  // stay available.
  for (const Case c : {Case{nullptr, true}, Case{"true", false}, Case{"YES", false},
                       Case{"True", true}, Case{"no", true}}) {
    if (c.env)
      ::setenv("BRINDLEQUAY_DISABLE_GOOGLE_DRIVE", c.env, 1);
    else
      ::unsetenv("BRINDLEQUAY_DISABLE_GOOGLE_DRIVE");
    const auto presets = list_cloud_sync_provider_presets();
    // The count holds in every case because unavailable presets stay in the list.
    ASSERT_EQ(presets.size(), 5u);
    for (const auto& preset : presets) {
      if (preset.id == CloudSyncProviderPresetId::GoogleDrive) {
        EXPECT_EQ(preset.implemented, c.google) << (c.env ? c.env : "unset");
      }
      if (preset.id == CloudSyncProviderPresetId::ICloud) {
        EXPECT_FALSE(preset.implemented);
        EXPECT_FALSE(preset.storage_capabilities);
      }
    }
  }
  ::setenv("BRINDLEQUAY_DISABLE_GOOGLE_DRIVE", "1", 1);
  EXPECT_EQ(
      set_cloud_sync_provider_preset(store(), dir_, CloudSyncProviderPresetId::GoogleDrive, "x", 1)
          .error()
          .display(),
      "Google Drive cloud sync is not enabled yet.");
  EXPECT_EQ(set_cloud_sync_provider_preset(store(), dir_, CloudSyncProviderPresetId::ICloud, "", 1)
                .error()
                .display(),
            "iCloud cloud sync is only available on macOS.");
  // Neither refused call above may leave a selection behind.
  EXPECT_FALSE(settings::read_cloud_sync_settings(store())->provider_preset);
}

TEST_F(ProviderCommandsTest, BlankAccountIdIsStoredAsNoneAndSyncIsOn) {
  // Three spaces trim to nothing, so the preset is stored with no account while sync is still
  // switched on.
  const auto overview =
      set_cloud_sync_provider_preset(store(), dir_, CloudSyncProviderPresetId::S3, "   ", 1);
  ASSERT_TRUE(overview) << overview.error().display();
  EXPECT_TRUE(overview->enabled);
  const auto stored = *settings::read_cloud_sync_settings(store());
  EXPECT_EQ(stored.provider_preset, CloudProviderPreset::kS3);
  EXPECT_FALSE(stored.provider_account_id);
  const auto off = set_cloud_sync_enabled(store(), dir_, false, 2);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
}

TEST_F(ProviderCommandsTest, ReconcileResetsOnlyWhenThePasswordIsReallyGone) {
  // With no provider selected there is nothing to reset, so the answer is false.
  EXPECT_FALSE(*reconcile_cloud_sync_provider_credentials(store(), dir_, 1));

  store_webdav();
  select(CloudProviderPreset::kWebdav, "https://dav.example.org|ann");
  EXPECT_FALSE(*reconcile_cloud_sync_provider_credentials(store(), dir_, 2));

  // A keyring that cannot be reached is an error; the selection stays.
  secrets_.set_unavailable(true);
  // The password is still stored here; only reading it fails. Treating that as missing would wipe
  // a working selection.
  const auto unreachable = reconcile_cloud_sync_provider_credentials(store(), dir_, 3);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().display().starts_with("WebDAV keyring read failed: "));
  secrets_.set_unavailable(false);
  EXPECT_EQ(settings::read_cloud_sync_settings(store())->provider_preset,
            CloudProviderPreset::kWebdav);

  // Only the password goes; the configuration stays in dir_, which shows that one missing half is
  // enough for a reset.
  ASSERT_TRUE(secrets_.remove(kWebDavSecretService, kWebDavSecretAccount));
  EXPECT_TRUE(*reconcile_cloud_sync_provider_credentials(store(), dir_, 4));
  EXPECT_FALSE(settings::read_cloud_sync_settings(store())->provider_preset);

  // S3: a damaged secret is an error, a missing one resets.
  select(CloudProviderPreset::kS3, "bucket");
  // An unfinished JSON object is present but unreadable, so the result itself must be an error.
  // The next line therefore tests the result without dereferencing it, unlike the checks for a
  // plain false.
  ASSERT_TRUE(secrets_.write(kS3SecretService, kS3SecretAccount, "x", "{"));
  EXPECT_FALSE(reconcile_cloud_sync_provider_credentials(store(), dir_, 5));
  ASSERT_TRUE(secrets_.remove(kS3SecretService, kS3SecretAccount));
  EXPECT_TRUE(*reconcile_cloud_sync_provider_credentials(store(), dir_, 6));
}

}  // namespace
}  // namespace bq::cloud_sync::connection
