#include "core/db/rows/settings/settings_rows.h"

#include <limits>
#include <set>

#include "core/db/rows/devices/device_rows.h"
#include "core/domain/setting_values_validation.h"
#include "core/domain/settings_registry.h"
#include "core/utils/text.h"

namespace bq::db {

namespace {

constexpr size_t kMaxDeviceUuidBytes = 256;

bool is_registry_synced(std::string_view key) {
  const auto* def = domain::setting_definition_for_key(key);
  return def && def->sync_scope == domain::kSettingSynced;
}

}  // namespace

Status upsert_setting_row(Connection& conn, std::string_view key, std::string_view value,
                          int64_t updated_at) {
  auto stmt =
      BQ_TRY(conn.prepare("INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, ?3) "
                          "ON CONFLICT(key) DO UPDATE SET value = ?2, updated_at = ?3"));
  stmt.bind_all(key, value, updated_at);
  return stmt.run();
}

Result<std::optional<SettingRow>> read_setting_row(Connection& conn, std::string_view key) {
  auto stmt = BQ_TRY(conn.prepare("SELECT value, updated_at FROM settings WHERE key = ?1"));
  stmt.bind(1, key);
  if (!BQ_TRY(stmt.step())) return std::optional<SettingRow>();
  SettingRow row;
  row.value = BQ_TRY(stmt.text(0));
  row.updated_at = BQ_TRY(stmt.integer(1));
  return std::optional<SettingRow>(std::move(row));
}

Status delete_setting(Connection& conn, std::string_view key) {
  auto stmt = BQ_TRY(conn.prepare("DELETE FROM settings WHERE key = ?1"));
  stmt.bind(1, key);
  return stmt.run();
}

bool is_cloud_device_kind_key(std::string_view key) {
  if (!key.starts_with(kCloudDeviceKindKeyPrefix)) return false;
  if (key.size() <= kCloudDeviceKindKeyPrefix.size() ||
      key.size() > kCloudDeviceKindKeyPrefix.size() + kMaxDeviceUuidBytes) {
    return false;
  }
  return !has_control_character(key.substr(kCloudDeviceKindKeyPrefix.size()));
}

bool is_synced_setting_key(std::string_view key) {
  return is_cloud_device_kind_key(key) || is_registry_synced(key);
}

Result<std::string> cloud_device_kind_key(std::string_view device_uuid) {
  const std::string_view uuid = trim_unicode_whitespace(device_uuid);
  if (uuid.empty() || uuid.size() > kMaxDeviceUuidBytes || has_control_character(uuid)) {
    return fail("invalid cloud device uuid");
  }
  return std::string(kCloudDeviceKindKeyPrefix) + std::string(uuid);
}

Result<std::string> write_cloud_device_kind_setting(Connection& conn, std::string_view device_uuid,
                                                    std::string_view kind, int64_t now) {
  const std::string key = BQ_TRY(cloud_device_kind_key(device_uuid));
  std::string parsed = BQ_TRY(parse_cloud_device_kind(kind));
  BQ_CHECK(upsert_setting_row(conn, key, parsed, now));
  BQ_CHECK(mark_synced_setting_pending(conn, key, now));
  return parsed;
}

Result<std::optional<SyncedSettingRow>> read_synced_setting_row(Connection& conn,
                                                                std::string_view key) {
  if (!is_synced_setting_key(key)) return std::optional<SyncedSettingRow>();
  auto setting = BQ_TRY(read_setting_row(conn, key));
  if (!setting) return std::optional<SyncedSettingRow>();
  return std::optional<SyncedSettingRow>(
      SyncedSettingRow{std::string(key), std::move(setting->value), setting->updated_at});
}

Result<std::vector<SyncedSettingRow>> list_due_synced_settings(
    Connection& conn, int64_t limit, int64_t now, const DefaultCoverReadiness& cover_ready) {
  BQ_TRY(prune_synced_settings(conn));
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t sql_limit = limit > 0 && limit < kMax ? limit + 1 : limit;
  auto stmt = BQ_TRY(
      conn.prepare("SELECT synced_settings.key, settings.value, settings.updated_at "
                   "FROM synced_settings JOIN settings ON settings.key = synced_settings.key "
                   "WHERE synced_settings.sync_status IN ('pending', 'failed') "
                   "AND (synced_settings.next_sync_attempt_at IS NULL "
                   "OR synced_settings.next_sync_attempt_at <= ?1) "
                   "ORDER BY synced_settings.updated_at ASC, synced_settings.key ASC LIMIT ?2"));
  stmt.bind_all(now, sql_limit);
  std::vector<SyncedSettingRow> candidates;
  while (BQ_TRY(stmt.step())) {
    SyncedSettingRow row;
    row.key = BQ_TRY(stmt.text(0));
    row.value = BQ_TRY(stmt.text(1));
    row.updated_at = BQ_TRY(stmt.integer(2));
    candidates.push_back(std::move(row));
  }

  std::vector<SyncedSettingRow> due;
  for (auto& row : candidates) {
    if (limit > 0 && static_cast<int64_t>(due.size()) >= limit) break;
    if (row.key == kDefaultCoverSettingKey) {
      const bool ready = cover_ready ? BQ_TRY(cover_ready(conn, row.value)) : true;
      if (!ready) {
        const int64_t later = now > kMax - 5 ? kMax : now + 5;
        auto postpone =
            BQ_TRY(conn.prepare("UPDATE synced_settings SET next_sync_attempt_at=?2 WHERE key=?1"));
        postpone.bind_all(row.key, later);
        BQ_CHECK(postpone.run());
        continue;
      }
    }
    if (is_synced_setting_key(row.key)) due.push_back(std::move(row));
  }
  return due;
}

Status claim_synced_settings(Connection& conn, std::span<const SyncedSettingRow> rows,
                             int64_t now) {
  return run_each(conn,
                  "UPDATE synced_settings SET sync_status = 'running', locked_at = ?2, "
                  "last_sync_error = NULL, next_sync_attempt_at = NULL, "
                  "sync_attempt_count = sync_attempt_count + 1 "
                  "WHERE key = ?1 AND sync_status IN ('pending', 'failed') "
                  "AND (next_sync_attempt_at IS NULL OR next_sync_attempt_at <= ?2)",
                  rows, [&](const SyncedSettingRow& row) { return std::tuple(row.key, now); });
}

Status mark_synced_setting_synced(Connection& conn, std::string_view key, int64_t now) {
  auto stmt =
      BQ_TRY(conn.prepare("UPDATE synced_settings SET sync_status = 'synced', last_synced_at = ?2, "
                          "locked_at = NULL, last_sync_error = NULL, sync_attempt_count = 0, "
                          "next_sync_attempt_at = NULL WHERE key = ?1"));
  stmt.bind_all(key, now);
  return stmt.run();
}

Status mark_synced_setting_pending(Connection& conn, std::string_view key, int64_t updated_at) {
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO synced_settings (key, updated_at, sync_status, locked_at, last_synced_at, "
      "last_sync_error, sync_attempt_count, next_sync_attempt_at) "
      "VALUES (?1, ?2, 'pending', NULL, NULL, NULL, 0, NULL) "
      "ON CONFLICT(key) DO UPDATE SET updated_at = ?2, sync_status = 'pending', "
      "locked_at = NULL, last_synced_at = NULL, last_sync_error = NULL, "
      "sync_attempt_count = 0, next_sync_attempt_at = NULL"));
  stmt.bind_all(key, updated_at);
  return stmt.run();
}

SyncedSettingVerdict validate_synced_setting_value(const domain::CloudSettingEntry& entry) {
  const bool deletes = entry.deleted_at.has_value();
  if (is_cloud_device_kind_key(entry.key)) {
    if (deletes || normalize_device_kind_token(entry.value)) return SyncedSettingVerdict::kAccept;
    return SyncedSettingVerdict::kInvalid;
  }
  const auto* def = domain::setting_definition_for_key(entry.key);
  if (!def) return SyncedSettingVerdict::kInvalid;
  if (def->sync_scope != domain::kSettingSynced) return SyncedSettingVerdict::kIgnore;
  if (deletes) return SyncedSettingVerdict::kAccept;
  return domain::validate_setting_value(*def, entry.value) ? SyncedSettingVerdict::kAccept
                                                           : SyncedSettingVerdict::kInvalid;
}

Result<int64_t> prune_synced_settings(Connection& conn) {
  const auto structured = domain::list_structured_setting_keys();
  const std::set<std::string_view> synced(structured.begin(), structured.end());

  std::vector<std::string> keys;
  {
    auto stmt = BQ_TRY(conn.prepare("SELECT key FROM synced_settings ORDER BY key ASC"));
    while (BQ_TRY(stmt.step())) keys.push_back(BQ_TRY(stmt.text(0)));
  }
  auto remove = BQ_TRY(conn.prepare("DELETE FROM synced_settings WHERE key = ?1"));
  int64_t deleted = 0;
  for (const auto& key : keys) {
    bool keep = false;
    if (synced.contains(key) || is_cloud_device_kind_key(key)) {
      keep = BQ_TRY(read_setting_row(conn, key)).has_value();
    }
    if (keep) continue;
    BQ_CHECK(remove.reset());
    remove.bind(1, key);
    BQ_CHECK(remove.run());
    ++deleted;
  }
  return deleted;
}

Result<std::vector<std::string>> backfill_cloud_device_kinds(Connection& conn) {
  const auto devices = BQ_TRY(list_cloud_devices_rows(conn, false));
  std::vector<std::string> listed;
  for (const auto& device : devices) {
    if (!device.platform && !device.model && is_blank(device.device_name)) continue;
    const std::string key = BQ_TRY(cloud_device_kind_key(device.device_uuid));
    const auto setting = BQ_TRY(read_setting_row(conn, key));
    if (setting && normalize_device_kind_token(setting->value)) {
      const auto marked = BQ_TRY(query_optional<int64_t>(
          conn, "SELECT 1 FROM synced_settings WHERE key = ?1", &Statement::integer, key));
      if (!marked) {
        BQ_CHECK(mark_synced_setting_pending(conn, key, setting->updated_at));
        listed.push_back(device.device_uuid);
      }
      continue;
    }
    const auto derived =
        derive_device_kind(device.platform, device.model, std::optional(device.device_name));
    const auto kind = derived ? normalize_device_kind_token(*derived) : std::nullopt;
    if (!kind) return fail("invalid inferred cloud device kind");
    BQ_CHECK(upsert_setting_row(conn, key, *kind, device.created_at));
    BQ_CHECK(mark_synced_setting_pending(conn, key, device.created_at));
    listed.push_back(device.device_uuid);
  }
  return listed;
}

}  // namespace bq::db
