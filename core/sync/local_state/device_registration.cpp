#include "core/sync/local_state/device_registration.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/db/rows/reading/reading_slice_rows.h"
#include "core/db/rows/settings/settings_rows.h"
#include "core/db/rows/sync/sync_bookkeeping_mappings.h"
#include "core/db/schema.h"
#include "core/sync/local_state/device_positions.h"
#include "core/sync/local_state/devices.h"
#include "core/sync/local_state/local_only.h"
#include "core/sync/local_state/user_account.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"

namespace bq::sync::local_state {

namespace {

bool same_device(const db::CloudDevice& a, const db::CloudDevice& b) {
  return a.updated_at == b.updated_at && a.deleted_at == b.deleted_at &&
         a.device_name == b.device_name && a.platform == b.platform && a.model == b.model &&
         a.app_version == b.app_version;
}

// Re-seeds the reading state under the new uuid and carries the kind over.
Status move_device(db::Connection& conn, std::string_view previous, std::string_view current,
                   int64_t now, domain::CoreDomainChangeBatch& changes) {
  BQ_TRY(seed_reading_positions(conn, current));
  auto stmt =
      BQ_TRY(conn.prepare("SELECT book_uuid, device_uuid, sync_status FROM book_reading_positions "
                          "WHERE device_uuid IN (?1, ?2) AND deleted_at IS NULL"));
  stmt.bind_all(previous, current);
  std::set<std::string> books;
  std::vector<std::string> queued;
  while (BQ_TRY(stmt.step())) {
    const auto position = BQ_TRY(db::device_position_status_from_row(stmt));
    books.insert(position.book_uuid);
    if (position.device_uuid == current && position.sync_status == "pending") {
      BQ_CHECK(enqueue_reading_position_upsert(conn, position.book_uuid, current, now));
      queued.push_back(db::format_entity_key(position.book_uuid, current));
    }
  }
  changes.reading_position_book_uuids.assign(books.begin(), books.end());
  if (!queued.empty()) {
    BQ_CHECK(record_account_change_intent(conn, "reading_position", queued, now));
  }

  const std::string new_key = BQ_TRY(db::cloud_device_kind_key(current));
  if (BQ_TRY(db::read_setting_row(conn, new_key))) return {};
  const auto old_key = db::cloud_device_kind_key(previous);
  if (!old_key) return {};
  const auto old_kind = BQ_TRY(db::read_setting_row(conn, *old_key));
  if (!old_kind || !db::parse_cloud_device_kind(old_kind->value)) return {};
  BQ_TRY(db::write_cloud_device_kind_setting(conn, current, old_kind->value, now));
  return record_account_change_intent(conn, "setting", std::span(&new_key, 1), now);
}

}  // namespace

Result<DeviceRegistration> load_cloud_sync_devices(db::Connection& conn,
                                                   const DeviceProfile& profile, int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  const auto previous = BQ_TRY(db::get_device_uuid(conn));
  const auto before = BQ_TRY(db::list_cloud_devices_rows(conn, true));

  DeviceProfile settled = profile;
  if (!settled.name || trim_unicode_whitespace(*settled.name).empty()) {
    settled.name = BQ_TRY(get_device_profile(conn)).name;
  }
  BQ_CHECK(save_device_profile(conn, settled));

  std::string device_uuid;
  const std::string_view stable =
      profile.stable_id ? trim_unicode_whitespace(*profile.stable_id) : std::string_view();
  if (!stable.empty()) {
    device_uuid = derive_device_uuid(stable);
    if (previous != device_uuid) {
      if (trim_unicode_whitespace(device_uuid).empty()) {
        return fail(Error(error_code::kDeviceUuidRequired, "device_uuid_required"));
      }
      BQ_CHECK(put_cloud_sync_state_value(conn, "cloud.sync.device_uuid", device_uuid));
    }
  } else {
    device_uuid = BQ_TRY(ensure_device_identity(conn));
  }

  const std::string name = BQ_TRY(get_device_display_name(conn));
  // Every sync run registers this device. Re-sending an unchanged row on
  // each run would record a new intent every time, so each run would make
  // the next one due at once: an unchanged live row only moves its local
  // last-seen time, and goes out again once a day to keep other devices'
  // view of it fresh. A row stamped later than this computer's clock (the
  // clock was set back) counts as fresh: sent again at the clock's time, it
  // would be older than the one on the account, lose to it and come back,
  // and every run would send it once more. A row that does go out is
  // stamped past the stored one, so that it replaces it.
  const auto stored = BQ_TRY(db::get_cloud_device(conn, device_uuid));
  const bool unchanged = stored && !stored->deleted_at &&
                         stored->device_name == trim_unicode_whitespace(name) &&
                         stored->platform == profile.platform && stored->model == profile.model &&
                         stored->app_version == profile.app_version &&
                         now - stored->updated_at < kDeviceRefreshIntervalSecs;
  if (unchanged) {
    BQ_CHECK(db::touch_cloud_device_seen(conn, device_uuid, now));
  } else {
    BQ_TRY(db::store_cloud_device(
        conn, device_uuid, name, profile.platform, profile.model, profile.app_version,
        stored ? stamp_past(std::max(stored->updated_at, stored->deleted_at.value_or(0)), now)
               : now));
  }

  domain::CoreDomainChangeBatch changes = domain::new_change_batch();
  const bool moved = previous && *previous != device_uuid;
  if (moved) BQ_CHECK(move_device(conn, *previous, device_uuid, now, changes));

  const auto after = BQ_TRY(db::list_cloud_devices_rows(conn, true));
  std::set<std::string> changed;
  std::optional<db::CloudDevice> current;
  for (const db::CloudDevice& device : after) {
    if (device.device_uuid == device_uuid) current = device;
    const auto old = std::find_if(before.begin(), before.end(), [&](const db::CloudDevice& d) {
      return d.device_uuid == device.device_uuid;
    });
    if (old == before.end() || !same_device(*old, device)) changed.insert(device.device_uuid);
  }
  if (!current) return fail(fmt::format("cloud device {} was not found after write", device_uuid));
  if (!changed.empty()) {
    const std::vector<std::string> uuids(changed.begin(), changed.end());
    BQ_CHECK(record_account_change_intent(conn, "cloud_device", uuids, now));
  }
  if (moved) {
    changed.insert(*previous);
    changed.insert(device_uuid);
  }
  BQ_CHECK(tx.commit());
  DeviceRegistration registration{std::move(*current), std::nullopt};
  if (!changed.empty()) {
    changes.device_uuids.assign(changed.begin(), changed.end());
    registration.changes = std::move(changes);
  }
  return registration;
}

}  // namespace bq::sync::local_state
