// A book deleted on another device that this device keeps: highlights or
// bookmarks made on it here that the deleting device cannot have held
// outlive the deletion, and the book stays with them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/db/connection.h"

namespace bq::sync::apply {

// Whether the book holds a live highlight or bookmark that the deletion did
// not see: one not yet sent, or one the log holds live after the deletion
// (the deleting device removes the versions it holds, so it did not hold
// it; made on a clock behind, it may have been made after the deletion,
// and no clock can tell), or else one changed at or after `deleted_at`. One
// the log holds removed goes by its own record, whatever its time said.
// `in_log` maps uuids to whether the log holds them live.
Result<bool> holds_annotations_outliving(db::Connection& conn, std::string_view book_uuid,
                                         int64_t deleted_at,
                                         const std::map<std::string, bool>& in_log);

// Keeps the book past the deletion and publishes it again: its change time
// moves one second past the deletion, so that its record replaces the
// deletion on every device. Its annotations are left to their own records:
// the deleting device's removal of those it held applies by their times,
// and the later ones stay.
Status keep_book_past_deletion(db::Connection& conn, std::string_view book_uuid, int64_t deleted_at,
                               int64_t now);

}  // namespace bq::sync::apply
