// The database side of a reading session: its starting slice, the test for
// an earlier slice of the book, and the "reader_progress" synchronisation
// intent of a slice.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/db/connection.h"

namespace bq::library::reading {

// The slice of (session, local date) with no time yet; an existing one is
// kept as it is.
Status insert_starting_reading_slice(db::Connection& conn, std::string_view session_uuid,
                                     std::string_view book_uuid, std::string_view device_uuid,
                                     std::string_view local_date, int64_t at,
                                     std::optional<double> baseline);

// True when the book has a slice that is not deleted.
Result<bool> book_has_live_reading_slice(db::Connection& conn, std::string_view book_uuid);

// The "reader_progress" synchronisation intent for the slice of (session,
// local date); nothing is recorded when no provider is configured.
Status record_reader_progress_intent(db::Connection& conn, std::string_view session_uuid,
                                     std::string_view book_uuid, std::string_view local_date,
                                     int64_t at);

}  // namespace bq::library::reading
