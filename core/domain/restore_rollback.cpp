/*
 * Undoes a restore's file replacements when its guard is destroyed. armed_ decides whether files
 * are rolled back, and active_ whether this object cleans up at all.
 */
#include "core/domain/restore_rollback.h"

#include <system_error>

#include "core/utils/env.h"
#include "core/utils/files.h"
#include "core/utils/log.h"

namespace bq::domain {

namespace fs = std::filesystem;

RestoreStagingGuard::RestoreStagingGuard(fs::path staging_dir)
    : staging_dir_(std::move(staging_dir)) {}

// The source becomes inactive, so its destructor does not delete the backups that the new guard
// still needs.
RestoreStagingGuard::RestoreStagingGuard(RestoreStagingGuard&& other) noexcept
    : staging_dir_(std::move(other.staging_dir_)),
      replacements_(std::move(other.replacements_)),
      armed_(other.armed_),
      active_(std::exchange(other.active_, false)) {}

RestoreStagingGuard::~RestoreStagingGuard() {
  if (active_) clean_up();
}

void RestoreStagingGuard::record_replacement(fs::path target, std::optional<fs::path> backup) {
  replacements_.push_back({std::move(target), std::move(backup)});
}

void RestoreStagingGuard::clean_up() noexcept {
  bool backup_kept = false;
  if (armed_) {
    // Newest first: if a target was recorded twice, its oldest backup is put back last and is the
    // one that stays.
    for (auto it = replacements_.rbegin(); it != replacements_.rend(); ++it) {
      std::error_code ec;
      if (exists_no_follow(it->target)) fs::remove(it->target, ec);
      // Without a backup, removing the new file is the whole undo.
      if (!it->backup || !exists_no_follow(*it->backup)) continue;
      const fs::path parent = it->target.parent_path();
      if (!parent.empty()) fs::create_directories(parent, ec);
      const Status back = Env::default_env().rename_file(*it->backup, it->target);
      if (!back && exists_no_follow(*it->backup)) {
        // Deleting the staging directory now would lose the only copy of
        // the file that stood at the target.
        backup_kept = true;
        log::warn("restore rollback could not put back {} from {}: {}", it->target.string(),
                  it->backup->string(), ec.message());
      }
    }
  }
  if (backup_kept) return;
  std::error_code ec;
  // The error_code overload reports failure without a filesystem exception, which would end the
  // program in this noexcept function.
  fs::remove_all(staging_dir_, ec);
  // Succeeds only when no other restore left anything in restore-staging.
  fs::remove(staging_dir_.parent_path(), ec);
}

}  // namespace bq::domain
