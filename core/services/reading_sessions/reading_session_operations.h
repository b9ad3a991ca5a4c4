// The reading-session and reading-location operations behind the library
// commands, each returning the change notice that names the one book whose
// reading changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/domain/change_batch.h"
#include "core/library/reading/book_reading_state.h"
#include "core/services/reading_sessions/reading_session_runtime.h"

namespace bq::reading_sessions {

enum class ReadingSessionAction { kCheckpoint = 0, kPause = 1, kStop = 2 };

template <class T>
using WithChanges = std::pair<T, domain::CoreDomainChangeBatch>;

// The notice of a book whose reading statistics changed: the book in the
// library and reading-statistics lists (so the reading profile changed too).
domain::CoreDomainChangeBatch reading_statistics_change_batch(std::string_view book_uuid);

// Opens the session, then records this device's position in a transaction
// of its own whose failure is ignored. Returns the session uuid.
Result<std::string> start_book_reading_session(ReadingSessionRuntime& runtime, db::Connection& conn,
                                               std::string_view book_uuid, int64_t at,
                                               std::string_view local_date);

// Runs the slice update of `action`; the statistics are none when the
// session is not the active one. The book's profile evidence is recorded
// afterwards, best effort, when it was.
Result<std::optional<db::LibraryBookStats>> apply_reading_session_action(
    ReadingSessionRuntime& runtime, db::Connection& conn, std::string_view session_uuid, int64_t at,
    std::string_view local_date, ReadingSessionAction action);

// The action with the notice naming the session's book, empty when the
// session was not the active one.
Result<WithChanges<std::optional<db::LibraryBookStats>>> checkpoint_reading_session(
    ReadingSessionRuntime& runtime, db::Connection& conn, std::string_view session_uuid, int64_t at,
    std::string_view local_date);
Result<WithChanges<std::optional<db::LibraryBookStats>>> pause_reading_session(
    ReadingSessionRuntime& runtime, db::Connection& conn, std::string_view session_uuid, int64_t at,
    std::string_view local_date);
Result<WithChanges<std::optional<db::LibraryBookStats>>> stop_reading_session(
    ReadingSessionRuntime& runtime, db::Connection& conn, std::string_view session_uuid, int64_t at,
    std::string_view local_date);

// Saves the location (its own transaction), then feeds its percentage to
// the active session of the book on the local date of `at`. A failure after
// the save is returned although the location stays saved.
Result<WithChanges<db::LibraryBookStats>> record_book_reading_location(
    ReadingSessionRuntime& runtime, db::Connection& conn, std::string_view book_uuid,
    const library::reading::BookReadingLocation& location, bool auto_finish, int64_t at);

}  // namespace bq::reading_sessions
