/*
 * Sums reading time per device in SQL and, separately, turns totals held in maps into display
 * rows. list_device_reading_times binds the date range and pulls rows through
 * next_device_reading_time until it returns none.
 */
#include "core/db/rows/reading/device_reading_time_rows.h"

#include <limits>

namespace bq::db {

// The test on d.deleted_at passes both for a live device and for a slice without a device row,
// where the LEFT JOIN yields NULL. Dates compare as text, so they must sort as text.
const std::string_view kDeviceReadingTimeQuery =
    "SELECT s.device_uuid, COALESCE(SUM(s.read_seconds), 0) "
    "FROM book_reading_session_slices s "
    "LEFT JOIN cloud_devices d ON d.device_uuid = s.device_uuid "
    "WHERE s.local_date BETWEEN ?1 AND ?2 AND s.deleted_at IS NULL AND d.deleted_at IS NULL "
    "AND s.read_seconds > 0 GROUP BY s.device_uuid";

Result<std::optional<DeviceReadingTime>> next_device_reading_time(Statement& stmt) {
  if (!BQ_TRY(stmt.step())) return std::optional<DeviceReadingTime>();
  DeviceReadingTime row;
  row.device_uuid = BQ_TRY(stmt.text(0));
  const int64_t seconds = BQ_TRY(stmt.integer(1));
  // Without the clamp, -1 would become 18446744073709551615 in the unsigned field.
  row.read_seconds = seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
  return std::optional<DeviceReadingTime>(std::move(row));
}

Result<std::vector<DeviceReadingTime>> list_device_reading_times(Connection& conn,
                                                                 std::string_view first_date,
                                                                 std::string_view last_date) {
  auto stmt = BQ_TRY(conn.prepare(kDeviceReadingTimeQuery));
  stmt.bind_all(first_date, last_date);
  std::vector<DeviceReadingTime> rows;
  while (auto row = BQ_TRY(next_device_reading_time(stmt))) rows.push_back(std::move(*row));
  return rows;
}

void DeviceReadingTotal::add_seconds(int64_t seconds) {
  int64_t sum = 0;
  // A sum overflows only when both operands have the same sign, so the sign of seconds tells which
  // limit was passed.
  if (__builtin_add_overflow(read_seconds, seconds, &sum)) {
    sum = seconds > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  read_seconds = sum;
}

std::vector<DeviceReadingRow> device_reading_rows(
    const std::map<std::string, DeviceReadingTotal>& totals,
    const std::map<std::string, int32_t>& name_ordinals) {
  std::vector<DeviceReadingRow> rows;
  for (const auto& [uuid, total] : totals) {
    if (total.read_seconds <= 0) continue;
    DeviceReadingRow row{uuid, total, 0, false};
    // The flag tells a real ordinal of 0 from a missing one.
    if (auto it = name_ordinals.find(uuid); it != name_ordinals.end()) {
      row.name_ordinal = it->second;
      row.has_name_ordinal = true;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace bq::db
