// Keeping the thumbnail cache in step with the library: a book's thumbnails
// removed when the book or its cover changes, the whole cache cleared, the
// previous cache generation removed, and the start-up sweep of orphaned,
// stray, stale and redundant files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq::covers {

struct DirectoryUsage {
  uint64_t files = 0;
  uint64_t directories = 0;
  uint64_t bytes = 0;
  bool operator==(const DirectoryUsage&) const = default;
};

// Regular files, subdirectories and file bytes below `path` (links are
// neither counted nor followed); zeros when it is missing or no directory.
Result<DirectoryUsage> measure_directory(const std::filesystem::path& path);

Status remove_book_cover_thumbnails(const std::filesystem::path& cache_dir,
                                    std::string_view book_uuid);
Result<DirectoryUsage> clear_cover_thumbnail_cache(const std::filesystem::path& cache_dir);
// BookCoverThumbnails/v2, the previous generation.
Result<DirectoryUsage> remove_legacy_cover_thumbnails(const std::filesystem::path& cache_dir);

// Removes everything of the cache that no book with a stored cover needs,
// keeping in each live book directory its best thumbnail and young
// temporary files. Returns the number of files removed.
Result<uint64_t> sweep_cover_thumbnail_cache(const std::filesystem::path& cache_dir,
                                             const std::vector<std::string>& book_uuids);

// The start-up pass: the previous generation goes, then the sweep runs over
// the books `list_books` names (read under the library lock). Nothing is
// reported; a failure leaves the rest for the next start.
void run_cover_thumbnail_maintenance(
    const std::filesystem::path& cache_dir,
    const std::function<Result<std::vector<std::string>>()>& list_books);

}  // namespace bq::covers
