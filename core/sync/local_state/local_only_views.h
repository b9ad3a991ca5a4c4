// Questions about local-only state asked while pulled records are applied
// and pushes are prepared, answered from the exclusion views.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"

namespace bq::sync::local_state {

// The uuids of local-only books, each once, ascending.
Result<std::vector<std::string>> list_excluded_book_ids(db::Connection& conn);
// Whether any book is kept local-only at all.
Result<bool> has_excluded_books(db::Connection& conn);
// Kind "note" asks about notes; every other kind about ask-book threads.
Result<bool> is_local_only_parent(db::Connection& conn, std::string_view kind,
                                  std::string_view uuid);
// Parent kind "note": whether the note block belongs to a local-only note;
// any other kind: whether the ask-book message belongs to a local-only thread.
Result<bool> is_local_only_child(db::Connection& conn, std::string_view parent_kind,
                                 std::string_view uuid);
// An entity key is a type, a colon and the rest ("bookmark:<uuid>",
// "reading_position:<book>:<device>"); unknown types are never local-only.
Result<bool> is_entity_local_only(db::Connection& conn, std::string_view entity_key);
// The filtered view that a sync reader uses in place of `table`; a table
// without one is returned unchanged.
std::string syncable_view_name(std::string_view table);

}  // namespace bq::sync::local_state
