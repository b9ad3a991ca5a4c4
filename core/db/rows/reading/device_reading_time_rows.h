// Seconds read per device over a range of local dates, summed from the live
// reading-session slices. A slice whose device has no `cloud_devices` row
// still counts; one whose device row is soft-deleted does not.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"

namespace bq::db {

struct DeviceReadingTime {
  std::string device_uuid;
  uint64_t read_seconds = 0;

  bool operator==(const DeviceReadingTime&) const = default;
};

// The summary statement: ?1 and ?2 are the first and last local date
// (inclusive, as text).
extern const std::string_view kDeviceReadingTimeQuery;

// Steps the statement once: the next pair, or none at the end. A negative
// sum reads as 0.
Result<std::optional<DeviceReadingTime>> next_device_reading_time(Statement& stmt);

// Every device's seconds in [first_date, last_date], in statement order.
Result<std::vector<DeviceReadingTime>> list_device_reading_times(Connection& conn,
                                                                 std::string_view first_date,
                                                                 std::string_view last_date);

// One device's reading in a period: its descriptive texts and its summed
// seconds (a sum that saturates rather than overflows).
struct DeviceReadingTotal {
  std::optional<std::string> device_name;
  std::optional<std::string> platform;
  std::optional<std::string> model;
  std::optional<std::string> device_kind;
  int64_t read_seconds = 0;

  // Adds `seconds`, sticking at the int64 limits.
  void add_seconds(int64_t seconds);
  bool operator==(const DeviceReadingTotal&) const = default;
};

struct DeviceReadingRow {
  std::string device_uuid;
  DeviceReadingTotal total;
  int32_t name_ordinal = 0;
  bool has_name_ordinal = false;
  bool operator==(const DeviceReadingRow&) const = default;
};

// The devices with a total above zero, in ascending uuid order, each with
// its name ordinal among the live devices when it has one.
std::vector<DeviceReadingRow> device_reading_rows(
    const std::map<std::string, DeviceReadingTotal>& totals,
    const std::map<std::string, int32_t>& name_ordinals);

}  // namespace bq::db
