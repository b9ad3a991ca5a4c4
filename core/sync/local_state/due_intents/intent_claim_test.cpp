/*
 * Checks the claim of due intents from both ends: what a successful claim reports and writes to
 * the rows, and what stays untouched when there is no run or the claim is refused. Most cases seed
 * intents through the shared fixture, claim at the fixed time kNow and compare a one-line dump of
 * the table. The last fixture uses a database file in place of the shared connection, so that two
 * threads can claim over connections of their own.
 */
#include "core/sync/local_state/due_intents/intent_claim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "core/sync/local_state/due_intents/due_intents_test_support.h"
#include "core/sync/local_state/pull_state.h"

namespace bq::sync::local_state {
namespace {

using test_support::kAccount;

constexpr int64_t kNow = 20'000;

class IntentClaimTest : public test_support::DueIntentsTest {
 protected:
  // The defaults give an online claim for kAccount; a test overrides the account or turns the
  // network off.
  Result<CloudSyncIntentClaim> claim(std::string account = std::string(kAccount),
                                     bool network = true) {
    return claim_due_cloud_sync_intents(conn_, {std::move(account), kNow, network, true});
  }
  // Flattens the table to one string in id order, with '-' for a NULL run id, so a single
  // comparison covers the status, run and evidence of each row.
  std::string rows() {
    return text(
               "SELECT group_concat(id || ' ' || status || ' ' || ifnull(run_id, '-') || ' ' "
               "|| evidence_json, '; ') FROM (SELECT * FROM cloud_sync_intents ORDER BY id)")
        .value_or("");
  }
};

TEST_F(IntentClaimTest, ARunClaimsTheGroupWithItsPrimaryReasonFocusAndScan) {
  add({.id = "a-lm",
       .reason = "local_mutation",
       .earliest_at = kNow - 5,
       .created_at = 1,
       .coalesce_key = "full",
       .requires_scan = true});
  add({.id = "b-manual",
       .reason = "manual",
       .earliest_at = kNow - 1,
       .created_at = 3,
       .coalesce_key = "m",
       .evidence_json = R"({"waiting_reference":"r"})"});
  add({.id = "c-startup",
       .reason = "startup",
       .earliest_at = kNow,
       .created_at = 2,
       .coalesce_key = "s"});
  add({.id = "d-open",
       .reason = "reader_open",
       .earliest_at = kNow,
       .coalesce_key = "o",
       .entity_keys_json = R"(["book:b1"])"});
  auto claimed = claim();
  ASSERT_TRUE(claimed) << claimed.error().message;
  // The manual and the reader-open intents share the top priority; the
  // manual one is due first, so it leads and the run takes every intent of
  // the full group, not the targeted one.
  EXPECT_EQ(claimed->next_action.kind, "run_now");
  // Neither due time nor id gives this order: a-lm was due first, at kNow - 5, and comes last.
  EXPECT_EQ(claimed->intent_ids, (std::vector<std::string>{"b-manual", "c-startup", "a-lm"}));
  EXPECT_EQ(claimed->reason, "manual");
  // None of the three claimed reasons is a focus reason, and the key 'book:b1' belongs to the
  // intent left behind.
  EXPECT_FALSE(claimed->focus_entity_key);
  // The flag comes from a-lm alone: one intent that asks for a scan is enough, even if the primary
  // does not.
  EXPECT_TRUE(claimed->requires_scan);
  ASSERT_TRUE(claimed->run_id);
  // The textual form of a UUID has 32 hex digits and 4 hyphens.
  EXPECT_EQ(claimed->run_id->size(), 36u);
  const std::string run = *claimed->run_id;
  // Of the claimed rows only b-manual came with a waiting_reference; the claim replaces it with
  // the id of the run that took it. The others keep their empty evidence.
  EXPECT_EQ(rows(), "a-lm running " + run + " {}; b-manual running " + run +
                        R"( {"activity_first_run_id":")" + run + R"("}; c-startup running )" + run +
                        " {}; d-open pending - {}");
}

// The first case skips the blank key and returns " book:b1" with its leading space, as
// claim_in_transaction trims a key only to see whether it is blank. The second runs out of keys
// and leaves the focus unset, yet the claim itself succeeds.
TEST_F(IntentClaimTest, FocusComesFromTheFirstTargetedIntentOnly) {
  struct Case {
    const char* name;
    const char* first_keys;
    std::optional<std::string> focus;
  };
  const Case cases[] = {
      {"first non-blank key, untrimmed", R"(["  ", " book:b1"])", " book:b1"},
      {"all blank: no focus, the later intent is not examined", R"(["", " "])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    add({.id = "t1",
         .reason = "targeted_repair",
         .earliest_at = kNow - 2,
         .created_at = 1,
         .entity_keys_json = c.first_keys});
    auto claimed = claim();
    ASSERT_TRUE(claimed) << claimed.error().message;
    EXPECT_EQ(claimed->focus_entity_key, c.focus);
    EXPECT_EQ(claimed->reason, "targeted_repair");
  }
}

TEST_F(IntentClaimTest, NoRunLeavesEveryRowAsItWas) {
  // Due 30 past kNow, so the decision is a time to wake at and the claim returns before any intent
  // is read.
  add({.id = "later", .reason = "manual", .earliest_at = kNow + 30});
  auto wake = claim();
  ASSERT_TRUE(wake);
  EXPECT_EQ(wake->next_action.kind, "wake_at");
  EXPECT_TRUE(wake->intent_ids.empty());
  EXPECT_FALSE(wake->run_id);
  EXPECT_FALSE(wake->reason);
  EXPECT_FALSE(wake->requires_scan);

  add({.id = "now", .reason = "manual", .earliest_at = kNow, .requires_scan = true});
  auto offline = claim(std::string(kAccount), false);
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->next_action.kind, "wait_for_network");
  // The due intent does ask for a scan, but the flag is filled only for a claim that goes ahead.
  EXPECT_FALSE(offline->requires_scan);
  EXPECT_EQ(rows(), "later pending - {}; now pending - {}");
}

TEST_F(IntentClaimTest, AClaimThatLosesARaceLeavesNoTrace) {
  // The repairs of the decision are undone with the refused claim.
  exec(
      "DELETE FROM brindlequay_data_migrations WHERE migration_key = "
      "'cloud-book-obligations-v1'");
  // With its marker removed, the book repair runs again and would queue an upload for this book,
  // which has no queue row. That gives the decision a write whose undoing can be seen.
  exec("INSERT INTO books(uuid, title, path) VALUES ('b1', 'T', '/b1.epub')");
  add({.id = "a", .reason = "manual", .earliest_at = kNow});
  // Another connection takes the intent between the decision and the claim.
  exec(
      "CREATE TEMP TRIGGER taken BEFORE UPDATE OF status ON cloud_sync_intents WHEN "
      "NEW.status = 'running' BEGIN UPDATE cloud_sync_intents SET status = 'completed' WHERE "
      "id = OLD.id; SELECT RAISE(IGNORE); END");
  // The trigger marks the row 'completed' and RAISE(IGNORE) then skips the claim's own update, so
  // the claim changes fewer rows than it asked for. The inner update does not set 'running', so
  // the trigger's WHEN keeps it from firing again.
  auto refused = claim();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "cloud_sync_intent_claim_conflict");
  exec("DROP TRIGGER taken");
  EXPECT_EQ(rows(), "a pending - {}");
  // No queue row and no migration marker remain, so the repair's work and the record of it went
  // back together and the next claim will try it again.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_queue"), 0);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM brindlequay_data_migrations WHERE migration_key = "
                    "'cloud-book-obligations-v1'"),
            0);
  // The connection is shared by the whole test, and a transaction left open would make its next
  // begin fail.
  EXPECT_FALSE(conn_.in_transaction());
}

// Two cursors belong to the iCloud account and one to kAccount. After the claim only the latter is
// left, which shows that the reset is bound to the claiming account.
TEST_F(IntentClaimTest, AnICloudInventoryRepairStartsThePullsAfresh) {
  const std::string icloud = "icloud:device_apple";
  ASSERT_TRUE(migrate_provider_publication_cursors(conn_));
  exec(fmt::format(
      "INSERT INTO cloud_sync_provider_delta_cursors(account_key, prefix, cursor, updated_at) "
      "VALUES ('{0}', 'pull/v1/catalog', 'c1', 1), ('{0}', 'pull/v1/notes', 'c2', 1), ('{1}', "
      "'pull/v1/notes', 'c3', 1)",
      icloud, kAccount));
  add({.id = "fir", .reason = "full_inventory_repair", .earliest_at = kNow, .account_key = icloud});
  ASSERT_TRUE(claim(icloud));
  EXPECT_EQ(text("SELECT group_concat(account_key || '/' || prefix) FROM "
                 "cloud_sync_provider_delta_cursors"),
            fmt::format("{}/pull/v1/notes", kAccount));
}

}  // namespace
}  // namespace bq::sync::local_state

namespace bq::sync::local_state {
namespace {

class IntentClaimRaceTest : public test_support::FileDatabaseTest {};

// Two processes' due runs claim at once, each taking one group: the claim
// holds the write lock from its first read, so the second decides on what
// the first left and neither meets a conflict.
TEST_F(IntentClaimRaceTest, ConcurrentClaimsNeverShareAnIntent) {
  // Keeps the repairs out of the race. Each round clears the intents alone, so marking them once
  // is enough.
  exec(
      "INSERT INTO brindlequay_data_migrations(migration_key, completed_at) VALUES "
      "('cloud-book-obligations-v1', 1), ('cloud-sync-obligation-closure-v1', 1), "
      "('cloud-sync-structured-provider-failure-v1:webdav:device-account', 1)");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // The different coalesce keys put the two intents into separate groups, and the round number
    // in the ids keeps leftovers of an earlier round from passing for new ones.
    exec(fmt::format(
        "DELETE FROM cloud_sync_intents; INSERT INTO cloud_sync_intents(id, account_key, "
        "earliest_at, coalesce_key, reason, entity_keys_json, created_at, updated_at) VALUES "
        "('a{0}', 'webdav:device-account', 0, 'full', 'manual', '[]', 0, 0), ('b{0}', "
        "'webdav:device-account', 0, 'open', 'reader_open', '[\"book:b\"]', 0, 0)",
        round));
    // Both slots exist before the threads start, and each thread writes only its own, so the
    // vector needs no lock. A slot that was never written would fail the check below with "not
    // run".
    std::vector<Result<CloudSyncIntentClaim>> claims(2, fail("not run"));
    {
      std::vector<std::thread> runs;
      for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop changes it while the thread may still be
        // starting.
        runs.emplace_back([&, i] {
          db::Connection conn = open();
          claims[i] =
              claim_due_cloud_sync_intents(conn, {"webdav:device-account", 1000, true, true});
        });
      }
      // The results may be read only after both threads have ended.
      for (auto& run : runs) run.join();
    }
    std::vector<std::string> taken;
    for (const auto& claim : claims) {
      ASSERT_TRUE(claim) << claim.error().message;
      taken.insert(taken.end(), claim->intent_ids.begin(), claim->intent_ids.end());
    }
    std::sort(taken.begin(), taken.end());
    // Sorted because either thread may win. An intent claimed twice or missed would change the
    // list.
    EXPECT_EQ(taken,
              (std::vector<std::string>{fmt::format("a{}", round), fmt::format("b{}", round)}));
    // Two ids show that each claim ran under its own, not that one took both groups.
    EXPECT_EQ(integer("SELECT COUNT(DISTINCT run_id) FROM cloud_sync_intents WHERE status = "
                      "'running'"),
              2);
  }
}

}  // namespace
}  // namespace bq::sync::local_state
