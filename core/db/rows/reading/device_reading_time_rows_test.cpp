/*
 * Checks how reading seconds add up per device. Slices and devices go straight into the SQL
 * tables, and list_device_reading_times must return the sums for a date range;
 * next_device_reading_time is stepped over literal rows. device_reading_rows turns a map of totals
 * into rows without a database.
 */
#include "core/db/rows/reading/device_reading_time_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

using test_support::LibraryTest;

class DeviceReadingTimeRowsTest : public LibraryTest {
 protected:
  // The uuid also serves as session_uuid, so two slices in one test need different uuids. The book
  // is b1, which the test inserts beforehand.
  void slice(std::string_view uuid, std::string_view device, std::string_view date, int64_t seconds,
             bool deleted = false) {
    exec(
        fmt::format("INSERT INTO book_reading_session_slices (uuid, session_uuid, book_uuid, "
                    "device_uuid, local_date, started_at, read_seconds, updated_at, deleted_at) "
                    "VALUES ('{0}', '{0}', 'b1', '{1}', '{2}', 1, {3}, 1, {4})",
                    uuid, device, date, seconds, deleted ? "1" : "NULL"));
  }
};

TEST_F(DeviceReadingTimeRowsTest, SumsLiveSlicesPerDevice) {
  exec("INSERT INTO books (uuid, title) VALUES ('b1', 'T')");
  exec(
      "INSERT INTO cloud_devices (device_uuid, device_name, created_at, updated_at, "
      "last_seen_at, deleted_at) VALUES ('live', 'L', 1, 1, 1, NULL), "
      "('gone', 'G', 1, 1, 1, 5)");
  slice("s1", "live", "2024-01-01", 30);
  slice("s2", "live", "2024-01-02", 12);
  slice("s3", "live", "2024-01-03", 100);  // outside the range
  slice("s4", "live", "2024-01-02", 7, /*deleted=*/true);
  slice("s5", "gone", "2024-01-02", 50);
  slice("s6", "unknown", "2024-01-02", 9);  // no device row: still counts
  slice("s7", "idle", "2024-01-02", 0);

  // Both ends of the range count: live gets 30 + 12 = 42.
  auto rows = list_device_reading_times(conn_, "2024-01-01", "2024-01-02");
  ASSERT_TRUE(rows) << rows.error().chain();
  std::map<std::string, uint64_t> got;
  for (const auto& r : *rows) got[r.device_uuid] = r.read_seconds;
  // The device with a deletion time and the one whose sum is 0 give no row.
  EXPECT_EQ(got, (std::map<std::string, uint64_t>{{"live", 42}, {"unknown", 9}}));
  EXPECT_TRUE(list_device_reading_times(conn_, "2023-01-01", "2023-12-31").value().empty());
}

TEST_F(DeviceReadingTimeRowsTest, StepReadsNegativeSumsAsZeroAndFailsOnBadTypes) {
  // A sum of -5 reads as 0, and the NULL device in the second row is an error, not the end of the
  // rows.
  auto stmt = conn_.prepare("SELECT 'd', -5 UNION ALL SELECT NULL, 3");
  ASSERT_TRUE(stmt);
  auto first = next_device_reading_time(*stmt);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, (DeviceReadingTime{"d", 0}));
  auto second = next_device_reading_time(*stmt);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, kInvalidColumnTypeCode);
}

TEST(DeviceReadingRowsTest, SkipsEmptyDevicesAndSaturates) {
  std::map<std::string, DeviceReadingTotal> totals;
  totals["b"].add_seconds(30);
  totals["a"].add_seconds(std::numeric_limits<int64_t>::max());
  totals["a"].add_seconds(10);
  totals["c"].add_seconds(-4);
  // Indexing alone creates a total with nothing added, which must give no row, just like c with
  // -4.
  totals["d"];
  const auto rows = device_reading_rows(totals, {{"b", 2}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].device_uuid, "a");
  EXPECT_EQ(rows[0].total.read_seconds, std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(rows[0].has_name_ordinal);
  EXPECT_EQ(rows[1].device_uuid, "b");
  EXPECT_EQ(rows[1].name_ordinal, 2);
  EXPECT_TRUE(rows[1].has_name_ordinal);
}

}  // namespace
}  // namespace bq::db
