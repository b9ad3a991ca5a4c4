// The devices of the synchronised account as the user manages them: the
// list with derived kinds, renaming, removal (a tombstone row) and the
// user's choice of kind, which travels as a synchronised setting. Each
// change leaves the row or setting pending and records an account-scope
// intent. Also the store of this device's profile.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/devices/device_rows.h"
#include "core/domain/change_batch.h"
#include "core/json/record.h"
#include "core/sync/local_state/state_store.h"

namespace bq::sync::local_state {

// The name the front end shows for a device that has none.
inline constexpr std::string_view kDefaultDeviceName = "PC";

// A device as the device commands reply with it.
struct CloudDeviceRow : db::CloudDevice {};
BQ_JSON_RECORD(CloudDeviceRow, "CloudDeviceRow", field("device_uuid", &CloudDeviceRow::device_uuid),
               field("device_name", &CloudDeviceRow::device_name),
               field("platform", &CloudDeviceRow::platform, null_when_absent),
               field("model", &CloudDeviceRow::model, null_when_absent),
               field("device_kind", &CloudDeviceRow::device_kind, null_when_absent),
               field("app_version", &CloudDeviceRow::app_version, null_when_absent),
               field("created_at", &CloudDeviceRow::created_at),
               field("updated_at", &CloudDeviceRow::updated_at),
               field("last_seen_at", &CloudDeviceRow::last_seen_at),
               field("deleted_at", &CloudDeviceRow::deleted_at, null_when_absent),
               field("sync_status", &CloudDeviceRow::sync_status),
               field("last_synced_at", &CloudDeviceRow::last_synced_at, null_when_absent),
               field("last_sync_error", &CloudDeviceRow::last_sync_error, null_when_absent))

// The device list: this device, the name shown for a nameless device, the
// live devices, and 1-based ordinals for devices that share a name.
struct CloudSyncDeviceList {
  std::string current_device_uuid;
  std::string default_device_name = std::string(kDefaultDeviceName);
  std::vector<CloudDeviceRow> devices;
  std::map<std::string, int32_t> duplicate_name_ordinals;
};
BQ_JSON_RECORD(CloudSyncDeviceList, "CloudSyncDeviceList",
               field("current_device_uuid", &CloudSyncDeviceList::current_device_uuid),
               field("default_device_name", &CloudSyncDeviceList::default_device_name),
               field("devices", &CloudSyncDeviceList::devices),
               field("duplicate_name_ordinals", &CloudSyncDeviceList::duplicate_name_ordinals))

struct CloudSyncDeviceListing {
  CloudSyncDeviceList list;
  // The registration's notice, when a device changed.
  std::optional<domain::CoreDomainChangeBatch> changes;
};
// Registers this device with `profile`, then lists the live devices.
Result<CloudSyncDeviceListing> list_cloud_sync_devices(db::Connection& conn,
                                                       const DeviceProfile& profile, int64_t now);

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
