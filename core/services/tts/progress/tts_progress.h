// Read-aloud progress: the sentence a book's last session started to speak,
// one row per book in `book_tts_progress`. Saving and clearing queue the
// row for synchronisation and record a change intent in the same
// transaction; a new session starts from the stored sentence.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/db/connection.h"
#include "core/db/rows/books/tts_progress_rows.h"
#include "core/domain/change_batch.h"
#include "core/services/tts/session/tts_session.h"
#include "core/utils/error.h"

namespace bq::tts {

// Stores the progress (reviving a cleared row). The stored time always moves
// forward: at least one past the row's time, even when the clock went back.
Status save_book_tts_progress(db::Connection& conn, const BookTtsProgress& progress);

// Leaves a tombstone (no progress, `cleared` 1) so that the clearing
// synchronises; a book without a row gets one.
Status clear_book_tts_progress(db::Connection& conn, std::string_view book_uuid, int64_t now);

// Queues the book's progress for upload and records the change intent.
Status record_book_tts_progress_change(db::Connection& conn, std::string_view book_uuid,
                                       int64_t updated_at);

// A new session positioned at the book's stored progress (none for a
// cleared row).
Result<TtsSessionStart> start_tts_session_with_progress(db::Connection& conn,
                                                        std::string session_id, uint64_t generation,
                                                        std::string book_uuid);

// The audio-start transition, then the save of the sentence it started. A
// failed save drops the messages; the session keeps its transition.
Result<TtsMessages> apply_tts_event_and_save_progress(db::Connection& conn, TtsSession& session,
                                                      std::string_view sentence_id, int64_t now);

// As above, with the change notice naming the book when anything happened
// (an empty notice otherwise).
Result<std::pair<TtsMessages, domain::CoreDomainChangeBatch>> record_tts_audio_started(
    db::Connection& conn, TtsSession& session, std::string_view sentence_id, int64_t now);

}  // namespace bq::tts
