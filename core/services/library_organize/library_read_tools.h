// The five read-only tools through which the model looks at the library:
// folders, tags, authors, books by scope and query, and book details. They
// answer from the run's snapshot, never from the database, and keep the
// run's book budgets in its run state.
#pragma once

#include <optional>
#include <string_view>

#include "core/services/library_organize/library_organize_run.h"
#include "core/services/library_organize/library_snapshot.h"

namespace bq::library_organize {

struct LibraryToolCall {
  // Normalised: trimmed, "__" read as ".".
  std::string name;
  Json arguments;
};

// The answer, or one of the tools' error texts. A failed call changes
// nothing in the run state.
Result<Json> run_library_read_tool(const LibraryOrganizeSnapshot& snapshot,
                                   const LibraryToolCall& call, LibraryOrganizeRunState& state,
                                   std::optional<std::string_view> locale);

Json library_book_entry(const LibraryOrganizeSnapshot& snapshot, const db::LibraryBook& book,
                        bool include_description, bool include_tags);

}  // namespace bq::library_organize
