// The one record that describes what a synchronisation run did, and its JSON
// form. The pass builds it, settlement completes it, the run-result table
// keeps it as text and a run that joins another reads it back, so every
// writer and reader goes through encode/decode here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/change_batch.h"
#include "core/domain/cloud_errors.h"
#include "core/domain/sync_log_errors.h"
#include "core/json/record.h"
#include "core/sync/records/run_results.h"
#include "core/sync/records/status.h"
#include "core/utils/error.h"

namespace bq::sync::records {

// Book-upload counts of a run; `run_id` is the run's id.
struct CloudUploadSummary {
  std::string run_id;
  int64_t attempted = 0;
  int64_t uploaded = 0;
  int64_t in_progress = 0;
  int64_t failed = 0;
};
BQ_JSON_RECORD(CloudUploadSummary, "CloudUploadSummary",
               field("run_id", &CloudUploadSummary::run_id),
               field("attempted", &CloudUploadSummary::attempted),
               field("uploaded", &CloudUploadSummary::uploaded),
               field("in_progress", &CloudUploadSummary::in_progress),
               field("failed", &CloudUploadSummary::failed))

// The books a run could not transfer, for the sentence of the run's code:
// the first one's title (its uuid when it has none) and how many failed.
struct CloudSyncFailedBooks {
  std::string first_title;
  int64_t count = 0;
};
BQ_JSON_RECORD(CloudSyncFailedBooks, "CloudSyncFailedBooks",
               field("first_title", &CloudSyncFailedBooks::first_title),
               field("count", &CloudSyncFailedBooks::count))

struct CloudSyncRunResult {
  CloudUploadSummary upload;
  std::vector<std::string> restored_book_uuids;
  bool global_remote_check_completed = false;
  domain::CoreDomainChangeBatch content_changes;
  // "completed", "partial", "joined" or "deferred".
  std::string completion = "completed";
  std::optional<std::string> joined_run_id;
  int64_t submitted_count = 0;
  std::optional<int64_t> next_settle_at;
  bool book_upload_slice_yielded = false;
  std::optional<int64_t> next_retry_at;
  std::optional<std::string> user_error_code;
  // The run's sentence in English, for the log; the interface builds its
  // own from `user_error_code` and `failed_books`.
  std::optional<std::string> user_message_en;
  std::optional<CloudSyncFailedBooks> failed_books;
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
};
// Debug text and member-wise equality; the stored JSON form is that of
// encode_cloud_sync_run_result, not this declaration's writer.
BQ_JSON_RECORD(
    CloudSyncRunResult, "CloudSyncRunResult", field("upload", &CloudSyncRunResult::upload),
    field("restored_book_uuids", &CloudSyncRunResult::restored_book_uuids),
    field("global_remote_check_completed", &CloudSyncRunResult::global_remote_check_completed,
          defaulted),
    field("content_changes", &CloudSyncRunResult::content_changes, defaulted),
    field("completion", &CloudSyncRunResult::completion, defaulted),
    field("joined_run_id", &CloudSyncRunResult::joined_run_id, null_when_absent),
    field("submitted_count", &CloudSyncRunResult::submitted_count, defaulted),
    field("next_settle_at", &CloudSyncRunResult::next_settle_at, null_when_absent),
    field("book_upload_slice_yielded", &CloudSyncRunResult::book_upload_slice_yielded, defaulted),
    field("next_retry_at", &CloudSyncRunResult::next_retry_at, null_when_absent),
    field("user_error_code", &CloudSyncRunResult::user_error_code, null_when_absent),
    field("user_message_en", &CloudSyncRunResult::user_message_en, null_when_absent),
    field("failed_books", &CloudSyncRunResult::failed_books, null_when_absent),
    field("provider_error", &CloudSyncRunResult::provider_error),
    field("next_action", &CloudSyncRunResult::next_action, null_when_absent),
    field("committed_intent_ids", &CloudSyncRunResult::committed_intent_ids, defaulted),
    field("covered_intent_ids", &CloudSyncRunResult::covered_intent_ids, defaulted),
    field("recovery_receipt", &CloudSyncRunResult::recovery_receipt, null_when_absent),
    field("recovery_failure", &CloudSyncRunResult::recovery_failure),
    field("additional_recovery_failures", &CloudSyncRunResult::additional_recovery_failures,
          defaulted | omit_when_empty),
    field("coverage_candidate_intent_ids", &CloudSyncRunResult::coverage_candidate_intent_ids,
          defaulted | omit_when_empty),
    field("pending_intent_ids", &CloudSyncRunResult::pending_intent_ids, defaulted),
    field("deferred_reason", &CloudSyncRunResult::deferred_reason, null_when_absent),
    field("provider_identity", &CloudSyncRunResult::provider_identity, null_when_absent),
    field("local_overview", &CloudSyncRunResult::local_overview, null_when_absent),
    field("remote_overview", &CloudSyncRunResult::remote_overview, null_when_absent))

// Every field at its default, with a new empty change batch (fresh change id)
// and `completion` "completed".
CloudSyncRunResult default_cloud_sync_run_result();

// Compact JSON, keys in declaration order. `book_upload_slice_yielded` (when
// false), `provider_error`, `recovery_failure` (when none),
// `additional_recovery_failures` and `coverage_candidate_intent_ids` (when
// empty) are left out; every other absent value is written as null.
std::string encode_cloud_sync_run_result(const CloudSyncRunResult& result);

// Reads an object (any key order, unknown keys skipped) or an array in field
// order. Only white space may follow the value. A missing `content_changes`
// reads as a new empty batch with a fresh change id.
Result<CloudSyncRunResult> decode_cloud_sync_run_result(std::string_view text);

// A result just decoded from stored text, with its change batch normalised;
// the rest is taken as decoded.
CloudSyncRunResult take_stored_run_result(CloudSyncRunResult result);

// The failure of a run that had already built part of its result.
using CloudSyncRunSequenceError = domain::CloudSyncSequenceError<CloudSyncRunResult>;

// An error that adds no words of its own: it shows `source`'s text, keeps
// `source` as its cause (so the typed records in its chain are still found
// and its chain reads as `source`'s) and carries the partial result as its
// typed record.
Error run_sequence_error(CloudSyncRunResult result, Error source);

// The result carried by the first sequence error in the chain of `error`;
// null when the chain carries none.
const CloudSyncRunResult* carried_run_result(const Error& error);

}  // namespace bq::sync::records
