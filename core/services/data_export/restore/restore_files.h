// The files of a restore: the archive's file map decides, entry by entry,
// which files come into the library and where; each accepted file is copied
// out of the archive into the staging directory and verified before
// anything in the library changes, and the database copy is made to agree
// (book paths rewritten, rows of fonts whose file does not come dropped).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/services/data_export/export_records.h"
#include "core/services/data_export/restore/restore_staging.h"
#include "formats/archive/archive.h"

namespace bq::services::data_export::restore {

using RestoreFileMapEntry = ::bq::data_export::DataExportFileMapEntry;
using RestoreWarning = ::bq::data_export::DataExportWarning;

// Why a book of the archive was left out of the restore.
inline constexpr std::string_view kSkipFileDamaged = "file_damaged";
inline constexpr std::string_view kSkipFileMissing = "file_missing";
inline constexpr std::string_view kSkipPathOutside = "path_outside";

// A book of the archive that the restore left out because it would not be
// readable: the library had no copy of it and the archive's file did not
// arrive whole (`detail` says what was wrong), was not in the archive, or
// was stored outside the data directory.
struct SkippedBook {
  std::string book_uuid;
  std::string title;
  std::string reason;
  std::string detail;
};

// At most this many warnings and skipped books are kept; the counts go on.
inline constexpr size_t kMaxKeptRestoreWarnings = 1000;
inline constexpr size_t kMaxKeptSkippedBooks = 200;

struct FileReconciliation {
  std::vector<RestoreWarning> warnings;
  uint64_t warning_count = 0;
  uint64_t restored_files = 0;
  std::vector<SkippedBook> skipped_books;
  uint64_t skipped_book_count = 0;
};

// Copies the entry into "incoming/{n}" of the staging directory, checking
// its size and SHA-256 (and, for a theme package, its id), and adds it to
// the staged list.
Status verify_and_stage_restore_file(RestoreStaging& staging,
                                     const formats::archive::ArchiveIndex& archive,
                                     const RestoreFileMapEntry& entry,
                                     const std::filesystem::path& target);

Result<FileReconciliation> reconcile_restore_files(const std::vector<RestoreFileMapEntry>& entries,
                                                   db::Connection& copy, db::Connection& library,
                                                   const std::filesystem::path& data_dir,
                                                   const formats::archive::ArchiveIndex& archive,
                                                   RestoreStaging& staging);

}  // namespace bq::services::data_export::restore
