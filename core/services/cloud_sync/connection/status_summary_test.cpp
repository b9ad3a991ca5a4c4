/*
 * Seeds the settings, queue, intent, upload, lease and provider state tables through SQL, then
 * checks what summarize_cloud_sync_status makes of them at one fixed time. Most tests insert rows
 * with the fixture's helpers or raw SQL, call summary() and compare the returned items. The store
 * is shared within a test, so later checks build on rows inserted earlier unless the test deletes
 * them. The last test needs no store and checks the status text match on its own.
 */
#include "core/services/cloud_sync/connection/status_summary.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/services/cloud_sync/connection/provider_selection.h"
#include "core/services/settings/settings_service.h"
#include "testing/settings/settings_test_support.h"

namespace bq::cloud_sync::connection {
namespace {

// The summary takes this as the current time, so ages are exact: a lock taken at 9,700 is 300 old.
constexpr int64_t kNow = 10'000;

// Starts each test with sync switched on and WebDAV account "a" selected, which is why the SQL
// below uses the account key 'webdav:a'.
class StatusSummaryTest : public settings::test_support::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    ASSERT_TRUE(settings::write_cloud_sync_settings(
        store(), CloudSyncSettings{true, CloudProviderPreset::kWebdav, "a"}, 1));
    // Both tables are emptied after the settings write, so the item counts depend on nothing but
    // the rows a test inserts.
    exec("DELETE FROM cloud_sync_queue");
    exec("DELETE FROM cloud_sync_intents");
  }
  // A failed summary is recorded as a test failure and then returned as an empty list, so a test
  // that expects no items cannot pass on an error.
  std::vector<CloudSyncActivityItem> summary(std::optional<uint64_t> limit = std::nullopt,
                                             const CloudSyncActivityLog* live = nullptr) {
    auto items = summarize_cloud_sync_status(store(), limit, live, kNow);
    EXPECT_TRUE(items) << items.error().display();
    return items ? *items : std::vector<CloudSyncActivityItem>{};
  }
  // Every row carries the error text 'boom' whatever its status, which lets a test tell whether
  // the summary passes an error on or drops it.
  void queue(const std::string& uuid, const std::string& type, const std::string& status,
             int64_t updated_at = 5) {
    exec(
        "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, "
        "status, last_error, created_at, updated_at) VALUES ('" +
        uuid + "', '" + type + "', 'e-" + uuid + "', 'delete', 'upload', '" + status +
        "', 'boom', 1, " + std::to_string(updated_at) + ")");
  }
  // locked_at and file_id go into the SQL unquoted, so "NULL" and plain numbers work, while a text
  // value must bring its own quotes, as "'file-1'" does.
  void book_upload(const std::string& uuid, const std::string& status, const std::string& locked_at,
                   const std::string& file_id = "NULL") {
    exec("INSERT OR IGNORE INTO books(uuid, title, path) VALUES ('b-" + uuid + "', 't', 'p" + uuid +
         "')");
    exec(
        "INSERT INTO cloud_book_files(uuid, book_uuid, local_path, status, locked_at, file_id, "
        "updated_at) VALUES ('" +
        uuid + "', 'b-" + uuid + "', 'x', '" + status + "', " + locked_at + ", " + file_id +
        ", 1)");
  }
};

TEST_F(StatusSummaryTest, NothingWhileSyncIsOffOrWithoutAProvider) {
  // Without this row the empty result below would prove nothing; it is the work that switching
  // sync off must hide.
  queue("q1", "note", "queued");
  exec("UPDATE settings SET value = '0' WHERE key = 'cloud.sync.enabled'");
  EXPECT_TRUE(summary().empty());

  // Without a preset no run or recovery item appears, stored work still does.
  ASSERT_TRUE(settings::write_cloud_sync_settings(store(), CloudSyncSettings{true, {}, {}}, 2));
  exec(
      "INSERT INTO cloud_sync_intents(id, account_key, reason, coalesce_key, status, "
      "earliest_at, created_at, updated_at) VALUES ('i', 'webdav:a', 'manual', 'm', 'pending', "
      "1, 1, 1)");
  const auto items = summary();
  // The manual intent would show as a run if WebDAV were still selected; with no preset just the
  // queued note is left.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, "note");
}

TEST_F(StatusSummaryTest, QueueRowsAreNormalised) {
  queue("q1", "reading_position", "failed");
  queue("q2", "reading_position", "blocked");
  queue("q3", "note", "failed");
  const auto items = summary();
  // Three rows give two items: the two reading_position rows leave a single one of kind account,
  // and the note follows it.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].kind, "account");
  EXPECT_EQ(items[0].severity, "warning");
  EXPECT_EQ(items[0].user_message_key, "activity.cloud.status_failed");
  EXPECT_EQ(items[0].last_error, "boom");
  EXPECT_EQ(items[1].kind, "note");
  // The failed note is reported as pending and loses its 'boom' text, whereas the account item
  // above keeps its failure and error.
  EXPECT_EQ(items[1].status, "pending");
  EXPECT_EQ(items[1].severity, "info");
  EXPECT_EQ(items[1].indicator_state, "hidden");
  EXPECT_EQ(items[1].detail, "activity.cloud.status_pending");
  EXPECT_FALSE(items[1].last_error);
}

TEST_F(StatusSummaryTest, StaleUploadLocksAndSubmittedFiles) {
  // The three ages sit around the limit: a lock 299 old still counts as held, while at exactly 300
  // the upload is already reported as pending with no lock time.
  book_upload("u299", "uploading", std::to_string(kNow - 299));
  book_upload("u300", "uploading", std::to_string(kNow - 300));
  book_upload("u301", "uploading", std::to_string(kNow - 301));
  // An unlocked upload that already has a file id stands for one handed over to the server, and it
  // yields no item.
  book_upload("sub", "uploading", "NULL", "'file-1'");
  std::map<std::string, std::pair<std::string, std::optional<int64_t>>> seen;
  for (const auto& item : summary()) seen[item.entity_uuid] = {item.status, item.locked_at};
  EXPECT_EQ(seen.count("sub"), 0u);
  // If an item were missing, operator[] would create an entry with an empty status, so the status
  // comparison fails as it should.
  EXPECT_EQ(seen["u299"].first, "uploading");
  EXPECT_EQ(seen["u299"].second, kNow - 299);
  for (const char* stale : {"u300", "u301"}) {
    EXPECT_EQ(seen[stale].first, "pending") << stale;
    EXPECT_FALSE(seen[stale].second) << stale;
  }
}

TEST_F(StatusSummaryTest, GroupsLikeItemsAndLetsLiveWorkReplaceThem) {
  // The rows get the update times 5, 6 and 7, and the group they merge into must carry the newest,
  // 7.
  for (int i = 0; i < 3; ++i) queue("n" + std::to_string(i), "note", "queued", 5 + i);
  auto items = summary();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].entity_uuid, "activity-group-note");
  EXPECT_EQ(items[0].updated_at, 7);
  EXPECT_FALSE(items[0].last_error);

  // A blocked stored item stays beside the live one; an ordinary one goes.
  exec("DELETE FROM cloud_sync_queue");
  queue("q1", "note", "queued");
  queue("q2", "cloud_book", "blocked");
  CloudSyncActivityLog live;
  auto batch = std::make_shared<std::vector<CloudSyncActivityItem>>();
  // Each stored item is copied into the live log as running work, so the copies match their
  // originals in everything but state, status and the need for user action.
  for (const auto& stored : summary()) {
    CloudSyncActivityItem running = stored;
    running.indicator_state = "syncing";
    running.requires_user_action = false;
    running.status = "running";
    batch->push_back(running);
  }
  live.append(batch);
  items = summary(std::nullopt, &live);
  // Two live copies come first. The queued note is replaced by its copy, but the blocked book
  // stays as well, which makes three.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].indicator_state, "syncing");
  EXPECT_EQ(items[1].indicator_state, "syncing");
  EXPECT_TRUE(items[2].requires_user_action);
}

TEST_F(StatusSummaryTest, LimitIsClamped) {
  // 600 rows exceed the upper bound of 500, so the sizes below come from the clamp and not from a
  // lack of rows. This entity type is also not folded into one group as notes are.
  for (int i = 0; i < 600; ++i) queue("x" + std::to_string(i), "cloud_book_file", "queued");
  struct Case {
    std::optional<uint64_t> limit;
    size_t size;
  };
  // No limit means 100, 0 is raised to 1, 10,000 is cut to 500, and 7 lies within the range and is
  // kept.
  for (const Case& c : {Case{std::nullopt, 100}, Case{0, 1}, Case{10000, 500}, Case{7, 7}}) {
    EXPECT_EQ(summary(c.limit).size(), c.size);
  }
}

TEST_F(StatusSummaryTest, PendingRunNeedsAReasonTheUserAskedFor) {
  exec(
      "INSERT INTO cloud_sync_intents(id, account_key, reason, coalesce_key, status, "
      "earliest_at, created_at, updated_at) VALUES ('i1', 'webdav:a', 'background_scan', 's', "
      "'pending', 50, 3, 4)");
  EXPECT_TRUE(summary().empty());
  // The padded ' manual ' must still count as a user's reason, so the reason is compared after
  // trimming.
  exec(
      "INSERT INTO cloud_sync_intents(id, account_key, reason, coalesce_key, status, "
      "earliest_at, created_at, updated_at) VALUES ('i2', 'webdav:a', ' manual ', 'm', "
      "'pending', 40, 6, 9)");
  const auto items = summary();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, "cloud_sync_run");
  EXPECT_EQ(items[0].status, "pending");
  // The single run item draws on both intents: the earlier creation time of 3 and 6, the earlier
  // start of 50 and 40, and the later update of 4 and 9.
  EXPECT_EQ(items[0].locked_at, 3);
  EXPECT_EQ(items[0].next_attempt_at, 40);
  EXPECT_EQ(items[0].updated_at, 9);

  // A failure only the user can resolve shows while a run holds the lease.
  exec(
      "INSERT INTO cloud_sync_run_leases(account_key, run_id, acquired_at, heartbeat_at, "
      "stale_after) VALUES ('webdav:a', 'r', 77, " +
      std::to_string(kNow) + ", 120)");
  // The lease's heartbeat equals the current time, so the run counts as alive and the pending item
  // disappears.
  EXPECT_TRUE(summary().empty());
  exec(
      "INSERT INTO cloud_sync_provider_runtime_state(account_key, requires_user_action, "
      "last_error_class, blocked_until, updated_at) VALUES ('webdav:a', 1, "
      "'authentication_failed', " +
      std::to_string(kNow + 1800) + ", 1)");
  const auto blocked = summary();
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_TRUE(blocked[0].requires_user_action);
  // The lock time comes from the lease's acquired_at, and the next attempt from the provider
  // state's blocked_until, here 11,800.
  EXPECT_EQ(blocked[0].locked_at, 77);
  EXPECT_EQ(blocked[0].next_attempt_at, kNow + 1800);
  EXPECT_TRUE(blocked[0].last_error);
}

TEST(IsBlockedStatus, TrimmedCaseInsensitiveExactMatch) {
  // Outer blanks, a newline included, and letter case are ignored, but an inner space, a trailing
  // dot or a longer word is no match.
  const std::pair<const char*, bool> cases[] = {
      {"blocked", true},    {" BLOCKED ", true}, {"BlOcKeD\n", true}, {"blocked.", false},
      {"unblocked", false}, {"", false},         {"pending", false},  {"block ed", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_blocked_status(text), expected) << text;
}

}  // namespace
}  // namespace bq::cloud_sync::connection
