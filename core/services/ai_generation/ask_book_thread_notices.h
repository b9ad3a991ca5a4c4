// What every write of an ask-book generation does besides its own rows: the
// change notice of the thread, the refresh of the thread's reading-profile
// evidence and the synchronisation intent of the thread and its messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"

namespace bq::services::ai_generation {

// A fresh notice naming the thread (owned by its related book) with a
// profile change; a thread that no longer exists is named without owner.
Result<domain::CoreDomainChangeBatch> ask_book_thread_notice(db::Connection& conn,
                                                             std::string_view thread_uuid);
// record_ask_book_profile_evidence, then weigh_profile_evidence.
Status refresh_ask_book_thread_profile(db::Connection& conn, std::string_view thread_uuid,
                                       int64_t now);
// Inside the caller's transaction: one "structured_push" intent for the
// thread and its messages, coalesced under the thread.
Status push_ask_book_sync_change(db::Connection& conn, std::string_view thread_uuid,
                                 const std::vector<std::string>& message_uuids, int64_t now);

}  // namespace bq::services::ai_generation
