// The two recorders that end every synchronised library edit: they hand one
// local change intent to the scheduler inside the edit's own transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"

namespace bq::library::queries {

inline constexpr std::string_view kStructuredLibraryCoalesceKey = "structured:library";

// Book-scoped edits; "book:<uuid>" is appended after the caller's keys.
Status record_book_local_mutation(db::Connection& conn, std::string_view book_uuid,
                                  std::vector<std::string> entity_keys, int64_t now);

// Folders, memberships, bookmarks and highlights.
Status record_structured_push(db::Connection& conn, std::string_view coalesce_key,
                              std::vector<std::string> entity_keys, int64_t now);

}  // namespace bq::library::queries
