/*
 * Wraps the session runtime's calls for the library commands and pairs their results with a change
 * batch naming the book concerned. Checkpoint, pause and stop share one path: look up the active
 * session's book, apply the action, then record profile evidence in a separate transaction. The
 * runtime commits its own work first, so a failure in the follow-up writes for the position or the
 * evidence cannot undo reading time already stored. Saving a location runs on its own path, which
 * stores the location before it feeds the progress to the active session.
 */
#include "core/services/reading_sessions/reading_session_operations.h"

#include "core/library/profile/profile_evidence.h"
#include "core/library/profile/profile_weighing.h"
#include "core/library/reading/local_calendar.h"

namespace bq::reading_sessions {

domain::CoreDomainChangeBatch reading_statistics_change_batch(std::string_view book_uuid) {
  auto batch = domain::new_change_batch();
  batch.library_book_uuids.emplace_back(book_uuid);
  batch.reading_statistics_book_uuids.emplace_back(book_uuid);
  domain::normalize_change_batch(batch);
  return batch;
}

Result<std::string> start_book_reading_session(ReadingSessionRuntime& runtime, db::Connection& conn,
                                               std::string_view book_uuid, int64_t at,
                                               std::string_view local_date) {
  // A failure to open returns here, so no position is written for a session that does not exist.
  const ReadingSessionIds ids =
      BQ_TRY(open_reading_session(runtime, conn, book_uuid, at, local_date));
  // Best effort: the session already stands.
  if (auto tx = db::Transaction::begin(conn, db::TransactionKind::kImmediate)) {
    // The commit happens only when the save succeeded, and its own result is dropped on purpose.
    if (library::reading::save_book_reading_position(conn, book_uuid, at)) (void)tx->commit();
  }
  return ids.session_uuid;
}

namespace {

// The book of the active session when it is `session_uuid`.
Result<std::optional<std::string>> active_book_of(ReadingSessionRuntime& runtime,
                                                  std::string_view session_uuid) {
  // The ids are copies and the runtime's lock is free again on return, so the actions that follow
  // can take it themselves.
  auto ids = BQ_TRY(active_reading_session_ids(runtime));
  if (ids && ids->session_uuid == session_uuid) return std::optional<std::string>(ids->book_uuid);
  return std::optional<std::string>();
}

Result<WithChanges<std::optional<db::LibraryBookStats>>>
apply_reading_session_action_with_change_batch(ReadingSessionRuntime& runtime, db::Connection& conn,
                                               std::string_view session_uuid, int64_t at,
                                               std::string_view local_date,
                                               ReadingSessionAction action) {
  // The book has to be read before the action, because a stop empties the runtime and the
  // session's book could no longer be found there.
  const std::optional<std::string> book_uuid = BQ_TRY(active_book_of(runtime, session_uuid));
  std::optional<db::LibraryBookStats> stats =
      BQ_TRY(apply_reading_session_action(runtime, conn, session_uuid, at, local_date, action));
  // Without statistics the session was not the active one and nothing changed, so the batch stays
  // empty.
  auto batch =
      stats && book_uuid ? reading_statistics_change_batch(*book_uuid) : domain::new_change_batch();
  return WithChanges<std::optional<db::LibraryBookStats>>{std::move(stats), std::move(batch)};
}

}  // namespace

Result<std::optional<db::LibraryBookStats>> apply_reading_session_action(
    ReadingSessionRuntime& runtime, db::Connection& conn, std::string_view session_uuid, int64_t at,
    std::string_view local_date, ReadingSessionAction action) {
  // Looked up here as well, since this function can be called directly and needs the book for the
  // evidence after a stop.
  const std::optional<std::string> book_uuid = BQ_TRY(active_book_of(runtime, session_uuid));
  std::optional<db::LibraryBookStats> stats;
  // Each case passes the same arguments on; an inactive session yields no statistics and so skips
  // the evidence step.
  switch (action) {
    case ReadingSessionAction::kCheckpoint:
      stats = BQ_TRY(checkpoint_active_session(runtime, conn, session_uuid, at, local_date));
      break;
    case ReadingSessionAction::kPause:
      stats = BQ_TRY(pause_active_session(runtime, conn, session_uuid, at, local_date));
      break;
    case ReadingSessionAction::kStop:
      stats = BQ_TRY(stop_active_session(runtime, conn, session_uuid, at, local_date));
      break;
  }
  // Best effort: the slice is already committed.
  if (stats && book_uuid) {
    if (auto tx = db::Transaction::begin(conn, db::TransactionKind::kImmediate)) {
      // Weighing runs only after the evidence was recorded, and the commit needs both, so evidence
      // is not stored without being weighed.
      if (library::profile::record_book_profile_evidence(conn, *book_uuid, at) &&
          library::profile::weigh_profile_evidence(conn, at)) {
        (void)tx->commit();
      }
    }
  }
  return stats;
}

Result<WithChanges<std::optional<db::LibraryBookStats>>> checkpoint_reading_session(
    ReadingSessionRuntime& runtime, db::Connection& conn, std::string_view session_uuid, int64_t at,
    std::string_view local_date) {
  return apply_reading_session_action_with_change_batch(runtime, conn, session_uuid, at, local_date,
                                                        ReadingSessionAction::kCheckpoint);
}

Result<WithChanges<std::optional<db::LibraryBookStats>>> pause_reading_session(
    ReadingSessionRuntime& runtime, db::Connection& conn, std::string_view session_uuid, int64_t at,
    std::string_view local_date) {
  return apply_reading_session_action_with_change_batch(runtime, conn, session_uuid, at, local_date,
                                                        ReadingSessionAction::kPause);
}

Result<WithChanges<std::optional<db::LibraryBookStats>>> stop_reading_session(
    ReadingSessionRuntime& runtime, db::Connection& conn, std::string_view session_uuid, int64_t at,
    std::string_view local_date) {
  return apply_reading_session_action_with_change_batch(runtime, conn, session_uuid, at, local_date,
                                                        ReadingSessionAction::kStop);
}

Result<WithChanges<db::LibraryBookStats>> record_book_reading_location(
    ReadingSessionRuntime& runtime, db::Connection& conn, std::string_view book_uuid,
    const library::reading::BookReadingLocation& location, bool auto_finish, int64_t at) {
  // The save comes first and returns on failure, so the session never counts progress for a
  // location that was not stored.
  BQ_TRY(library::reading::save_book_reading_location(conn, book_uuid, location, auto_finish, at));
  auto batch = reading_statistics_change_batch(book_uuid);
  batch.reading_position_book_uuids.emplace_back(book_uuid);
  // Normalized again because a book was added after the helper had already normalized the batch.
  domain::normalize_change_batch(batch);
  // The day is derived from `at` instead of being passed in, so progress goes to the local date of
  // the save.
  const std::string local_date = BQ_TRY(library::reading::format_local_date_of(at));
  BQ_CHECK(record_active_session_progress(runtime, conn, book_uuid, location.percentage, at,
                                          local_date));
  // Read last, so the returned statistics include both the saved location and the progress
  // recorded from it.
  db::LibraryBookStats stats = BQ_TRY(library::reading::read_book_stats_or_empty(conn, book_uuid));
  return WithChanges<db::LibraryBookStats>{std::move(stats), std::move(batch)};
}

}  // namespace bq::reading_sessions
