/*
 * Works out how this device describes itself: the stable id is read from the machine id files on
 * each call, the name comes from the stored profile, and the rest is fixed or given by the caller.
 */
#include "core/services/cloud_sync/run/local_device_profile.h"

#include <fstream>
#include <sstream>

#include "core/sync/local_state/devices.h"
#include "core/utils/text.h"

namespace bq::cloud_sync {

std::optional<std::string> read_stable_device_id(std::span<const std::string_view> paths) {
  for (std::string_view path : paths) {
    std::ifstream in{std::filesystem::path(path), std::ios::binary};
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) continue;
    const std::string content = text.str();
    // An empty file ends up here with empty text and is skipped like a blank one. The view points
    // into `content`, so the return below copies it.
    std::string_view id = trim_unicode_whitespace(content);
    if (id.empty()) continue;
    return "linux:" + std::string(id);
  }
  return std::nullopt;
}

Result<sync::local_state::DeviceProfile> build_local_device_profile(
    db::Connection& conn, std::string_view app_version,
    std::span<const std::string_view> machine_id_paths) {
  auto stored = BQ_TRY(sync::local_state::get_device_profile(conn));
  sync::local_state::DeviceProfile profile;
  // Stays empty when no file gives an id; the profile is still built.
  profile.stable_id = read_stable_device_id(machine_id_paths);
  if (stored.name && !trim_unicode_whitespace(*stored.name).empty()) {
    profile.name = stored.name;
  } else {
    profile.name = std::string(sync::local_state::kDefaultDeviceName);
  }
  profile.platform = "linux";
  profile.model = "PC";
  profile.app_version = std::string(app_version);
  return profile;
}

}  // namespace bq::cloud_sync
