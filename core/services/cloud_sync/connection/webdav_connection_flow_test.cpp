/*
 * Runs the WebDAV connection flow against an in-memory secret store, a real folder and a test
 * database, with the server replaced by a recording probe. The tests save a connection, make one
 * step fail, and then compare the three places that must agree: the secret, the file and the
 * settings. Failures are provoked through the probe error, an unavailable secret store, an SQL
 * trigger or a poisoned mutex. The probe log shows whether the server would have been asked.
 */
#include "core/services/cloud_sync/connection/webdav_connection_flow.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/db/schema.h"
#include "core/services/cloud_sync/connection/connection_flow_test_support.h"
#include "core/services/cloud_sync/connection/provider_selection.h"
#include "core/services/settings/settings_service.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::cloud_sync::connection {
namespace {

namespace fs = std::filesystem;

class WebDavConnectionFlowTest
    : public test_support::ConnectionFlowTest<testing::MemorySecretStore> {
 protected:
  // The probe and clock are replaced here: the probe succeeds unless probe_error_ is set, and the
  // time is always 100. The lambda holds `this`, so the context must not outlive the test.
  WebDavConnectionContext context() {
    return WebDavConnectionContext{secrets_, dir_, library_,
                                   [this](const ResolvedWebDavConnection& c) -> Status {
                                     // The password is logged before the outcome is decided, so
                                     // failed probes are recorded too.
                                     probed_.push_back(c.password);
                                     if (probe_error_) return fail(*probe_error_);
                                     return {};
                                   },
                                   [] { return int64_t{100}; }};
  }
  static WebDavConnectionInput input(std::string url, std::string password = "pw") {
    WebDavConnectionInput in;
    in.server_url = std::move(url);
    in.username = "ann";
    in.password = std::move(password);
    return in;
  }
  // Dereferences the read result unchecked, so the secret store must be available when this is
  // called.
  std::optional<std::string> secret() {
    return *secrets_.read(kWebDavSecretService, kWebDavSecretAccount);
  }
  // Gives no value both for a missing file and for one that does not load.
  std::optional<std::string> stored_url() {
    auto loaded = load_webdav_connection_config(dir_);
    if (!loaded) return std::nullopt;
    return loaded->config.server_url;
  }
  // Reading settings still works, so a save passes its selection check and fails only when it
  // applies the selection, after the connection has been stored.
  void fail_settings_writes() {
    exec(
        "CREATE TRIGGER refuse_settings BEFORE UPDATE ON settings BEGIN SELECT "
        "RAISE(ABORT, 'settings are read-only'); END");
  }

  std::vector<std::string> probed_;
  std::optional<std::string> probe_error_;
};

TEST_F(WebDavConnectionFlowTest, SaveProbesStoresAndSelectsWebdav) {
  const auto status =
      save_webdav_connection(context(), input("https://a.example.org/dav/", " pw "));
  ASSERT_TRUE(status) << status.error().display();
  EXPECT_EQ(probed_, std::vector<std::string>{" pw "});
  EXPECT_EQ(status->account_id, "https://a.example.org/dav|ann");
  const CloudSyncSettings settings = stored_settings();
  EXPECT_TRUE(settings.enabled);
  EXPECT_EQ(settings.provider_preset, CloudProviderPreset::kWebdav);
  EXPECT_EQ(settings.provider_account_id, "https://a.example.org/dav|ann");

  // A new password for the same server and user keeps the account.
  ASSERT_TRUE(save_webdav_connection(context(), input("https://a.example.org/dav", "new")));
  EXPECT_EQ(secret(), "new");
  EXPECT_EQ(stored_settings().provider_account_id, "https://a.example.org/dav|ann");
}

TEST_F(WebDavConnectionFlowTest, RefusalsBeforeStoringLeaveTheEarlierConnection) {
  ASSERT_TRUE(save_webdav_connection(context(), input("https://old.example.org", "old")));
  // This row is the pending work that blocks a change to another account.
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, "
      "created_at, updated_at) VALUES ('q', 'note', 'n', 'upsert', 'upload', 1, 1)");
  probed_.clear();

  // Another account of the same preset with work pending: the server is
  // never asked.
  const auto pending = save_webdav_connection(context(), input("https://new.example.org", "new"));
  ASSERT_FALSE(pending);
  EXPECT_TRUE(pending.error().display().starts_with("cloud_sync_has_pending_work:"));
  EXPECT_TRUE(probed_.empty());

  probe_error_ = "WebDAV authentication failed";
  // The same URL and user as the stored account pass the selection check despite the pending row,
  // so this attempt gets as far as the failing probe.
  const auto probe = save_webdav_connection(context(), input("https://old.example.org", "new"));
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().display(), "WebDAV authentication failed");

  EXPECT_EQ(secret(), "old");
  EXPECT_EQ(stored_url(), "https://old.example.org");
  EXPECT_EQ(stored_settings().provider_account_id, "https://old.example.org|ann");
}

TEST_F(WebDavConnectionFlowTest, AnUnreachableKeyringKeepsTheSelection) {
  ASSERT_TRUE(save_webdav_connection(context(), input("https://old.example.org", "old")));
  // The probe does not use the secret store, so it still succeeds and the save stops at writing
  // the password, before the file or the selection is touched.
  secrets_.set_unavailable(true);
  const auto saved = save_webdav_connection(context(), input("https://old.example.org", "new"));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().display().starts_with("WebDAV keyring write failed: "));
  // Needed before secret() is called, since that helper reads the store without checking for
  // failure.
  secrets_.set_unavailable(false);
  EXPECT_EQ(secret(), "old");
  EXPECT_EQ(stored_settings().provider_preset, CloudProviderPreset::kWebdav);
  EXPECT_EQ(stored_settings().provider_account_id, "https://old.example.org|ann");
}

TEST_F(WebDavConnectionFlowTest, FailedSelectionPutsThePreviousStateBack) {
  struct Case {
    const char* name;
    const char* url;
    bool earlier_connection;
    bool earlier_secret_only;
    std::optional<std::string> secret_after;
    std::optional<std::string> url_after;
  };
  // One case for each way the restore can go: store the old connection again, delete the new one,
  // or leave the new one in place.
  const Case cases[] = {
      {"previous connection restored", "https://old.example.org", true, false, "old",
       "https://old.example.org"},
      {"nothing before: new one removed", "https://new.example.org", false, false, std::nullopt,
       std::nullopt},
      {"unreadable before: left as saved", "https://new.example.org", false, true, "new",
       "https://new.example.org"},
  };
  for (const Case& c : cases) {
    // The second case must start with nothing stored although the first leaves a connection
    // behind, so the fixture is set up again for each case.
    SetUp();
    if (c.earlier_connection) {
      ASSERT_TRUE(save_webdav_connection(context(), input("https://old.example.org", "old")));
    }
    if (c.earlier_secret_only) {
      // A secret without its file makes a connection that exists but cannot be read, so there is
      // nothing complete to put back.
      ASSERT_TRUE(secrets_.write(kWebDavSecretService, kWebDavSecretAccount, "x", "stale"));
    }
    // Installed after the earlier save, because that save has to update the settings itself.
    fail_settings_writes();
    const auto saved = save_webdav_connection(context(), input(c.url, "new"));
    ASSERT_FALSE(saved) << c.name;
    // The caller must see the original selection error, which shows that the restore itself
    // succeeded.
    EXPECT_NE(saved.error().display().find("settings are read-only"), std::string::npos) << c.name;
    EXPECT_EQ(secret(), c.secret_after) << c.name;
    EXPECT_EQ(stored_url(), c.url_after) << c.name;
    exec("DROP TRIGGER refuse_settings");
  }
}

TEST_F(WebDavConnectionFlowTest, DisconnectEndsOnlyTheWebdavSelection) {
  // Nothing stored: succeeds.
  EXPECT_TRUE(disconnect_webdav(context()));

  ASSERT_TRUE(save_webdav_connection(context(), input("https://a.example.org")));
  ASSERT_TRUE(disconnect_webdav(context()));
  EXPECT_FALSE(stored_settings().enabled);
  EXPECT_FALSE(stored_settings().provider_preset);
  EXPECT_FALSE(secret());
  EXPECT_FALSE(fs::exists(webdav_connection_config_path(dir_)));

  // Another provider selected: its settings stay.
  ASSERT_TRUE(save_webdav_connection(context(), input("https://a.example.org")));
  {
    // The inner block releases the library lock before disconnect_webdav takes it.
    auto guard = library_.lock();
    ASSERT_TRUE(settings::write_cloud_sync_settings(
        settings::SettingsStore{*guard, secrets_},
        CloudSyncSettings{true, CloudProviderPreset::kS3, "bucket"}, 5));
  }
  ASSERT_TRUE(disconnect_webdav(context()));
  EXPECT_EQ(stored_settings().provider_preset, CloudProviderPreset::kS3);
  EXPECT_EQ(stored_settings().provider_account_id, "bucket");
  // The stored WebDAV connection is removed even though S3 stays selected.
  EXPECT_FALSE(secret());

  // Ending the selection fails: nothing is removed.
  ASSERT_TRUE(save_webdav_connection(context(), input("https://a.example.org")));
  // Makes the very first step of the disconnect fail at the lock, so the secret and the file must
  // both survive.
  library_.poison();
  const auto refused = disconnect_webdav(context());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "database mutex was poisoned");
  EXPECT_EQ(secret(), "pw");
  EXPECT_TRUE(fs::exists(webdav_connection_config_path(dir_)));
}

TEST_F(WebDavConnectionFlowTest, TestNeedsBothHalves) {
  EXPECT_EQ(test_webdav_connection(context()).error().display(),
            "WebDAV is not configured. Configure WebDAV first.");
  ASSERT_TRUE(save_webdav_connection(context(), input("https://a.example.org")));
  probed_.clear();
  EXPECT_TRUE(test_webdav_connection(context()));
  EXPECT_EQ(probed_.size(), 1u);
  // Only the password goes and the file stays, which leads to the second error message instead of
  // "not configured".
  ASSERT_TRUE(secrets_.remove(kWebDavSecretService, kWebDavSecretAccount));
  const auto missing = test_webdav_connection(context());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("WebDAV secret is unavailable: "));
}

}  // namespace
}  // namespace bq::cloud_sync::connection
