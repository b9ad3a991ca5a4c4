// The reading timeline: books read or finished, latest moment first, 50 at a
// time. Its revision is fixed, so its cursors never go stale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/library/queries/library_page_cursor.h"

namespace bq::library::queries {

inline constexpr uint32_t kReadingTimelineBlockSize = 50;
inline constexpr std::string_view kReadingTimelineRevision = "reading-timeline-v1";

// Opens no transaction of its own.
Result<LibraryBookPage> get_reading_timeline_page(db::Connection& conn,
                                                  const std::optional<std::string>& cursor);

}  // namespace bq::library::queries
