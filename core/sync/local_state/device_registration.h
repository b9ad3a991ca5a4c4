// This device taking its place among the account's devices: its profile is
// stored, its uuid settled (derived from a stable machine id when there is
// one), its row refreshed as seen now, and what follows from that recorded
// for synchronisation. A device that moves to a new uuid carries its
// reading state and its kind over.
#pragma once

#include <cstdint>
#include <optional>

#include "core/db/connection.h"
#include "core/db/rows/devices/device_rows.h"
#include "core/domain/change_batch.h"
#include "core/sync/local_state/state_store.h"

namespace bq::sync::local_state {

struct DeviceRegistration {
  db::CloudDevice current;
  // Set when a device row changed.
  std::optional<domain::CoreDomainChangeBatch> changes;
};

// One transaction of its own; fails as a whole.
// How long an unchanged registration of this device stays local before the
// row is sent to the other devices again.
inline constexpr int64_t kDeviceRefreshIntervalSecs = 86'400;

Result<DeviceRegistration> load_cloud_sync_devices(db::Connection& conn,
                                                   const DeviceProfile& profile, int64_t now);

}  // namespace bq::sync::local_state
