/*
 * Tests the way from the due intents to the pass on a real database file in a directory of its
 * own. The pass is replaced by a hook that records its request and reports "completed", so passes_
 * shows whether a run got that far and with which account, writer and lease device. Clock, machine
 * id and secrets are fixed by the fixture too. Some tests enter through run_due_cloud_sync and its
 * claim, others start at the provider run with a claim made by hand. The helpers take the library
 * lock themselves, so a test must not hold it when it calls them.
 */
#include "core/services/cloud_sync/run/due_sync_run.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/schema.h"
#include "core/services/cloud_sync/intents/local_preflight.h"
#include "core/services/cloud_sync/run/provider_run.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/run_lock.h"
#include "core/sync/local_state/state_store.h"
#include "core/sync/storage/memory_provider.h"
#include "core/utils/error_record.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::cloud_sync {
namespace {

namespace ls = sync::local_state;

constexpr const char* kAccountId = "https://dav.example|reader";
// The key is the preset's name, a colon and the account id.
constexpr const char* kAccountKey = "webdav:https://dav.example|reader";

// Gives each test a fresh library and a CloudSyncRunServices built over it. Members are declared
// so that the machine id path, the secrets and the database outlive the services that use them.
class DueSyncRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run side by side apart. The directory is also the
    // services' data directory, so the run lock file lies in it.
    dir_ = std::filesystem::temp_directory_path() /
           ("bq-due-run-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have ended before its TearDown, so leftovers are
    // removed first.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto conn = db::Connection::open(dir_ / "data.db");
    ASSERT_TRUE(conn) << conn.error().display();
    ASSERT_TRUE(db::set_wal_journal_mode(*conn));
    ASSERT_TRUE(db::initialize_library_schema(*conn));
    database_ = std::make_unique<AppDatabase>(std::move(*conn));
    machine_id_ = (dir_ / "machine-id").string();
    // The line end is part of the fixture: the id must come out trimmed, as "linux:machine-a".
    std::ofstream(machine_id_) << "machine-a\n";
    services_ = std::make_unique<CloudSyncRunServices>(CloudSyncRunServices{
        *database_,
        secrets_,
        dir_,
        "1.0.0",
        [this](domain::CoreDomainChangeBatch batch) { published_.push_back(std::move(batch)); },
        [this](const CloudSyncPassRequest& request) -> Result<sync::records::CloudSyncRunResult> {
          // The fields are copied into Pass because the tests look at them after the pass has
          // returned.
          passes_.push_back({request.account_id, request.account_key, request.engine.writer_id(),
                             request.claim.run_id, request.lease_device});
          auto result = sync::records::default_cloud_sync_run_result();
          result.completion = "completed";
          return result;
        },
        [this] { return now_; },
        {machine_id_},
        {},
        {},
        {}});
  }
  void TearDown() override {
    // The services work on the database, so they go first, and the files are removed only after
    // the connection is closed.
    services_.reset();
    database_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Locks the library for this one statement text. A failed ASSERT in a helper leaves only the
  // helper, so the test is marked as failed but goes on.
  void exec(const std::string& sql) {
    auto guard = database_->lock();
    auto st = guard->exec(sql);
    ASSERT_TRUE(st) << st.error().display() << " in " << sql;
  }
  // Key and value go into the SQL as literal text and must not contain a single quote.
  void set(const std::string& key, const std::string& value) {
    exec("INSERT OR REPLACE INTO settings(key, value, updated_at) VALUES('" + key + "', '" + value +
         "', 1)");
  }
  void enable_webdav(const std::string& account = kAccountId) {
    set("cloud.sync.enabled", "1");
    set("cloud.sync.provider_preset", "webdav");
    set("cloud.sync.provider_account_id", account);
  }
  // Starts behind the claim step, with a selection that is always for kAccountId. The settings in
  // the database may name another account or preset, which is how a change after the claim is
  // played through.
  Result<CloudSyncRunReply> provider_run() {
    FileBackedProviderSelection selection{
        kAccountId, cloud_account_fingerprint("webdav", kAccountId), "webdav"};
    ls::CloudSyncIntentClaim claim;
    claim.run_id = "run-1";
    return run_file_backed_sync(*services_, claim, selection,
                                std::make_shared<sync::storage::MemoryStorageProvider>(),
                                CloudSyncProviderPresetId::Webdav);
  }

  struct Pass {
    std::string account_id;
    std::string account_key;
    std::string writer_id;
    std::optional<std::string> run_id;
    std::optional<std::string> lease_device;
  };

  std::filesystem::path dir_;
  std::string machine_id_;
  bq::testing::MemorySecretStore secrets_;
  std::unique_ptr<AppDatabase> database_;
  std::unique_ptr<CloudSyncRunServices> services_;
  std::vector<domain::CoreDomainChangeBatch> published_;
  std::vector<Pass> passes_;
  // Stands still unless a test changes it, so expected times can be computed from it exactly.
  int64_t now_ = 1'700'000'000;
};

// A postponed run says what holds it back and what comes next, whatever the
// reason: a refused password or a full server blocks the next runs, and
// those must not end with no word.
TEST_F(DueSyncRunTest, ADeferralCarriesTheNextActionAndASentenceForEveryReason) {
  struct Case {
    std::string kind;
    std::optional<int64_t> at;
    std::optional<std::string> reason;
    std::optional<std::string_view> message;
  };
  // The reasons cover both sources of text: "storage_full", for one, is answered by its failure
  // class, "coalescing" by the table of deferral sentences. The last row has no reason and must
  // give no sentence.
  const std::vector<Case> cases = {
      {"wait_for_provider", 500, "rate_limited", kTemporarilyUnavailableMessage},
      {"wait_for_provider", 600, "temporarily_unavailable", kTemporarilyUnavailableMessage},
      {"wait_for_provider", std::nullopt, "authentication_failed",
       "Authentication failed. Check your account credentials."},
      {"wait_for_provider", std::nullopt, "storage_full", "Cloud storage is full."},
      {"wait_for_provider", 650, "certificate_untrusted",
       "The server's certificate is not trusted. It is self-signed or issued by an authority this "
       "computer does not trust. Add that authority to the system's trusted certificates, or give "
       "the server a certificate from a public authority, then sync again."},
      {"wait_for_provider", 660, "transient_retry_pending",
       "The last attempt to reach the server failed, so sync waits a moment before trying again. "
       "It will retry by itself."},
      {"wait_for_provider", std::nullopt, "user_action_required",
       "Cloud sync is paused until its connection is set up again. Check the account in the sync "
       "settings."},
      {"wake_at", 700, "coalescing",
       "Recent changes are gathered for a few seconds. Sync starts by itself in a moment."},
      {"wait_for_network", std::nullopt, "network_unavailable",
       "This computer is offline. Sync starts by itself when the network is back."},
      {"idle", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason.value_or("no reason"));
    ls::CloudSyncIntentClaim claim;
    // The kind does not influence the sentence; deferral_result chooses it by the reason alone.
    claim.next_action = {c.kind, c.at, {"i1", "i2"}, c.reason};
    const auto result = deferral_result(claim);
    EXPECT_EQ(result.completion, "deferred") << c.kind;
    EXPECT_EQ(result.next_retry_at, c.at) << c.kind;
    EXPECT_EQ(result.user_error_code, c.reason) << c.kind;
    EXPECT_EQ(result.pending_intent_ids, (std::vector<std::string>{"i1", "i2"}));
    EXPECT_EQ(result.user_message_en, c.message);
    // deferral_result sets no change id itself, so this one comes from the default result.
    EXPECT_EQ(result.content_changes.change_id.size(), 36u);
    EXPECT_TRUE(result.committed_intent_ids.empty());
    EXPECT_FALSE(result.provider_identity);
  }
}

TEST_F(DueSyncRunTest, ReadinessNamesWhatIsMissingAndOtherwiseTheAccountKey) {
  // The lock is taken anew for each question and dropped with the lambda's return, since set()
  // between the questions needs it as well.
  auto ready = [&] {
    auto guard = database_->lock();
    return require_cloud_sync_ready(*guard, secrets_);
  };
  // The three questions follow the order of the checks: an empty settings table fails at the
  // switch, sync without a preset fails at the provider, and only then is a key built.
  EXPECT_EQ(ready().error().code, "cloud_sync_disabled");
  set("cloud.sync.enabled", "1");
  EXPECT_EQ(ready().error().code, "cloud_provider_not_selected");
  // The blanks around the stored account must not reach the key, or the same account would have
  // two sets of sync state.
  enable_webdav("  " + std::string(kAccountId) + " ");
  EXPECT_EQ(*ready(), kAccountKey);
}

TEST_F(DueSyncRunTest, WithTheHostUnavailableTheRunIsSettledAsADeferralWithoutThePass) {
  enable_webdav();
  // The intent is pending and has been due since time 0, so the missing host is all that keeps it
  // from running.
  exec(
      "INSERT INTO cloud_sync_intents(id, account_key, status, reason, coalesce_key, "
      "scopes_json, entity_keys_json, earliest_at, created_at, updated_at) VALUES('i1', '" +
      std::string(kAccountKey) + "', 'pending', 'manual', 'manual', '[]', '[]', 0, 1, 1)");
  auto reply = run_due_cloud_sync(*services_, true, false);
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->completion, "deferred");
  EXPECT_EQ(reply->user_error_code, "host_unavailable");
  ASSERT_TRUE(reply->next_action);
  EXPECT_EQ(reply->next_action->kind, "wait_for_host");
  EXPECT_TRUE(passes_.empty());
  // Two layers again: the question itself succeeds, and the empty optional inside says that no
  // outcome is stored for this run.
  auto joined = join_cloud_sync_run(*services_, "never-ran");
  ASSERT_TRUE(joined);
  EXPECT_FALSE(*joined);
}

TEST_F(DueSyncRunTest, TheProviderRunHandsThePassTheRunsAccountAndAStableWriter) {
  enable_webdav();
  auto first = provider_run();
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->completion, "completed");
  // The second run over the same library shows what is kept between runs: the writer id stays the
  // same, and the unchanged device profile is not published again.
  auto second = provider_run();
  ASSERT_TRUE(second) << second.error().display();
  ASSERT_EQ(passes_.size(), 2u);
  EXPECT_EQ(passes_[0].account_id, kAccountId);
  EXPECT_EQ(passes_[0].account_key, kAccountKey);
  EXPECT_EQ(passes_[0].run_id, "run-1");
  EXPECT_EQ(passes_[0].writer_id.size(), 36u);
  EXPECT_EQ(passes_[1].writer_id, passes_[0].writer_id);
  // This device was registered from the machine id, and announced once.
  auto guard = database_->lock();
  auto profile = ls::get_device_profile(*guard);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->stable_id, "linux:machine-a");
  EXPECT_EQ(published_.size(), 1u);
}

TEST_F(DueSyncRunTest, ASettingsChangeAfterTheClaimStopsTheRunBeforeThePass) {
  // The selection still names kAccountId, so the run has to notice that the settings now hold
  // another account. With the preset changed as well, the preset is what it reports.
  enable_webdav("https://dav.example|other");
  EXPECT_EQ(provider_run().error().display(), "account_changed");
  set("cloud.sync.provider_preset", "s3");
  EXPECT_EQ(provider_run().error().display(), "provider_not_selected");
  EXPECT_TRUE(passes_.empty());
}

TEST_F(DueSyncRunTest, TheAccountFingerprintIsTheProviderAndEightDigestBytes) {
  // The 16 hex digits after the preset's name are the eight bytes. The second call pads the
  // account with a space and a line end and must give the same fingerprint.
  EXPECT_EQ(cloud_account_fingerprint("webdav", kAccountId), "webdav-0c042bd7b558ce5a");
  EXPECT_EQ(cloud_account_fingerprint("webdav", std::string(" ") + kAccountId + "\n"),
            "webdav-0c042bd7b558ce5a");
}

// A drive run takes the account and the storage of the stored session
// from the application's drive hooks.
TEST_F(DueSyncRunTest, ADriveRunUsesTheStoredSessionsAccountAndStorage) {
  set("cloud.sync.enabled", "1");
  set("cloud.sync.provider_preset", "google_drive");
  set("cloud.sync.provider_account_id", "sub-1");
  ls::CloudSyncIntentClaim claim;
  claim.run_id = "run-drive";

  // The fixture leaves the drive hooks empty, which the run has to report as an error before it
  // calls one.
  auto unavailable = run_cloud_sync_with_provider(*services_, claim, true);
  ASSERT_FALSE(unavailable);
  EXPECT_NE(unavailable.error().display().find("not available in this build"), std::string::npos);

  // The hooks capture these locals by reference, so each step below changes a value instead of
  // installing new hooks. They may only be called while this test body is running.
  bool credentials = false;
  std::optional<std::string> account = "sub-1";
  std::vector<CloudSyncProviderPresetId> storages;
  services_->drive_credentials_available = [&](CloudSyncProviderPresetId) { return credentials; };
  services_->drive_account_id =
      [&](CloudSyncProviderPresetId) -> Result<std::optional<std::string>> { return account; };
  services_->drive_storage = [&](CloudSyncProviderPresetId preset,
                                 std::shared_ptr<sync::storage::CloudRequestGovernor>)
      -> Result<std::shared_ptr<sync::storage::FileBackedStorageProvider>> {
    storages.push_back(preset);
    return std::make_shared<sync::storage::MemoryStorageProvider>();
  };
  const auto refused = run_cloud_sync_with_provider(*services_, claim, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "credential_unavailable");
  // Besides its code, the error carries a typed record, which tells that the run was refused
  // locally, before any storage was opened.
  const auto* preflight =
      find_error_record<services::cloud_sync::LocalPreflightFailure>(refused.error());
  ASSERT_NE(preflight, nullptr);
  EXPECT_EQ(preflight->kind,
            services::cloud_sync::LocalPreflightFailureKind::CredentialUnavailable);
  credentials = true;
  // An account id of blanks counts as none, although the credentials are now there.
  account = "  ";
  EXPECT_EQ(run_cloud_sync_with_provider(*services_, claim, true).error().display(),
            std::string(kAccountNotConfigured));
  // Neither refusal got as far as opening a storage. The single pass counted further down likewise
  // shows that the earlier attempts stopped before it.
  EXPECT_TRUE(storages.empty());

  account = "sub-1";
  auto ran = run_cloud_sync_with_provider(*services_, claim, true);
  ASSERT_TRUE(ran) << ran.error().display();
  ASSERT_EQ(passes_.size(), 1u);
  EXPECT_EQ(passes_[0].account_id, "sub-1");
  EXPECT_EQ(passes_[0].account_key,
            ls::cloud_account_key(CloudSyncProviderPresetId::GoogleDrive, std::string("sub-1")));
  EXPECT_EQ(storages,
            std::vector<CloudSyncProviderPresetId>{CloudSyncProviderPresetId::GoogleDrive});
}

// A run of this device that was killed left its lease and its claim. The
// next due run finds the device's run lock free: it ends that lease at once,
// runs the dead run's work, and its own lease will name this device. While
// another run holds the lock, nothing of the kind happens.
TEST_F(DueSyncRunTest, ADeadRunOfThisDeviceIsTakenOverOnlyWhileTheRunLockIsFree) {
  set("cloud.sync.enabled", "1");
  set("cloud.sync.provider_preset", "google_drive");
  set("cloud.sync.provider_account_id", "sub-1");
  services_->drive_credentials_available = [](CloudSyncProviderPresetId) { return true; };
  services_->drive_account_id =
      [](CloudSyncProviderPresetId) -> Result<std::optional<std::string>> {
    return std::optional<std::string>("sub-1");
  };
  services_->drive_storage = [](CloudSyncProviderPresetId,
                                std::shared_ptr<sync::storage::CloudRequestGovernor>)
      -> Result<std::shared_ptr<sync::storage::FileBackedStorageProvider>> {
    return std::make_shared<sync::storage::MemoryStorageProvider>();
  };
  const std::string key =
      ls::cloud_account_key(CloudSyncProviderPresetId::GoogleDrive, std::string("sub-1"));
  // Clears both tables first, so each half of the test starts from the same state. The last
  // heartbeat is 5 seconds old and the lease goes stale after 120, so by time alone it would stay
  // valid for another 115 seconds; only the free run lock can end it now.
  const auto leave_dead_run = [&] {
    exec("DELETE FROM cloud_sync_intents; DELETE FROM cloud_sync_run_leases");
    exec(fmt::format(
        "INSERT INTO cloud_sync_intents(id, account_key, status, run_id, reason, coalesce_key, "
        "scopes_json, entity_keys_json, earliest_at, created_at, updated_at) VALUES('dead', '{0}', "
        "'running', 'dead-run', 'manual', 'manual', '[]', '[]', 0, 1, {1}); INSERT INTO "
        "cloud_sync_run_leases(account_key, run_id, acquired_at, heartbeat_at, stale_after, "
        "generation, holder_device) VALUES('{0}', 'dead-run', {1}, {1}, 120, 1, "
        "'linux:machine-a')",
        key, now_ - 5));
  };
  const auto text = [&](const std::string& sql) {
    auto guard = database_->lock();
    return db::query_optional(*guard, sql, &db::Statement::text).value().value_or("<none>");
  };

  {
    // Another run of this device is alive: it holds the lock.
    auto held = ls::DeviceRunLock::try_take(dir_ / ls::kRunLockFileName);
    // The first condition says that the lock could be tried, the second that it was free. `held`
    // goes out of scope with this block, which frees the lock for the second half.
    ASSERT_TRUE(held && *held);
    leave_dead_run();
    auto reply = run_due_cloud_sync(*services_, true, true);
    // A lock held elsewhere is no error: the run goes on without it, recovers nothing, and is
    // settled as a deferral.
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_TRUE(passes_.empty()) << "the live run's claim is not taken";
    EXPECT_EQ(text("SELECT status FROM cloud_sync_intents WHERE id = 'dead'"), "running");
  }

  leave_dead_run();
  auto reply = run_due_cloud_sync(*services_, true, true);
  ASSERT_TRUE(reply) << reply.error().display();
  ASSERT_EQ(passes_.size(), 1u);
  // The id is passed on because this run held the run lock, so a later run can recognise the lease
  // in the same way.
  EXPECT_EQ(passes_[0].lease_device, "linux:machine-a");
  // The dead run's claim went back and this run claimed it.
  EXPECT_EQ(text("SELECT run_id FROM cloud_sync_intents WHERE id = 'dead'"), passes_[0].run_id);
  // Expiring puts the heartbeat back by the whole stale time: 1,700,000,000 - 120 = 1,699,999,880.
  // The value can still be read here because the recording pass does not take the lease over.
  EXPECT_EQ(text("SELECT CAST(heartbeat_at AS TEXT) FROM cloud_sync_run_leases"),
            std::to_string(now_ - 120))
      << "the lease is stale: the pass takes it over with the next generation";
}

TEST_F(DueSyncRunTest, APoisonedLibraryLockEndsTheRunWithTheSyncWording) {
  enable_webdav();
  // With the network flag false the iCloud question is skipped, so the first to meet the poisoned
  // lock is the claim step. Its error must come back unchanged.
  database_->poison();
  EXPECT_EQ(run_due_cloud_sync(*services_, false, true).error().display(),
            "database mutex was poisoned");
}

}  // namespace
}  // namespace bq::cloud_sync
