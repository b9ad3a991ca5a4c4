// Restoring a data export archive into the running library: the archive is
// checked, its database copied out and checked, its files staged and
// verified, then installed, and the copy merged in one transaction. Anything
// that fails before the merge commits leaves library and files as before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/services/data_export/restore/restore_files.h"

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
};

// `conn` is the library's main connection, held by the caller for the whole
// restore; `now` names the copy and the staging directory.
Result<RestoreOutcome> restore_app_data_archive(db::Connection& conn,
                                                const std::filesystem::path& data_dir,
                                                const std::filesystem::path& archive_path,
                                                int64_t now, const RestoreOptions& options = {});

// What the archive's entries need on the data directory's file system: every
// declared size, the database once more for the merge's growth, and a fixed
// margin.
uint64_t restore_space_needed(uint64_t declared_bytes, uint64_t database_bytes);

}  // namespace bq::services::data_export::restore
