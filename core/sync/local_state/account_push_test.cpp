/*
 * Each test drives the claim and settlement of account-scope rows against a real database and
 * reads the outcome back with SQL. Times are plain integers handed in by the test, so leases and
 * back-off are stepped through without waiting. A test first inserts rows as pending, claims them,
 * settles them by entity type and key, then checks the status columns. Settlement acts only on a
 * row still claimed, so a claim has to come first. The last test leaves the shared fixture and
 * races two threads over a database file of its own.
 */
#include "core/sync/local_state/account_push.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <barrier>
#include <filesystem>
#include <set>
#include <thread>

#include "core/db/schema.h"
#include "core/sync/local_state/local_only.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/local_state/received_versions.h"

namespace bq::sync::local_state {
namespace {

namespace fs = std::filesystem;

class AccountPushTest : public test_support::LocalStateTest {
 protected:
  Result<AccountRecordSet> claim(int64_t limit, int64_t now) {
    return claim_account_push_records(conn_, limit, now, {});
  }
  // The assertion returns from this helper only, so after a failed settlement the test body still
  // runs on.
  void settle(std::string_view type, std::string_view key, PushOutcome outcome,
              std::optional<std::string_view> error, int64_t now) {
    auto status = mark_account_entities_pushed(conn_, type, key, outcome, error, now);
    ASSERT_TRUE(status) << status.error().message;
  }
  // This is no mere lookup: each call claims whatever is due, up to ten rows of each kind, and so
  // puts the setting into the claimed state that the next settlement needs.
  bool claims_setting(int64_t now, std::string_view key) {
    auto set = claim(10, now);
    EXPECT_TRUE(set);
    return std::any_of(set->settings.begin(), set->settings.end(),
                       [&](const auto& setting) { return setting.key == key; });
  }
  // Book b1 read on device d1, waiting for upload.
  void add_pending_position() {
    exec("INSERT INTO books (uuid, title) VALUES ('b1', 'One')");
    exec(
        "INSERT INTO cloud_devices (device_uuid, device_name, created_at, updated_at, "
        "last_seen_at) VALUES ('d1', 'D', 1, 1, 1)");
    // Settlements below address this row as 'b1:d1', book first and device second. Its updated_at
    // of 5 is the version that counts as known on the account once the push succeeds.
    exec(
        "INSERT INTO book_reading_positions (book_uuid, device_uuid, last_read_at, updated_at, "
        "sync_status) VALUES ('b1', 'd1', 5, 5, 'pending')");
  }
  void add_setting(std::string_view device) {
    // A setting takes two rows under one key: its value in settings and its upload state in
    // synced_settings.
    exec(
        fmt::format("INSERT INTO settings (key, value, updated_at) VALUES "
                    "('cloud.device_kind.{0}', 'phone', 1); INSERT INTO synced_settings (key, "
                    "updated_at, sync_status) VALUES ('cloud.device_kind.{0}', 1, 'pending')",
                    device));
  }
};

TEST_F(AccountPushTest, LimitsBoundEachListAndSettingsTakeTheLimitAsGiven) {
  // The recursion stops at 501, one account more than the largest page, so a limit of 10,000
  // claims 500 and leaves one behind.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
      "INSERT INTO user_accounts (account_uuid, username, updated_at, sync_status) "
      "SELECT 'a' || i, 'x', i, 'pending' FROM n");
  for (std::string_view d : {"d1", "d2", "d3"}) add_setting(d);
  // The limit handed in and the list sizes expected back; the two differ at 0 and below, where
  // accounts are raised to 1 while settings give none or all.
  struct Case {
    int64_t limit;
    size_t accounts;
    size_t settings;
  };
  // This device's own inferred kind is a fourth due setting.
  const Case cases[] = {{0, 1, 0}, {-7, 1, 4}, {2, 2, 2}, {10'000, 500, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    // Every case claims at time 1000, so rows held by the case before would still be under lease.
    // Accounts keep their lease in next_sync_attempt_at and settings in locked_at, hence the two
    // different resets.
    exec("UPDATE user_accounts SET sync_status = 'pending', next_sync_attempt_at = NULL");
    exec("UPDATE synced_settings SET sync_status = 'pending', locked_at = NULL");
    auto set = claim(c.limit, 1000);
    ASSERT_TRUE(set) << set.error().message;
    EXPECT_EQ(set->user_accounts.size(), c.accounts);
    EXPECT_EQ(set->settings.size(), c.settings);
    // The table must agree with the returned list: a row marked running but not handed out would
    // sit unsent until its lease ran out.
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_accounts WHERE sync_status = 'running'"),
              static_cast<int64_t>(c.accounts));
  }
}

TEST_F(AccountPushTest, ClaimsNormaliseTheAccountAndRecoverExpiredLeases) {
  exec(
      "INSERT INTO user_accounts (account_uuid, username, avatar, updated_at, sync_status) "
      "VALUES ('default', '  ', ' pic ', 5, 'pending')");
  auto first = claim(10, 1000);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->user_accounts.size(), 1u);
  // A username of blanks only is replaced in the claimed record, while the avatar keeps its
  // surrounding blanks.
  EXPECT_EQ(first->user_accounts[0].username, "Reader");
  EXPECT_EQ(first->user_accounts[0].avatar, " pic ");
  EXPECT_FALSE(first->device_uuid.empty());
  // The lease end is the claim time plus the claim's length: 1000 + 300 = 1300. The two claims
  // below stand on either side of that edge, which itself already counts as expired.
  EXPECT_EQ(integer("SELECT next_sync_attempt_at FROM user_accounts"), 1300);

  EXPECT_TRUE(claim(10, 1299)->user_accounts.empty()) << "the lease is still held";
  EXPECT_EQ(claim(10, 1300)->user_accounts.size(), 1u) << "an expired lease is taken back";
  // Only claims that got the row count as attempts: those at 1000 and 1300, not the one at 1299.
  EXPECT_EQ(integer("SELECT sync_attempt_count FROM user_accounts"), 2);
}

TEST_F(AccountPushTest, SettlementsOfSettings) {
  add_setting("d1");
  const std::string key = "cloud.device_kind.d1";
  int64_t now = 1000;
  // Four failures leave a 60-second wait, the sixth and later 900.
  const int64_t delays[] = {5, 15, 30, 60, 300, 900, 900};
  // Each round claims, fails and then moves the clock exactly to the next due time, so the claim
  // of the following round also proves that the wait ends there. The clock runs 1000, 1005, 1020,
  // 1050, 1110, 1410, 2310 and ends at 3210.
  for (int64_t delay : delays) {
    ASSERT_TRUE(claims_setting(now, key));
    settle("setting", key, PushOutcome::kFailed, std::nullopt, now);
    EXPECT_EQ(
        integer(
            "SELECT next_sync_attempt_at FROM synced_settings WHERE key = 'cloud.device_kind.d1'"),
        now + delay);
    // A failure without an error text still leaves a reason in the row, a fixed one for settings.
    EXPECT_EQ(
        text("SELECT last_sync_error FROM synced_settings WHERE key = 'cloud.device_kind.d1'"),
        "setting_sync_failed");
    now += delay;
  }
  ASSERT_TRUE(claims_setting(now, key));
  const int64_t attempts =
      integer("SELECT sync_attempt_count FROM synced_settings WHERE key = 'cloud.device_kind.d1'");
  // A deferral takes back the attempt that the claim counted, clears the lock and does not keep
  // the text given here. COALESCE shows the nulls as '-', since joining a null in SQL would make
  // the whole string null.
  settle("setting", key, PushOutcome::kDeferred, "another writer committed first", now);
  EXPECT_EQ(
      text("SELECT sync_status || '/' || COALESCE(last_sync_error, '-') || '/' || "
           "COALESCE(locked_at, '-') FROM synced_settings WHERE key = 'cloud.device_kind.d1'"),
      "pending/-/-");
  EXPECT_EQ(
      integer("SELECT sync_attempt_count FROM synced_settings WHERE key = 'cloud.device_kind.d1'"),
      attempts - 1);

  // The clock has not moved since the deferral, so this also shows that a deferred row is due
  // again without any wait.
  ASSERT_TRUE(claims_setting(now, key));
  exec("UPDATE synced_settings SET sync_status = 'pending'");  // recovered meanwhile
  // The row is no longer claimed, so the late success must not touch it; marking it synced would
  // drop an upload that is still due.
  settle("setting", key, PushOutcome::kSynced, std::nullopt, now);
  EXPECT_EQ(text("SELECT sync_status FROM synced_settings WHERE key = 'cloud.device_kind.d1'"),
            "pending");

  // An unknown entity type is reported as an error, unlike a known entity that is no longer
  // claimed, which is passed over silently.
  EXPECT_EQ(
      mark_account_entities_pushed(conn_, "bookmark", "x", PushOutcome::kSynced, std::nullopt, now)
          .error()
          .message,
      "unsupported account sync entity type");
}

TEST_F(AccountPushTest, OversizedPositionIsBlockedWithItsUploadRows) {
  add_pending_position();
  auto set = claim(10, 1000);
  ASSERT_TRUE(set) << set.error().message;
  ASSERT_EQ(set->reading_positions.size(), 1u);
  // The test inserts no queue row itself, yet after the claim one stands beside the position,
  // running and on its first attempt. The settlement has to move both together.
  EXPECT_EQ(text("SELECT status || '/' || attempt_count FROM cloud_sync_queue"), "running/1");
  settle("reading_position", "b1:d1", PushOutcome::kTooLarge,
         "cloud_sync_entity_payload_too_large bytes=9", 1000);
  EXPECT_EQ(text("SELECT sync_status FROM book_reading_positions"), "blocked");
  EXPECT_EQ(text("SELECT status || '/' || last_error FROM cloud_sync_queue"),
            "blocked/cloud_sync_entity_payload_too_large bytes=9");
  // Time 5000 is far past the lease end of 1300, so it is the blocked status that keeps the
  // position out, not a lease.
  EXPECT_TRUE(claim(10, 5000)->reading_positions.empty()) << "a blocked position stays out";
}

TEST_F(AccountPushTest, PositionSuccessCompletesItsUploadRow) {
  add_pending_position();
  // An account version recorded before the claim is what the claimed position carries as its base.
  ASSERT_TRUE(record_received_version(conn_, "reading_position", "b1:d1", 3));
  auto set = claim(10, 1000);
  ASSERT_TRUE(set) << set.error().message;
  ASSERT_EQ(set->reading_positions.size(), 1u);
  // The place names the version it was made on, and once sent it is the
  // version known on the account.
  EXPECT_EQ(set->reading_positions[0].base_change_time, 3);
  settle("reading_position", "b1:d1", PushOutcome::kSynced, std::nullopt, 1001);
  EXPECT_EQ(text("SELECT sync_status || '/' || last_synced_at FROM book_reading_positions"),
            "synced/1001");
  EXPECT_EQ(text("SELECT status FROM cloud_sync_queue"), "done");
  // The known version moves from 3 to 5, the updated_at of the position sent, not to the
  // settlement time 1001.
  EXPECT_EQ(*received_version(conn_, "reading_position", "b1:d1"), 5);

  // A place changed while its push ran is not the one sent: it stays
  // pending and the version known on the account stays the sent one.
  exec(
      "UPDATE book_reading_positions SET updated_at = 9, last_read_at = 9, "
      "sync_status = 'pending'");
  ASSERT_TRUE(claim(10, 1010));
  // The order matters: the place is queued again at 1011, between its claim at 1010 and its
  // settlement at 1012. That settlement may then neither mark the row synced nor record 9 as
  // known.
  ASSERT_TRUE(enqueue_reading_position_upsert(conn_, "b1", "d1", 1011));
  settle("reading_position", "b1:d1", PushOutcome::kSynced, std::nullopt, 1012);
  EXPECT_EQ(text("SELECT sync_status FROM book_reading_positions"), "pending");
  EXPECT_EQ(*received_version(conn_, "reading_position", "b1:d1"), 5);
}

TEST_F(AccountPushTest, InterruptedUploadsAreRecovered) {
  exec(
      "INSERT INTO user_fonts (uuid, original_filename, stored_filename, display_name, "
      "file_extension, file_size, imported_at, post_script_names_json, sha256, created_at, "
      "updated_at, file_sync_status, sync_status) VALUES ('f1', 'a.ttf', 'f1.ttf', 'A', 'ttf', 1, "
      "1, '[]', 'h', 1, 699, 'uploading', 'synced'), ('f2', 'b.ttf', 'f2.ttf', 'B', 'ttf', 1, 1, "
      "'[]', 'h2', 1, 701, 'uploading', 'synced')");
  // Both fonts are synced as records; only their file uploads are stuck. At 1000 the 300-second
  // cutoff lies at 700, so f1, last changed at 699, is recovered and f2 at 701 is left uploading.
  ASSERT_TRUE(claim(10, 1000));
  EXPECT_EQ(text("SELECT group_concat(uuid || '=' || file_sync_status || '/' || "
                 "COALESCE(file_last_error, '-'), ' ') FROM (SELECT * FROM user_fonts ORDER BY "
                 "uuid)"),
            "f1=pending/Recovered interrupted user font file upload. f2=uploading/-");
}

TEST_F(AccountPushTest, AgreeingDeviceConflictsAreResolved) {
  // Builds a device snapshot in which only the name and the last-seen time vary; doubled braces
  // are fmt's escape for literal ones.
  const auto device = [](std::string_view name, int last_seen) {
    return fmt::format(
        R"({{"device_uuid":"d","device_name":"{}","platform":null,"model":null,)"
        R"("app_version":null,"created_at":1,"updated_at":2,"last_seen_at":{},"deleted_at":null}})",
        name, last_seen);
  };
  // c3 is the shape a device's own entry leaves: only its last-seen time
  // moved, which is no new version.
  exec(fmt::format(
      "INSERT INTO cloud_sync_conflicts (uuid, entity_type, entity_uuid, local_snapshot_json, "
      "remote_snapshot_json, policy, status, created_at, updated_at) VALUES "
      "('c1', 'cloud_device', 'd', '{0}', '{0}', 'same_version_content_mismatch', 'open', 1, 1), "
      "('c2', 'cloud_device', 'd', '{0}', 'not json', 'same_version_content_mismatch', 'open', 1, "
      "1), ('c3', 'cloud_device', 'd', '{1}', '{0}', 'same_version_content_mismatch', 'open', 1, "
      "1), ('c4', 'cloud_device', 'd', '{2}', '{0}', 'same_version_content_mismatch', 'open', 1, "
      "1)",
      device("N", 3), device("N", 900), device("M", 3)));
  // The claim settles the conflicts on its way. c1 has equal snapshots and c3 differs in last-seen
  // time alone, so both close. c4 differs in name and stays open, as does c2, whose unreadable
  // snapshot must not fail the claim either.
  ASSERT_TRUE(claim(10, 1000));
  EXPECT_EQ(text("SELECT group_concat(uuid || '=' || status, ' ') FROM (SELECT * FROM "
                 "cloud_sync_conflicts ORDER BY uuid)"),
            "c1=resolved c2=open c3=resolved c4=open");
}

// Two runs claiming at once on their own connections never both get a row.
TEST(AccountPushRaceTest, TwoRunsNeverClaimTheSameRow) {
  std::string tmpl = (fs::temp_directory_path() / "bq_account_push_XXXXXX").string();
  // mkdtemp writes the final name into the buffer, so the path may be taken from it only
  // afterwards.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  const auto open = [&] { return test_support::open_wal_database(dir / "data.db"); };
  {
    db::Connection setup = open();
    ASSERT_TRUE(db::initialize_library_schema(setup));
    ASSERT_TRUE(
        setup.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
                   "INSERT INTO user_accounts (account_uuid, username, updated_at, sync_status) "
                   "SELECT 'a' || i, 'x', i, 'pending' FROM n"));
    ASSERT_TRUE(
        setup.exec("INSERT INTO cloud_sync_state (key, value) VALUES "
                   "('cloud.sync.device_uuid', 'me')"));
  }
  for (int round = 0; round < 5; ++round) {
    // Each worker appends to its own slot, so the lists need no lock; they are read only after
    // both joins.
    std::vector<std::string> claimed[2];
    std::barrier start(2);
    auto worker = [&](int i) {
      db::Connection conn = open();
      // The connection is opened before the barrier so that both threads start claiming together.
      start.arrive_and_wait();
      // Four claims of 7 give one worker at most 28 of the 40 rows, so both must take part, and
      // together they have room for 56.
      for (int n = 0; n < 4; ++n) {
        auto set = claim_account_push_records(conn, 7, 1000 + round * 1000, {});
        ASSERT_TRUE(set) << set.error().message;
        for (const auto& account : set->user_accounts) claimed[i].push_back(account.account_uuid);
      }
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    std::set<std::string> all(claimed[0].begin(), claimed[0].end());
    for (const auto& uuid : claimed[1]) {
      EXPECT_TRUE(all.insert(uuid).second) << uuid << " claimed by both runs";
    }
    // Besides no row being claimed twice, none may be left over.
    EXPECT_EQ(all.size(), 40u);
    db::Connection reset = open();
    // Resetting the status is enough here: leases from a round end 300 after its start, and the
    // next round claims 1000 later.
    ASSERT_TRUE(reset.exec("UPDATE user_accounts SET sync_status = 'pending'"));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace bq::sync::local_state
