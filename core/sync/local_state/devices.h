// The devices of the synchronised account as the user manages them: the
// list with derived kinds, renaming, removal (a tombstone row) and the
// user's choice of kind, which travels as a synchronised setting. Each
// change leaves the row or setting pending and records an account-scope
// intent. Also the store of this device's profile.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/devices/device_rows.h"
#include "core/sync/local_state/state_store.h"

namespace bq::sync::local_state {

// The name the front end shows for a device that has none.
inline constexpr std::string_view kDefaultDeviceName = "PC";

// Writes the inferred kinds of devices that lack one before reading; `now`
// stamps the intent of those writes.
Result<std::vector<db::CloudDevice>> load_cloud_device_rows(db::Connection& conn,
                                                            bool include_deleted, int64_t now);
// Renaming this device also renames its stored profile.
Result<db::CloudDevice> rename_cloud_device(db::Connection& conn, std::string_view device_uuid,
                                            std::string_view name, int64_t now);
// This device cannot be removed; removing a removed device stamps it again.
Result<db::CloudDevice> remove_cloud_device(db::Connection& conn, std::string_view device_uuid,
                                            int64_t now);
Result<db::CloudDevice> set_cloud_device_kind(db::Connection& conn, std::string_view device_uuid,
                                              std::string_view kind, int64_t now);

// Keeps a stored stable id when the profile has none; every other field is
// stored trimmed, or removed when blank.
Status save_device_profile(db::Connection& conn, const DeviceProfile& profile);

}  // namespace bq::sync::local_state
