// The pieces of the engine's commit operations that are plain functions:
// the tombstone of a stored book file and the tombstones of a book's rows
// (their tables named as the collections of log/objects/object_paths.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/sync/records/catalog_records.h"
#include "core/sync/records/change_record.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

struct BookRowDeletion;

// The tombstone of one stored book file at `deleted_at`: its upload and
// deletion times both `deleted_at`, its content texts emptied, its digest
// and size kept.
records::CloudFileBackedChangeRecord book_file_tombstone(
    const records::CloudBookFileCatalogEntry& entry, int64_t deleted_at);

// The tombstones at `deleted_at` of the live entities among `records` that
// belong to the named books and kinds: the latest record of each entity
// (the later in stored order at equal change times), in key order.
std::vector<records::CloudFileBackedChangeRecord> book_row_tombstones(
    const std::vector<records::CloudFileBackedChangeRecord>& records,
    const std::vector<BookRowDeletion>& rows, int64_t deleted_at);

}  // namespace bq::sync::engine
