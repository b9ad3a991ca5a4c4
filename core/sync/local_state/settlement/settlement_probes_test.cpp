/*
 * Runs the settlement helpers against a local-state database and checks both what they return and
 * the rows they leave behind. Tests seed rows with raw SQL or with the module's own save and
 * schedule calls, then call a helper and compare the result. The first fixture covers questions
 * about what is still waiting, the second how a failed run is recorded, the third the handling of
 * remote objects that can't be read, and the last the merging of follow-up intents. Where a helper
 * takes the current time, the test passes an offset from one fixed instant, so expected times are
 * exact sums.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/db/schema.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/local_state/settlement/coverage_probes.h"
#include "core/sync/local_state/settlement/follow_up_intents.h"
#include "core/sync/local_state/settlement/provider_failure_recording.h"
#include "core/sync/local_state/settlement/reference_reconcile.h"
#include "core/sync/storage/failure_classes.h"
#include "core/utils/sha256.h"

namespace bq::sync::local_state {
namespace {

using domain::CloudRemoteError;
using domain::CloudRemoteErrorKind;
using records::CloudSyncRecoveryFailure;
using records::CloudSyncRecoveryFailureKind;
using records::CloudSyncRunResult;

// Passed as the current time. Offsets are in seconds, so kT + 1800 is the half hour of the
// authentication test.
constexpr int64_t kT = 1'700'000'000;
constexpr const char* kAccount = "webdav:a";

class SettlementProbesTest : public test_support::LocalStateTest {};

// A key is durable when no local change of that entity still waits for upload. For notes only
// 'pending' holds it back: a blocked note counts as durable, like a synced one.
TEST_F(SettlementProbesTest, EntityKeyDurabilityFollowsRowStatusThenQueue) {
  exec(
      "INSERT INTO notes(uuid, content, created_at, updated_at, sync_status) VALUES "
      "('n-pending', '', 1, 1, 'pending'), ('n-blocked', '', 1, 1, 'blocked'), "
      "('n-synced', '', 1, 1, 'synced')");
  // The queue says 'cloud_device' where the entity key says 'device', so the probe has to map the
  // key's prefix to the queue's type before it looks for d-queued.
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, status, "
      "created_at, updated_at) VALUES ('q1', 'cloud_device', 'd-queued', 'upsert', 'upload', "
      "'queued', 1, 1)");
  // Reading places: one pending, one synced, one whose book is here with an
  // upload queued but whose row is gone, and one of a deleted book (its
  // rows went with it, its queued upload stays behind).
  exec("INSERT INTO books(uuid, title) VALUES ('bk', 'Here')");
  exec(
      "INSERT INTO cloud_devices(device_uuid, device_name, created_at, updated_at, last_seen_at) "
      "VALUES ('d-pending', 'P', 1, 1, 1), ('d-synced', 'S', 1, 1, 1)");
  exec(
      "INSERT INTO book_reading_positions(book_uuid, device_uuid, last_read_at, updated_at, "
      "sync_status) VALUES ('bk', 'd-pending', 1, 1, 'pending'), ('bk', 'd-synced', 1, 1, "
      "'synced')");
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, status, "
      "created_at, updated_at) VALUES ('q2', 'reading_position', 'bk:d-queued', 'upsert', "
      "'upload', 'queued', 1, 1), ('q3', 'reading_position', 'gone:d-queued', 'upsert', "
      "'upload', 'queued', 1, 1)");
  struct Case {
    const char* key;
    bool durable;
  };
  // Two places have a queued upload and no position row. bk:d-queued is not durable because its
  // book still exists, while gone:d-queued is, since without the book nothing is left to upload.
  // Keys that can't be resolved (no device part, unknown type, no colon) answer false instead of
  // an error. A missing row depends on the type: d-free is durable, a missing user font is not.
  const Case cases[] = {
      {"reading_position:bk:d-pending", false},
      {"reading_position:bk:d-synced", true},
      {"reading_position:bk:d-queued", false},
      {"reading_position:bk:d-never", true},
      {"reading_position:gone:d-queued", true},
      {"note:n-pending", false},
      {"note:n-blocked", true},
      {"note:n-synced", true},
      {"device:d-free", true},
      {"device:d-queued", false},
      {"reading_position:no-device-part", false},
      {"user_font:f-missing", false},
      {"mystery:x", false},
      {"no-colon", false},
  };
  for (const Case& c : cases) {
    auto durable = is_entity_key_durable(conn_, c.key);
    // Stops at a failed query before the result is dereferenced, and names the key that caused it.
    ASSERT_TRUE(durable) << c.key << ": " << durable.error().display();
    EXPECT_EQ(*durable, c.durable) << c.key;
  }
}

// No books row exists in this test, so the answer comes from the queue alone.
TEST_F(SettlementProbesTest, ABookDeletedLocallyIsSettledOnceItsRemoteDeleteIsDone) {
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, status, "
      "created_at, updated_at) VALUES ('q1', 'cloud_book', 'gone', 'delete_book', 'remote_delete', "
      "'done', 1, 1)");
  EXPECT_TRUE(*is_entity_key_durable(conn_, "book:gone"));
  // The finished delete_book row is still there. One queued row for the same book is enough to
  // turn the answer back to false, so all of its remote deletes must be done.
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, status, "
      "created_at, updated_at) VALUES ('q2', 'cloud_book', 'gone', 'delete_storage', "
      "'remote_delete', 'queued', 1, 1)");
  EXPECT_FALSE(*is_entity_key_durable(conn_, "book:gone"));
}

TEST_F(SettlementProbesTest, ScopesAreTrimmedButCaseSensitive) {
  // The database is still empty here, so a known scope has nothing waiting and is settled. An
  // unknown or empty name answers false even then, so a misspelt scope never passes as settled.
  EXPECT_TRUE(*is_sync_scope_settled(conn_, "  notes "));
  EXPECT_FALSE(*is_sync_scope_settled(conn_, "Notes"));
  EXPECT_FALSE(*is_sync_scope_settled(conn_, ""));
  EXPECT_TRUE(*is_sync_scope_settled(conn_, "all"));
  // The insert names no sync_status, so the test relies on the schema's default counting as a
  // pending change. That one note is enough to unsettle "all".
  exec("INSERT INTO notes(uuid, content, created_at, updated_at) VALUES ('n', '', 1, 1)");
  EXPECT_FALSE(*is_sync_scope_settled(conn_, "all"));
  EXPECT_TRUE(*has_pending_note_changes(conn_));
  // The probe takes no time argument, so the target and the deadline are set far ahead to stay in
  // the future whenever the test runs. The three units of debt must then not count.
  exec(
      "INSERT INTO cloud_sync_maintenance_debt(account_key, debt_kind, debt_units, target_at, "
      "deadline_at, updated_at) VALUES ('a', 'k', 3, 9000000000000, 9000000000000, 1)");
  EXPECT_TRUE(*is_sync_scope_settled(conn_, "maintenance")) << "only due debt counts";
}

TEST_F(SettlementProbesTest, RetryDelayIsLongerOnlyWhenEveryCandidateWasDeferredBefore) {
  db::CloudSyncIntentRow a, b;
  a.id = "a";
  a.evidence_json = R"({"retry_status":"retry_pending"})";
  b.id = "b";
  b.evidence_json = "{}";
  // Only a carries the retry_pending mark, so b, not deferred before, keeps the delay at 5. Naming
  // b in the third list stops it from doing so, and the delay becomes 30.
  EXPECT_EQ(unconfirmed_retry_delay({a, b}, {"a", "b"}, {}), 5);
  EXPECT_EQ(unconfirmed_retry_delay({a, b}, {"a", "b"}, {"b"}), 30);
  // Evidence that doesn't parse is treated as no earlier deferral, not as an error, so the short
  // delay applies.
  b.evidence_json = "not json";
  EXPECT_EQ(covered_retry_delay({a, b}, {"a", "b"}), 5);
  // With no candidates, "every candidate was deferred" holds trivially and gives the longer delay.
  EXPECT_EQ(covered_retry_delay({a, b}, {}), 30);
  EXPECT_TRUE(is_local_preflight_code("network_unavailable"));
  // One spelling: the class as the preflight names it.
  EXPECT_FALSE(is_local_preflight_code("  NETWORK_Unavailable "));
  EXPECT_FALSE(is_local_preflight_code(""));
  // A run without any code has nothing to report, so it falls on the informational side.
  EXPECT_TRUE(is_informational_sync_code(std::nullopt));
  EXPECT_FALSE(is_informational_sync_code(std::string("storage_full")));
  // A book without its file holds back that upload only, never the account.
  EXPECT_TRUE(is_informational_sync_code(std::string("book_file_missing")));
}

// Leaves the status, provider code, request id and retry time unset. They appear as null in the
// details the authentication test compares.
CloudRemoteError remote_error(CloudRemoteErrorKind kind, bool retryable) {
  CloudRemoteError e;
  e.provider = "webdav";
  e.kind = kind;
  e.operation = "get";
  e.retryable = retryable;
  return e;
}

class ProviderFailureTest : public test_support::LocalStateTest {
 protected:
  // The function under test takes this by reference and writes the retry time, code and message
  // into it. GoogleTest builds a new fixture for each test, so each one starts from the defaults.
  CloudSyncRunResult result_ = records::default_cloud_sync_run_result();
  int64_t log_rows(std::string_view stage) {
    return integer(fmt::format("SELECT COUNT(*) FROM cloud_sync_logs WHERE stage = '{}'", stage));
  }
};

// A missing object says something about one request, not about the account. The call therefore
// returns true and writes no runtime state, which would block the whole account.
TEST_F(ProviderFailureTest, ARequestScopedErrorRetriesSoonAndRecordsNothing) {
  result_.provider_error = remote_error(CloudRemoteErrorKind::NotFound, false);
  // A time already in the result is replaced even when it is later: kT + 999 becomes kT + 30.
  result_.next_retry_at = kT + 999;
  auto soon = record_settlement_provider_failure(conn_, kAccount, "r", result_, {}, kT);
  ASSERT_TRUE(soon);
  EXPECT_TRUE(*soon);
  EXPECT_EQ(result_.next_retry_at, kT + 30);
  EXPECT_EQ(result_.user_error_code, "sync_deferred");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_provider_runtime_state"), 0);
  EXPECT_EQ(log_rows("provider_failure"), 0);
}

TEST_F(ProviderFailureTest, AnAuthenticationFailureBlocksForHalfAnHourAndNeedsTheUser) {
  result_.provider_error = remote_error(CloudRemoteErrorKind::Authentication, false);
  // False here against true for the not-found error: the caller is told not to retry soon, and the
  // block is stored for the account.
  ASSERT_FALSE(*record_settlement_provider_failure(conn_, kAccount, "r", result_, {}, kT));
  EXPECT_EQ(result_.next_retry_at, kT + 1800);
  EXPECT_EQ(result_.user_error_code, "authentication_failed");
  EXPECT_EQ(result_.user_message_en, "Authentication failed. Re-authorize the cloud provider.");
  const ProviderRuntimeState state = *get_provider_runtime_state(conn_, kAccount);
  EXPECT_EQ(state.blocked_until, kT + 1800);
  EXPECT_EQ(state.last_error_class, "authentication_failed");
  EXPECT_TRUE(state.requires_user_action);
  EXPECT_EQ(log_rows("provider_failure"), 1);
  // The whole text is compared, so alphabetical keys and null for unset values are part of what is
  // expected. A new field in the details has to be added here too.
  EXPECT_EQ(
      *text("SELECT details_json FROM cloud_sync_logs"),
      R"({"http_status":null,"operation":"get","outcome_unknown":false,"provider":"webdav","provider_code":null,"request_id":null,"retry_after":null,"retryable":false})");
}

// Shares the sync_deferred code with the not-found case, but the retry time ends up empty rather
// than 30 seconds ahead, so this result no longer sets a time for the next run.
TEST_F(ProviderFailureTest, InvalidRemoteDataClearsTheRetryTimeAndRecordsNothing) {
  result_.provider_error = remote_error(CloudRemoteErrorKind::InvalidRemoteData, false);
  result_.next_retry_at = kT + 5;
  ASSERT_TRUE(record_settlement_provider_failure(conn_, kAccount, "r", result_, {}, kT));
  EXPECT_EQ(result_.next_retry_at, std::nullopt);
  EXPECT_EQ(result_.user_error_code, "sync_deferred");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_provider_runtime_state"), 0);
}

TEST_F(ProviderFailureTest, ALocalPreflightCodeBlocksByTheThrottleStreak) {
  ProviderFailure earlier;
  // This block ended 100 seconds before the run, so it can't set the new retry time itself. It is
  // there for the streak it leaves behind.
  earlier.blocked_until = kT - 100;
  earlier.error_class = "network_unavailable";
  ASSERT_TRUE(save_provider_runtime_state(conn_, kAccount, earlier, kT - 200));
  // Has to be read before the call below, which stores a new state for the same account. Reading
  // it back also keeps the test independent of how the first save counts.
  const int64_t streak = get_provider_runtime_state(conn_, kAccount)->throttle_streak;
  // No provider_error is set, so the code alone must lead to the block.
  result_.user_error_code = "network_unavailable";
  ASSERT_TRUE(record_settlement_provider_failure(conn_, kAccount, "r", result_, {}, kT));
  const int64_t backoff[] = {5, 10, 30, 60};
  // The streak picks the step and stays on the last one: 0 waits 5 seconds, 1 waits 10, 2 waits
  // 30, and 3 or more waits 60.
  EXPECT_EQ(result_.next_retry_at, kT + backoff[std::min<int64_t>(streak, 3)]);
  const ProviderRuntimeState state = *get_provider_runtime_state(conn_, kAccount);
  EXPECT_TRUE(state.requires_user_action);
  EXPECT_EQ(state.last_failure_json,
            R"({"kind":"network_unavailable","source":"local_preflight"})");
}

// A run the provider refused for an earlier block reports the class the
// block stored (a class of its own kept, the others as unavailable), with
// that class's sentence; a run without the refusal keeps its own.
TEST_F(ProviderFailureTest, ABlockedProviderReportsTheStoredClass) {
  struct Case {
    std::string stored;
    bool blocked;
    std::optional<std::string> code;
  };
  // The last case stores the same class as the first but without the refusal, which shows that a
  // stored block alone doesn't change a run's code.
  const Case cases[] = {
      {"storage_full", true, "storage_full"},
      {"request_limited", true, "request_limited"},
      {"server_stalled", true, "server_stalled"},
      {"authentication_failed", true, "authentication_failed"},
      {"oauth_scope_missing", true, "temporarily_unavailable"},
      {"storage_full", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored + (c.blocked ? " blocked" : ""));
    ProviderFailure block;
    block.blocked_until = kT + 500;
    block.error_class = c.stored;
    ASSERT_TRUE(save_provider_runtime_state(conn_, kAccount, block, kT));
    // The fixture lives through the whole loop, so without this reset a code set by one case would
    // still be there in the last, which expects none.
    result_ = records::default_cloud_sync_run_result();
    ASSERT_TRUE(record_settlement_provider_failure(conn_, kAccount, "r", result_,
                                                   RunFailureCause{c.blocked}, kT));
    EXPECT_EQ(result_.user_error_code, c.code);
    if (c.code) {
      // The sentence is compared with that of the stored class even where the code differs, as for
      // oauth_scope_missing, which is reported as temporarily_unavailable.
      EXPECT_EQ(result_.user_message_en, storage::cloud_sync_user_message(c.stored));
    }
  }
}

TEST_F(ProviderFailureTest, RetryFromStateWaitsForAnExistingBlock) {
  ProviderFailure block;
  block.blocked_until = kT + 100;
  block.error_class = "request_limited";
  ASSERT_TRUE(save_provider_runtime_state(conn_, kAccount, block, kT));
  // The later time wins: the caller proposes kT + 40, but the block lasts until kT + 100. The
  // stored class must stay request_limited and not become the "x" passed in.
  EXPECT_EQ(*retry_at_from_provider_state(conn_, kAccount, std::string("x"), kT + 40, kT),
            kT + 100);
  EXPECT_EQ(get_provider_runtime_state(conn_, kAccount)->last_error_class, "request_limited");
}

class ReferenceReconcileTest : public test_support::LocalStateTest {
 protected:
  CloudSyncRecoveryFailure failure(CloudSyncRecoveryFailureKind kind, bool full = false) {
    return {kind, "Brindlequay/v3/tx/a.json", full, std::nullopt};
  }
  // Must be the digest of the same path that failure() returns. Visibility rows, repair intents
  // and log details are found by this hash, so the two literals have to change together.
  std::string hash_ = sha256_hex(std::string_view("Brindlequay/v3/tx/a.json"));
};

// Past the window, an object that stays missing (its writer away or gone)
// is looked for as often as it has been missing, a minute to an hour
// apart, and shown as needing attention after ten minutes.
TEST_F(ReferenceReconcileTest, TheVisibilityWindowBacksOffThenExpiresIntoARepairIntent) {
  const auto missing = failure(CloudSyncRecoveryFailureKind::ReferenceNotVisible);
  // The window is 15 seconds from the first sighting: waits of 2 and 5 seconds, then the attempt
  // at kT + 9 is set to the window's end, kT + 15. After that the wait equals the time missing,
  // held between 60 and 3600 seconds: at kT + 15 it is 60, at kT + 75 it is 75, at kT + 599 it is
  // 599, and at kT + 9000 it is 3600.
  const struct {
    int64_t at;
    int64_t next;
    bool expired;
    bool long_missing;
  } steps[] = {{kT, kT + 2, false, false},
               {kT + 2, kT + 7, false, false},
               {kT + 9, kT + 15, false, false},
               {kT + 15, kT + 75, true, false},
               {kT + 75, kT + 150, true, false},
               {kT + 599, kT + 1198, true, false},
               {kT + 1200, kT + 2400, true, true},
               {kT + 9000, kT + 12600, true, true}};
  // The steps build on one stored row, whose first sighting is set by the step at kT, so they
  // can't be reordered or run alone.
  for (const auto& s : steps) {
    auto r = reconcile_remote_reference_visibility(conn_, kAccount, {}, missing, s.at);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->next_attempt_at, s.next) << s.at - kT;
    EXPECT_EQ(r->expired, s.expired) << s.at - kT;
    EXPECT_EQ(r->long_missing, s.long_missing) << s.at - kT;
  }
  // The key is built from the object's hash, so repeated expiries of one object can meet in the
  // same intent.
  EXPECT_EQ(*text("SELECT reason FROM cloud_sync_intents WHERE coalesce_key = 'remote-repair:" +
                  hash_ + "'"),
            "targeted_repair");
}

// Damaged bytes of this device's own history are repaired by its own next
// run: retried each minute however long, never left to the user.
TEST_F(ReferenceReconcileTest, OwnDamagedHistoryIsRetriedEachMinute) {
  const auto own = failure(CloudSyncRecoveryFailureKind::InvalidRemoteData, true);
  // Already expired at kT, so this kind gets no visibility window. At kT + 9000 the wait is still
  // 60 seconds, where an object merely missing would wait 3600.
  for (const int64_t at : {kT, kT + 700, kT + 9000}) {
    auto r = reconcile_remote_reference_visibility(conn_, kAccount, {}, own, at);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->next_attempt_at, at + 60) << at - kT;
    EXPECT_TRUE(r->expired);
    EXPECT_FALSE(r->long_missing) << at - kT;
  }
}

TEST_F(ReferenceReconcileTest, AnUnrecoverableObjectEscalatesOnceAndLogsOnce) {
  const auto lost = failure(CloudSyncRecoveryFailureKind::RepairUnrecoverable);
  // Creates the visibility row and the pending intent. The escalation below finds its object
  // through that row.
  ASSERT_TRUE(reconcile_remote_reference_visibility(conn_, kAccount, {}, lost, kT));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_intents WHERE status = 'pending'"), 1);
  ASSERT_TRUE(
      escalate_remote_reference_recovery(conn_, kAccount, "r", hash_, true, std::nullopt, kT));
  // Repeats the call unchanged. It must succeed again, yet the log count below stays at 1.
  ASSERT_TRUE(
      escalate_remote_reference_recovery(conn_, kAccount, "r", hash_, true, std::nullopt, kT));
  EXPECT_EQ(
      integer("SELECT COUNT(*) FROM cloud_sync_logs WHERE stage = 'remote_reference_recovery'"), 1);
  EXPECT_EQ(*text("SELECT details_json FROM cloud_sync_logs"),
            R"({"integrity":null,"reference_hash":")" + hash_ + R"(","terminal_repair":true})");
  // A hash without a visibility row is not an error: the call succeeds and adds no log row.
  ASSERT_TRUE(
      escalate_remote_reference_recovery(conn_, kAccount, "r", "no-row", true, std::nullopt, kT));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_logs"), 1);
}

TEST_F(ReferenceReconcileTest, AStoredDeadlineBeyondTheWindowIsPulledBack) {
  // First seen at kT, but with a deadline of kT + 100, which is longer than the 15 second window
  // allows.
  exec(
      fmt::format("INSERT INTO cloud_sync_visibility_reconcile(account_key, object_key_hash, "
                  "first_seen_at, attempt_count, next_attempt_at, deadline_at, updated_at) "
                  "VALUES ('{}', '{}', {}, 1, 0, {}, 0)",
                  kAccount, hash_, kT, kT + 100));
  // One second before the window ends, so any wait of two seconds or more is cut to kT + 15.
  // Trusting the stored deadline would give a later time.
  auto r = reconcile_remote_reference_visibility(
      conn_, kAccount, {}, failure(CloudSyncRecoveryFailureKind::ReferenceNotVisible), kT + 14);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->next_attempt_at, kT + 15);
  EXPECT_EQ(integer("SELECT deadline_at FROM cloud_sync_visibility_reconcile"), kT + 15);
}

TEST_F(ReferenceReconcileTest, OnlyAWellFormedReceiptCoversARepair) {
  // The receipt that passes. Each variant below is a copy with one field changed, so a failure
  // points to a single rule.
  records::CloudSyncRecoveryReceipt good;
  good.kind = records::CloudSyncRecoveryKind::FullInventory;
  good.writer_id = "w";
  good.writer_epoch = "e";
  good.verified_head_path = "Brindlequay/v3/heads/w.json";
  good.verified_head_sha256 = std::string(64, 'a');
  good.verified_at = 1;
  db::CloudSyncIntentRow full;
  full.reason = "full_inventory_repair";
  EXPECT_TRUE(recovery_receipt_covers_intent(full, good));
  auto short_digest = good;
  // Leaves 63 characters, one short of a SHA-256 in hex.
  short_digest.verified_head_sha256.pop_back();
  auto outside = good;
  // Shares the text "Brindlequay/v3/heads" but lies in another folder, so a prefix check without
  // the closing slash would let it through.
  outside.verified_head_path = "Brindlequay/v3/heads-other/w.json";
  auto unverified = good;
  unverified.verified_at = 0;
  auto blank_writer = good;
  blank_writer.writer_id = "  ";
  auto named = good;
  // A receipt for the full inventory must not name a single object.
  named.target_reference = "Brindlequay/v3/tx/a.json";
  for (const auto& bad : {short_digest, outside, unverified, blank_writer, named}) {
    EXPECT_FALSE(recovery_receipt_covers_intent(full, bad)) << bad.verified_head_path;
  }
  db::CloudSyncIntentRow targeted;
  targeted.reason = "targeted_repair";
  targeted.entity_keys = {"Brindlequay/v3/tx/a.json", "/Brindlequay/v3/tx/b.json"};
  // Changed only after the loop, where the same receipt had to fail as a full inventory one.
  named.kind = records::CloudSyncRecoveryKind::TargetedReference;
  // The receipt names a.json only, and the intent also asks for b.json. Covering part of the keys
  // is not enough.
  EXPECT_FALSE(recovery_receipt_covers_intent(targeted, named));
  // A leading slash makes no difference when the key is compared with the receipt's reference.
  targeted.entity_keys = {"/Brindlequay/v3/tx/a.json"};
  EXPECT_TRUE(recovery_receipt_covers_intent(targeted, named));
}

class FollowUpIntentTest : public test_support::LocalStateTest {};

TEST_F(FollowUpIntentTest, SubmittedSettleIsDueNoEarlierThanNow) {
  CloudSyncRunResult result = records::default_cloud_sync_run_result();
  // With nothing submitted no intent is written, even though a settle time is set.
  result.submitted_count = 0;
  result.next_settle_at = kT;
  ASSERT_TRUE(schedule_submitted_settle_intent(conn_, kAccount, result, kT));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_intents"), 0);
  result.submitted_count = 2;
  // A settle time 40 seconds in the past is raised to the current time.
  result.next_settle_at = kT - 40;
  ASSERT_TRUE(schedule_submitted_settle_intent(conn_, kAccount, result, kT));
  EXPECT_EQ(integer("SELECT earliest_at FROM cloud_sync_intents"), kT);
  EXPECT_EQ(*text("SELECT evidence_json FROM cloud_sync_intents"), R"({"submitted_count":2})");
}

TEST_F(FollowUpIntentTest, TheHeadCheckForcesItsTimeAndAContinuationBringsItForward) {
  ASSERT_TRUE(schedule_reconcile_wake_up(conn_, kAccount, kT + 2, kT));
  // Moves the waiting intent later, from kT + 2 to kT + 300, and reuses its row. The other
  // schedule calls in this test don't push the time back.
  ASSERT_TRUE(schedule_background_head_check(conn_, kAccount, CloudSyncBudgetLevel::Low, kT));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_intents"), 1);
  EXPECT_EQ(integer("SELECT earliest_at FROM cloud_sync_intents"), kT + 300);
  // Asks for kT + 600, later than the stored time, so kT + 300 stays.
  ASSERT_TRUE(schedule_download_continuation(conn_, kAccount, kT + 600, kT));
  EXPECT_EQ(integer("SELECT earliest_at FROM cloud_sync_intents"), kT + 300);
  // Asks for an earlier time, so the row moves to kT + 1 and its evidence now names this source.
  ASSERT_TRUE(schedule_upload_continuation(conn_, kAccount, kT));
  EXPECT_EQ(integer("SELECT earliest_at FROM cloud_sync_intents"), kT + 1);
  EXPECT_EQ(*text("SELECT evidence_json FROM cloud_sync_intents"),
            R"({"source":"upload_continuation"})");
}

}  // namespace
}  // namespace bq::sync::local_state
