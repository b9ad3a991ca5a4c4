/*
 * Lists, renames, removes and classifies the account's devices, and stores this device's own
 * profile. Each edit of a device runs in one transaction: it makes sure the device is there,
 * changes its row or setting, records an intent for the synchronisation and commits last. Listing
 * registers this device first, then fills in missing kinds, then reads the rows, so each step sees
 * what the one before has stored. save_device_profile opens no transaction itself and runs within
 * that of its caller.
 */
#include "core/sync/local_state/devices.h"

#include <optional>
#include <string>

#include "core/db/rows/settings/settings_rows.h"
#include "core/db/schema.h"
#include "core/sync/local_state/device_registration.h"
#include "core/sync/local_state/user_account.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

// The view points into the string held by the argument and must not outlive it; a view made from a
// temporary would dangle after the statement.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

Status record_device_intent(db::Connection& conn, std::string_view device_uuid, int64_t now) {
  const std::string key(device_uuid);
  return record_account_change_intent(conn, "cloud_device", std::span(&key, 1), now);
}

// Clears the retry bookkeeping as every local edit of a device does.
constexpr std::string_view kPendingAgain =
    "sync_status = 'pending', last_sync_error = NULL, sync_attempt_count = 0, "
    "next_sync_attempt_at = NULL";

}  // namespace

Result<std::vector<db::CloudDevice>> load_cloud_device_rows(db::Connection& conn,
                                                            bool include_deleted, int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  const auto written = BQ_TRY(db::backfill_cloud_device_kinds(conn));
  // When no kind was missing there is nothing to send, so no intent is recorded; otherwise each
  // listing would leave one behind.
  if (!written.empty()) {
    std::vector<std::string> keys;
    for (const std::string& uuid : written) keys.push_back(BQ_TRY(db::cloud_device_kind_key(uuid)));
    BQ_CHECK(record_account_change_intent(conn, "setting", keys, now));
  }
  auto rows = BQ_TRY(db::list_cloud_devices_rows(conn, include_deleted));
  BQ_CHECK(tx.commit());
  return rows;
}

Result<CloudSyncDeviceListing> list_cloud_sync_devices(db::Connection& conn,
                                                       const DeviceProfile& profile, int64_t now) {
  // This commits its own transaction before the rows are loaded in another. The order lets a
  // device registered just now get its kind and appear in the list.
  auto registration = BQ_TRY(load_cloud_sync_devices(conn, profile, now));
  CloudSyncDeviceListing listing;
  listing.changes = std::move(registration.changes);
  listing.list.current_device_uuid = registration.current.device_uuid;
  for (auto& device : BQ_TRY(load_cloud_device_rows(conn, false, now))) {
    listing.list.devices.push_back(CloudDeviceRow{std::move(device)});
  }
  // Ordinals are worked out from the stored rows, not from the list above, and are keyed by device
  // uuid; a device whose name is unique has none.
  listing.list.duplicate_name_ordinals = BQ_TRY(db::cloud_device_name_ordinals(conn));
  return listing;
}

Result<db::CloudDevice> rename_cloud_device(db::Connection& conn, std::string_view device_uuid,
                                            std::string_view name, int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  const std::string_view trimmed = trim_unicode_whitespace(name);
  auto stmt = BQ_TRY(conn.prepare(std::string("UPDATE cloud_devices SET device_name = ?2, "
                                              "updated_at = ?3, ") +
                                  std::string(kPendingAgain) +
                                  " WHERE device_uuid = ?1 AND deleted_at IS NULL"));
  stmt.bind_all(device_uuid, trimmed, now);
  BQ_CHECK(stmt.run());
  // The count is read straight after the update, before another statement changes it. Zero means
  // an unknown or a removed device, as the update matches live rows only.
  if (conn.changes() == 0) return fail("cloud device not found");
  auto device = BQ_TRY(db::require_cloud_device(conn, device_uuid));
  if (BQ_TRY(db::get_device_uuid(conn)) == device.device_uuid) {
    // The profile is loaded whole because saving removes the name, platform, model and version it
    // lacks. Without the new name here, a later registration that brings no name would put the old
    // one back.
    DeviceProfile profile = BQ_TRY(get_device_profile(conn));
    profile.name = std::string(trimmed);
    BQ_CHECK(save_device_profile(conn, profile));
  }
  BQ_CHECK(record_device_intent(conn, device.device_uuid, now));
  BQ_CHECK(tx.commit());
  return device;
}

Result<db::CloudDevice> remove_cloud_device(db::Connection& conn, std::string_view device_uuid,
                                            int64_t now) {
  // While no device uuid is stored the comparison is false, so the removal goes ahead.
  if (BQ_TRY(db::get_device_uuid(conn)) == device_uuid) {
    return fail("current device cannot be removed");
  }
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  auto stmt = BQ_TRY(
      conn.prepare(std::string("UPDATE cloud_devices SET deleted_at = ?2, updated_at = ?2, ") +
                   std::string(kPendingAgain) + " WHERE device_uuid = ?1"));
  stmt.bind_all(device_uuid, now);
  BQ_CHECK(stmt.run());
  if (conn.changes() == 0) return fail("cloud device not found");
  auto device = BQ_TRY(db::require_cloud_device(conn, device_uuid));
  BQ_CHECK(record_device_intent(conn, device.device_uuid, now));
  BQ_CHECK(tx.commit());
  return device;
}

Result<db::CloudDevice> set_cloud_device_kind(db::Connection& conn, std::string_view device_uuid,
                                              std::string_view kind, int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  auto device = BQ_TRY(db::get_cloud_device(conn, device_uuid));
  if (!device || device->deleted_at) return fail("cloud device not found");
  // An unsupported or blank kind fails here, before an intent is recorded.
  BQ_TRY(db::write_cloud_device_kind_setting(conn, device_uuid, kind, now));
  const std::string key = BQ_TRY(db::cloud_device_kind_key(device_uuid));
  BQ_CHECK(record_account_change_intent(conn, "setting", std::span(&key, 1), now));
  // Read again so that the reply carries the new kind, which this method stores as a setting and
  // not in the device row.
  device = BQ_TRY(db::get_cloud_device(conn, device_uuid));
  if (!device) return fail("cloud device not found after kind update");
  BQ_CHECK(tx.commit());
  return std::move(*device);
}

Status save_device_profile(db::Connection& conn, const DeviceProfile& profile) {
  if (profile.stable_id && !trim_unicode_whitespace(*profile.stable_id).empty()) {
    BQ_CHECK(set_cloud_sync_state_value(conn, "cloud.sync.device_stable_id", *profile.stable_id));
  }
  BQ_CHECK(set_cloud_sync_state_value(conn, "cloud.sync.device_name", view_of(profile.name)));
  BQ_CHECK(
      set_cloud_sync_state_value(conn, "cloud.sync.device_platform", view_of(profile.platform)));
  BQ_CHECK(set_cloud_sync_state_value(conn, "cloud.sync.device_model", view_of(profile.model)));
  return set_cloud_sync_state_value(conn, "cloud.sync.device_app_version",
                                    view_of(profile.app_version));
}

}  // namespace bq::sync::local_state
