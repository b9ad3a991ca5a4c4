// Applies pulled ask-the-book threads and messages to the library under the
// conflict rule: threads first, then messages. Threads whose book is not
// here and messages whose thread is not here are parked until it arrives.
// Runs inside the caller's transaction.
#pragma once

#include <cstdint>
#include <span>

#include "core/db/connection.h"
#include "core/domain/sync_entities.h"
#include "core/sync/apply/pull_summaries.h"

namespace bq::sync::apply {

Result<AskBookPullSummary> apply_ask_book_records(
    db::Connection& conn, std::span<const domain::CloudAskBookThreadEntry> threads,
    std::span<const domain::CloudAskBookMessageEntry> messages, int64_t now);

}  // namespace bq::sync::apply
