/*
 * Compares two device lists by uuid and turns a list of uuids into a single local change intent.
 * The comparison needs no database; the announcement writes through the given connection and opens
 * no transaction itself.
 */
#include "core/library/mutations/device_changes.h"

#include <unordered_map>

#include "core/sync/local_state/intents.h"

namespace bq::library::mutations {

namespace {

bool same_device(const db::CloudDevice& a, const db::CloudDevice& b) {
  // `last_seen_at` is left out, so a device that was merely seen again does not count as changed.
  return a.device_name == b.device_name && a.deleted_at == b.deleted_at &&
         a.platform == b.platform && a.model == b.model && a.app_version == b.app_version &&
         a.updated_at == b.updated_at;
}

}  // namespace

std::vector<std::string> changed_device_uuids(const std::vector<db::CloudDevice>& before,
                                              const std::vector<db::CloudDevice>& after) {
  // The pointers refer into `before`, which outlives the map. If a uuid is repeated, emplace keeps
  // its first entry.
  std::unordered_map<std::string, const db::CloudDevice*> earlier;
  for (const db::CloudDevice& d : before) earlier.emplace(d.device_uuid, &d);
  std::vector<std::string> changed;
  for (const db::CloudDevice& d : after) {
    auto it = earlier.find(d.device_uuid);
    if (it == earlier.end() || !same_device(*it->second, d)) changed.push_back(d.device_uuid);
  }
  return changed;
}

Status announce_changed_devices(db::Connection& conn, const std::vector<std::string>& device_uuids,
                                int64_t now) {
  if (device_uuids.empty()) return {};
  sync::local_state::LocalChangeIntent intent;
  intent.reason = "device_management";
  intent.scopes = {"account"};
  intent.coalesce_key = "device_management";
  intent.now = now;
  for (const auto& uuid : device_uuids) intent.entity_keys.push_back("cloud_device:" + uuid);
  BQ_TRY(sync::local_state::record_local_change_intent(conn, std::move(intent)));
  return {};
}

}  // namespace bq::library::mutations
