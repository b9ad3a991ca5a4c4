// Reading one book's records from the book projection of a source document
// (a transaction or checkpoint split into up to 64 buckets by book), so
// that a reader of one book fetches one small bucket instead of the source.
// The buckets themselves are written with their source by the commit and
// checkpoint writers (write_book_projection_bucket).
#pragma once

#include <string_view>
#include <vector>

#include "core/sync/records/change_record.h"
#include "core/sync/records/references.h"
#include "core/sync/storage/storage_provider.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

// The records of `book_uuid` (already trimmed) held by its bucket of the
// projection, one per entity in key order; empty when the projection has
// no bucket for the book's index. The reference is checked for the writer
// before any read; the bucket's bytes are held to its reference (path,
// sizes, digest) before they are decoded and validated, and every failure
// of those checks is an InvalidRemoteObject of kind book_projection_bucket.
// Nothing is written anywhere.
Result<std::vector<records::CloudFileBackedChangeRecord>> read_book_projection_bucket(
    storage::FileBackedStorageProvider& provider,
    const records::CloudFileBackedV3BookProjectionRef& projection, std::string_view writer_id,
    std::string_view writer_epoch, std::string_view book_uuid);

}  // namespace bq::sync::engine
