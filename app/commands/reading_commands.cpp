/*
 * Turns reading requests from the window into calls on the reading library and the reading session
 * runtime. A handler takes its arguments first and replies with the error of the first that fails,
 * so bad input ends before any database work. Reads pass a lambda to run_read; changes pass one to
 * run_queued_change or run_change and return the reply together with the change notice. Queued
 * lambdas copy what they need because they may run after the handler has returned, while the
 * others borrow the handler's locals. Pause, checkpoint, stop and resume share the session state
 * kept in AppState.
 */
#include "app/commands/reading_commands.h"

#include <functional>
#include <optional>
#include <string>

#include "app/commands/library_command.h"
#include "app/state/library_changes.h"
#include "app/state/library_records.h"
#include "core/db/rows/books/book_rows.h"
#include "core/library/reading/home_reading_stats.h"
#include "core/library/reading/local_calendar.h"
#include "core/library/reading/reading_home.h"
#include "core/library/reading/reading_stats.h"
#include "core/services/reading_sessions/reading_session_operations.h"
#include "core/services/search/fileless_books.h"
#include "core/services/search/lazy_search_adapter.h"

namespace bq::library::reading {
// Every member may be missing or null; another JSON type fails the argument.
BQ_JSON_RECORD(BookReadingLocation, "BookReadingLocation",
               field("cfi", &BookReadingLocation::cfi, defaulted),
               field("href", &BookReadingLocation::href, defaulted),
               field("chapter_label", &BookReadingLocation::chapter_label, defaulted),
               field("percentage", &BookReadingLocation::percentage, defaulted))
}  // namespace bq::library::reading

namespace bq::app::commands {

namespace {

namespace reading = library::reading;

// The values are given by position, so their order here must follow the members of
// BookReadingStatsSummary.
BookReadingStatsSummary summary_reply(const reading::BookReadingTotals& totals) {
  return {totals.total_read_seconds, totals.total_estimated_chars, totals.reading_session_count,
          totals.active_reading_days};
}

// The runtime of AppState; run_change has already checked that the state
// exists before its operation runs.
reading_sessions::ReadingSessionRuntime& sessions(const std::shared_ptr<AppState>& state) {
  // The reference points into AppState, so the caller must keep its shared pointer for as long as
  // it uses the runtime; the queued lambdas do so by holding a copy.
  return state->reading_sessions;
}

// Common body of pause, checkpoint and stop, which differ only in the runtime call made inside the
// queued change.
void apply_reading_session_action(AppHandle& app, InvokeRequest& request,
                                  reading_sessions::ReadingSessionAction action) {
  auto session_uuid = take_arg<std::string>(request, "sessionUuid");
  if (!session_uuid) return reply_error(request, session_uuid.error());
  // Read before queueing, so a change that waits for the database's write lock still carries the
  // time of the request and not the time at which it got through.
  const int64_t now = command_now();
  // The slice's date is the local date of the same clock reading.
  auto today = reading::format_local_date_of(now);
  if (!today) return reply_error(request, today.error());
  auto state = app.try_state<AppState>();
  // The request is moved away here, so nothing after this call may use it; the uuid, date and
  // state are captured by value for the later run.
  run_queued_change(app, std::move(request), SyncIntent::kSend, [=](db::Connection& conn) {
    // Stop leaves the switch and is handled by the return below it, which gives the lambda a
    // return on every path.
    switch (action) {
      case reading_sessions::ReadingSessionAction::kCheckpoint:
        return reading_sessions::checkpoint_reading_session(sessions(state), conn, *session_uuid,
                                                            now, *today);
      case reading_sessions::ReadingSessionAction::kPause:
        return reading_sessions::pause_reading_session(sessions(state), conn, *session_uuid, now,
                                                       *today);
      case reading_sessions::ReadingSessionAction::kStop:
        break;
    }
    // Stopping a session that has already been stopped is no error: the reply is null and no
    // change is announced.
    return reading_sessions::stop_reading_session(sessions(state), conn, *session_uuid, now,
                                                  *today);
  });
}

// Hands the operation the calendar bounds worked out from today's local date. They are computed
// before the read starts, so a date error is answered without touching the database. The operation
// and the calendar are borrowed by reference, which relies on run_read finishing with the lambda
// before it returns.
template <class Op>
void run_with_calendar(AppHandle& app, InvokeRequest& request, Op&& op) {
  auto calendar = reading::reading_calendar_month_bounds(reading::today_local_date());
  if (!calendar) return reply_error(request, calendar.error());
  run_read(app, request, [&](db::Connection& conn) { return op(conn, *calendar); });
}

}  // namespace

// Replies with the new session's uuid, which the window must send back to pause, resume,
// checkpoint or stop it.
void start_book_reading_session(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  const int64_t now = command_now();
  // The slice's date is the local date of the same clock reading.
  auto today = reading::format_local_date_of(now);
  if (!today) return reply_error(request, today.error());
  auto state = app.try_state<AppState>();
  run_queued_change(
      app, std::move(request), SyncIntent::kSend,
      [=](db::Connection& conn) -> Result<Changed<std::string>> {
        // An unknown book fails here and leaves the lambda early, so no notice is built for it.
        auto session = BQ_TRY(reading_sessions::start_book_reading_session(
            sessions(state), conn, *book_uuid, now, *today));
        return Changed<std::string>{std::move(session), reading_activity_change_notice(*book_uuid)};
      });
}

// Resuming writes nothing to the database, yet it goes through the reader queue: run directly, it
// could overtake a pause still waiting for the write lock, and that pause would then halt the
// resumed session. The state is taken up front because this path does not pass through run_change,
// which checks it for the others.
void resume_book_reading_session(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto session_uuid = take_arg<std::string>(request, "sessionUuid");
  if (!session_uuid) return reply_error(request, session_uuid.error());
  // After the pause queued before it.
  run_in_reader_queue(app, std::move(request),
                      [state = *state, session_uuid = *session_uuid](AppHandle&, InvokeRequest& r) {
                        // The reply is true when the session was resumed and false when the uuid
                        // is not that of the current session.
                        reply_result(r, reading_sessions::resume_reading_session(
                                            state->reading_sessions, session_uuid));
                      });
}

// Credits the time read so far; the time between this and the resume is not counted.
void pause_book_reading_session(AppHandle& app, InvokeRequest request) {
  apply_reading_session_action(app, request, reading_sessions::ReadingSessionAction::kPause);
}

// Credits the time read so far and leaves the session running.
void checkpoint_book_reading_session(AppHandle& app, InvokeRequest request) {
  apply_reading_session_action(app, request, reading_sessions::ReadingSessionAction::kCheckpoint);
}

void stop_book_reading_session(AppHandle& app, InvokeRequest request) {
  apply_reading_session_action(app, request, reading_sessions::ReadingSessionAction::kStop);
}

// Saves the reader's place, and may finish the book when the place is near its end.
void record_book_reading_location(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  auto location = take_arg<library::reading::BookReadingLocation>(request, "location");
  if (!location) return reply_error(request, location.error());
  // A missing flag counts as true below, but a value of another type, such as 1, is an error and
  // not a default.
  auto auto_finish = take_optional_arg<bool>(request, "autoFinishEligible");
  if (!auto_finish) return reply_error(request, auto_finish.error());
  const int64_t now = command_now();
  auto state = app.try_state<AppState>();
  run_queued_change(app, std::move(request), SyncIntent::kSend, [=](db::Connection& conn) {
    return reading_sessions::record_book_reading_location(
        sessions(state), conn, *book_uuid, *location, auto_finish->value_or(true), now);
  });
}

// Records activity for a book without a session, so it needs neither the runtime nor a session
// uuid.
void record_book_reading_activity(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  const int64_t now = command_now();
  run_queued_change(app, std::move(request), SyncIntent::kSend,
                    [=](db::Connection& conn) -> Result<Changed<db::LibraryBookStats>> {
                      auto stats =
                          BQ_TRY(reading::record_book_reading_activity(conn, *book_uuid, now));
                      return Changed<db::LibraryBookStats>{
                          std::move(stats), reading_activity_change_notice(*book_uuid)};
                    });
}

void get_book_reading_stats_summary(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  run_read(app, request, [&](db::Connection& conn) -> Result<BookReadingStatsSummary> {
    // Checked first, so an unknown uuid is answered with "book not found" and not with totals.
    BQ_CHECK(reading::require_book(conn, *book_uuid));
    return summary_reply(BQ_TRY(reading::book_reading_stats_summary(conn, *book_uuid)));
  });
}

// The reply is null when there is no book to pick.
void get_random_unfinished_book(AppHandle& app, InvokeRequest request) {
  run_read(app, request,
           [](db::Connection& conn) { return reading::pick_random_unfinished_book(conn); });
}

// Opening a book undoes remove_book_from_recent_reading: it deletes the row that hides the book,
// and the batch from that deletion becomes the change notice. It is queued, so it keeps its place
// among the reader's other saves.
void mark_book_opened(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  run_queued_change(app, std::move(request), SyncIntent::kNone,
                    [=](db::Connection& conn) -> Result<Changed<std::monostate>> {
                      auto removal = BQ_TRY(delete_reading_home_suppression(conn, *book_uuid));
                      return Changed<std::monostate>{std::monostate{}, std::move(removal.batch)};
                    });
}

void remove_book_from_recent_reading(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  const int64_t now = command_now();
  // Not queued, unlike the reader's saves: the lambda borrows the uuid and time from this frame,
  // so moving it to the queue would require capturing them by value.
  run_change(app, request, SyncIntent::kNone,
             [&](db::Connection& conn) -> Result<Changed<std::monostate>> {
               auto batch = BQ_TRY(reading::hide_book_from_recent_reading(conn, *book_uuid, now));
               return Changed<std::monostate>{std::monostate{}, std::move(batch)};
             });
}

// The limit is passed on without a range check here; a limit of 0 still lists a book.
void get_recently_read_books(AppHandle& app, InvokeRequest request) {
  auto limit = take_arg<int64_t>(request, "limit");
  if (!limit) return reply_error(request, limit.error());
  run_read(app, request,
           [&](db::Connection& conn) { return reading::list_recently_read_books(conn, *limit); });
}

void get_reading_stats_overview(AppHandle& app, InvokeRequest request) {
  run_with_calendar(app, request, [](db::Connection& conn, const reading::ReadingCalendar& c) {
    return reading::reading_stats_overview(conn, c);
  });
}

void get_home_reading_stats(AppHandle& app, InvokeRequest request) {
  run_with_calendar(app, request, [](db::Connection& conn, const reading::ReadingCalendar& c) {
    return reading::build_home_reading_stats(conn, c);
  });
}

// Reads the book and its totals in one call and converts the totals with summary_reply, so they
// have the same shape as in get_book_reading_stats_summary.
void get_book_detail(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  run_read(app, request, [&](db::Connection& conn) -> Result<BookDetail> {
    auto stored = BQ_TRY(reading::get_book_with_reading_totals(conn, *book_uuid));
    BookDetail detail;
    detail.book = std::move(stored.book);
    detail.reading_stats = summary_reply(stored.reading_stats);
    return detail;
  });
}

void get_library_collection_summary(AppHandle& app, InvokeRequest request) {
  run_read(app, request,
           [](db::Connection& conn) { return reading::library_collection_summary(conn); });
}

void sync_library(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto adapter = take_state<services::search::LazySearchAdapter>(app, request, "search");
  if (!adapter) return reply_error(request, adapter.error());
  // The cleanup gets at the database only through this callback. The guard lives for one call of
  // the body, so the main connection is free again between calls.
  auto removed = services::search::remove_fileless_books_from_search_index(
      **adapter, [&](const std::function<Status(db::Connection&)>& body) -> Status {
        auto guard = lock_connection((*state)->main_db);
        // A lock that cannot be taken, for example a poisoned one, is handed back as a failed
        // status without running the body.
        if (!guard) return fail(guard.error());
        return body(**guard);
      });
  if (!removed) return reply_error(request, removed.error());
  reply_null(request);
}

}  // namespace bq::app::commands
