// The guard of a data restore: it records every file the restore replaced
// and, unless the restore reached its commit point, puts the old files back
// when it is dropped. It always clears its staging directory, except that a
// backup which could not be put back is kept there rather than deleted.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace bq::domain {

struct RestoreReplacement {
  std::filesystem::path target;
  // Where the file that stood at the target was moved aside, if there was one.
  std::optional<std::filesystem::path> backup;
};

class RestoreStagingGuard {
 public:
  // `staging_dir` is this restore's own directory inside `restore-staging`.
  explicit RestoreStagingGuard(std::filesystem::path staging_dir);
  RestoreStagingGuard(RestoreStagingGuard&& other) noexcept;
  RestoreStagingGuard& operator=(RestoreStagingGuard&&) = delete;
  RestoreStagingGuard(const RestoreStagingGuard&) = delete;
  RestoreStagingGuard& operator=(const RestoreStagingGuard&) = delete;
  ~RestoreStagingGuard();

  void record_replacement(std::filesystem::path target,
                          std::optional<std::filesystem::path> backup);
  // The commit point: from now on dropping the guard keeps the restored files.
  void commit() { armed_ = false; }

  const std::filesystem::path& staging_dir() const { return staging_dir_; }
  const std::vector<RestoreReplacement>& replacements() const { return replacements_; }
  bool armed() const { return armed_; }

 private:
  void clean_up() noexcept;

  std::filesystem::path staging_dir_;
  std::vector<RestoreReplacement> replacements_;
  bool armed_ = true;
  bool active_ = true;
};

}  // namespace bq::domain
