// Reading positions per device as the reader and the home screen show them:
// for one book this device's position beside the other devices' with a
// recommendation of where to continue; across the library the books last
// read on other devices; and this device's rows seeded from the local
// reading statistics for a full re-push.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/sync/sync_bookkeeping_mappings.h"
#include "core/json/record.h"

namespace bq::sync::local_state {

using DeviceReadingPosition = db::BookReadingPosition;

struct BookReadingPositions {
  bool remote_progress_fresh = false;
  std::optional<DeviceReadingPosition> current_device;
  std::vector<DeviceReadingPosition> other_devices;
  std::optional<DeviceReadingPosition> latest_other_device;
  std::optional<DeviceReadingPosition> recommended_other_device;
  bool operator==(const BookReadingPositions&) const = default;
};
BQ_JSON_RECORD(BookReadingPositions, "BookReadingPositions",
               field("remote_progress_fresh", &BookReadingPositions::remote_progress_fresh),
               field("current_device", &BookReadingPositions::current_device, null_when_absent),
               field("other_devices", &BookReadingPositions::other_devices),
               field("latest_other_device", &BookReadingPositions::latest_other_device,
                     null_when_absent),
               field("recommended_other_device", &BookReadingPositions::recommended_other_device,
                     null_when_absent))

using RecentCloudReadingBook = db::RecentDeviceReading;

// `local_last_read_at`: this device's last-read time as the reader knew it
// before opening the book; it replaces the stored one as the bar another
// device must pass to be recommended.
Result<BookReadingPositions> load_book_reading_positions(db::Connection& conn,
                                                         std::string_view book_uuid,
                                                         std::optional<int64_t> local_last_read_at);
// Each book once, with its most recent position from another device; at
// most `limit` (1 to 50) books, most recently read first.
Result<std::vector<RecentCloudReadingBook>> query_recent_cloud_reading_books(
    db::Connection& conn, const std::vector<std::string>& excluded_book_uuids, int64_t limit);
// The places of `device_uuid` from the local reading statistics, each at the
// time it was read; a stored place is replaced only by a newer one or one
// that differs at the same time. Returns the number of rows written.
Result<int64_t> seed_reading_positions(db::Connection& conn, std::string_view device_uuid);
// The same for this device.
Result<int64_t> seed_device_reading_positions(db::Connection& conn);

}  // namespace bq::sync::local_state
