// Restoring a data export archive into the running library: the archive is
// checked, its database copied out and checked, its files staged and
// verified, then installed, and the copy merged in one transaction. Anything
// that fails before the merge commits leaves library and files as before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/services/data_export/restore/restore_files.h"
#include "core/utils/env.h"

namespace bq::services::data_export::restore {

struct RestoreOutcome {
  domain::CoreDomainChangeBatch notice;
  uint64_t restored_books = 0;
  uint64_t restored_files = 0;
  uint64_t warning_count = 0;
  // The books left out because they would not open, the first
  // `kMaxKeptSkippedBooks` of them, and how many there were.
  std::vector<SkippedBook> skipped_books;
  uint64_t skipped_book_count = 0;
};

struct RestoreOptions {
  // Free bytes on the file system of a directory; statvfs by default.
  std::function<Result<uint64_t>(const std::filesystem::path&)> free_space;
  // Through which the restored files are put on the disk before the merge.
  Env* env = &Env::default_env();
};

// `conn` is the library's main connection, held by the caller for the whole
// restore; `now` names the copy and the staging directory.
Result<RestoreOutcome> restore_app_data_archive(db::Connection& conn,
                                                const std::filesystem::path& data_dir,
                                                const std::filesystem::path& archive_path,
                                                int64_t now, const RestoreOptions& options = {});

// The manifest and the file map, read and checked as a restore reads them:
// the manifest names this program's format, and the file map lists no more
// files than the archive holds.
struct RestoreDocuments {
  ::bq::data_export::DataExportManifest manifest;
  std::vector<::bq::data_export::DataExportFileMapEntry> file_map;
};
Result<RestoreDocuments> read_restore_documents(const formats::archive::ArchiveIndex& archive);

// The archive's database copy made data only (`strip_restored_schema_code`)
// and checked for corruption and broken references.
Status prepare_restored_copy(db::Connection& copy);

// What the archive's entries need on the data directory's file system: every
// declared size, the database once more for the merge's growth, and a fixed
// margin.
uint64_t restore_space_needed(uint64_t declared_bytes, uint64_t database_bytes);

}  // namespace bq::services::data_export::restore
