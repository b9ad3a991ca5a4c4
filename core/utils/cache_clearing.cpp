/*
 * Moves the cloud cache directories out of the way by renaming them, then either deletes them or
 * puts them back. The guard records each finished move, and its destructor undoes them unless
 * commit_cache_clearing has disarmed it.
 */
#include "core/utils/cache_clearing.h"

#include <fmt/format.h>

#include "core/utils/env.h"
#include "core/utils/files.h"
#include "core/utils/uuid.h"

namespace bq {

namespace fs = std::filesystem;

CacheClearingGuard::~CacheClearingGuard() {
  if (!armed_) return;
  for (auto it = moves_.rbegin(); it != moves_.rend(); ++it) {
    // A directory created again at the old place in the meantime is kept, and the moved one stays
    // aside.
    if (exists_no_follow(it->second) && !exists_no_follow(it->first)) {
      (void)Env::default_env().rename_file(it->second, it->first);
    }
  }
}

void CacheClearingGuard::record(fs::path former, fs::path moved_aside) {
  moves_.emplace_back(std::move(former), std::move(moved_aside));
}

Result<CacheClearingGuard> move_cloud_caches_aside(const fs::path& app_directory) {
  // Each early return below destroys this guard, which undoes a move already made.
  CacheClearingGuard guard;
  for (const char* name : {"cloud-cache", "cloud-sync"}) {
    const fs::path dir = app_directory / name;
    std::error_code ec;
    // Links are not followed, so a link to a directory is refused as well.
    const fs::file_status st = fs::symlink_status(dir, ec);
    if (st.type() == fs::file_type::not_found) continue;
    if (ec)
      return fail(Error::from_error_code(ec).context(fmt::format("inspect {}", dir.string())));
    if (st.type() != fs::file_type::directory) {
      return fail(fmt::format("{} is not a directory", dir.string()));
    }
    const fs::path aside = app_directory / fmt::format("{}.clearing.{}", name, new_uuid_string());
    if (auto moved = Env::default_env().rename_file(dir, aside); !moved) {
      return fail(std::move(moved).error().context(
          fmt::format("move {} to {}", dir.string(), aside.string())));
    }
    guard.record(dir, aside);
  }
  return guard;
}

void commit_cache_clearing(CacheClearingGuard& guard) {
  // Disarming comes first, so that a partly deleted tree is never put back.
  guard.disarm();
  for (const auto& [former, aside] : guard.moves()) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(aside, ec);
    if (ec || st.type() == fs::file_type::regular) continue;
    if (st.type() == fs::file_type::symlink) {
      fs::remove(aside, ec);
    } else if (st.type() == fs::file_type::directory) {
      fs::remove_all(aside, ec);
    }
  }
}

}  // namespace bq
