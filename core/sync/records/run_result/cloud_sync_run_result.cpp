#include "core/sync/records/run_result/cloud_sync_run_result.h"

#include <utility>

#include "core/utils/error_record.h"

namespace bq::sync::records {

namespace {

// The stored form: the result's own fields, every one of them read as its
// default when absent, with the two whose absence means something of their
// own held as optionals beside them (a missing change batch reads as a new
// one; the slice flag is written only when set).
struct StoredRunResult : CloudSyncRunResult {
  std::optional<domain::CoreDomainChangeBatch> stored_content_changes;
  std::optional<bool> stored_book_upload_slice_yielded;
};
BQ_JSON_RECORD(
    StoredRunResult, "CloudSyncRunResult", field("upload", &StoredRunResult::upload),
    field("restored_book_uuids", &StoredRunResult::restored_book_uuids),
    field("global_remote_check_completed", &StoredRunResult::global_remote_check_completed,
          defaulted),
    field("content_changes", &StoredRunResult::stored_content_changes, defaulted),
    field("completion", &StoredRunResult::completion, defaulted),
    field("joined_run_id", &StoredRunResult::joined_run_id, defaulted | null_when_absent),
    field("submitted_count", &StoredRunResult::submitted_count, defaulted),
    field("next_settle_at", &StoredRunResult::next_settle_at, defaulted | null_when_absent),
    field("book_upload_slice_yielded", &StoredRunResult::stored_book_upload_slice_yielded,
          defaulted),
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
    // Last, so that a result stored in the array form before it reads as it
    // was written.
    field("failed_books", &StoredRunResult::failed_books, defaulted | null_when_absent))

// A field added to the result and not to its stored form would be lost on
// every store.
static_assert(json::Codec<StoredRunResult>::size == json::Codec<CloudSyncRunResult>::size);

}  // namespace

CloudSyncRunResult default_cloud_sync_run_result() {
  CloudSyncRunResult result;
  result.content_changes = domain::new_change_batch();
  return result;
}

std::string encode_cloud_sync_run_result(const CloudSyncRunResult& r) {
  const StoredRunResult s{r, r.content_changes,
                          r.book_upload_slice_yielded ? std::optional<bool>(true) : std::nullopt};
  return json::write(s);
}

Result<CloudSyncRunResult> decode_cloud_sync_run_result(std::string_view text) {
  auto read = json::read_text<StoredRunResult>(text);
  if (!read) return tl::unexpected(std::move(read.error()));
  StoredRunResult& s = *read;
  CloudSyncRunResult r = std::move(static_cast<CloudSyncRunResult&>(s));
  r.content_changes =
      s.stored_content_changes ? std::move(*s.stored_content_changes) : domain::new_change_batch();
  r.book_upload_slice_yielded = s.stored_book_upload_slice_yielded.value_or(false);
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
