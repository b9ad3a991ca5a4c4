/*
 * Checks the JSON form of a run result and the ways a result is handed on. One group encodes
 * results and inspects or re-reads the text; another decodes hand-written texts, from the smallest
 * accepted object to the array form and malformed input. The last two tests stay in memory: one
 * normalises a result's change batch, the other wraps a partial result in an error and finds it
 * again through the chain.
 */
#include "core/sync/records/run_result/cloud_sync_run_result.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bq::sync::records {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Holds just the two required keys, with all five counts of `upload`, which are required too.
// Other tests decode it as it is or append to it.
constexpr const char* kMinimal =
    R"({"upload":{"run_id":"r","attempted":0,"uploaded":0,"in_progress":0,"failed":0},)"
    R"("restored_book_uuids":[]})";

TEST(CloudSyncRunResultTest, LeavesOutOnlyTheKeysThatAreOmittedWhenEmpty) {
  CloudSyncRunResult result = default_cloud_sync_run_result();
  // Replaces the freshly made id, so the text does not vary with it from run to run.
  result.content_changes.change_id = "c";
  const std::string text = encode_cloud_sync_run_result(result);
  // The quotes are part of the search: bare recovery_failure would also match inside
  // additional_recovery_failures.
  for (const char* absent : {"provider_error", "recovery_failure", "additional_recovery_failures",
                             "coverage_candidate_intent_ids", "book_upload_slice_yielded"}) {
    EXPECT_THAT(text, ::testing::Not(HasSubstr(fmt::format("\"{}\"", absent)))) << absent;
  }
  // These keys are written even when absent, so a reader of the text finds them with null.
  for (const char* null_key :
       {"joined_run_id", "next_settle_at", "next_retry_at", "user_error_code", "user_message_en",
        "failed_books", "next_action", "recovery_receipt", "deferred_reason", "provider_identity",
        "local_overview", "remote_overview"}) {
    EXPECT_THAT(text, HasSubstr(fmt::format("\"{}\":null", null_key))) << null_key;
  }
  // `upload` leads because keys follow the order of the stored form's field list.
  EXPECT_THAT(text, StartsWith(R"({"upload":{"run_id":"","attempted":0,)"));
  // No value in this result contains a blank, so one found here would come from the writer's
  // layout.
  EXPECT_EQ(text.find(' '), std::string::npos);
}

// Every field away from its default: a stored field that reads back into
// another member, or one that is not stored, shows as a difference.
TEST(CloudSyncRunResultTest, EncodingADecodedResultGivesTheSameText) {
  // A new field of the result needs a value other than its default here; left at the default, it
  // would compare equal even if it were never stored.
  CloudSyncRunResult result = default_cloud_sync_run_result();
  result.upload = {"run-1", 3, 2, 0, 1};
  result.restored_book_uuids = {"restored"};
  result.global_remote_check_completed = true;
  result.content_changes.library_book_uuids = {"changed"};
  result.joined_run_id = "run-0";
  result.submitted_count = 4;
  result.next_settle_at = 1700000100;
  result.user_message_en = "Two books could not be uploaded.";
  result.next_action = CloudSyncNextAction{"retry", 1700000200, {"i-1"}, "limited"};
  result.committed_intent_ids = {"committed"};
  result.covered_intent_ids = {"covered"};
  result.recovery_receipt = CloudSyncRecoveryReceipt{
      CloudSyncRecoveryKind::TargetedReference, "ref", "w", "e", "head", "etag", "sha", 5};
  result.pending_intent_ids = {"pending"};
  result.deferred_reason = "busy";
  result.provider_identity =
      CloudSyncProviderIdentity{"s3", "key", "id", CloudSyncBudgetLevelName::High};
  result.local_overview = CloudSyncOverview{true, "waiting", 6, 7, 8, 9, 10};
  result.completion = "partial";
  result.book_upload_slice_yielded = true;
  result.next_retry_at = 1700000000;
  result.user_error_code = "request_limited";
  // The quotes in the title also take the string escaping through the round trip.
  result.failed_books = CloudSyncFailedBooks{"Harbour \"Log\"", 2};
  CloudRemoteError error;
  error.provider = "webdav";
  error.kind = CloudRemoteErrorKind::RateLimited;
  error.operation = "put";
  error.retryable = true;
  result.provider_error = error;
  // This failure carries integrity details with one value missing between the others, while the
  // additional failure below has no details, so both shapes are stored and read.
  result.recovery_failure = CloudSyncRecoveryFailure{
      CloudSyncRecoveryFailureKind::InvalidRemoteData, "Brindlequay/v3/tx/a", true,
      CloudFileBackedV3IntegrityFailure{domain::CloudFileBackedV3ObjectKind::Transaction,
                                        domain::CloudFileBackedV3IntegrityCheck::PayloadHash,
                                        std::nullopt, 10, 11}};
  result.additional_recovery_failures = {CloudSyncRecoveryFailure{
      CloudSyncRecoveryFailureKind::RepairUnrecoverable, "Brindlequay/v3/tx/b", true, {}}};
  // Not in sorted order: the list must come back in the order it was given.
  result.coverage_candidate_intent_ids = {"b", "a"};
  result.remote_overview = CloudSyncRemoteOverview{1, 2, 3, 4, 5};

  const std::string text = encode_cloud_sync_run_result(result);
  // The encoder writes this key only for true; the first test covers its absence for false.
  EXPECT_THAT(text, HasSubstr(R"("book_upload_slice_yielded":true)"));
  auto decoded = decode_cloud_sync_run_result(text);
  ASSERT_TRUE(decoded) << decoded.error().display();
  // Compares members, not texts: a field dropped by the encoder would be missing from both texts,
  // and these would still agree.
  EXPECT_TRUE(json::equal(*decoded, result));
  EXPECT_EQ(encode_cloud_sync_run_result(*decoded), text);
}

TEST(CloudSyncRunResultTest, MissingKeysTakeTheirDefaults) {
  // Decoded twice from the same text, to compare the change ids made for each read.
  auto first = decode_cloud_sync_run_result(kMinimal);
  auto second = decode_cloud_sync_run_result(kMinimal);
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(second);
  EXPECT_EQ(first->completion, "completed");
  EXPECT_EQ(first->submitted_count, 0);
  EXPECT_FALSE(first->global_remote_check_completed);
  EXPECT_FALSE(first->next_action || first->provider_error || first->joined_run_id);
  EXPECT_TRUE(first->pending_intent_ids.empty());
  // The text has no change batch, so each read makes a new one. Two decodes of the same text
  // therefore differ in their change id, and code must not rely on them being equal.
  EXPECT_EQ(first->content_changes.change_id.size(), 36u);
  EXPECT_NE(first->content_changes.change_id, second->content_changes.change_id);
}

TEST(CloudSyncRunResultTest, ReadsTheArrayForm) {
  // Values are matched by position: in `upload` the run id comes first, then attempted 1, uploaded
  // 2, in progress 3 and failed 4. The outer array stops after the third field, which is allowed
  // because the rest have defaults.
  auto read = decode_cloud_sync_run_result(R"([["r",1,2,3,4],["b"],true])");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->upload.failed, 4);
  EXPECT_EQ(read->restored_book_uuids, std::vector<std::string>{"b"});
  EXPECT_TRUE(read->global_remote_check_completed);
}

TEST(CloudSyncRunResultTest, RefusesMalformedTexts) {
  // Complete in itself, so that a row using it fails only for the reason it names.
  const std::string upload =
      R"("upload":{"run_id":"r","attempted":0,"uploaded":0,"in_progress":0,"failed":0})";
  struct Case {
    std::string text;
    std::string message;
  };
  // An array of one element is too short because the second field is required, whereas the three
  // elements of the previous test are enough. The message counts all fields of the stored form, so
  // adding a field changes the 26 here. It names CloudSyncRunResult because the stored form is
  // registered under that name.
  const Case cases[] = {
      {R"({)" + upload + "}", "missing field `restored_book_uuids`"},
      {R"({"restored_book_uuids":[]})", "missing field `upload`"},
      {std::string(kMinimal) + "x", "trailing characters"},
      {R"({)" + upload + R"(,"restored_book_uuids":[],"completion":"a","completion":"b"})",
       "duplicate field `completion`"},
      {R"([["r",1,2,3,4]])",
       "invalid length 1, expected struct CloudSyncRunResult with 26 elements"},
      {R"({"upload":["r",1],"restored_book_uuids":[]})",
       "invalid length 2, expected struct CloudUploadSummary with 5 elements"},
      {R"({)" + upload +
           R"(,"restored_book_uuids":[],"recovery_failure":{"kind":"gone","target_reference":"p","full_inventory":false}})",
       "unknown variant `gone`, expected one of `reference_not_visible`, "
       "`reference_temporarily_unavailable`, `invalid_remote_data`, `repair_unrecoverable`"},
  };
  for (const Case& c : cases) {
    auto read = decode_cloud_sync_run_result(c.text);
    ASSERT_FALSE(read) << c.text;
    // Only the start is compared, which leaves open what the reader appends to the message.
    EXPECT_THAT(read.error().display(), StartsWith(c.message)) << c.text;
  }
}

TEST(CloudSyncRunResultTest, AcceptsTrailingWhiteSpaceAndNullIntegrity) {
  // Unlike its namesake in the previous test, this is a whole object up to the closing brace, so
  // the white space added below follows the finished value.
  const std::string upload =
      R"({"upload":{"run_id":"r","attempted":0,"uploaded":0,"in_progress":0,"failed":0},)"
      R"("restored_book_uuids":[],"recovery_failure":{"kind":"reference_not_visible",)"
      R"("target_reference":"p","full_inventory":false,"integrity":null}})";
  auto read = decode_cloud_sync_run_result(upload + " \t\r\n");
  ASSERT_TRUE(read) << read.error().display();
  // The failure itself must be present before its `integrity` is looked at; a null there reads as
  // absent and does not discard the failure around it.
  ASSERT_TRUE(read->recovery_failure);
  EXPECT_FALSE(read->recovery_failure->integrity);
}

}  // namespace
}  // namespace bq::sync::records

namespace bq::sync::records {
namespace {

TEST(CloudSyncRunResultTest, TakingAStoredResultNormalisesOnlyItsChanges) {
  CloudSyncRunResult stored = default_cloud_sync_run_result();
  // A blank id counts as missing and is replaced by a new one.
  stored.content_changes.change_id = "  ";
  // Trimming gives b, a, b and an empty entry; dropping the empty one and the duplicate and
  // sorting leaves a, b.
  stored.content_changes.library_book_uuids = {" b ", "a", "b", ""};
  stored.completion = "partial";
  stored.upload.run_id = "holder";
  const CloudSyncRunResult taken = take_stored_run_result(stored);
  EXPECT_EQ(taken.content_changes.change_id.size(), 36u);
  EXPECT_EQ(taken.content_changes.library_book_uuids, (std::vector<std::string>{"a", "b"}));
  // Fields outside the change batch come through unchanged.
  EXPECT_EQ(taken.completion, "partial");
  EXPECT_EQ(taken.upload.run_id, "holder");
}

TEST(CloudSyncRunResultTest, ASequenceErrorCarriesItsResultAndReadsAsItsCause) {
  CloudSyncRunResult partial = default_cloud_sync_run_result();
  partial.submitted_count = 7;
  // Two levels: display() shows the outer words, "v3 push failed", and chain() joins both.
  const Error cause = Error("inner").context("v3 push failed");
  const Error sequence = run_sequence_error(partial, cause);
  // One more layer on top, so the result has to be found below the outermost error.
  const Error error = sequence.context("scan failed");
  // Points at the record held in the chain, not at a copy, so the error has to outlive its use.
  const CloudSyncRunResult* carried = carried_run_result(error);
  ASSERT_NE(carried, nullptr);
  EXPECT_EQ(carried->submitted_count, 7);
  // The wrapper adds no words: the sequence error shows its source's text.
  EXPECT_EQ(sequence.display(), cause.display());
  // The stored error text of a failed run is this chain: the cause's words
  // once each.
  EXPECT_EQ(sequence.chain(), "v3 push failed: inner");
  EXPECT_EQ(error.chain(), "scan failed: v3 push failed: inner");
  // The source alone carries no result; wrapping it did not change it.
  EXPECT_EQ(carried_run_result(cause), nullptr);
}

}  // namespace
}  // namespace bq::sync::records
