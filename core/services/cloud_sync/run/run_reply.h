// What the run commands reply about a settled run: the run's result without
// the members that only the run itself and settlement use (the upload's run
// id and in-progress count, the provider error, the recovery records, the
// coverage candidates and the two internal flags).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/domain/change_batch.h"
#include "core/json/record.h"
#include "core/sync/records/run_result/cloud_sync_run_result.h"
#include "core/sync/records/run_results.h"
#include "core/sync/records/status.h"

namespace bq::cloud_sync {

// A plain value, filled by cloud_sync_run_reply or left almost at its defaults when no provider is
// chosen. A new member needs a line in that function and another in the JSON record below; without
// them it stays at its default or does not reach the JSON.
struct CloudSyncRunReply {
  int64_t attempted = 0;
  int64_t uploaded = 0;
  int64_t failed = 0;
  std::vector<std::string> restored_book_uuids;
  // The reply for a run without a provider assigns a fresh batch here, so this member is set on
  // both paths that build a reply.
  domain::CoreDomainChangeBatch content_changes;
  std::string completion;
  std::optional<std::string> joined_run_id;
  int64_t submitted_count = 0;
  std::optional<int64_t> next_settle_at;
  std::optional<int64_t> next_retry_at;
  // May be set in a reply that was returned as a success, so a caller has to look here as well as
  // at the Result. The notice about a removed device sets code and message together.
  std::optional<std::string> user_error_code;
  std::optional<std::string> user_message_en;
  std::optional<sync::records::CloudSyncFailedBooks> failed_books;
  std::optional<sync::records::CloudSyncNextAction> next_action;
  std::vector<std::string> committed_intent_ids;
  std::vector<std::string> covered_intent_ids;
  std::vector<std::string> pending_intent_ids;
  std::optional<std::string> deferred_reason;
  std::optional<sync::records::CloudSyncProviderIdentity> provider_identity;
  std::optional<sync::records::CloudSyncOverview> local_overview;
  std::optional<sync::records::CloudSyncRemoteOverview> remote_overview;
};
// The record is named CloudSyncRunSummary, unlike the C++ type. Each optional member is marked
// null_when_absent: a reply without a retry time has next_retry_at as null. Counts, strings, lists
// and the change batch always hold a value and carry no mark.
BQ_JSON_RECORD(CloudSyncRunReply, "CloudSyncRunSummary",
               field("attempted", &CloudSyncRunReply::attempted),
               field("uploaded", &CloudSyncRunReply::uploaded),
               field("failed", &CloudSyncRunReply::failed),
               field("restored_book_uuids", &CloudSyncRunReply::restored_book_uuids),
               field("content_changes", &CloudSyncRunReply::content_changes),
               field("completion", &CloudSyncRunReply::completion),
               field("joined_run_id", &CloudSyncRunReply::joined_run_id, null_when_absent),
               field("submitted_count", &CloudSyncRunReply::submitted_count),
               field("next_settle_at", &CloudSyncRunReply::next_settle_at, null_when_absent),
               field("next_retry_at", &CloudSyncRunReply::next_retry_at, null_when_absent),
               field("user_error_code", &CloudSyncRunReply::user_error_code, null_when_absent),
               field("user_message_en", &CloudSyncRunReply::user_message_en, null_when_absent),
               field("failed_books", &CloudSyncRunReply::failed_books, null_when_absent),
               field("next_action", &CloudSyncRunReply::next_action, null_when_absent),
               field("committed_intent_ids", &CloudSyncRunReply::committed_intent_ids),
               field("covered_intent_ids", &CloudSyncRunReply::covered_intent_ids),
               field("pending_intent_ids", &CloudSyncRunReply::pending_intent_ids),
               field("deferred_reason", &CloudSyncRunReply::deferred_reason, null_when_absent),
               field("provider_identity", &CloudSyncRunReply::provider_identity, null_when_absent),
               field("local_overview", &CloudSyncRunReply::local_overview, null_when_absent),
               field("remote_overview", &CloudSyncRunReply::remote_overview, null_when_absent))

CloudSyncRunReply cloud_sync_run_reply(sync::records::CloudSyncRunResult result);

}  // namespace bq::cloud_sync
