// Moving the local sync directories out of the way before a reset of the
// local sync state, with a guard that puts them back unless the reset is
// kept.
#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "core/utils/error.h"

namespace bq::sync::local_state {

class CloudCacheClearing {
 public:
  CloudCacheClearing() = default;
  CloudCacheClearing(CloudCacheClearing&& other) noexcept;
  CloudCacheClearing& operator=(CloudCacheClearing&& other) noexcept;
  CloudCacheClearing(const CloudCacheClearing&) = delete;
  CloudCacheClearing& operator=(const CloudCacheClearing&) = delete;
  // While armed, moves the directories back where they were.
  ~CloudCacheClearing();

  // Undoes the moves now, last first, where the home path is still free.
  void restore() noexcept;

  // (home path, staging path), "cloud-cache" before "cloud-sync".
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moves;
  // The caller clears it once it keeps the new state.
  bool armed = true;
};

// Renames `cloud-cache` and `cloud-sync` under `base_dir` to
// "<name>.clearing.<token>"; a missing one is skipped. On failure nothing
// stays moved.
Result<CloudCacheClearing> cloud_cache_dirs(const std::filesystem::path& base_dir);

}  // namespace bq::sync::local_state
