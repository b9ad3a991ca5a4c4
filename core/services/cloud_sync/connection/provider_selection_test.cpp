/*
 * Drives the provider choice through its public functions and reads the outcome back from the
 * database tables, the stored settings and a scratch data directory. The apply and forget tests
 * write settings directly, add one queued change and then make the call. The queue row and a
 * cached book file show whether local state was kept or discarded; a pending bootstrap intent
 * shows that a fresh start was recorded. The transition table works on plain values and needs no
 * stored data.
 */
#include "core/services/cloud_sync/connection/provider_selection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/services/settings/settings_service.h"
#include "testing/settings/settings_test_support.h"

namespace bq::cloud_sync::connection {
namespace {

namespace fs = std::filesystem;

class ProviderSelectionTest : public settings::test_support::SettingsTest {
 protected:
  // The process id and test name keep concurrent runs apart, and the removal clears what an
  // aborted run with the same name may have left. The one-byte book is the witness for cache
  // clearing: it must survive a refusal and vanish on a switch.
  void SetUp() override {
    SettingsTest::SetUp();
    dir_ = fs::temp_directory_path() /
           ("bq-provider-selection-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cloud-cache");
    std::ofstream(dir_ / "cloud-cache" / "book.epub") << "x";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the settings straight to the store, so no transition is classified and no bootstrap
  // intent appears before the call under test.
  void store_settings(bool enabled, std::optional<CloudProviderPreset> preset,
                      std::optional<std::string> account) {
    ASSERT_TRUE(settings::write_cloud_sync_settings(
        store(), CloudSyncSettings{enabled, preset, std::move(account)}, 1));
  }
  // One unsent upload is enough to count as pending work: a refused account change then reports
  // ":1".
  void queue_note_change() {
    exec(
        "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, "
        "created_at, updated_at) VALUES ('q', 'note', 'n', 'upsert', 'upload', 1, 1)");
  }
  int64_t queue_rows() { return integer("SELECT COUNT(*) FROM cloud_sync_queue"); }
  int64_t bootstrap_intents() {
    return integer(
        "SELECT COUNT(*) FROM cloud_sync_intents WHERE reason = 'bootstrap' AND status = "
        "'pending'");
  }
  CloudSyncSettings stored() { return *settings::read_cloud_sync_settings(store()); }

  fs::path dir_;
};

TEST_F(ProviderSelectionTest, ClassifiesTransitions) {
  using enum CloudSyncSettingsChange;
  const CloudSyncSettings none{};
  const CloudSyncSettings webdav_a{true, CloudProviderPreset::kWebdav, "a"};
  const CloudSyncSettings webdav_a_blank{true, CloudProviderPreset::kWebdav, " a "};
  const CloudSyncSettings webdav_off{false, CloudProviderPreset::kWebdav, "a"};
  const CloudSyncSettings webdav_b{true, CloudProviderPreset::kWebdav, "b"};
  const CloudSyncSettings s3_no_id{true, CloudProviderPreset::kS3, "  "};
  struct Case {
    CloudSyncSettings from, to;
    bool local_state;
    CloudSyncSettingsChange change;
  };
  // The account " a " is trimmed and equals "a", so nothing changed. Turning off is no change
  // either, while turning on without local state must bootstrap. An S3 choice with a blank id is
  // not ready to run, so leaving WebDAV for it counts as a release and not as a switch.
  const Case cases[] = {
      {webdav_a, webdav_a_blank, true, kUnchanged},
      {webdav_a, webdav_off, false, kUnchanged},
      {webdav_off, webdav_a, false, kBootstrap},
      {webdav_a, webdav_b, true, kSwitched},
      {none, webdav_a, true, kSwitched},
      {webdav_a, s3_no_id, true, kReleased},
      {webdav_a, none, false, kReleased},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_cloud_sync_settings_change(c.from, c.to, c.local_state), c.change)
        << (c.to.provider_account_id ? *c.to.provider_account_id : "-");
  }
}

TEST_F(ProviderSelectionTest, TurningOffKeepsQueueAndTurningOnWithoutStateBootstraps) {
  store_settings(true, CloudProviderPreset::kWebdav, "a");
  queue_note_change();
  ASSERT_TRUE(apply_cloud_sync_enabled(store(), dir_, false, 5));
  EXPECT_EQ(queue_rows(), 1);
  EXPECT_FALSE(stored().enabled);
  EXPECT_TRUE(fs::exists(dir_ / "cloud-cache" / "book.epub"));

  // With the queue and the intents emptied no local state is left, the off-to-on case that
  // classifies as a bootstrap in the table above.
  exec("DELETE FROM cloud_sync_queue");
  exec("DELETE FROM cloud_sync_intents");
  ASSERT_TRUE(apply_cloud_sync_enabled(store(), dir_, true, 6));
  EXPECT_EQ(bootstrap_intents(), 1);
  // The scopes are compared as stored JSON text, so their order and spacing matter too.
  EXPECT_EQ(text("SELECT scopes_json FROM cloud_sync_intents WHERE reason = 'bootstrap'"),
            "[\"account\",\"ask_book\",\"catalog\",\"notes\",\"structured\"]");
}

TEST_F(ProviderSelectionTest, PendingWorkBlocksOnlyAnAccountChangeOfTheSamePreset) {
  store_settings(true, CloudProviderPreset::kWebdav, "a");
  queue_note_change();

  const CloudProviderSelection other_account{"b", true, CloudProviderPreset::kWebdav};
  // The refusal must come before any write: the queue row, account "a" and the cached book are all
  // checked afterwards, and the check-only function has to give the same verdict.
  const auto refused = apply_provider_preset(store(), dir_, other_account, 7);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "cloud_sync_has_pending_work:1");
  EXPECT_FALSE(check_cloud_sync_settings_change(store(), other_account));
  EXPECT_EQ(queue_rows(), 1);
  EXPECT_EQ(stored().provider_account_id, "a");
  EXPECT_TRUE(fs::exists(dir_ / "cloud-cache" / "book.epub"));

  // Another preset discards the queue and the caches and bootstraps.
  const CloudProviderSelection s3{"bucket", true, CloudProviderPreset::kS3};
  // The same queued item that blocked account "b" does not block S3, since the preset differs;
  // applying the choice then discards that item.
  ASSERT_TRUE(check_cloud_sync_settings_change(store(), s3));
  const auto switched = apply_provider_preset(store(), dir_, s3, 8);
  ASSERT_TRUE(switched) << switched.error().display();
  EXPECT_EQ(queue_rows(), 0);
  EXPECT_EQ(switched->provider_preset, CloudProviderPreset::kS3);
  EXPECT_FALSE(fs::exists(dir_ / "cloud-cache"));
  EXPECT_EQ(bootstrap_intents(), 1);
}

TEST_F(ProviderSelectionTest, ChoosingTheSameWebdavAccountClearsThrottlingOnly) {
  store_settings(true, CloudProviderPreset::kWebdav, "a");
  queue_note_change();
  exec(
      "INSERT INTO cloud_sync_provider_runtime_state(account_key, blocked_until, "
      "throttle_streak, updated_at) VALUES ('webdav:a', 9999, 3, 1)");
  // " a " is trimmed to "a", so this chooses the active account again and the row keyed "webdav:a"
  // is the one reset.
  ASSERT_TRUE(apply_provider_preset(store(), dir_, {" a ", true, CloudProviderPreset::kWebdav}, 9));
  // One number covers both columns: a NULL blocked_until reads as -1 and a streak of 0 adds
  // nothing, giving -1. The row as inserted would give 9999 + 3 = 10002.
  EXPECT_EQ(integer("SELECT COALESCE(blocked_until, -1) + throttle_streak FROM "
                    "cloud_sync_provider_runtime_state WHERE account_key = 'webdav:a'"),
            -1);
  EXPECT_EQ(queue_rows(), 1);

  // The enable switch never touches throttling.
  exec("UPDATE cloud_sync_provider_runtime_state SET throttle_streak = 4");
  ASSERT_TRUE(apply_cloud_sync_enabled(store(), dir_, true, 10));
  EXPECT_EQ(integer("SELECT throttle_streak FROM cloud_sync_provider_runtime_state"), 4);
}

TEST_F(ProviderSelectionTest, ForgetDiscardsWithoutThePendingTest) {
  store_settings(true, CloudProviderPreset::kWebdav, "a");
  queue_note_change();
  // The setup is the one that makes an account change fail with pending work; here the queued item
  // is dropped instead, and the preset is cleared along with the enabled flag.
  const auto forgotten = forget_cloud_sync_provider(store(), dir_, 11);
  ASSERT_TRUE(forgotten) << forgotten.error().display();
  EXPECT_FALSE(forgotten->enabled);
  EXPECT_FALSE(forgotten->provider_preset);
  EXPECT_EQ(queue_rows(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "cloud-cache"));
}

TEST_F(ProviderSelectionTest, RunIdentityAndLocalStateMarker) {
  store_settings(true, CloudProviderPreset::kWebdav, "a");
  EXPECT_TRUE(verify_cloud_sync_run_identity(store(), CloudProviderPreset::kWebdav, " a"));
  EXPECT_EQ(
      verify_cloud_sync_run_identity(store(), CloudProviderPreset::kS3, "a").error().display(),
      "provider_not_selected");
  EXPECT_EQ(
      verify_cloud_sync_run_identity(store(), CloudProviderPreset::kWebdav, "b").error().display(),
      "account_changed");

  // The stored account has the key "webdav:a", so asking for "webdav:b" is an error and must not
  // rebuild anything under the wrong key.
  EXPECT_EQ(ensure_file_backed_v3_local_state(store(), dir_, "webdav:b", 1).error().display(),
            "file_backed_v3_local_state_account_mismatch");
  const auto rebuilt = ensure_file_backed_v3_local_state(store(), dir_, "webdav:a", 1);
  ASSERT_TRUE(rebuilt) << rebuilt.error().display();
  EXPECT_TRUE(*rebuilt);
  EXPECT_EQ(bootstrap_intents(), 1);
  // The marker is compared as an integer and not as text: "2", "02" and "+2" all count as current,
  // so no rebuild follows. "2.0" further down does not, and the state is rebuilt.
  for (const char* marker : {"2", "02", "+2"}) {
    exec(std::string("UPDATE cloud_sync_state SET value = '") + marker +
         "' WHERE key LIKE 'cloud.sync.file_backed_v3.local_state.%'");
    // The star matters: it tests the returned flag, where the bare result would only tell whether
    // the call succeeded.
    EXPECT_FALSE(*ensure_file_backed_v3_local_state(store(), dir_, "webdav:a", 2)) << marker;
  }
  exec(
      "UPDATE cloud_sync_state SET value = '2.0' WHERE key LIKE "
      "'cloud.sync.file_backed_v3.local_state.%'");
  EXPECT_TRUE(*ensure_file_backed_v3_local_state(store(), dir_, "webdav:a", 3));
}

}  // namespace
}  // namespace bq::cloud_sync::connection
