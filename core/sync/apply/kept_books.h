// A book deleted on another device that this device keeps: highlights or
// bookmarks made on it here that the deleting device cannot have held
// outlive the deletion, and the book stays with them.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/db/connection.h"

namespace bq::sync::apply {

// Whether the book holds a live highlight or bookmark that the deletion did
// not see: not yet sent, changed at or after `deleted_at`, or among
// `live_in_log`, the ones the log holds live after the deletion (the
// deleting device removes those it holds, so it did not hold these; made
// on a clock behind, they may have been made after the deletion, and no
// clock can tell).
Result<bool> holds_annotations_outliving(db::Connection& conn, std::string_view book_uuid,
                                         int64_t deleted_at,
                                         const std::set<std::string>& live_in_log);

// Keeps the book past the deletion and publishes it again: its change time
// moves one second past the deletion, so that its record replaces the
// deletion on every device. Its annotations are left to their own records:
// the deleting device's removal of those it held applies by their times,
// and the later ones stay.
Status keep_book_past_deletion(db::Connection& conn, std::string_view book_uuid, int64_t deleted_at,
                               int64_t now);

}  // namespace bq::sync::apply
