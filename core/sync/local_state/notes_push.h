// The notes and ask-book rows a push takes: due rows of the syncable views,
// claimed for 90 seconds as they are returned, and the outcome of each
// pushed row. Every statement commits by itself; the run lease keeps other
// runs away, and an expired claim is released by the next load.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/sync_entities.h"
#include "core/sync/local_state/sync_queue.h"
#include "core/utils/error.h"

namespace bq::sync::local_state {

struct NotesPushBatch {
  std::string device_uuid;
  std::vector<domain::CloudNoteEntry> notes;
  std::vector<domain::CloudNoteBlockEntry> blocks;
};

struct AskBookPushBatch {
  std::string device_uuid;
  std::vector<domain::CloudAskBookThreadEntry> threads;
  std::vector<domain::CloudAskBookMessageEntry> messages;
};

// The most rows of one kind a load returns.
inline constexpr int64_t kMaxRowsPerPush = 100;

// Up to `limit` (raised to 1, capped at 100) due notes and, independently,
// due blocks, oldest change first; each returned row is claimed.
Result<NotesPushBatch> load_pending_notes_for_push(db::Connection& conn, int64_t limit,
                                                   int64_t now);
Result<AskBookPushBatch> load_pending_ask_book_for_push(db::Connection& conn, int64_t limit,
                                                        int64_t now);
// The same reads without claiming anything: what a push would take next.
Result<NotesPushBatch> peek_pending_notes(db::Connection& conn, int64_t limit, int64_t now);
Result<AskBookPushBatch> peek_pending_ask_book(db::Connection& conn, int64_t limit, int64_t now);

// "note" or "note_block", else "unsupported note sync entity type".
Status mark_notes_push_outcome(db::Connection& conn, std::string_view entity_type,
                               std::string_view uuid, PushOutcome outcome,
                               std::optional<std::string_view> error_text, int64_t now);
// "ask_book_thread" or "ask_book_message", else "unsupported ask book sync
// entity type".
Status mark_ask_book_push_outcome(db::Connection& conn, std::string_view entity_type,
                                  std::string_view uuid, PushOutcome outcome,
                                  std::optional<std::string_view> error_text, int64_t now);

}  // namespace bq::sync::local_state
