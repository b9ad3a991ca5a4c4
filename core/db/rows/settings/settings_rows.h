// Row access to `settings` and `synced_settings`: reading and deleting a
// setting, which keys travel between devices, the per-device kind setting,
// and the synchronisation transitions of synchronised settings. The value
// of a synchronised setting stays in `settings`; `synced_settings` holds
// only its synchronisation state. Every operation runs inside the caller's
// transaction, if any.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/sync_entities.h"

namespace bq::db {

inline constexpr std::string_view kCloudDeviceKindKeyPrefix = "cloud.device_kind.";
inline constexpr std::string_view kDefaultCoverSettingKey = "library.default_cover.v1";

struct SettingRow {
  std::string value;
  int64_t updated_at = 0;

  bool operator==(const SettingRow&) const = default;
};

struct SyncedSettingRow {
  std::string key;
  std::string value;
  int64_t updated_at = 0;

  bool operator==(const SyncedSettingRow&) const = default;
};

enum class SyncedSettingVerdict { kAccept, kIgnore, kInvalid };

// Whether the default cover setting (its stored value given) can be uploaded
// now: every image it refers to must already be uploaded and confirmed.
using DefaultCoverReadiness = std::function<Result<bool>(Connection&, std::string_view value)>;

Result<std::optional<SettingRow>> read_setting_row(Connection& conn, std::string_view key);
// Inserts the row or replaces its value and `updated_at`.
Status upsert_setting_row(Connection& conn, std::string_view key, std::string_view value,
                          int64_t updated_at);
Status delete_setting(Connection& conn, std::string_view key);

// True for a device-kind key with a valid suffix and for registry keys whose
// synchronisation flag is set.
bool is_synced_setting_key(std::string_view key);
bool is_cloud_device_kind_key(std::string_view key);
// "cloud.device_kind." + the trimmed uuid; fails with "invalid cloud device uuid".
Result<std::string> cloud_device_kind_key(std::string_view device_uuid);
// Stores the parsed kind and marks the key pending; returns the kind.
Result<std::string> write_cloud_device_kind_setting(Connection& conn, std::string_view device_uuid,
                                                    std::string_view kind, int64_t now);

Result<std::optional<SyncedSettingRow>> read_synced_setting_row(Connection& conn,
                                                                std::string_view key);
// Prunes stale rows first. The default cover setting is postponed by five
// seconds while `cover_ready` says its images are not uploaded yet (an
// empty function counts it as ready). A negative limit means no limit.
Result<std::vector<SyncedSettingRow>> list_due_synced_settings(
    Connection& conn, int64_t limit, int64_t now, const DefaultCoverReadiness& cover_ready);
// Moves each row that is still pending or failed and due to "running".
Status claim_synced_settings(Connection& conn, std::span<const SyncedSettingRow> rows, int64_t now);
Status mark_synced_setting_synced(Connection& conn, std::string_view key, int64_t now);
// Resets the row to pending whatever its state.
Status mark_synced_setting_pending(Connection& conn, std::string_view key, int64_t updated_at);

// The verdict on a setting record pulled from another device.
SyncedSettingVerdict validate_synced_setting_value(const domain::CloudSettingEntry& entry);

// Deletes rows of keys that are no longer synchronised or whose setting is
// gone; returns how many.
Result<int64_t> prune_synced_settings(Connection& conn);

// Writes or marks the kind setting of every live device that lacks a
// synchronised kind; returns their uuids in device order.
Result<std::vector<std::string>> backfill_cloud_device_kinds(Connection& conn);

}  // namespace bq::db
