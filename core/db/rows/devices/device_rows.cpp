/*
 * Reads and writes device rows and moves them through their synchronisation states. The reads
 * share one query and one row reader, which works out the device kind from a setting or, failing
 * that, from the descriptive fields. A changed device is written as pending, listed as due,
 * claimed as running under a lease and then marked synced or failed; a failed one becomes due
 * again after a delay that grows with its attempts. A claim that is never finished stays running
 * until release_expired_cloud_device_claims is called after its lease has run out. The clock is
 * never read here: callers pass the time in.
 */
#include "core/db/rows/devices/device_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/utils/text.h"

namespace bq::db {

namespace {

// A device row with the stored kind setting its kind is resolved from.
struct StoredCloudDevice : CloudDevice {
  // Absent when no setting is stored for the device; the kind is then derived.
  std::optional<std::string> kind_setting;
};
// The nine record columns, the status, two synchronisation columns and the kind setting make up
// the 13 columns of the query. The status is computed: a synced device reads as "pending" while
// its kind setting is pending or failed in synced_settings. The value itself comes from the
// settings table, under 'cloud.device_kind.' followed by the uuid.
BQ_ROW_RECORD(StoredCloudDevice, columns_of<CloudDeviceEntry>(),
              column_expr("CASE WHEN EXISTS (SELECT 1 FROM synced_settings "
                          "WHERE key = 'cloud.device_kind.' || cloud_devices.device_uuid "
                          "AND sync_status IN ('pending', 'failed')) THEN 'pending' "
                          "ELSE sync_status END",
                          &StoredCloudDevice::sync_status),
              BQ_ROW_COLUMNS(StoredCloudDevice, last_synced_at, last_sync_error),
              column_expr("(SELECT value FROM settings "
                          "WHERE key = 'cloud.device_kind.' || cloud_devices.device_uuid)",
                          &StoredCloudDevice::kind_setting))

const std::string kDeviceQuery =
    fmt::format("SELECT {} FROM cloud_devices", row_columns<StoredCloudDevice>());

// ?2 is the current time, so a statement using this must bind `now` second and may use ?1 freely.
// Pending rows are due whatever their retry time; failed rows when they have none or it is
// reached: 1000 is due at 1000, not at 999. In a WHERE clause sync_status means the stored column,
// so a device that reads as pending only because of its kind setting is not due.
constexpr std::string_view kDueCondition =
    "sync_status IN ('pending', 'failed') "
    "AND (next_sync_attempt_at IS NULL OR next_sync_attempt_at <= ?2 OR sync_status != 'failed')";

// The kinds parse_cloud_device_kind accepts; resolve_device_kind does not consult this list.
constexpr std::array<std::string_view, 5> kDeviceKinds = {"eink", "phone", "tablet", "laptop",
                                                          "desktop"};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Expects a statement whose parameters are already bound. The first row that cannot be read fails
// the whole list.
Result<std::vector<CloudDevice>> collect_devices(Statement& stmt) {
  std::vector<CloudDevice> devices;
  while (BQ_TRY(stmt.step())) devices.push_back(BQ_TRY(read_cloud_device_row(stmt)));
  return devices;
}

// Inserts the device, or overwrites the row with the same uuid. An overwrite keeps created_at and
// last_synced_at, brings a deleted device back to life and clears error, attempt count and retry
// time, so the row is due at once.
Status write_device(Connection& conn, std::string_view device_uuid, std::string_view name,
                    const std::optional<std::string>& platform,
                    const std::optional<std::string>& model,
                    const std::optional<std::string>& app_version, int64_t time) {
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO cloud_devices (device_uuid, device_name, platform, model, app_version, "
      "created_at, updated_at, last_seen_at, deleted_at, sync_status, last_sync_error) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?6, NULL, 'pending', NULL) "
      "ON CONFLICT(device_uuid) DO UPDATE SET device_name = excluded.device_name, "
      "platform = excluded.platform, model = excluded.model, app_version = excluded.app_version, "
      "updated_at = excluded.updated_at, last_seen_at = excluded.last_seen_at, deleted_at = NULL, "
      "sync_status = 'pending', last_sync_error = NULL, sync_attempt_count = 0, "
      "next_sync_attempt_at = NULL"));
  // `time` is bound once as ?6 and fills created_at, updated_at and last_seen_at on an insert.
  stmt.bind_all(device_uuid, name, platform, model, app_version, time);
  return stmt.run();
}

}  // namespace

std::optional<std::string> normalize_device_kind_token(std::string_view text) {
  const std::string token = ascii_lower(trim_unicode_whitespace(text));
  // Counts bytes after trimming. Non-ASCII letters are not lowered and fail in the loop below: "
  // Phone " gives "phone", while "e ink" gives nothing because of its inner space.
  if (token.empty() || token.size() > 32) return std::nullopt;
  for (char c : token) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return std::nullopt;
  }
  return token;
}

// Always returns a value, despite the optional type: what matches no rule is a "laptop", including
// a device with no fields at all.
std::optional<std::string> derive_device_kind(const std::optional<std::string>& platform,
                                              const std::optional<std::string>& model,
                                              const std::optional<std::string>& device_name) {
  // These platforms decide by exact match, before the model or the name is looked at. Android is
  // not among them, since it runs on both phones and tablets.
  const std::string p = platform ? ascii_lower(trim_unicode_whitespace(*platform)) : "";
  if (p == "ios") return "phone";
  if (p == "ipados") return "tablet";
  if (p == "macos" || p == "linux" || p == "windows" || p == "desktop") return "laptop";

  std::string joined;
  for (const auto* part : {&platform, &model, &device_name}) {
    if (!*part) continue;
    // The spaces keep the fields apart, so that "tab" as a word of its own can be found at their
    // edges.
    if (!joined.empty()) joined += ' ';
    joined += **part;
  }
  const std::string text = ascii_lower(joined);
  const std::string_view t = text;
  // Has to come before the phone test, which takes every remaining Android device. Platform
  // "android", model "X1" and name "My Tab" join to "android x1 my tab", which ends in " tab" and
  // gives "tablet". Asking for spaces round "tab" keeps words such as "table" from matching.
  if (contains(t, "ipad") || contains(t, "tablet") || contains(t, "galaxy tab") ||
      contains(t, " tab ") || (t.size() > 3 && (t.starts_with("tab ") || t.ends_with(" tab")))) {
    return "tablet";
  }
  if (contains(t, "iphone") || contains(t, "phone") || p == "android") return "phone";
  return "laptop";
}

std::optional<std::string> resolve_device_kind(const std::optional<std::string>& kind_setting,
                                               const std::optional<std::string>& platform,
                                               const std::optional<std::string>& model,
                                               const std::optional<std::string>& device_name) {
  if (kind_setting) {
    // Any well-formed token wins, even one outside kDeviceKinds: a stored "watch" is returned as
    // it is. A malformed setting is passed over without an error.
    if (auto token = normalize_device_kind_token(*kind_setting)) return token;
  }
  return derive_device_kind(platform, model, device_name);
}

// Stricter than resolve_device_kind: "e ink" fails as invalid because it is no token, "watch" as
// unsupported because it is not in the list.
Result<std::string> parse_cloud_device_kind(std::string_view text) {
  auto token = normalize_device_kind_token(text);
  if (!token) return fail("invalid cloud device kind");
  if (std::find(kDeviceKinds.begin(), kDeviceKinds.end(), *token) == kDeviceKinds.end()) {
    return fail("unsupported cloud device kind");
  }
  return std::move(*token);
}

// claim_cloud_device raises the count before the attempt, so a first failure finds 1 and waits 5
// seconds, a second finds 2 and waits 15. From the sixth on the delay stays at 900.
int64_t cloud_device_retry_delay(std::optional<int64_t> attempt_count) {
  const int64_t n = attempt_count.value_or(0);
  if (n <= 1) return 5;
  if (n == 2) return 15;
  if (n == 3) return 30;
  if (n == 4) return 60;
  if (n == 5) return 300;
  return 900;
}

Result<CloudDevice> read_cloud_device_row(const Statement& row) {
  auto stored = BQ_TRY(read_row<StoredCloudDevice>(row));
  // Moves only the CloudDevice part out of `stored`; kind_setting belongs to the derived struct,
  // so it is still intact when read below.
  CloudDevice d = std::move(stored);
  d.device_kind =
      resolve_device_kind(stored.kind_setting, d.platform, d.model, std::optional(d.device_name));
  return d;
}

// Returns deleted devices too, which upsert_cloud_device needs in order to revive them. An unknown
// uuid gives an empty optional, not an error.
Result<std::optional<CloudDevice>> get_cloud_device(Connection& conn,
                                                    std::string_view device_uuid) {
  auto stmt = BQ_TRY(conn.prepare(fmt::format("{} WHERE device_uuid = ?1", kDeviceQuery)));
  stmt.bind(1, device_uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<CloudDevice>();
  return std::optional<CloudDevice>(BQ_TRY(read_cloud_device_row(stmt)));
}

// Reads the row back after a write, so callers get the resolved kind and the kept created_at, not
// just the values they passed in.
Result<CloudDevice> require_cloud_device(Connection& conn, std::string_view device_uuid) {
  auto device = BQ_TRY(get_cloud_device(conn, device_uuid));
  if (!device) return fail(fmt::format("cloud device {} was not found after write", device_uuid));
  return std::move(*device);
}

Result<std::vector<CloudDevice>> list_cloud_devices_rows(Connection& conn, bool include_deleted) {
  // The uuid as last key keeps the order of devices with equal times the same from call to call.
  auto stmt = BQ_TRY(
      conn.prepare(fmt::format("{}{} ORDER BY last_seen_at DESC, updated_at DESC, device_uuid ASC",
                               kDeviceQuery, include_deleted ? "" : " WHERE deleted_at IS NULL")));
  return collect_devices(stmt);
}

Result<std::map<std::string, int32_t>> cloud_device_name_ordinals(Connection& conn) {
  const auto devices = BQ_TRY(list_cloud_devices_rows(conn, false));
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& d : devices) {
    if (d.deleted_at) continue;
    // Names are compared after trimming but with their case, so "Desk " and "Desk" share a group
    // and "desk" does not.
    groups[std::string(trim_unicode_whitespace(d.device_name))].push_back(d.device_uuid);
  }
  std::map<std::string, int32_t> ordinals;
  for (auto& [name, uuids] : groups) {
    // Sorting by uuid keeps the numbers independent of which device was seen last. Uuids "b" and
    // "a" under one name give a = 1 and b = 2; a new device that sorts earlier shifts the ones
    // after it.
    std::sort(uuids.begin(), uuids.end());
    uuids.erase(std::unique(uuids.begin(), uuids.end()), uuids.end());
    if (uuids.size() < 2) continue;
    int32_t ordinal = 0;
    for (const auto& uuid : uuids) ordinals[uuid] = ++ordinal;
  }
  return ordinals;
}

Result<std::vector<CloudDevice>> list_due_cloud_devices(Connection& conn, int64_t limit,
                                                        int64_t now) {
  // Does not filter on deleted_at, so deletions waiting to be sent are listed as well, with the
  // longest unchanged rows first.
  auto stmt = BQ_TRY(
      conn.prepare(fmt::format("{} WHERE {} ORDER BY updated_at ASC, device_uuid ASC LIMIT ?1",
                               kDeviceQuery, kDueCondition)));
  stmt.bind_all(limit, now);
  return collect_devices(stmt);
}

Result<CloudDevice> upsert_cloud_device(Connection& conn, std::string_view device_uuid,
                                        std::string_view name,
                                        const std::optional<std::string>& platform,
                                        const std::optional<std::string>& model,
                                        const std::optional<std::string>& app_version,
                                        int64_t now) {
  const std::string_view trimmed = trim_unicode_whitespace(name);
  auto stored = BQ_TRY(get_cloud_device(conn, device_uuid));
  // Compares with the trimmed name because that is the form stored. Returning here leaves the sync
  // status and all times alone, last_seen_at included, so repeating the same registration causes
  // no new upload. A deleted row never matches and is written again as live.
  if (stored && !stored->deleted_at && stored->device_name == trimmed &&
      stored->platform == platform && stored->model == model &&
      stored->app_version == app_version) {
    return std::move(*stored);
  }
  BQ_CHECK(write_device(conn, device_uuid, trimmed, platform, model, app_version, now));
  return require_cloud_device(conn, device_uuid);
}

Status touch_cloud_device_seen(Connection& conn, std::string_view device_uuid, int64_t now) {
  // MAX guards against times arriving out of order: a stored 200 stays 200 when `now` is 150.
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE cloud_devices SET last_seen_at = MAX(last_seen_at, ?2) WHERE device_uuid = ?1"));
  stmt.bind_all(device_uuid, now);
  return stmt.run();
}

// Unlike upsert_cloud_device it makes no comparison: equal values are written too, the row becomes
// pending, and `time` replaces updated_at even when it is earlier.
Result<CloudDevice> store_cloud_device(Connection& conn, std::string_view device_uuid,
                                       std::string_view name,
                                       const std::optional<std::string>& platform,
                                       const std::optional<std::string>& model,
                                       const std::optional<std::string>& app_version,
                                       int64_t time) {
  BQ_CHECK(write_device(conn, device_uuid, trim_unicode_whitespace(name), platform, model,
                        app_version, time));
  return require_cloud_device(conn, device_uuid);
}

// Tests the due condition again inside the update, so a row that was claimed after it was listed
// is not taken twice. A row that is not due is left alone and the call still succeeds. Once
// running, the row no longer meets the condition, whatever its lease.
Status claim_cloud_device(Connection& conn, std::string_view device_uuid, int64_t now,
                          int64_t lease_expiry) {
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("UPDATE cloud_devices SET sync_status = 'running', "
                  "sync_attempt_count = sync_attempt_count + 1, last_sync_error = NULL, "
                  "next_sync_attempt_at = ?3 WHERE device_uuid = ?1 AND {}",
                  kDueCondition)));
  stmt.bind_all(device_uuid, now, lease_expiry);
  return stmt.run();
}

// Clearing the attempt count makes a later failure start again from the 5-second delay.
Status mark_cloud_device_synced(Connection& conn, std::string_view device_uuid, int64_t now) {
  auto stmt = BQ_TRY(
      conn.prepare("UPDATE cloud_devices SET sync_status = 'synced', last_synced_at = ?2, "
                   "last_sync_error = NULL, sync_attempt_count = 0, next_sync_attempt_at = NULL "
                   "WHERE device_uuid = ?1"));
  stmt.bind_all(device_uuid, now);
  return stmt.run();
}

Status mark_cloud_device_failed(Connection& conn, std::string_view device_uuid,
                                std::string_view error_text, int64_t now) {
  // The count is only read here, since the claim has already raised it. For an unknown uuid it is
  // absent, and the update below then matches no row.
  const auto count = BQ_TRY(query_optional<int64_t>(
      conn, "SELECT sync_attempt_count FROM cloud_devices WHERE device_uuid = ?1",
      &Statement::integer, device_uuid));
  const int64_t delay = cloud_device_retry_delay(count);
  // Compares against the maximum less the delay because now + delay could overflow, which is
  // undefined for signed integers. A time too close to the end is set to the maximum.
  const int64_t next = now > std::numeric_limits<int64_t>::max() - delay
                           ? std::numeric_limits<int64_t>::max()
                           : now + delay;
  auto stmt =
      BQ_TRY(conn.prepare("UPDATE cloud_devices SET sync_status = 'failed', last_sync_error = ?2, "
                          "next_sync_attempt_at = ?3 WHERE device_uuid = ?1"));
  stmt.bind_all(device_uuid, error_text, next);
  return stmt.run();
}

// Makes the device due at once, whatever state it was in, and forgets its earlier failures.
Status reset_cloud_device_pending(Connection& conn, std::string_view device_uuid) {
  auto stmt = BQ_TRY(
      conn.prepare("UPDATE cloud_devices SET sync_status = 'pending', last_sync_error = NULL, "
                   "sync_attempt_count = 0, next_sync_attempt_at = NULL WHERE device_uuid = ?1"));
  stmt.bind(1, device_uuid);
  return stmt.run();
}

// A lease ending at 1300 is released at 1300 but not at 1299. The attempt count is kept, so a
// claim that was never finished still lengthens the delay after the next failure. Running rows
// without a lease end are not touched.
Status release_expired_cloud_device_claims(Connection& conn, int64_t now) {
  auto stmt = BQ_TRY(
      conn.prepare("UPDATE cloud_devices SET sync_status = 'pending', next_sync_attempt_at = NULL "
                   "WHERE sync_status = 'running' AND next_sync_attempt_at IS NOT NULL "
                   "AND next_sync_attempt_at <= ?1"));
  stmt.bind(1, now);
  return stmt.run();
}

}  // namespace bq::db
