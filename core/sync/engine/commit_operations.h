// The pieces of the engine's commit operations that are plain functions:
// the tombstone of a stored book file and the tombstones of a book's rows
// (their tables named as the collections of log/objects/object_paths.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/records/catalog_records.h"
#include "core/sync/records/change_record.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

struct BookRowDeletion;
using HeldAnnotations = std::map<std::string, int64_t>;

// The tombstone of one stored book file at `deleted_at`: its upload and
// deletion times both `deleted_at`, its content texts emptied, its digest
// and size kept.
records::CloudFileBackedChangeRecord book_file_tombstone(
    const records::CloudBookFileCatalogEntry& entry, int64_t deleted_at);

// The tombstones at `deleted_at` of the live entities among `records` that
// belong to the named books and kinds: the latest record of each entity
// (the later in stored order at equal change times), in key order. With
// `held`, a highlight or bookmark goes only in a version the deleting device
// held when the user deleted the book: one that reached it since (made
// elsewhere, perhaps after the deletion, whatever its clock said) stays for
// the devices that hold it, which keep the book with it.
std::vector<records::CloudFileBackedChangeRecord> book_row_tombstones(
    const std::vector<records::CloudFileBackedChangeRecord>& records,
    const std::vector<BookRowDeletion>& rows, int64_t deleted_at,
    const std::optional<HeldAnnotations>& held = std::nullopt);

}  // namespace bq::sync::engine
