/*
 * Turns the result of a finished pass into the reply, member by member, so a member added to the
 * reply keeps its default until it is also assigned here.
 */
#include "core/services/cloud_sync/run/run_reply.h"

#include <utility>

namespace bq::cloud_sync {

// Takes the result by value so that strings, lists and optionals can be moved out of it; a caller
// that still needs its result must pass a copy.
CloudSyncRunReply cloud_sync_run_reply(sync::records::CloudSyncRunResult result) {
  CloudSyncRunReply reply;
  // These three counts sit in the nested upload part of the result and become top-level members of
  // the reply.
  reply.attempted = result.upload.attempted;
  reply.uploaded = result.upload.uploaded;
  reply.failed = result.upload.failed;
  reply.restored_book_uuids = std::move(result.restored_book_uuids);
  reply.content_changes = std::move(result.content_changes);
  reply.completion = std::move(result.completion);
  reply.joined_run_id = std::move(result.joined_run_id);
  reply.submitted_count = result.submitted_count;
  reply.next_settle_at = result.next_settle_at;
  reply.next_retry_at = result.next_retry_at;
  reply.user_error_code = std::move(result.user_error_code);
  reply.user_message_en = std::move(result.user_message_en);
  reply.failed_books = std::move(result.failed_books);
  reply.next_action = std::move(result.next_action);
  reply.committed_intent_ids = std::move(result.committed_intent_ids);
  reply.covered_intent_ids = std::move(result.covered_intent_ids);
  reply.pending_intent_ids = std::move(result.pending_intent_ids);
  reply.deferred_reason = std::move(result.deferred_reason);
  reply.provider_identity = std::move(result.provider_identity);
  reply.local_overview = std::move(result.local_overview);
  reply.remote_overview = std::move(result.remote_overview);
  return reply;
}

}  // namespace bq::cloud_sync
