// Which synchronisation devices a device-management command changed, and
// the one change notice that announces them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/devices/device_rows.h"

namespace bq::library::mutations {

// The uuids of `after`'s devices (in its order) that are missing from
// `before` or differ there in name, deletion, platform, model, app version
// or update time.
std::vector<std::string> changed_device_uuids(const std::vector<db::CloudDevice>& before,
                                              const std::vector<db::CloudDevice>& after);

// Records one local change intent from "device_management" in the "account"
// scope naming "cloud_device:<uuid>" per device; nothing for no devices.
Status announce_changed_devices(db::Connection& conn, const std::vector<std::string>& device_uuids,
                                int64_t now);

}  // namespace bq::library::mutations
