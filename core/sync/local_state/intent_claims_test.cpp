/*
 * Drives the intent functions against a test database and checks both their return values and the
 * rows they leave. The single-connection tests follow an intent through its states: upsert creates
 * or merges a pending row, a claim makes it running under a run, and complete, defer or release
 * moves it on, after which settling and pruning are checked. Times are small invented integers
 * passed in as `now`, so no test waits on a clock. The race tests start two threads on their own
 * connections behind a barrier and repeat this for 100 rounds, since one round may not overlap.
 */
#include "core/sync/local_state/intent_claims.h"

#include <gmock/gmock.h>

#include <barrier>
#include <thread>

#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

using ::testing::ElementsAre;

// The account key is padded on purpose, so tests built on this helper also rely on the upsert
// trimming it to "acct". The reason is "manual", which counts as user-visible when a run claims
// the intent; tests that need another reason overwrite the field.
CloudSyncIntentRequest request(std::string coalesce, std::vector<std::string> scopes,
                               std::vector<std::string> keys, int64_t earliest, bool scan,
                               std::string evidence = "{}") {
  return CloudSyncIntentRequest{" acct ", std::move(scopes),   std::move(keys), earliest,
                                scan,     std::move(coalesce), "manual",        evidence};
}

class IntentTest : public test_support::LocalStateTest {
 protected:
  // A failed upsert is reported with its error chain but does not stop the test; the caller then
  // works with a default intent, so later checks may fail as a consequence of the first.
  CloudSyncIntent upsert(const CloudSyncIntentRequest& r, int64_t now) {
    auto intent = upsert_cloud_sync_intent(conn_, r, now);
    EXPECT_TRUE(intent) << intent.error().chain();
    return intent.value_or(CloudSyncIntent{});
  }
  // Joins status and run into one text such as "running/run" or "pending/-". The coalesce is
  // needed because in SQL a NULL run_id would turn the whole concatenation into NULL.
  std::string status_of(const std::string& id) {
    return *text(
        "SELECT status || '/' || coalesce(run_id, '-') FROM cloud_sync_intents WHERE id = '" + id +
        "'");
  }
};

TEST_F(IntentTest, RequestsOfOneCoalesceKeyMergeIntoOnePendingIntent) {
  // The blank scope is dropped and the rest come back sorted, which is why the lists below can be
  // compared in a fixed order.
  const CloudSyncIntent first = upsert(request("k", {"notes", " ", "account"}, {"note:2", "note:1"},
                                               500, false, R"({"retry_status":"waiting"})"),
                                       100);
  EXPECT_EQ(first.account_key, "acct");
  EXPECT_THAT(first.scopes, ElementsAre("account", "notes"));
  // Merging widens the request: scopes and entity keys are united, the earlier of 500 and 300
  // wins, and a scan asked for by either side stays asked for. The new evidence is not JSON, so
  // the stored evidence survives.
  const CloudSyncIntent merged =
      upsert(request("k", {"notes", "catalog"}, {"note:1", "note:3"}, 300, true, "not json"), 200);
  EXPECT_EQ(merged.id, first.id);
  EXPECT_THAT(merged.scopes, ElementsAre("account", "catalog", "notes"));
  EXPECT_THAT(merged.entity_keys, ElementsAre("note:1", "note:2", "note:3"));
  EXPECT_EQ(merged.earliest_at, 300);
  EXPECT_TRUE(merged.requires_scan);
  EXPECT_EQ(merged.evidence_json, R"({"retry_status":"waiting"})");
  EXPECT_EQ(merged.updated_at, 200);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_intents"), 1);

  struct Case {
    std::string evidence;
    std::string stored;
  };
  // Evidence of a new row is trimmed and kept when it parses, whatever its JSON type, so a bare
  // number or an array passes. Text that does not parse is stored as an empty object instead of
  // failing the upsert.
  const Case evidence[] = {{"  42 ", "42"}, {"{oops", "{}"}, {"", "{}"}, {R"( [1] )", "[1]"}};
  for (const Case& c : evidence) {
    SCOPED_TRACE(c.evidence);
    // The evidence is part of the coalesce key so that the cases do not merge into one row, where
    // evidence already stored could hide the result.
    EXPECT_EQ(upsert(request("e:" + c.evidence, {}, {}, 0, false, c.evidence), 1).evidence_json,
              c.stored);
  }
  // The field names double as the expected start of the error message. The three blank forms
  // differ (space, tab, empty) to show that the check looks at the trimmed text.
  for (const char* field : {"account_key", "coalesce_key", "reason"}) {
    SCOPED_TRACE(field);
    CloudSyncIntentRequest r = request("k", {}, {}, 0, false);
    if (std::string_view(field) == "account_key") r.account_key = " ";
    if (std::string_view(field) == "coalesce_key") r.coalesce_key = "\t";
    if (std::string_view(field) == "reason") r.reason = "";
    auto refused = upsert_cloud_sync_intent(conn_, r, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, std::string(field) + " is required");
  }
}

TEST_F(IntentTest, ANewIntentBesideARunningOneHoldsWhatTheRunningOneAskedFor) {
  const CloudSyncIntent running = upsert(request("k", {"notes"}, {"note:1"}, 50, true), 10);
  ASSERT_EQ(*claim_cloud_sync_intents(conn_, "run-1", {running.id}, 20), 1);
  // A running intent is not merged into, because its run has already read what to do. The new row
  // takes over its scopes, keys, scan flag and earlier time (50 rather than 90), so the running
  // one can later be superseded without losing work.
  const CloudSyncIntent next = upsert(request("k", {"catalog"}, {"book:1"}, 90, false), 30);
  EXPECT_NE(next.id, running.id);
  EXPECT_THAT(next.scopes, ElementsAre("catalog", "notes"));
  EXPECT_THAT(next.entity_keys, ElementsAre("book:1", "note:1"));
  EXPECT_EQ(next.earliest_at, 50);
  EXPECT_TRUE(next.requires_scan);
  // The padded account key is trimmed here as well, and the running intent is not listed.
  auto pending = list_pending_cloud_sync_intents(conn_, "acct ");
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->front().id, next.id);
}

TEST_F(IntentTest, CompleteReleaseAndDeferOnlyTouchTheRunsRunningIntents) {
  const CloudSyncIntent a = upsert(request("a", {}, {}, 10, false, R"({"retry_status":"x"})"), 1);
  const CloudSyncIntent b = upsert(request("b", {}, {}, 10, false), 1);
  const CloudSyncIntent c = upsert(request("c", {}, {}, 10, false), 1);
  ASSERT_EQ(*claim_cloud_sync_intents(conn_, "run", {a.id, b.id, c.id}, 2), 3);
  // Successors recorded while the run works.
  const CloudSyncIntent b2 = upsert(request("b", {}, {}, 5, false), 3);
  const CloudSyncIntent c2 = upsert(request("c", {}, {}, 5, false), 3);

  // A run that does not hold the intent changes nothing and gets a count of 0, not an error.
  EXPECT_EQ(*complete_run_intents(conn_, "other run", {a.id}, 4), 0);
  // The run id is trimmed, the repeated id counts once and the unknown id is ignored, so three
  // entries yield 1.
  EXPECT_EQ(*complete_run_intents(conn_, " run ", {a.id, a.id, "missing"}, 4), 1);
  EXPECT_EQ(status_of(a.id), "completed/run");

  // Only c is still running, as a was completed above, hence the count of 1. Because c2 is already
  // pending for the same coalesce key, c becomes superseded and the delay and retry status land on
  // c2, moving it from 5 to 700.
  EXPECT_EQ(*defer_running_cloud_sync_intent(conn_, {c.id, a.id}, "run", 700, "rate_limited", 5),
            1);
  EXPECT_EQ(status_of(c.id), "superseded/-");
  EXPECT_EQ(*text("SELECT earliest_at || ' ' || evidence_json FROM cloud_sync_intents WHERE id "
                  "= '" +
                  c2.id + "'"),
            R"(700 {"retry_status":"rate_limited"})");
  // c2 is pending and not held by the run, so naming it directly defers nothing.
  EXPECT_EQ(*defer_running_cloud_sync_intent(conn_, {c2.id}, "run", 900, std::nullopt, 6), 0);

  // Of the three claimed intents only b is still running, so the release counts 1, and b gives way
  // to b2.
  EXPECT_EQ(*release_run_intents(conn_, "run", 7), 1);
  EXPECT_EQ(status_of(b.id), "superseded/-");
  EXPECT_EQ(status_of(b2.id), "pending/-");

  // Without a successor a deferred or released intent is pending again.
  const CloudSyncIntent d = upsert(request("d", {}, {}, 10, false, R"({"retry_status":"x"})"), 8);
  ASSERT_EQ(*claim_cloud_sync_intents(conn_, "run2", {d.id}, 8), 1);
  // Deferring never brings an intent forward: of its own time 10 and the requested 5, the later
  // one stays. The missing retry status removes the stored "x", while the first run noted by the
  // claim is kept.
  EXPECT_EQ(*defer_running_cloud_sync_intent(conn_, {d.id}, "run2", 5, std::nullopt, 9), 1);
  EXPECT_EQ(*text("SELECT status || ' ' || earliest_at || ' ' || evidence_json FROM "
                  "cloud_sync_intents WHERE id = '" +
                  d.id + "'"),
            R"(pending 10 {"activity_first_run_id":"run2"})");
}

TEST_F(IntentTest, ClaimNotesTheFirstRunOfUserVisibleIntentsAndDropsWaitingReferences) {
  CloudSyncIntentRequest manual = request("m", {}, {}, 0, false, R"({"waiting_reference":"r"})");
  // This intent already names a first run, so the claim must leave "old" in place and not write
  // its own id.
  CloudSyncIntentRequest retry =
      request("r", {}, {}, 0, false, R"({"activity_first_run_id":"old"})");
  retry.reason = "retry";
  // A local mutation is not user-visible: the claim drops the waiting reference but notes no run,
  // which leaves an empty object.
  CloudSyncIntentRequest local = request("l", {}, {}, 0, false, R"({"waiting_reference":"r"})");
  local.reason = "local_mutation";
  const std::string m = upsert(manual, 1).id, r = upsert(retry, 1).id, l = upsert(local, 1).id;
  ASSERT_EQ(*claim_cloud_sync_intents(conn_, "run", {m, r, l}, 2), 3);
  auto evidence = [&](const std::string& id) {
    return *text("SELECT evidence_json FROM cloud_sync_intents WHERE id = '" + id + "'");
  };
  EXPECT_EQ(evidence(m), R"({"activity_first_run_id":"run"})");
  EXPECT_EQ(evidence(r), R"({"activity_first_run_id":"old"})");
  EXPECT_EQ(evidence(l), "{}");

  // A claim of an intent that is no longer pending takes nothing at all.
  const std::string fresh = upsert(request("f", {}, {}, 0, false), 3).id;
  // The claimable intent is listed before the one already running, so an implementation that
  // claims row by row has to undo the first update to pass.
  auto conflict = claim_cloud_sync_intents(conn_, "run2", {fresh, m}, 4);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "cloud_sync_intent_claim_conflict");
  EXPECT_EQ(status_of(fresh), "pending/-");
  EXPECT_EQ(status_of(m), "running/run");
}

TEST_F(IntentTest, SettlingAFullRemoteCheckFinishesRepairsAndWakesWaitingIntents) {
  // The "remote-repair:" prefix of the coalesce key marks a repair intent. It goes from pending
  // straight to completed without a run, hence "completed/-" below.
  const std::string repair = upsert(request("remote-repair:abc", {}, {}, 50, false), 1).id;
  // Waiting intents are recognised by the reference in their evidence. Settling pulls the time
  // from 900 to 100 and removes that one member, leaving "keep" alone.
  const std::string waiting =
      upsert(request("w", {}, {}, 900, false, R"({"waiting_reference":"p","keep":1})"), 1).id;
  // The same kind of repair and a visibility row under another account prove that settling stays
  // within its account; the one row left at the end belongs to "other".
  CloudSyncIntentRequest other = request("remote-repair:x", {}, {}, 50, false);
  other.account_key = "other";
  const std::string foreign = upsert(other, 1).id;
  exec(
      "INSERT INTO cloud_sync_visibility_reconcile(account_key, object_key_hash, first_seen_at, "
      "deadline_at, updated_at) VALUES ('acct', 'h', 1, 2, 3), ('other', 'h', 1, 2, 3)");
  ASSERT_TRUE(settle_remote_repair_intents(conn_, "acct", 100));
  EXPECT_EQ(status_of(repair), "completed/-");
  EXPECT_EQ(status_of(foreign), "pending/-");
  EXPECT_EQ(
      *text("SELECT earliest_at || ' ' || evidence_json FROM cloud_sync_intents WHERE id = '" +
            waiting + "'"),
      R"(100 {"keep":1})");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_visibility_reconcile"), 1);
}

TEST_F(IntentTest, PruningKeepsTheNewest256AndWhatLiveRunsStillNeed) {
  const int64_t now = 1'000'000;
  // Creates 300 finished intents, i000 the oldest and i299 the newest, all within the last 1000
  // seconds, so at first the week limit removes none of them.
  for (int i = 0; i < 300; ++i) {
    exec(fmt::format(
        "INSERT INTO cloud_sync_intents(id, account_key, earliest_at, coalesce_key, reason, "
        "status, run_id, created_at, updated_at) VALUES('i{:03}', 'acct', 0, 'k{}', 'r', '{}', "
        "'run{}', 0, {})",
        i, i, i % 2 ? "completed" : "superseded", i, now - 1000 + i));
  }
  // The oldest two belong to a run with a live lease and to one with a result.
  exec(
      "INSERT INTO cloud_sync_run_leases(account_key, run_id, acquired_at, heartbeat_at, "
      "stale_after, generation) VALUES ('acct', 'run0', 0, 999990, 120, 1)");
  // The result row spares i001 for as long as it exists, whereas the lease of run0 spares i000
  // only while its heartbeat is fresh: 999990 plus 120 lies after `now`.
  exec("INSERT INTO cloud_sync_run_results VALUES ('acct', 'run1', '{}', 0)");
  exec(
      "INSERT INTO cloud_sync_intents(id, account_key, earliest_at, coalesce_key, reason, status, "
      "created_at, updated_at) VALUES('pending', 'acct', 0, 'p', 'r', 'pending', 0, 0)");
  // The newest 256 of 300 stay, leaving 44 candidates; i000 and i001 are spared, so 42 go, well
  // below the limit of 128. Of the 301 rows 259 remain, and the pending row is not history at all.
  EXPECT_EQ(*prune_cloud_sync_intent_history(conn_, " acct", now, 128), 42);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_intents"), 259);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_intents WHERE id IN ('i000', 'i001', "
                    "'pending')"),
            3);
  // Once older than a week every unspared finished intent goes, `limit` at
  // a time; by then the lease has gone stale, the stored result remains.
  EXPECT_EQ(*prune_cloud_sync_intent_history(conn_, "acct", now + 604800 + 1000, 100), 100);
  // After the first prune 258 finished rows were left. The stale lease no longer spares i000, so
  // 257 may go: 100 in the call before, held back by its limit, and the other 157 here.
  EXPECT_EQ(*prune_cloud_sync_intent_history(conn_, "acct", now + 604800 + 1000, 500), 157);
  EXPECT_EQ(*text("SELECT group_concat(id) FROM cloud_sync_intents"), "i001,pending");
}

// A race needs several connections to one database. open() supplies those of the two threads,
// while conn_ resets the table between rounds and inspects the outcome.
class IntentRaceTest : public test_support::FileDatabaseTest {};

// Two runs on their own connections claim the same due intents at once;
// one of them gets all of them and the other none.
TEST_F(IntentRaceTest, RacingClaimsNeverBothHoldAnIntent) {
  db::Connection first = open();
  db::Connection second = open();
  for (int round = 0; round < 100; ++round) {
    ASSERT_TRUE(conn_.exec("DELETE FROM cloud_sync_intents"));
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
      auto intent = upsert_cloud_sync_intent(
          conn_, request(fmt::format("k{}", i), {"notes"}, {}, 0, false), 1);
      ASSERT_TRUE(intent);
      ids.push_back(intent->id);
    }
    // The barrier releases both threads together once the second arrives, which makes overlapping
    // claims likely.
    std::barrier start(2);
    // Both results start as failures, so a thread that never stored its outcome cannot pass for a
    // success. Each thread writes only its own result, and they are read after both joins.
    Result<int64_t> a = fail("not run"), b = fail("not run");
    std::thread ta([&] {
      start.arrive_and_wait();
      a = claim_cloud_sync_intents(first, "run-a", ids, 2);
    });
    std::thread tb([&] {
      start.arrive_and_wait();
      b = claim_cloud_sync_intents(second, "run-b", ids, 2);
    });
    ta.join();
    tb.join();
    // Exactly one claim may succeed; two successes or two failures both end the test.
    ASSERT_NE(a.has_value(), b.has_value()) << "round " << round;
    const Result<int64_t>& loser = a ? b : a;
    EXPECT_EQ(loser.error().code, "cloud_sync_intent_claim_conflict");
    EXPECT_EQ(a ? *a : *b, 3);
    // Counting rows under the winner's id shows that the three intents were not split between the
    // runs, which the return value alone would not prove.
    EXPECT_EQ(integer(fmt::format("SELECT COUNT(*) FROM cloud_sync_intents WHERE status = "
                                  "'running' AND run_id = '{}'",
                                  a ? "run-a" : "run-b")),
              3);
  }
}

// Two producers record the same new intent at once: the loser of the
// creation race merges into the winner's row.
TEST_F(IntentRaceTest, RacingRecordsOfANewIntentLeaveOnePendingRow) {
  db::Connection first = open();
  db::Connection second = open();
  for (int round = 0; round < 100; ++round) {
    ASSERT_TRUE(conn_.exec("DELETE FROM cloud_sync_intents"));
    std::barrier start(2);
    Result<CloudSyncIntent> a = fail("not run"), b = fail("not run");
    std::thread ta([&] {
      start.arrive_and_wait();
      // The two requests differ in scope, key and scan flag, so the final row shows whether the
      // loser's part was merged or lost.
      a = upsert_cloud_sync_intent(first, request("k", {"notes"}, {"note:a"}, 5, false), 2);
    });
    std::thread tb([&] {
      start.arrive_and_wait();
      b = upsert_cloud_sync_intent(second, request("k", {"account"}, {"note:b"}, 5, true), 2);
    });
    ta.join();
    tb.join();
    ASSERT_TRUE(a) << a.error().chain();
    ASSERT_TRUE(b) << b.error().chain();
    EXPECT_EQ(a->id, b->id);
    // One exact text works for either winner because the merged lists are sorted and the scan flag
    // is the union of both.
    EXPECT_EQ(*text("SELECT scopes_json || entity_keys_json || requires_scan FROM "
                    "cloud_sync_intents"),
              R"(["account","notes"]["note:a","note:b"]1)");
  }
}

// The same for a local change recorded by two connections at once: the
// edit that loses the creation race is merged into the row, not refused by
// the one-pending-intent index.
TEST_F(IntentRaceTest, RacingLocalChangesOfANewIntentLeaveOnePendingRow) {
  // Local changes carry no account key; it is read from the settings, so a provider must be
  // configured first.
  configure_sync_provider();
  db::Connection first = open();
  db::Connection second = open();
  const auto change = [](std::string key) {
    LocalChangeIntent intent;
    intent.reason = "note_changed";
    intent.scopes = {"notes"};
    intent.entity_keys = {std::move(key)};
    intent.coalesce_key = "notes";
    intent.now = 7;
    return intent;
  };
  for (int round = 0; round < 100; ++round) {
    ASSERT_TRUE(conn_.exec("DELETE FROM cloud_sync_intents"));
    std::barrier start(2);
    Result<std::optional<CloudSyncIntent>> a = fail("not run"), b = fail("not run");
    std::thread ta([&] {
      start.arrive_and_wait();
      a = record_local_change_intent(first, change("note:a"));
    });
    std::thread tb([&] {
      start.arrive_and_wait();
      b = record_local_change_intent(second, change("note:b"));
    });
    ta.join();
    tb.join();
    ASSERT_TRUE(a) << "round " << round << ": " << a.error().chain();
    ASSERT_TRUE(b) << "round " << round << ": " << b.error().chain();
    EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_intents WHERE status = 'pending'"), 1);
    // Either thread may win the creation, so both key orders are accepted; what matters is that
    // neither key is missing.
    const auto keys = text("SELECT entity_keys_json FROM cloud_sync_intents");
    EXPECT_TRUE(keys == R"(["note:a","note:b"])" || keys == R"(["note:b","note:a"])") << *keys;
  }
}

}  // namespace
}  // namespace bq::sync::local_state
