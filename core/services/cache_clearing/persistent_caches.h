// Clearing the caches the program can rebuild, one category at a time: data
// export leftovers, archived Kindle clippings, the text-EPUB and cloud file
// caches, finished synchronisation history (with a compaction of the
// database when enough of it is free), cover thumbnails, reader resource
// caches and catalogue cover images. A category that fails is reported with
// its error; the others still run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/services/data_export/export_lock.h"
#include "core/utils/error.h"

namespace bq::cache_clearing {

using CacheClearCategory = data_export::CleanupCategory;

struct CacheClearReport {
  uint64_t removed_files = 0;
  uint64_t removed_dirs = 0;
  uint64_t removed_bytes = 0;
  std::vector<CacheClearCategory> categories;
};

// Fails only before anything is removed ("cloud_sync_has_pending_work:<n>"
// while synchronisation work is outstanding and a cloud-cache exists), or
// when every category failed ("failed to clear persistent caches: " and
// "<kind>: <error>" per category, joined by "; "). Without a cache
// directory the last three categories are left out.
Result<CacheClearReport> clear_persistent_caches(
    db::Connection& conn, const std::filesystem::path& data_dir,
    const std::optional<std::filesystem::path>& cache_dir);

// The reply: totals, then the categories with `error` null on success.
nlohmann::ordered_json cache_clear_report_json(const CacheClearReport& report);

}  // namespace bq::cache_clearing
