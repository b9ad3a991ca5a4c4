// Clearing the cloud caches: the cache directories are first moved aside
// under a guard; committing deletes them, dropping the guard uncommitted
// puts them back.
#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "core/utils/error.h"

namespace bq {

class CacheClearingGuard {
 public:
  CacheClearingGuard() = default;
  CacheClearingGuard(CacheClearingGuard&& other) noexcept
      : moves_(std::move(other.moves_)), armed_(std::exchange(other.armed_, false)) {}
  CacheClearingGuard& operator=(CacheClearingGuard&&) = delete;
  CacheClearingGuard(const CacheClearingGuard&) = delete;
  ~CacheClearingGuard();

  // Records one move: (former path, moved-aside path).
  void record(std::filesystem::path former, std::filesystem::path moved_aside);
  void disarm() { armed_ = false; }

  const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& moves() const {
    return moves_;
  }
  bool armed() const { return armed_; }

 private:
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moves_;
  bool armed_ = true;
};

// Moves each existing "cloud-cache" and "cloud-sync" directory of the data
// directory aside to "{name}.clearing.{uuid}". A path that exists but is not
// a directory fails with "{path} is not a directory".
Result<CacheClearingGuard> move_cloud_caches_aside(const std::filesystem::path& app_directory);

// Disarms the guard, then deletes the moved-aside trees (links not
// followed); failures are ignored and the pairs stay recorded.
void commit_cache_clearing(CacheClearingGuard& guard);

}  // namespace bq
