/*
 * Checks the exact text of the result members and the matching of error kinds. A table pairs a
 * writer call with the text it must append to an empty string, and a recovery receipt is then
 * added behind it to check the comma. The second test reads kinds from bare text and compares the
 * whole error message for a text that differs only in case.
 */
#include "core/sync/records/run_results.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bq::sync::records {
namespace {

TEST(RunResultMembersTest, WritesEveryKeyInOrder) {
  CloudRemoteError limited;
  limited.provider = "webdav";
  limited.kind = CloudRemoteErrorKind::RateLimited;
  limited.operation = "put";
  limited.http_status = 429;
  limited.provider_code = "429";
  limited.retry_after = 30;
  limited.retryable = true;
  CloudRemoteError zero;
  zero.provider = "s3";
  zero.operation = "get";
  // Zero is a present status, so it must come out as 0 and not as null. The kind is left unset to
  // show that it defaults to permanent.
  zero.http_status = 0;
  CloudSyncRecoveryFailure failure{CloudSyncRecoveryFailureKind::ReferenceNotVisible, "p", false,
                                   std::nullopt};
  struct Case {
    const char* name;
    std::function<void(ObjectWriter&)> write;
    std::string text;
  };
  const Case cases[] = {
      {"rate limited error", [&](ObjectWriter& w) { write_provider_error(w, limited); },
       R"("provider_error":{"provider":"webdav","kind":"rate_limited","operation":"put","http_status":429,"provider_code":"429","retry_after":30,"request_id":null,"retryable":true,"outcome_unknown":false})"},
      {"status zero", [&](ObjectWriter& w) { write_provider_error(w, zero); },
       R"("provider_error":{"provider":"s3","kind":"permanent","operation":"get","http_status":0,"provider_code":null,"retry_after":null,"request_id":null,"retryable":false,"outcome_unknown":false})"},
      {"no next action", [](ObjectWriter& w) { write_next_action(w, std::nullopt); },
       R"("next_action":null)"},
      {"bare next action",
       [](ObjectWriter& w) {
         // Empty braces leave both optionals absent and the id list empty: the optionals are
         // written as null, the list as [].
         write_next_action(w, CloudSyncNextAction{"idle", {}, {}, {}});
       },
       R"("next_action":{"kind":"idle","at":null,"intent_ids":[],"reason":null})"},
      {"identity without account id",
       [](ObjectWriter& w) {
         // Unlimited differs from the default Low, so the text shows that the given level is
         // written.
         write_provider_identity(
             w, CloudSyncProviderIdentity{
                    "webdav", "webdav:x", {}, CloudSyncBudgetLevelName::Unlimited});
       },
       R"("provider_identity":{"provider":"webdav","account_key":"webdav:x","account_id":null,"budget_level":"unlimited"})"},
      {"overview without retry state",
       [](ObjectWriter& w) {
         // Four different counts, so two fields swapped in the record would change the text.
         write_local_overview(w, CloudSyncOverview{true, {}, {}, 1, 2, 3, 4});
       },
       R"("local_overview":{"enabled":true,"retry_status":null,"last_scan_at":null,"pending_count":1,"uploading_count":2,"failed_count":3,"uploaded_count":4})"},
      {"no upload in flight",
       [](ObjectWriter& w) { write_inflight_transaction_index(w, std::nullopt); },
       R"("inflight_transaction_index":null)"},
      {"failures",
       [&](ObjectWriter& w) {
         // The same failure twice must give two entries, and integrity, being absent, leaves no
         // key at all.
         write_additional_recovery_failures(w, {failure, failure});
       },
       R"("additional_recovery_failures":[{"kind":"reference_not_visible","target_reference":"p","full_inventory":false},{"kind":"reference_not_visible","target_reference":"p","full_inventory":false}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ObjectWriter w{out};
    c.write(w);
    EXPECT_EQ(out, c.text);
    // Starting with first cleared stands for an object that already has members: the receipt must
    // then open with a comma, right behind the text of the case.
    ObjectWriter after{out, false};
    write_recovery_receipt(after, std::nullopt);
    EXPECT_EQ(out, c.text + R"(,"recovery_receipt":null)");
  }
}

TEST(RunResultMembersTest, KindMatcherIsExact) {
  EXPECT_EQ(*remote_error_kind_from_text("conflict"), CloudRemoteErrorKind::Conflict);
  EXPECT_EQ(*remote_error_kind_from_text("timeout_unknown_outcome"),
            CloudRemoteErrorKind::TimeoutUnknownOutcome);
  auto wrong = remote_error_kind_from_text("Conflict");
  ASSERT_FALSE(wrong);
  // The comparison covers the whole message, so a position left at its end would fail the test.
  EXPECT_EQ(wrong.error().message,
            "unknown variant `Conflict`, expected one of `authentication`, `permission_denied`, "
            "`not_found`, `conflict`, `precondition_failed`, `rate_limited`, "
            "`temporarily_unavailable`, `network_unavailable`, `timeout_known_not_sent`, "
            "`timeout_unknown_outcome`, `storage_quota_exceeded`, `payload_too_large`, "
            "`invalid_remote_data`, `invalid_configuration`, `permanent`");
}

}  // namespace
}  // namespace bq::sync::records
