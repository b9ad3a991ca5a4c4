// The handover of a staged catalogue download to the book importer and the
// record of which library book the catalogue entry became.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/db/connection.h"
#include "core/db/rows/catalogues/online_library_source_rows.h"
#include "core/services/books/enqueue.h"
#include "core/services/online_library/staging.h"

namespace bq::online_library {

inline constexpr std::string_view kChangedWhileDownloading =
    "online library changed while downloading";
inline constexpr std::string_view kImportCancelled = "online library import cancelled";
inline constexpr std::string_view kImportReturnedNoBook =
    "online library import did not return a book";

books::BookIngestInput catalog_ingest_input(const StagedCatalogImport& staged);

Result<books::BookImportEnqueueResult> enqueue_catalog_import(
    db::Connection& conn, books::BookImportRuntimeState& runtime, StagedCatalogImport staged,
    int64_t now, const CancelFlag& cancel, books::ImportSyncChoice choice);

struct RecordedCatalogImport {
  std::string book_uuid;
  books::BookImportEnqueueResult enqueued;
};
Result<RecordedCatalogImport> record_catalog_import(
    db::Connection& conn, books::BookImportRuntimeState& runtime,
    const db::OnlineLibrarySource& source, const CatalogEntry& entry, StagedCatalogImport staged,
    int64_t now, const CancelFlag& cancel, books::ImportSyncChoice choice);

// Catalogue downloads whose import failed: each staging directory is removed
// (a retry could only read the same bytes again) and the entry's import
// record, which names a book the library never got, is dropped, so that the
// entry offers its download again. Gives the number of downloads discarded.
Result<uint64_t> discard_failed_catalog_downloads(db::Connection& conn,
                                                  const std::filesystem::path& app_dir);

}  // namespace bq::online_library
