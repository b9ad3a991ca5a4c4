// The per-book loads of the engine: the records of one book, obtained
// through the targeted read, shaped into what the sync driver consumes.
// The shaping steps are plain functions over records so that each rule
// can be checked on its own; the engine operations call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/engine/entry_records.h"
#include "core/sync/engine/scope_entries.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

// The merged catalog entries of the given books among the lists of
// records, in the order the catalog fold returns them.
Result<std::vector<CloudBookCatalogEntry>> book_catalog_entries_of(
    const std::vector<RecordSpan>& lists, const std::vector<std::string>& book_uuids);

// The book's file entries (one per book and content digest), latest first,
// cut to `limit` when one is given (a negative limit gives none).
Result<std::vector<CloudBookFileCatalogEntry>> book_file_entries_of(RecordSpan records,
                                                                    std::string_view book_uuid,
                                                                    std::optional<int64_t> limit);

// An account view holding only the book's reading positions (one per
// device, oldest first) and reading session slices (in record order).
Result<AccountScopeEntries> book_reading_state_of(RecordSpan records, std::string_view book_uuid,
                                                  std::optional<int64_t> since);

}  // namespace bq::sync::engine
