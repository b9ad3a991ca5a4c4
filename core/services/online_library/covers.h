// Catalogue covers as data URLs, with a per-user disk cache: an answer is
// kept a day, an older one (up to a week) stands in while the catalogue is
// unreachable, and the cache is trimmed to 512 entries and 64 MiB, least
// recently used first. Clearing the cache raises its generation, so a cover
// fetched meanwhile is returned but not stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/rows/catalogues/online_library_source_rows.h"
#include "core/services/online_library/client.h"
#include "core/utils/error.h"

namespace bq::online_library {

inline constexpr std::string_view kCoverCacheDirName = "online-library-covers-v1";
inline constexpr int64_t kCoverFreshSeconds = 86400;
inline constexpr int64_t kCoverStaleSeconds = 604800;
inline constexpr size_t kCoverCacheEntries = 512;
inline constexpr uint64_t kCoverCacheBytes = 67108864;
inline constexpr uint64_t kCoverEntryFileBytes = 3145728;

// SHA-256 over the parts, each as its 64-bit big-endian length then bytes.
std::string cover_cache_digest(const std::vector<std::string_view>& parts);

std::optional<std::string> read_stored_cover(const std::filesystem::path& entry_path,
                                             std::string_view scope, int64_t max_age_seconds);
Status prune_cover_cache(const std::filesystem::path& cover_dir);

// Raises the generation of `cover_dir`, then runs `remove` (the cache
// clearing's removal of the directory) with the registry lock held, so that
// no cover write interleaves and a cover fetched meanwhile is not stored.
void clear_cover_cache(const std::filesystem::path& cover_dir, const std::function<void()>& remove);

Result<std::string> fetch_online_library_cover(const OnlineLibraryClient& client,
                                               const db::OnlineLibrarySource& source,
                                               std::string_view url,
                                               const OnlineLibraryCredentials* credentials,
                                               const CancelFlag& cancel);

Result<std::string> load_online_library_cover(const std::filesystem::path& cache_root,
                                              const OnlineLibraryClient& client,
                                              const db::OnlineLibrarySource& source,
                                              std::string_view url,
                                              const std::optional<std::string>& modified,
                                              const OnlineLibraryCredentials* credentials,
                                              const CancelFlag& cancel);

}  // namespace bq::online_library
