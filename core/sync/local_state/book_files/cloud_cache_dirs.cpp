/*
 * Renames the two sync directories to staging names that share one fresh token and records each
 * rename in a guard. The guard undoes them, last first, when it is destroyed or assigned over
 * while armed; a caller that keeps the reset clears armed first.
 */
#include "core/sync/local_state/book_files/cloud_cache_dirs.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <system_error>

#include "core/utils/env.h"
#include "core/utils/files.h"
#include "core/utils/uuid.h"

namespace bq::sync::local_state {

namespace fs = std::filesystem;

// Disarms the source, so handing the guard on to the caller does not undo the moves.
CloudCacheClearing::CloudCacheClearing(CloudCacheClearing&& other) noexcept
    : moves(std::move(other.moves)), armed(std::exchange(other.armed, false)) {}

CloudCacheClearing& CloudCacheClearing::operator=(CloudCacheClearing&& other) noexcept {
  if (this != &other) {
    // Puts back this guard's own moves before their record is overwritten.
    restore();
    moves = std::move(other.moves);
    armed = std::exchange(other.armed, false);
  }
  return *this;
}

CloudCacheClearing::~CloudCacheClearing() { restore(); }

void CloudCacheClearing::restore() noexcept {
  if (!armed) return;
  armed = false;
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    // Leaves the staged copy alone when something new already stands at the home path.
    if (!exists_no_follow(it->second) || exists_no_follow(it->first)) continue;
    (void)Env::default_env().rename_file(it->second, it->first);
  }
}

Result<CloudCacheClearing> cloud_cache_dirs(const fs::path& base_dir) {
  const std::string token = new_uuid_string();
  CloudCacheClearing clearing;
  for (std::string_view name : std::array<std::string_view, 2>{"cloud-cache", "cloud-sync"}) {
    const fs::path home = base_dir / name;
    std::error_code ec;
    (void)fs::status(home, ec);
    if (ec) continue;
    const auto status = fs::status(home, ec);
    if (ec || !fs::is_directory(status)) {
      // Returning here destroys the armed guard, which moves an already renamed "cloud-cache"
      // back.
      return fail(fmt::format("{} is not a directory", home.string()));
    }
    const fs::path staging = base_dir / fmt::format("{}.clearing.{}", name, token);
    if (exists_no_follow(staging)) {
      fs::remove_all(staging, ec);
      if (ec) return fail(Error::from_error_code(ec));
    }
    BQ_CHECK(Env::default_env().rename_file(home, staging));
    clearing.moves.emplace_back(home, staging);
  }
  return clearing;
}

}  // namespace bq::sync::local_state
