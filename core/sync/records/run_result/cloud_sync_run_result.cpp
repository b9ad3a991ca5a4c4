#include "core/sync/records/run_result/cloud_sync_run_result.h"

#include <utility>

#include "core/utils/error_record.h"

namespace bq::sync::records {

namespace {

// The stored form: the same fields, with the two whose absence means
// something of their own held as optionals.
struct StoredRunResult {
  CloudUploadSummary upload;
  std::vector<std::string> restored_book_uuids;
  bool global_remote_check_completed = false;
  std::optional<domain::CoreDomainChangeBatch> content_changes;
  std::string completion = "completed";
  std::optional<std::string> joined_run_id;
  int64_t submitted_count = 0;
  std::optional<int64_t> next_settle_at;
  std::optional<bool> book_upload_slice_yielded;
  std::optional<int64_t> next_retry_at;
  std::optional<std::string> user_error_code;
  std::optional<std::string> user_message_en;
  std::optional<CloudRemoteError> provider_error;
  std::optional<CloudSyncNextAction> next_action;
  std::vector<std::string> committed_intent_ids;
  std::vector<std::string> covered_intent_ids;
  std::optional<CloudSyncRecoveryReceipt> recovery_receipt;
  std::optional<CloudSyncRecoveryFailure> recovery_failure;
  std::vector<CloudSyncRecoveryFailure> additional_recovery_failures;
  std::vector<std::string> coverage_candidate_intent_ids;
  std::vector<std::string> pending_intent_ids;
  std::optional<std::string> deferred_reason;
  std::optional<CloudSyncProviderIdentity> provider_identity;
  std::optional<CloudSyncOverview> local_overview;
  std::optional<CloudSyncRemoteOverview> remote_overview;
  // Last, so that a result stored in the array form before it reads as it
  // was written.
  std::optional<CloudSyncFailedBooks> failed_books;
};
BQ_JSON_RECORD(
    StoredRunResult, "CloudSyncRunResult", field("upload", &StoredRunResult::upload),
    field("restored_book_uuids", &StoredRunResult::restored_book_uuids),
    field("global_remote_check_completed", &StoredRunResult::global_remote_check_completed,
          defaulted),
    field("content_changes", &StoredRunResult::content_changes, defaulted),
    field("completion", &StoredRunResult::completion, defaulted),
    field("joined_run_id", &StoredRunResult::joined_run_id, defaulted | null_when_absent),
    field("submitted_count", &StoredRunResult::submitted_count, defaulted),
    field("next_settle_at", &StoredRunResult::next_settle_at, defaulted | null_when_absent),
    field("book_upload_slice_yielded", &StoredRunResult::book_upload_slice_yielded, defaulted),
    field("next_retry_at", &StoredRunResult::next_retry_at, defaulted | null_when_absent),
    field("user_error_code", &StoredRunResult::user_error_code, defaulted | null_when_absent),
    field("user_message_en", &StoredRunResult::user_message_en, defaulted | null_when_absent),
    field("provider_error", &StoredRunResult::provider_error, defaulted),
    field("next_action", &StoredRunResult::next_action, defaulted | null_when_absent),
    field("committed_intent_ids", &StoredRunResult::committed_intent_ids, defaulted),
    field("covered_intent_ids", &StoredRunResult::covered_intent_ids, defaulted),
    field("recovery_receipt", &StoredRunResult::recovery_receipt, defaulted | null_when_absent),
    field("recovery_failure", &StoredRunResult::recovery_failure, defaulted),
    field("additional_recovery_failures", &StoredRunResult::additional_recovery_failures,
          defaulted | omit_when_empty),
    field("coverage_candidate_intent_ids", &StoredRunResult::coverage_candidate_intent_ids,
          defaulted | omit_when_empty),
    field("pending_intent_ids", &StoredRunResult::pending_intent_ids, defaulted),
    field("deferred_reason", &StoredRunResult::deferred_reason, defaulted | null_when_absent),
    field("provider_identity", &StoredRunResult::provider_identity, defaulted | null_when_absent),
    field("local_overview", &StoredRunResult::local_overview, defaulted | null_when_absent),
    field("remote_overview", &StoredRunResult::remote_overview, defaulted | null_when_absent),
    field("failed_books", &StoredRunResult::failed_books, defaulted | null_when_absent))

}  // namespace

CloudSyncRunResult default_cloud_sync_run_result() {
  CloudSyncRunResult result;
  result.content_changes = domain::new_change_batch();
  return result;
}

std::string encode_cloud_sync_run_result(const CloudSyncRunResult& r) {
  StoredRunResult s{
      r.upload,
      r.restored_book_uuids,
      r.global_remote_check_completed,
      r.content_changes,
      r.completion,
      r.joined_run_id,
      r.submitted_count,
      r.next_settle_at,
      r.book_upload_slice_yielded ? std::optional<bool>(true) : std::nullopt,
      r.next_retry_at,
      r.user_error_code,
      r.user_message_en,
      r.provider_error,
      r.next_action,
      r.committed_intent_ids,
      r.covered_intent_ids,
      r.recovery_receipt,
      r.recovery_failure,
      r.additional_recovery_failures,
      r.coverage_candidate_intent_ids,
      r.pending_intent_ids,
      r.deferred_reason,
      r.provider_identity,
      r.local_overview,
      r.remote_overview,
      r.failed_books,
  };
  return json::write(s);
}

Result<CloudSyncRunResult> decode_cloud_sync_run_result(std::string_view text) {
  auto read = json::read_text<StoredRunResult>(text);
  if (!read) return tl::unexpected(std::move(read.error()));
  StoredRunResult& s = *read;
  CloudSyncRunResult r;
  r.upload = std::move(s.upload);
  r.restored_book_uuids = std::move(s.restored_book_uuids);
  r.global_remote_check_completed = s.global_remote_check_completed;
  r.content_changes =
      s.content_changes ? std::move(*s.content_changes) : domain::new_change_batch();
  r.completion = std::move(s.completion);
  r.joined_run_id = std::move(s.joined_run_id);
  r.submitted_count = s.submitted_count;
  r.next_settle_at = s.next_settle_at;
  r.book_upload_slice_yielded = s.book_upload_slice_yielded.value_or(false);
  r.next_retry_at = s.next_retry_at;
  r.user_error_code = std::move(s.user_error_code);
  r.user_message_en = std::move(s.user_message_en);
  r.provider_error = std::move(s.provider_error);
  r.next_action = std::move(s.next_action);
  r.committed_intent_ids = std::move(s.committed_intent_ids);
  r.covered_intent_ids = std::move(s.covered_intent_ids);
  r.recovery_receipt = std::move(s.recovery_receipt);
  r.recovery_failure = std::move(s.recovery_failure);
  r.additional_recovery_failures = std::move(s.additional_recovery_failures);
  r.coverage_candidate_intent_ids = std::move(s.coverage_candidate_intent_ids);
  r.pending_intent_ids = std::move(s.pending_intent_ids);
  r.deferred_reason = std::move(s.deferred_reason);
  r.provider_identity = std::move(s.provider_identity);
  r.local_overview = std::move(s.local_overview);
  r.remote_overview = std::move(s.remote_overview);
  r.failed_books = std::move(s.failed_books);
  return r;
}

CloudSyncRunResult take_stored_run_result(CloudSyncRunResult result) {
  domain::normalize_change_batch(result.content_changes);
  return result;
}

Error run_sequence_error(CloudSyncRunResult result, Error source) {
  Error error;
  error.cause = std::make_shared<const Error>(source);
  return with_error_record(std::move(error),
                           CloudSyncRunSequenceError{std::move(result), std::move(source)});
}

const CloudSyncRunResult* carried_run_result(const Error& error) {
  const auto* carried = find_error_record<CloudSyncRunSequenceError>(error);
  return carried ? &carried->result : nullptr;
}

}  // namespace bq::sync::records
