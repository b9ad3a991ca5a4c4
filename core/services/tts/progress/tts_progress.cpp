/*
 * Keeps one row per book with the place where reading aloud stands, and queues every change for
 * sync in the transaction that writes it. Saving and clearing both go through write_progress_row,
 * which moves the time forward, runs the upsert and records the change. A session start reads the
 * row back. When audio starts, start_tts_audio works out the progress without touching the
 * database, and save_tts_audio_start then stores it and returns the change batch.
 */
#include "core/services/tts/progress/tts_progress.h"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>

#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/local_only.h"

namespace bq::tts {

namespace {

// A save also revives a cleared row, as it resets cleared and deleted_at. The WHERE clause drops a
// write older than the stored row; an equal time still gets through.
constexpr const char* kSaveSql =
    "INSERT INTO book_tts_progress (book_uuid, section_index, locator, sentence_mark, "
    "sentence_text_hash, cleared, updated_at, deleted_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, NULL) "
    "ON CONFLICT(book_uuid) DO UPDATE SET section_index = excluded.section_index, "
    "locator = excluded.locator, sentence_mark = excluded.sentence_mark, "
    "sentence_text_hash = excluded.sentence_text_hash, cleared = 0, "
    "updated_at = excluded.updated_at, deleted_at = NULL, sync_status = 'pending', "
    "last_sync_error = NULL "
    "WHERE excluded.updated_at >= book_tts_progress.updated_at";

// Clearing keeps the row as a marker with empty fields, so its time can still be compared with
// later writes. ?2 fills both updated_at and deleted_at.
constexpr const char* kClearSql =
    "INSERT INTO book_tts_progress (book_uuid, section_index, locator, sentence_mark, "
    "sentence_text_hash, cleared, updated_at, deleted_at) "
    "VALUES (?1, NULL, NULL, NULL, NULL, 1, ?2, ?2) "
    "ON CONFLICT(book_uuid) DO UPDATE SET section_index = NULL, locator = NULL, "
    "sentence_mark = NULL, sentence_text_hash = NULL, cleared = 1, "
    "updated_at = excluded.updated_at, deleted_at = excluded.deleted_at, "
    "sync_status = 'pending', last_sync_error = NULL "
    "WHERE excluded.updated_at >= book_tts_progress.updated_at";

// The time to store: past the row's own time, so that a later write always
// wins even when the device clock went back.
Result<int64_t> forward_time(db::Connection& conn, std::string_view book_uuid, int64_t given) {
  const std::optional<int64_t> stored =
      BQ_TRY(db::read_book_tts_progress_updated_at(conn, book_uuid));
  if (!stored) return given;
  // With 100 stored, a given time of 90 becomes 101 and 200 stays 200. At the largest value adding
  // 1 would overflow, so the time stays equal, which the >= in the SQL accepts.
  const int64_t next = *stored == std::numeric_limits<int64_t>::max() ? *stored : *stored + 1;
  return std::max(given, next);
}

template <class Bind>
Status write_progress_row(db::Connection& conn, std::string_view book_uuid, int64_t given,
                          const char* sql, Bind&& bind) {
  // An immediate transaction takes the write lock before the stored time is read, so no other
  // connection can change the row between that read and the upsert.
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  const int64_t at = BQ_TRY(forward_time(conn, book_uuid, given));
  auto stmt = BQ_TRY(conn.prepare(sql));
  bind(stmt, at);
  BQ_CHECK(stmt.run());
  // Uses the adjusted time, not the given one, so the queued change matches the row.
  BQ_CHECK(record_book_tts_progress_change(conn, book_uuid, at));
  return tx.commit();
}

}  // namespace

Status save_book_tts_progress(db::Connection& conn, const BookTtsProgress& progress) {
  return write_progress_row(conn, progress.book_uuid, progress.updated_at, kSaveSql,
                            [&](db::Statement& stmt, int64_t at) {
                              std::optional<int64_t> section;
                              if (progress.section_index)
                                section = static_cast<int64_t>(*progress.section_index);
                              // The order must follow ?1 to ?6 in kSaveSql.
                              stmt.bind_all(progress.book_uuid, section, progress.locator,
                                            progress.sentence_mark, progress.sentence_text_hash,
                                            at);
                            });
}

Status clear_book_tts_progress(db::Connection& conn, std::string_view book_uuid, int64_t now) {
  return write_progress_row(conn, book_uuid, now, kClearSql,
                            [&](db::Statement& stmt, int64_t at) { stmt.bind_all(book_uuid, at); });
}

// Opens no transaction itself; the two records stay together with the row only if the caller holds
// one, as write_progress_row does.
Status record_book_tts_progress_change(db::Connection& conn, std::string_view book_uuid,
                                       int64_t updated_at) {
  BQ_CHECK(sync::local_state::enqueue_book_tts_progress_upsert(conn, book_uuid, updated_at));
  BQ_CHECK(sync::local_state::record_local_change_intent(
      conn, {"structured_push",
             {"structured"},
             {fmt::format("book_tts_progress:{}", book_uuid)},
             fmt::format("book-tts-progress:{}", book_uuid),
             /*requires_scan=*/false,
             "{}",
             updated_at}));
  return {};
}

Result<TtsSessionStart> start_tts_session_with_progress(db::Connection& conn,
                                                        std::string session_id, uint64_t generation,
                                                        std::string book_uuid) {
  // The read has to come before the return statement, which moves book_uuid away.
  const std::optional<BookTtsProgress> progress =
      BQ_TRY(db::read_book_tts_progress(conn, book_uuid));
  return TtsSession::start(std::move(session_id), generation, std::move(book_uuid), progress);
}

TtsAudioStart start_tts_audio(TtsSession& session, std::string_view sentence_id, int64_t now) {
  TtsAudioStart start;
  start.progress = session.progress_for_started(sentence_id, now);
  start.messages = session.audio_started(sentence_id);
  // No messages means there is nothing to announce for this sentence, so the progress is dropped
  // as well and save_tts_audio_start writes nothing.
  if (start.messages.empty()) start.progress.reset();
  return start;
}

Result<domain::CoreDomainChangeBatch> save_tts_audio_start(db::Connection& conn,
                                                           const TtsAudioStart& start) {
  // Without progress the database is left alone and a new batch is returned.
  if (!start.progress) return domain::new_change_batch();
  BQ_CHECK(save_book_tts_progress(conn, *start.progress));
  return domain::read_aloud_progress_change_batch(start.progress->book_uuid);
}

}  // namespace bq::tts
