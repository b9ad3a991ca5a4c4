// Read-aloud progress: the sentence a book's last session started to speak,
// one row per book in `book_tts_progress`. Saving and clearing queue the
// row for synchronisation and record a change intent in the same
// transaction; a new session starts from the stored sentence.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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

// The audio-start transition and the progress it leaves to save (none when
// the sentence was not the current one or the session has no book). Made
// under the sessions' lock; the save comes after the lock is released, so
// that a save waiting for the disk holds back no session's command.
struct TtsAudioStart {
  TtsMessages messages;
  std::optional<BookTtsProgress> progress;
};
TtsAudioStart start_tts_audio(TtsSession& session, std::string_view sentence_id, int64_t now);

// Saves the progress `start` left; the change notice names the book when
// one was saved (an empty notice otherwise).
Result<domain::CoreDomainChangeBatch> save_tts_audio_start(db::Connection& conn,
                                                           const TtsAudioStart& start);

}  // namespace bq::tts
