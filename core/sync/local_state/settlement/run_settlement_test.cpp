#include "core/sync/local_state/settlement/run_settlement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/schema.h"
#include "core/sync/local_state/due_intents/next_action.h"
#include "core/sync/local_state/due_intents/user_requested_run.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/storage/failure_classes.h"
#include "core/utils/sha256.h"

namespace bq::sync::local_state {
namespace {

using records::CloudSyncRunResult;

constexpr int64_t kT = 1'700'000'000;
constexpr const char* kAccount = "webdav:a";
constexpr const char* kRun = "run-1";
// An upload's error as a full store's refusal leaves it.
const std::string kFullStoreError =
    "file-backed remote request failed: webdav put_file failed: storage quota exceeded (HTTP 507)";

class RunSettlementTest : public test_support::LocalStateTest {
 protected:
  // A claimed intent of kRun; `created` orders the claim.
  void claimed(std::string_view id, std::string_view reason, std::string_view entity_keys_json,
               int64_t created, std::string_view coalesce_key = {},
               std::string_view scopes_json = "[]") {
    exec(fmt::format(
        "INSERT INTO cloud_sync_intents(id, account_key, scopes_json, entity_keys_json, "
        "earliest_at, coalesce_key, reason, status, run_id, created_at, updated_at) VALUES "
        "('{}', '{}', '{}', '{}', 0, '{}', '{}', 'running', '{}', {}, {})",
        id, kAccount, scopes_json, entity_keys_json, coalesce_key.empty() ? id : coalesce_key,
        reason, kRun, created, created));
  }
  void pending(std::string_view id, std::string_view coalesce_key, int64_t earliest_at = kT) {
    exec(fmt::format(
        "INSERT INTO cloud_sync_intents(id, account_key, earliest_at, coalesce_key, reason, "
        "created_at, updated_at) VALUES ('{}', '{}', {}, '{}', 'local_mutation', 5, 5)",
        id, kAccount, earliest_at, coalesce_key));
  }
  std::string status(std::string_view id) {
    return text(fmt::format("SELECT status FROM cloud_sync_intents WHERE id = '{}'", id))
        .value_or("missing");
  }
  int64_t earliest(std::string_view id) {
    return integer(fmt::format("SELECT earliest_at FROM cloud_sync_intents WHERE id = '{}'", id));
  }
  CloudSyncRunResult settle(CloudSyncRunResult result, std::string_view run = kRun) {
    auto settled =
        settle_cloud_sync_run_in_transaction(conn_, kAccount, run, result, {}, kT, true, true);
    EXPECT_TRUE(settled) << settled.error().display();
    return settled ? *settled : result;
  }
  CloudSyncRunResult completed_with(std::vector<std::string> candidates) {
    CloudSyncRunResult result = records::default_cloud_sync_run_result();
    result.coverage_candidate_intent_ids = std::move(candidates);
    return result;
  }
  // Settles a run of the claimed manual intent "a" that `error` failed.
  CloudSyncRunResult settle_failed_run(std::string_view provider, domain::CloudRemoteErrorKind kind,
                                       uint16_t http_status,
                                       std::optional<std::string> provider_code = std::nullopt) {
    claimed("a", "manual", "[]", 1);
    CloudSyncRunResult failed = completed_with({"a"});
    failed.completion = "partial";
    domain::CloudRemoteError error;
    error.provider = std::string(provider);
    error.kind = kind;
    error.operation = "put";
    error.http_status = http_status;
    error.provider_code = std::move(provider_code);
    failed.provider_error = error;
    return settle(failed);
  }
  void add_note(std::string_view uuid, std::string_view sync_status) {
    exec(
        fmt::format("INSERT INTO notes(uuid, content, created_at, updated_at, sync_status) "
                    "VALUES ('{}', '', 1, 1, '{}')",
                    uuid, sync_status));
  }
};

TEST_F(RunSettlementTest, ACompletedRunCompletesEveryConfirmedIntentAndLiftsTheBlock) {
  claimed("b", "startup", "[]", 2);
  claimed("a", "local_mutation", R"(["note:n1"])", 1);
  add_note("n1", "synced");
  ProviderFailure block;
  block.blocked_until = kT + 100;
  block.error_class = "request_limited";
  ASSERT_TRUE(save_provider_runtime_state(conn_, kAccount, block, kT - 1));

  const CloudSyncRunResult settled = settle(completed_with({"b", "a", "a", "stranger"}));
  EXPECT_EQ(settled.completion, "completed");
  EXPECT_EQ(settled.covered_intent_ids, (std::vector<std::string>{"a", "b"})) << "claim order";
  EXPECT_EQ(settled.committed_intent_ids, settled.covered_intent_ids);
  EXPECT_TRUE(settled.coverage_candidate_intent_ids.empty());
  EXPECT_EQ(status("a"), "completed");
  EXPECT_EQ(status("b"), "completed");
  EXPECT_EQ(get_provider_runtime_state(conn_, kAccount)->blocked_until, std::nullopt);
}

TEST_F(RunSettlementTest, AnUnconfirmedIntentWithoutProgressFailsTheRunForCoverage) {
  claimed("a", "local_mutation", R"(["note:n1"])", 1);
  add_note("n1", "pending");
  const CloudSyncRunResult settled = settle(completed_with({"a"}));
  EXPECT_EQ(settled.completion, "partial");
  EXPECT_EQ(settled.user_error_code, "coverage_incomplete");
  EXPECT_EQ(settled.user_message_en, "Some changes are still pending durable sync confirmation.");
  EXPECT_EQ(status("a"), "pending");
  EXPECT_EQ(earliest("a"), kT + 5);
  EXPECT_THAT(*text("SELECT evidence_json FROM cloud_sync_intents WHERE id = 'a'"),
              ::testing::HasSubstr(R"("retry_status":"retry_pending")"));
  EXPECT_THAT(*text("SELECT details_json FROM cloud_sync_logs WHERE stage = 'run_failure'"),
              ::testing::HasSubstr(R"("retry_scope":"claimed_intents")"));
}

TEST_F(RunSettlementTest, ADeferredUnconfirmedIntentWaitsLongerTheSecondTime) {
  claimed("a", "local_mutation", R"(["note:n1"])", 1);
  exec(R"(UPDATE cloud_sync_intents SET evidence_json = '{"retry_status":"retry_pending"}')");
  add_note("n1", "pending");
  settle(completed_with({"a"}));
  EXPECT_EQ(earliest("a"), kT + 30);
}

TEST_F(RunSettlementTest, SubmittedUploadsDeferTheRunForConfirmation) {
  claimed("a", "local_mutation", R"(["note:n1"])", 1);
  add_note("n1", "pending");
  CloudSyncRunResult result = completed_with({"a"});
  result.submitted_count = 2;
  const CloudSyncRunResult settled = settle(result);
  EXPECT_EQ(settled.completion, "deferred");
  EXPECT_EQ(settled.deferred_reason, "upload_confirmation_pending");
  EXPECT_EQ(earliest("a"), kT + 3);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_intents WHERE reason = 'submitted_settle' "
                    "AND status = 'pending'"),
            1);
}

// A run postponed with work of its own left says why, in a sentence that
// says it goes on by itself; none is postponed without one.
TEST_F(RunSettlementTest, EveryPostponedRunSaysWhy) {
  struct Case {
    const char* name;
    int64_t submitted;
    int64_t uploaded;
    bool other_work;
    const char* reason;
  };
  for (const Case& c : {Case{"sent, not confirmed", 2, 0, false, "upload_confirmation_pending"},
                        Case{"more work came in", 0, 0, true, "concurrent_work_pending"},
                        Case{"one batch of more", 0, 1, false, "batch_pending"}}) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM cloud_sync_intents");
    exec("DELETE FROM notes");
    claimed("a", "local_mutation", R"(["note:n1"])", 1);
    add_note("n1", "pending");
    if (c.other_work) pending("later", "later", kT + 60);
    CloudSyncRunResult result = completed_with({"a"});
    result.submitted_count = c.submitted;
    result.upload.uploaded = c.uploaded;
    const CloudSyncRunResult settled = settle(result);
    EXPECT_EQ(settled.completion, "deferred");
    EXPECT_EQ(settled.deferred_reason, c.reason);
    EXPECT_EQ(settled.user_error_code, c.reason);
    EXPECT_THAT(settled.user_message_en.value_or(""), ::testing::HasSubstr("by itself"))
        << settled.user_message_en.value_or("");
  }
}

// A run that went through its work with one of its own changes left for
// later still completes the other pending intents whose work is done
// (their note is synced): they are not left pending, where every later
// run would count them as work that came in and postpone itself for it.
// One whose work is not done stays.
TEST_F(RunSettlementTest, ARunWithWorkLeftStillCompletesOtherIntentsWhoseWorkIsDone) {
  claimed("a", "local_mutation", R"(["note:n1"])", 1);
  add_note("n1", "pending");
  add_note("n2", "synced");
  add_note("n3", "pending");
  for (const auto& [id, note] : {std::pair{"done", "n2"}, std::pair{"waiting", "n3"}}) {
    exec(fmt::format(
        "INSERT INTO cloud_sync_intents(id, account_key, entity_keys_json, earliest_at, "
        "coalesce_key, reason, created_at, updated_at) VALUES ('{0}', '{1}', '[\"note:{2}\"]', "
        "{3}, '{0}', 'local_mutation', 5, 5)",
        id, kAccount, note, kT + 60));
  }
  const CloudSyncRunResult settled = settle(completed_with({"a"}));
  EXPECT_EQ(status("done"), "completed");
  EXPECT_EQ(status("waiting"), "pending");
  EXPECT_EQ(status("a"), "pending");
  EXPECT_NE(settled.completion, "completed");
}

TEST_F(RunSettlementTest, ANewerPendingIntentOfTheSameKeyCarriesTheWorkOnExceptForRepairs) {
  claimed("a", "local_mutation", R"(["note:n1"])", 1, "notes");
  claimed("r", "full_inventory_repair", R"(["Brindlequay/v3"])", 2, "remote-repair:x");
  add_note("n1", "pending");
  pending("a2", "notes");
  pending("r2", "remote-repair:x");
  const CloudSyncRunResult settled = settle(completed_with({"a", "r"}));
  EXPECT_EQ(settled.covered_intent_ids, std::vector<std::string>{"a"});
  EXPECT_EQ(status("a"), "completed");
  EXPECT_EQ(status("r"), "superseded");
}

TEST_F(RunSettlementTest, AJoinedRunReleasesItsIntentsWithoutARetryTime) {
  claimed("a", "local_mutation", "[]", 1, "k1");
  claimed("b", "local_mutation", "[]", 2, "k2");
  pending("b2", "k2");
  CloudSyncRunResult joined = records::default_cloud_sync_run_result();
  joined.completion = "joined";
  const CloudSyncRunResult settled = settle(joined, "  run-1 ");
  EXPECT_EQ(status("a"), "pending");
  EXPECT_EQ(status("b"), "superseded");
  EXPECT_EQ(settled.next_retry_at, std::nullopt);
}

TEST_F(RunSettlementTest, WithoutAProviderTheResultStopsAfterTheOverview) {
  CloudSyncRunResult result = completed_with({});
  result.content_changes.change_id = "  ";
  result.pending_intent_ids = {"kept"};
  const CloudSyncRunResult settled = settle(result);
  EXPECT_EQ(settled.content_changes.change_id.size(), 36u);
  EXPECT_EQ(settled.provider_identity, std::nullopt);
  EXPECT_EQ(settled.pending_intent_ids, std::vector<std::string>{"kept"});
  EXPECT_TRUE(settled.local_overview);
  EXPECT_EQ(settled.next_action, std::nullopt);

  configure_sync_provider();
  pending("p", "k");
  const CloudSyncRunResult with_provider = settle(completed_with({}));
  ASSERT_TRUE(with_provider.provider_identity);
  EXPECT_EQ(with_provider.provider_identity->provider, "webdav");
  EXPECT_EQ(with_provider.provider_identity->account_key, kAccount);
  EXPECT_EQ(with_provider.pending_intent_ids, std::vector<std::string>{"p"});
  ASSERT_TRUE(with_provider.next_action);
  EXPECT_EQ(with_provider.next_action->kind, "run_now");
}

TEST_F(RunSettlementTest, ATransientProviderFailureBecomesADeferral) {
  claimed("a", "local_mutation", "[]", 1);
  CloudSyncRunResult failed = completed_with({"a"});
  failed.completion = "partial";
  domain::CloudRemoteError limited;
  limited.provider = "webdav";
  limited.kind = domain::CloudRemoteErrorKind::TemporarilyUnavailable;
  limited.operation = "get";
  limited.retryable = true;
  failed.provider_error = limited;
  const CloudSyncRunResult settled = settle(failed);
  EXPECT_EQ(settled.completion, "deferred");
  EXPECT_EQ(settled.deferred_reason, "transient_retry_pending");
  // A postponed run still says why.
  EXPECT_EQ(settled.user_error_code, "temporarily_unavailable");
  EXPECT_EQ(settled.user_message_en, "Cloud sync is temporarily unavailable. Try again later.");
  ASSERT_TRUE(settled.next_retry_at);
  EXPECT_GT(*settled.next_retry_at, kT);
  EXPECT_EQ(status("a"), "pending");
  EXPECT_EQ(earliest("a"), *settled.next_retry_at);
}

// A server that is gone, one that stopped sending half-way, one whose
// certificate is refused and one that answers with a web page: each run is
// postponed with a class and sentence of its own instead of "temporarily
// unavailable", the provider's state keeps that class (the runs it holds
// back say it too), and it is tried again within seconds, not minutes.
TEST_F(RunSettlementTest, TransportFailuresAreNamedAndRetriedSoon) {
  using Kind = domain::CloudRemoteErrorKind;
  struct Case {
    const char* name;
    Kind kind;
    const char* provider_code;
    bool outcome_unknown;
    const char* code;
    const char* sentence_start;
    std::optional<uint16_t> http_status = std::nullopt;
  };
  const Case cases[] = {
      {"server gone", Kind::NetworkUnavailable, "connect", false, "server_unreachable",
       "The server could not be reached"},
      {"closed without an answer", Kind::NetworkUnavailable, "request", true, "server_unreachable",
       "The server could not be reached"},
      {"body stopped half-way", Kind::TimeoutUnknownOutcome, "stalled", true, "server_stalled",
       "The server stopped sending data for 30 seconds"},
      {"certificate refused", Kind::NetworkUnavailable, "certificate", false,
       "certificate_untrusted", "The server's certificate is not trusted."},
      {"a web page for every request", Kind::TemporarilyUnavailable, "unexpected_reply", false,
       "unexpected_server_reply", "The server did not answer as a storage server does", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM cloud_sync_intents");
    exec("DELETE FROM cloud_sync_provider_runtime_state");
    claimed("a", "manual", "[]", 1);
    CloudSyncRunResult failed = completed_with({"a"});
    failed.completion = "partial";
    domain::CloudRemoteError error;
    error.provider = "webdav";
    error.kind = c.kind;
    error.operation = "get_to_file";
    error.provider_code = c.provider_code;
    error.outcome_unknown = c.outcome_unknown;
    error.retryable = true;
    error.http_status = c.http_status;
    failed.provider_error = error;
    const CloudSyncRunResult settled = settle(failed);
    EXPECT_EQ(text("SELECT last_error_class FROM cloud_sync_provider_runtime_state"), c.code);
    EXPECT_EQ(settled.completion, "deferred");
    EXPECT_EQ(settled.user_error_code, c.code);
    ASSERT_TRUE(settled.user_message_en);
    EXPECT_THAT(*settled.user_message_en, ::testing::StartsWith(c.sentence_start));
    ASSERT_TRUE(settled.next_retry_at);
    EXPECT_LE(*settled.next_retry_at, kT + 10);
    EXPECT_EQ(earliest("a"), *settled.next_retry_at);
  }
}

// A bucket deleted under the device is named, and waits for the user to
// mend the connection, as a configuration does.
TEST_F(RunSettlementTest, AMissingBucketIsNamedAndWaitsForTheUser) {
  const CloudSyncRunResult settled = settle_failed_run(
      "s3", domain::CloudRemoteErrorKind::InvalidConfiguration, 404, "NoSuchBucket");
  EXPECT_EQ(settled.completion, "partial");
  EXPECT_EQ(settled.user_error_code, "bucket_not_found");
  EXPECT_THAT(settled.user_message_en.value_or(""),
              ::testing::StartsWith("The storage has no bucket"));
  const auto next = repair_legacy_sync_obligations(conn_, {kAccount, kT + 1900, true, true});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->kind, "wait_for_provider") << "past the block's time too";
  EXPECT_EQ(next->reason, "bucket_not_found");
  EXPECT_EQ(get_provider_runtime_state(conn_, kAccount)->requires_user_action, true);
}

// A request S3 refused as signed too far from its time is this computer's
// clock, not the account's settings: the run says so, the account is not
// paused for the user, the next try comes in a minute, and a Sync now once
// the clock is right goes at once.
TEST_F(RunSettlementTest, AClockTooFarOffIsNamedAndTriedAgainByItself) {
  const CloudSyncRunResult settled = settle_failed_run(
      "s3", domain::CloudRemoteErrorKind::InvalidConfiguration, 403, "RequestTimeTooSkewed");
  EXPECT_EQ(settled.completion, "deferred");
  EXPECT_EQ(settled.user_error_code, "clock_skewed");
  EXPECT_THAT(settled.user_message_en.value_or(""),
              ::testing::StartsWith("This computer's clock is too far from the right time"));
  const auto state = get_provider_runtime_state(conn_, kAccount);
  EXPECT_FALSE(state->requires_user_action);
  ASSERT_TRUE(state->blocked_until);
  EXPECT_LE(*state->blocked_until, kT + 60);
  const auto waiting = repair_legacy_sync_obligations(conn_, {kAccount, kT + 1, true, true});
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->reason, "clock_skewed") << "the held-back runs say why";
  const auto next = repair_legacy_sync_obligations(conn_, {kAccount, kT + 61, true, true});
  ASSERT_TRUE(next);
  EXPECT_NE(next->kind, "wait_for_provider");
  ASSERT_TRUE(lift_pauses_for_user_run(conn_, kAccount, kT + 1));
  EXPECT_FALSE(get_provider_runtime_state(conn_, kAccount)->blocked_until);
}

// A run that a full store failed (a commit's write refused) holds nothing
// back: the account is not blocked, and the run is tried again soon.
TEST_F(RunSettlementTest, AFullStoreHoldsNoRunBack) {
  const CloudSyncRunResult settled =
      settle_failed_run("webdav", domain::CloudRemoteErrorKind::StorageQuotaExceeded, 507);
  EXPECT_EQ(settled.completion, "partial");
  EXPECT_EQ(settled.user_error_code, "storage_full");
  const auto next = repair_legacy_sync_obligations(conn_, {kAccount, kT, true, true});
  ASSERT_TRUE(next);
  EXPECT_NE(next->kind, "wait_for_provider");
  const auto state = get_provider_runtime_state(conn_, kAccount);
  EXPECT_FALSE(state->blocked_until);
  EXPECT_FALSE(state->requires_user_action);
  EXPECT_LE(earliest("a"), kT + 30);
}

// A server that refuses every conditional write is not a race that the
// next run wins: each run in a row that meets it waits longer (2, 5, 15,
// 30 minutes, then an hour at most) where a lost race is tried again
// within a minute, without holding the account back, so other devices' changes
// still come. A completed run ends the streak.
TEST_F(RunSettlementTest, RunsRefusedByTheServersConditionWaitLongerEachTimeInARow) {
  int64_t now = kT;
  int run = 0;
  // Each run claims the intent the run before left for its retry.
  const auto settle_at = [&](std::optional<std::string> code) {
    const std::string run_id = fmt::format("run-{}", ++run);
    exec(fmt::format(
        "INSERT INTO cloud_sync_intents(id, account_key, scopes_json, entity_keys_json, "
        "earliest_at, coalesce_key, reason, status, run_id, created_at, updated_at) VALUES "
        "('a', '{0}', '[]', '[]', 0, 'a', 'startup', 'running', '{1}', {2}, {2}) "
        "ON CONFLICT(id) DO UPDATE SET status = 'running', run_id = '{1}'",
        kAccount, run_id, now));
    const std::string id = "a";
    CloudSyncRunResult result = completed_with({id});
    if (code) {
      result.completion = "partial";
      result.user_error_code = *code;
      result.user_message_en = storage::cloud_sync_user_message(*code);
    }
    auto settled =
        settle_cloud_sync_run_in_transaction(conn_, kAccount, run_id, result, {}, now, true, true);
    EXPECT_TRUE(settled) << settled.error().display();
    CloudSyncRunResult out = settled ? *settled : result;
    out.next_retry_at = earliest(id);
    return out;
  };
  struct Step {
    std::optional<std::string> code;
    int64_t waits;
  };
  const std::vector<Step> steps = {
      {"conditional_write_refused", 120},
      {"conditional_write_refused", 300},
      {"conditional_write_refused", 900},
      {"conditional_write_refused", 1800},
      {"conditional_write_refused", 3600},
      {"conditional_write_refused", 3600},
      // A completed run ends the streak: the next refusal waits 2 minutes.
      {std::nullopt, 0},
      {"conditional_write_refused", 120},
      // A run held back by a lost race is tried again within a minute; it
      // neither ends the streak nor lengthens it.
      {"sync_deferred", 30},
      {"conditional_write_refused", 300}};
  for (const Step& step : steps) {
    SCOPED_TRACE(fmt::format("run {} ({})", run + 1, step.code.value_or("completed")));
    const CloudSyncRunResult settled = settle_at(step.code);
    if (!step.code) {
      EXPECT_EQ(settled.completion, "completed") << settled.user_message_en.value_or("");
    } else {
      EXPECT_EQ(settled.completion, "partial");
      EXPECT_EQ(settled.user_error_code, *step.code);
      EXPECT_EQ(*settled.next_retry_at - now, step.waits);
      // The account is never paused for it.
      const auto state = get_provider_runtime_state(conn_, kAccount);
      EXPECT_FALSE(state->blocked_until);
      EXPECT_FALSE(state->requires_user_action);
      const auto next = repair_legacy_sync_obligations(conn_, {kAccount, now, true, true});
      ASSERT_TRUE(next);
      EXPECT_NE(next->kind, "wait_for_provider");
    }
    now += std::max<int64_t>(step.waits, 1);
  }
}

TEST_F(RunSettlementTest, AnAuthenticationFailureStaysPartialWithItsMessage) {
  claimed("a", "manual", "[]", 1);
  CloudSyncRunResult failed = completed_with({"a"});
  failed.completion = "partial";
  domain::CloudRemoteError denied;
  denied.provider = "webdav";
  denied.kind = domain::CloudRemoteErrorKind::Authentication;
  denied.operation = "get";
  denied.http_status = 401;
  failed.provider_error = denied;
  const CloudSyncRunResult settled = settle(failed);
  EXPECT_EQ(settled.completion, "partial");
  EXPECT_EQ(settled.user_error_code, "authentication_failed");
  EXPECT_EQ(settled.next_retry_at, kT + 1800);
  EXPECT_EQ(earliest("a"), kT + 1800);
  EXPECT_THAT(*text("SELECT details_json FROM cloud_sync_logs WHERE stage = 'run_failure'"),
              ::testing::HasSubstr(R"("retry_scope":"account")"));
}

TEST_F(RunSettlementTest, AFailedStepRollsTheWholeSettlementBack) {
  claimed("a", "local_mutation", R"(["note:n1"])", 1);
  add_note("n1", "pending");
  exec(
      "CREATE TRIGGER refuse_log BEFORE INSERT ON cloud_sync_logs BEGIN "
      "SELECT RAISE(ABORT, 'log refused'); END");
  auto settled = settle_cloud_sync_run_in_transaction(conn_, kAccount, kRun, completed_with({"a"}),
                                                      {}, kT, true, true);
  ASSERT_FALSE(settled);
  EXPECT_THAT(settled.error().display(), ::testing::HasSubstr("log refused"));
  EXPECT_EQ(status("a"), "running");
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(RunSettlementTest, AReferenceNotYetVisibleHoldsTheFailedRunsIntentsBack) {
  claimed("a", "local_mutation", "[]", 1);
  CloudSyncRunResult failed = completed_with({"a"});
  failed.completion = "partial";
  failed.recovery_failure =
      records::CloudSyncRecoveryFailure{records::CloudSyncRecoveryFailureKind::ReferenceNotVisible,
                                        "Brindlequay/v3/tx/t.json", false, std::nullopt};
  const CloudSyncRunResult settled = settle(failed);
  EXPECT_FALSE(settled.global_remote_check_completed);
  EXPECT_EQ(settled.completion, "deferred");
  EXPECT_EQ(settled.deferred_reason, "remote_reference_recovery_pending");
  EXPECT_EQ(earliest("a"), kT + 2);
  EXPECT_THAT(*text("SELECT evidence_json FROM cloud_sync_intents WHERE id = 'a'"),
              ::testing::HasSubstr("waiting_reference"));
}

// A reference another device wrote, missing for ten minutes past its
// window (that device away or gone): the run shows it as needing attention,
// logged once however many runs meet it, and its intents wait for the next
// attempt, which comes as long after as the object has been missing.
TEST_F(RunSettlementTest, AReferenceMissingForLongIsShownOnceAndLookedForLessOften) {
  const std::string hash = sha256_hex(std::string_view("Brindlequay/v3/tx/t.json"));
  exec(fmt::format(
      "INSERT INTO cloud_sync_visibility_reconcile(account_key, object_key_hash, first_seen_at, "
      "attempt_count, next_attempt_at, deadline_at, updated_at) VALUES ('{}', '{}', {}, 12, {}, "
      "{}, {})",
      kAccount, hash, kT - 900, kT, kT - 885, kT - 60));
  for (const char* id : {"a", "b"}) {
    claimed(id, "local_mutation", "[]", 1);
    CloudSyncRunResult failed = completed_with({id});
    failed.completion = "partial";
    failed.recovery_failure = records::CloudSyncRecoveryFailure{
        records::CloudSyncRecoveryFailureKind::ReferenceNotVisible, "Brindlequay/v3/tx/t.json",
        false, std::nullopt};
    const CloudSyncRunResult settled = settle(failed);
    EXPECT_EQ(settled.completion, "deferred") << id;
    EXPECT_EQ(earliest(id), kT + 900) << id;
  }
  EXPECT_EQ(integer("SELECT requires_user_action FROM cloud_sync_visibility_reconcile"), 1);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_logs WHERE stage = 'remote_reference_recovery'"),
            1);
}

// The reference shown as needing attention is stored again (its writer came
// back): the next run that reads the whole remote state ends its repair,
// lets the intents that waited for it go and stops showing it. A run that
// did not read the whole state leaves it as it was.
TEST_F(RunSettlementTest, AWholeRemoteCheckEndsTheRepairsOfReferencesFoundAgain) {
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole remote state read" : "part of it read");
    exec(
        "DELETE FROM cloud_sync_intents; DELETE FROM cloud_sync_visibility_reconcile; "
        "DELETE FROM cloud_sync_run_results");
    exec(fmt::format(
        "INSERT INTO cloud_sync_visibility_reconcile(account_key, object_key_hash, "
        "first_seen_at, attempt_count, next_attempt_at, deadline_at, requires_user_action, "
        "updated_at) VALUES ('{}', 'h', {}, 9, {}, {}, 1, {})",
        kAccount, kT - 900, kT + 900, kT - 885, kT - 60));
    exec(fmt::format(
        "INSERT INTO cloud_sync_intents(id, account_key, earliest_at, coalesce_key, reason, "
        "evidence_json, created_at, updated_at) VALUES ('repair', '{0}', {1}, 'remote-repair:h', "
        "'targeted_repair', '{{}}', 5, 5), ('waits', '{0}', {1}, 'w', 'local_mutation', "
        "'{{\"waiting_reference\":\"h\"}}', 5, 5)",
        kAccount, kT + 900));
    claimed("head", "background_head_check", "[]", 1, "background_head_check");
    CloudSyncRunResult done = completed_with({"head"});
    done.global_remote_check_completed = whole;
    settle(done);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_visibility_reconcile"), whole ? 0 : 1);
    EXPECT_EQ(status("repair"), whole ? "completed" : "pending");
    EXPECT_EQ(earliest("waits"), whole ? kT : kT + 900);
  }
}

// A run that restores a book hands it to the import, which stores the book
// with its catalogue upsert queued and records its own intent, then marks
// the upsert done and the buffer row done. A run settling in between (the
// state written here before the settlement) completes: the restore uploads
// nothing. The same queued upsert of a book not being restored (one whose
// restore is over, or failed, or a book of this device) is local work and
// holds the run back.
TEST_F(RunSettlementTest, ARestoredBooksImportHalfWayIsNoLocalWorkButAQueuedUploadIs) {
  struct Case {
    const char* buffer_status;  // nullptr: no buffer row
    const char* completion;
  };
  const Case cases[] = {
      {"restoring", "completed"},
      {"done", "deferred"},
      {"failed", "deferred"},
      {nullptr, "deferred"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffer_status ? c.buffer_status : "no buffer row");
    exec(
        "DELETE FROM cloud_sync_intents; DELETE FROM cloud_sync_queue; DELETE FROM "
        "cloud_book_buffer; DELETE FROM books");
    claimed("m", "manual", "[]", 1, "manual", R"(["all"])");
    exec("INSERT INTO books(uuid, title) VALUES ('bk', 'Harbour Log')");
    exec(
        "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, "
        "status, created_at, updated_at) VALUES ('q', 'cloud_book', 'bk', 'upsert', 'upload', "
        "'queued', 1, 1)");
    if (c.buffer_status) {
      exec(fmt::format(
          "INSERT INTO cloud_book_buffer(uuid, book_uuid, status, book_json, created_at, "
          "updated_at) VALUES ('buf', 'bk', '{}', '{{}}', 1, 1)",
          c.buffer_status));
    }
    exec(
        "INSERT INTO cloud_sync_intents(id, account_key, scopes_json, entity_keys_json, "
        "earliest_at, coalesce_key, reason, created_at, updated_at) VALUES ('imp', 'webdav:a', "
        "'[\"catalog\",\"structured\"]', '[\"book:bk\"]', " +
        std::to_string(kT + 3) + ", 'book-import:bk', 'local_mutation', 5, 5)");
    const CloudSyncRunResult settled = settle(completed_with({"m"}));
    EXPECT_EQ(settled.completion, c.completion);
    EXPECT_EQ(status("m"), std::string(c.completion) == "completed" ? "completed" : "pending");
    EXPECT_EQ(status("imp"), "pending") << "the book's upsert is not done yet";
  }
}

// A book's upload that failed and waits for its retry is owed: a run that
// did not try it again does not say it completed. It names a full store
// while the refusal stands, an error the server answered with, else that
// changes wait, and the book; an upload
// claimed by a run, still due, or of a book kept on this device only is no
// such debt. The run's intents settle as they are.
TEST_F(RunSettlementTest, AFailedBookUploadWaitingForItsRetryKeepsTheRunFromCompleting) {
  struct Case {
    const char* name;
    const char* status;
    std::string last_error;
    const char* error_class;  // as recorded with the failure; SQL
    bool locked;
    bool local_only;
    const char* completion;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"refused for a full store", "failed", "refused", "'storage_full'", false, false, "partial",
       "storage_full"},
      {"its commit refused", "catalog_pending", "refused", "'storage_full'", false, false,
       "partial", "storage_full"},
      {"another failure", "failed", "the connection was reset", "NULL", false, false, "partial",
       "changes_pending"},
      {"answered with an error", "failed", "HTTP 500", "'remote_write_refused'", false, false,
       "partial", "remote_write_refused"},
      // The class decides, never the words.
      {"a text that reads like a full store", "failed", kFullStoreError, "NULL", false, false,
       "partial", "changes_pending"},
      {"its file gone", "failed", "read upload source metadata /data/src/bk/bk.source.epub",
       "'book_file_missing'", false, false, "partial", "book_file_missing"},
      {"its file no file", "failed", "upload source is not a file: /data/src/bk",
       "'book_file_missing'", false, false, "partial", "book_file_missing"},
      {"claimed by a run", "catalog_pending", "refused", "'storage_full'", true, false, "completed",
       std::nullopt},
      {"a book kept here only", "failed", "refused", "'storage_full'", false, true, "completed",
       std::nullopt},
      {"sent", "uploaded", "", "NULL", false, false, "completed", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(
        "DELETE FROM cloud_sync_intents; DELETE FROM cloud_book_files; DELETE FROM books; "
        "DELETE FROM local_only_books");
    claimed("a", "foreground", "[]", 1);
    exec("INSERT INTO books(uuid, title) VALUES ('bk', 'Harbour Log')");
    if (c.local_only) exec("INSERT INTO local_only_books(book_uuid) VALUES ('bk')");
    exec(
        fmt::format("INSERT INTO cloud_book_files(uuid, book_uuid, local_path, status, last_error, "
                    "last_error_class, next_attempt_at, locked_at, updated_at) VALUES ('f', 'bk', "
                    "'books/h.epub', '{}', {}, {}, {}, {}, 1)",
                    c.status, c.last_error.empty() ? "NULL" : "'" + c.last_error + "'",
                    c.error_class, kT + 15, c.locked ? std::to_string(kT) : "NULL"));
    const CloudSyncRunResult settled = settle(completed_with({"a"}));
    EXPECT_EQ(settled.completion, c.completion);
    EXPECT_EQ(settled.user_error_code, c.code);
    EXPECT_EQ(status("a"), "completed");
    if (c.code) {
      EXPECT_THAT(settled.user_message_en.value_or(""),
                  testing::AllOf(testing::HasSubstr("Harbour Log"),
                                 testing::StartsWith(
                                     *c.code == "storage_full"        ? "Cloud storage is full."
                                     : *c.code == "book_file_missing" ? "A book's file is no longer"
                                     : *c.code == "remote_write_refused"
                                         ? "The server answered with an error"
                                         : "Some changes are saved locally")));
      EXPECT_EQ(settled.next_retry_at, kT + 15);
      // The page names the book from the result's fields, not its sentence.
      ASSERT_TRUE(settled.failed_books);
      EXPECT_EQ(settled.failed_books->first_title, "Harbour Log");
      EXPECT_EQ(settled.failed_books->count, 1);
    } else {
      EXPECT_FALSE(settled.failed_books);
    }
  }
}

// A run that moved nothing, whose catalogue work (a book's cover to
// publish) waits on the book's upload refused by a full store and waiting
// for its retry, says so and waits for that retry with its intents, where
// it answered "deferred" with other intents pending (the book's import and
// a Sync now both waiting for the same retry, a head check) and was
// followed every few seconds until then. Work of another kind, an upload
// due now or a run that moved something still goes by the short delays.
TEST_F(RunSettlementTest, CatalogueWorkHeldByABookUploadWaitingForItsRetryWaitsWithIt) {
  struct Case {
    const char* name;
    const char* scopes;
    const char* keys;
    int64_t upload_retry_at;
    int64_t uploaded;
    bool others_pending;
    const char* completion;
    std::optional<std::string> code;
    int64_t intent_due_at;
  };
  const Case cases[] = {
      {"cover to publish, others waiting", R"(["catalog"])", R"(["book:bk"])", kT + 3600, 0, true,
       "partial", "storage_full", kT + 3600},
      {"cover to publish, alone", R"(["catalog"])", R"(["book:bk"])", kT + 3600, 0, false,
       "partial", "storage_full", kT + 3600},
      {"every scope", R"(["all"])", "[]", kT + 3600, 0, true, "partial", "storage_full", kT + 3600},
      {"the upload due now", R"(["catalog"])", R"(["book:bk"])", kT, 0, true, "deferred",
       "concurrent_work_pending", kT + 5},
      {"a note's work", R"(["notes"])", R"(["note:n1"])", kT + 3600, 0, true, "deferred",
       "concurrent_work_pending", kT + 1},
      {"a book sent meanwhile", R"(["catalog"])", R"(["book:bk"])", kT + 3600, 1, false, "deferred",
       "batch_pending", kT + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(
        "DELETE FROM cloud_sync_intents; DELETE FROM cloud_book_files; DELETE FROM books; "
        "DELETE FROM notes");
    claimed("pub", "local_mutation", c.keys, 1, "cover-publish:bk", c.scopes);
    if (std::string_view(c.keys).find("note:") != std::string_view::npos) add_note("n1", "pending");
    if (c.others_pending) {
      pending("imp", "book-import:bk", kT + 3600);
      pending("head", "background_head_check", kT + 60);
    }
    exec("INSERT INTO books(uuid, title) VALUES ('bk', 'Harbour Log')");
    exec(fmt::format(
        "INSERT INTO cloud_book_files(uuid, book_uuid, local_path, status, last_error, "
        "last_error_class, next_attempt_at, updated_at) VALUES ('f', 'bk', 'books/h.epub', "
        "'failed', '{}', 'storage_full', {}, 1)",
        kFullStoreError, c.upload_retry_at));
    CloudSyncRunResult result = completed_with({"pub"});
    result.upload.uploaded = c.uploaded;
    const CloudSyncRunResult settled = settle(result);
    EXPECT_EQ(settled.completion, c.completion);
    EXPECT_EQ(settled.user_error_code, c.code);
    EXPECT_EQ(status("pub"), "pending");
    EXPECT_EQ(earliest("pub"), c.intent_due_at);
    EXPECT_EQ(settled.next_retry_at, c.intent_due_at);
    if (*c.code == "storage_full") {
      EXPECT_THAT(settled.user_message_en.value_or(""),
                  testing::AllOf(testing::StartsWith("Cloud storage is full."),
                                 testing::HasSubstr("Harbour Log")));
    }
  }
}

}  // namespace
}  // namespace bq::sync::local_state
