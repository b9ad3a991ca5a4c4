// Row access to `cloud_devices`: the device query with its derived kind, the
// single and list reads, the ordinals that tell apart devices sharing a
// name, the insert-or-update of a device and its synchronisation
// transitions. Also the device-kind token rules shared with the kind
// setting. Every operation runs inside the caller's transaction, if any.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/row_record.h"
#include "core/domain/sync_entities.h"

namespace bq::db {

using CloudDeviceEntry = domain::CloudDeviceEntry;
BQ_ROW_RECORD(CloudDeviceEntry,
              BQ_ROW_COLUMNS(CloudDeviceEntry, device_uuid, device_name, platform, model,
                             app_version, created_at, updated_at, last_seen_at, deleted_at))

// The synchronised device record with its local sync state and kind.
struct CloudDevice : CloudDeviceEntry {
  // "pending" while the device's kind setting still waits to be pushed.
  std::string sync_status;
  std::optional<int64_t> last_synced_at;
  std::optional<std::string> last_sync_error;
  std::optional<std::string> device_kind;

  bool operator==(const CloudDevice&) const = default;
};

// Trimmed, ASCII letters lowered; only 1 to 32 bytes of [a-z0-9_-] pass.
std::optional<std::string> normalize_device_kind_token(std::string_view text);
// The kind guessed from platform, model and name; "eink" and "desktop" are
// never guessed.
std::optional<std::string> derive_device_kind(const std::optional<std::string>& platform,
                                              const std::optional<std::string>& model,
                                              const std::optional<std::string>& device_name);
// The stored kind when it is a token, else the derived kind.
std::optional<std::string> resolve_device_kind(const std::optional<std::string>& kind_setting,
                                               const std::optional<std::string>& platform,
                                               const std::optional<std::string>& model,
                                               const std::optional<std::string>& device_name);
// One of "eink", "phone", "tablet", "laptop", "desktop"; fails with
// "invalid cloud device kind" or "unsupported cloud device kind".
Result<std::string> parse_cloud_device_kind(std::string_view text);

// Seconds before a failed device is retried, by its stored attempt count.
int64_t cloud_device_retry_delay(std::optional<int64_t> attempt_count);

// Reads the 13 columns of the device query.
Result<CloudDevice> read_cloud_device_row(const Statement& row);

Result<std::optional<CloudDevice>> get_cloud_device(Connection& conn, std::string_view device_uuid);
// Fails with "cloud device {uuid} was not found after write".
Result<CloudDevice> require_cloud_device(Connection& conn, std::string_view device_uuid);
// Most recently seen first.
Result<std::vector<CloudDevice>> list_cloud_devices_rows(Connection& conn, bool include_deleted);
// 1, 2, 3... by uuid for live devices whose trimmed names are equal; devices
// alone under their name get no entry.
Result<std::map<std::string, int32_t>> cloud_device_name_ordinals(Connection& conn);
Result<std::vector<CloudDevice>> list_due_cloud_devices(Connection& conn, int64_t limit,
                                                        int64_t now);

// Writes nothing when a live row already holds the same values.
Result<CloudDevice> upsert_cloud_device(Connection& conn, std::string_view device_uuid,
                                        std::string_view name,
                                        const std::optional<std::string>& platform,
                                        const std::optional<std::string>& model,
                                        const std::optional<std::string>& app_version, int64_t now);
// Stores a device record received from another device.
// Moves only `last_seen_at` forward (never back); the row stays as it is for
// synchronisation.
Status touch_cloud_device_seen(Connection& conn, std::string_view device_uuid, int64_t now);

Result<CloudDevice> store_cloud_device(Connection& conn, std::string_view device_uuid,
                                       std::string_view name,
                                       const std::optional<std::string>& platform,
                                       const std::optional<std::string>& model,
                                       const std::optional<std::string>& app_version, int64_t time);

// While running, `next_sync_attempt_at` holds the lease expiry.
Status claim_cloud_device(Connection& conn, std::string_view device_uuid, int64_t now,
                          int64_t lease_expiry);
Status mark_cloud_device_synced(Connection& conn, std::string_view device_uuid, int64_t now);
Status mark_cloud_device_failed(Connection& conn, std::string_view device_uuid,
                                std::string_view error_text, int64_t now);
Status reset_cloud_device_pending(Connection& conn, std::string_view device_uuid);
Status release_expired_cloud_device_claims(Connection& conn, int64_t now);

}  // namespace bq::db
