// The local-only bookkeeping that library edits need around their writes:
// the exclusion snapshot taken before an edit, its application after it,
// the move of a group rule on a rename, and the outgoing queue entry of a
// changed tag. Everything runs inside the caller's transaction.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"

namespace bq::library::mutations {

// (book uuid, whether the book was local-only when the snapshot was taken).
using ExclusionSnapshot = std::vector<std::pair<std::string, bool>>;

// Empty when no `local_book_group_rules` row has the kind.
Result<ExclusionSnapshot> local_group_rule_exclusions(db::Connection& conn,
                                                      std::string_view rule_kind,
                                                      std::span<const std::string> book_uuids);

// Brings every book whose local-only state differs from the snapshot into
// line: a book that became local-only leaves the outgoing queue, a book that
// rejoined loses its detached-entity records and has its catalogue record
// queued. When any book changed, one intent (coalesce key "book-inclusion")
// is recorded with a full scan requested.
Status detach_book_from_cloud(db::Connection& conn, const ExclusionSnapshot& snapshot, int64_t now);

// Kind "tag" or "author". When the values differ and a rule of the kind
// names either, snapshots every book carrying either value and moves a rule
// on the old value to the new one. Another kind fails with "group name expected".
Result<ExclusionSnapshot> move_local_book_group_rule(db::Connection& conn, std::string_view kind,
                                                     std::string_view old_value,
                                                     std::string_view new_value);

// Queues the tag for upload unless its book is local-only.
Status enqueue_book_tag_upsert(db::Connection& conn, std::string_view book_uuid,
                               std::string_view tag_uuid, int64_t now);
// Queues the book's catalogue record for upload unless it is local-only.
Status enqueue_cloud_book_upsert(db::Connection& conn, std::string_view book_uuid, int64_t now);
// Queues this device's position of the book unless the book is local-only.
Status enqueue_reading_position_upsert(db::Connection& conn, std::string_view book_uuid,
                                       std::string_view device_uuid, int64_t now);

}  // namespace bq::library::mutations
