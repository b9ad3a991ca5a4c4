#include "core/sync/local_state/book_files/cloud_cache_dirs.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <system_error>

#include "core/utils/value_helpers.h"

namespace bq::sync::local_state {

namespace fs = std::filesystem;

CloudCacheClearing::CloudCacheClearing(CloudCacheClearing&& other) noexcept
    : moves(std::move(other.moves)), armed(std::exchange(other.armed, false)) {}

CloudCacheClearing& CloudCacheClearing::operator=(CloudCacheClearing&& other) noexcept {
  if (this != &other) {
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
    std::error_code ec;
    const bool staged = fs::exists(fs::symlink_status(it->second, ec));
    if (ec || !staged) continue;
    const bool home_taken = fs::exists(fs::symlink_status(it->first, ec));
    if (ec || home_taken) continue;
    fs::rename(it->second, it->first, ec);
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
      return fail(fmt::format("{} is not a directory", home.string()));
    }
    const fs::path staging = base_dir / fmt::format("{}.clearing.{}", name, token);
    if (fs::exists(fs::symlink_status(staging, ec))) {
      fs::remove_all(staging, ec);
      if (ec) return fail(Error::from_error_code(ec));
    }
    fs::rename(home, staging, ec);
    if (ec) return fail(Error::from_error_code(ec));
    clearing.moves.emplace_back(home, staging);
  }
  return clearing;
}

}  // namespace bq::sync::local_state
