/*
 * Prepares what has to accompany a write to an ask-book thread: an in-memory change batch for the
 * caller to pass on, updated profile evidence, and a recorded sync intent. The functions do not
 * call one another and share nothing but the connection, so the caller decides which of them to
 * run.
 */
#include "core/services/ai_generation/ask_book_thread_notices.h"

#include "core/library/profile/profile_evidence.h"
#include "core/library/profile/profile_weighing.h"
#include "core/sync/local_state/intents.h"
#include "core/utils/text.h"

namespace bq::services::ai_generation {

Result<domain::CoreDomainChangeBatch> ask_book_thread_notice(db::Connection& conn,
                                                             std::string_view thread_uuid) {
  // The result has two layers: the outer optional is empty when no row matches, the inner one when
  // the column is NULL. Both are tested before the owner is read.
  const auto related = BQ_TRY(db::query_optional<std::optional<std::string>>(
      conn, "SELECT related_book_uuid FROM ask_book_threads WHERE uuid = ?1",
      &db::Statement::optional_text, thread_uuid));
  domain::CoreDomainChangeBatch batch = domain::new_change_batch();
  domain::CoreOwnedEntityChange change;
  change.entity_uuid = std::string(trim_unicode_whitespace(thread_uuid));
  if (related && *related && !is_blank(**related)) change.owner_book_uuids.push_back(**related);
  batch.ask_book_threads.push_back(std::move(change));
  batch.ai_profile_changed = true;
  return batch;
}

Status refresh_ask_book_thread_profile(db::Connection& conn, std::string_view thread_uuid,
                                       int64_t now) {
  // Recording goes first because the weighing is given no thread, just the connection and the
  // time.
  BQ_CHECK(library::profile::record_ask_book_profile_evidence(conn, thread_uuid, now));
  return library::profile::weigh_profile_evidence(conn, now);
}

Status push_ask_book_sync_change(db::Connection& conn, std::string_view thread_uuid,
                                 const std::vector<std::string>& message_uuids, int64_t now) {
  sync::local_state::LocalChangeIntent intent;
  intent.reason = "structured_push";
  intent.scopes = {"ask_book", "account"};
  intent.entity_keys.push_back("ask_book_thread:" + std::string(thread_uuid));
  // Thread t1 with message m1 gives "ask_book_thread:t1" and "ask_book_message:m1"; an empty list
  // leaves the thread key alone.
  for (const auto& m : message_uuids) intent.entity_keys.push_back("ask_book_message:" + m);
  intent.coalesce_key = "ask-book:" + std::string(thread_uuid);
  intent.now = now;
  BQ_TRY(sync::local_state::record_local_change_intent(conn, std::move(intent)));
  return {};
}

}  // namespace bq::services::ai_generation
