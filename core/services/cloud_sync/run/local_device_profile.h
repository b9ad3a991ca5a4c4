// The identity this installation reports for itself among the account's
// devices: its stable id comes from the machine id, its name from the stored
// profile (or the default name), and platform, model and version are fixed
// for a desktop build.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/sync/local_state/state_store.h"

namespace bq::cloud_sync {

// Where the machine id is looked for, first to last.
inline constexpr std::string_view kMachineIdPaths[] = {"/etc/machine-id",
                                                       "/var/lib/dbus/machine-id"};

// "linux:" and the first machine-id file that reads and is not blank,
// trimmed; none when every file fails.
std::optional<std::string> read_stable_device_id(std::span<const std::string_view> paths);

// Reads the stored profile for its name; fails with the read's error.
Result<sync::local_state::DeviceProfile> build_local_device_profile(
    db::Connection& conn, std::string_view app_version,
    std::span<const std::string_view> machine_id_paths = kMachineIdPaths);

}  // namespace bq::cloud_sync
