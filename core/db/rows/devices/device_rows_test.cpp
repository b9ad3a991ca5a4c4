/*
 * Checks the cloud device rows in a test database: what an upsert writes, how a device's kind is
 * found, when a failed or claimed device is due again, and how devices with equal names are
 * numbered. The tests act through the row functions and use raw SQL for states they set up
 * directly, such as a deletion mark or a chosen attempt count. Each call gets its time as a small
 * integer, so limits can be tested one unit before and exactly on the due time.
 */
#include "core/db/rows/devices/device_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

using test_support::LibraryTest;

class DeviceRowsTest : public LibraryTest {
 protected:
  // The arguments after the platform are fixed, so repeated upserts of one uuid differ only by
  // name, platform or time.
  CloudDevice upsert(std::string_view uuid, std::string_view name, int64_t now,
                     std::optional<std::string> platform = std::nullopt) {
    auto d =
        upsert_cloud_device(conn_, uuid, name, platform, std::nullopt, std::string("1.0"), now);
    // A failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
    // value. The default device then lets the calling test continue.
    EXPECT_TRUE(d) << d.error().chain();
    return d.value_or(CloudDevice{});
  }
};

TEST_F(DeviceRowsTest, UpsertWritesOnlyChangesAndRevivesDeletedDevices) {
  CloudDevice first = upsert("d1", "  Kitchen  ", 100, "linux");
  EXPECT_EQ(first.device_name, "Kitchen");
  EXPECT_EQ(first.created_at, 100);
  EXPECT_EQ(first.sync_status, "pending");
  ASSERT_TRUE(mark_cloud_device_synced(conn_, "d1", 110));

  // The stored name is already trimmed, so this call at 200 brings no change. Both times stay at
  // 100 and the synced state is kept.
  CloudDevice same = upsert("d1", "Kitchen", 200, "linux");
  EXPECT_EQ(same.updated_at, 100);
  EXPECT_EQ(same.last_seen_at, 100);
  EXPECT_EQ(same.sync_status, "synced");

  CloudDevice renamed = upsert("d1", "Den", 300, "linux");
  EXPECT_EQ(renamed.updated_at, 300);
  EXPECT_EQ(renamed.created_at, 100);
  EXPECT_EQ(renamed.last_synced_at, 110);
  EXPECT_EQ(renamed.sync_status, "pending");

  // Name and platform match the next upsert, so the deletion mark is the only reason left for it
  // to write.
  exec(
      "UPDATE cloud_devices SET deleted_at = 350, sync_status = 'synced' WHERE device_uuid = 'd1'");
  CloudDevice revived = upsert("d1", "Den", 400, "linux");
  EXPECT_EQ(revived.deleted_at, std::nullopt);
  EXPECT_EQ(revived.updated_at, 400);
  EXPECT_EQ(revived.sync_status, "pending");

  auto missing = require_cloud_device(conn_, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "cloud device nope was not found after write");
}

TEST_F(DeviceRowsTest, KindComesFromTheSettingOrIsDerived) {
  upsert("d1", "Pad", 1, "android");
  exec(
      "INSERT INTO settings (key, value, updated_at) VALUES ('cloud.device_kind.d1', 'PHONE ', 1)");
  EXPECT_EQ(get_cloud_device(conn_, "d1").value()->device_kind, "phone");
  exec("UPDATE settings SET value = 'not a token' WHERE key = 'cloud.device_kind.d1'");
  EXPECT_EQ(get_cloud_device(conn_, "d1").value()->device_kind, "phone");  // android

  struct Case {
    std::optional<std::string> platform, model, name;
    std::string kind;
  };
  // A known platform decides before the name does: Windows with the name "my phone" stays a
  // laptop. Without a platform the model or name is searched, and a device with no clue at all
  // counts as a laptop.
  const Case cases[] = {
      {" iOS ", std::nullopt, "x", "phone"},
      {"ipados", std::nullopt, "x", "tablet"},
      {"Windows", std::nullopt, "my phone", "laptop"},
      {std::nullopt, "Galaxy Tab S9", "x", "tablet"},
      {std::nullopt, std::nullopt, "tab", "laptop"},  // too short for the "tab " rule
      {std::nullopt, std::nullopt, "Tab A", "tablet"},
      {std::nullopt, std::nullopt, "Work Tab", "tablet"},
      {std::nullopt, "iPhone15,2", "x", "phone"},
      {"android", std::nullopt, "x", "phone"},
      {std::nullopt, std::nullopt, "Reader", "laptop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("") + "/" + c.platform.value_or("-"));
    EXPECT_EQ(derive_device_kind(c.platform, c.model, c.name), c.kind);
  }
  // Outer spaces go and letters become lower case, while the hyphen, underscore and digit stay. A
  // text of 33 characters or an empty one gives no token.
  EXPECT_EQ(normalize_device_kind_token("  E-Ink_2 "), "e-ink_2");
  EXPECT_EQ(normalize_device_kind_token(std::string(33, 'a')), std::nullopt);
  EXPECT_EQ(normalize_device_kind_token(""), std::nullopt);
}

TEST_F(DeviceRowsTest, FailedDevicesWaitByTheirAttemptCount) {
  struct Case {
    int64_t attempts;
    int64_t delay;
  };
  // Zero and one attempt wait equally long, and from six attempts on the delay stays at 900.
  const Case cases[] = {{0, 5}, {1, 5}, {2, 15}, {3, 30}, {4, 60}, {5, 300}, {6, 900}, {9, 900}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempts);
    upsert("d1", "A", 1);
    // The count is set directly, which avoids a series of claims to reach it.
    exec(fmt::format("UPDATE cloud_devices SET sync_attempt_count = {} WHERE device_uuid = 'd1'",
                     c.attempts));
    ASSERT_TRUE(mark_cloud_device_failed(conn_, "d1", "boom", 1000));
    // The due time is inclusive. With two attempts the delay is 15, so the device is absent at
    // 1014 and listed at 1015.
    EXPECT_TRUE(list_due_cloud_devices(conn_, 10, 1000 + c.delay - 1).value().empty());
    auto due = list_due_cloud_devices(conn_, 10, 1000 + c.delay).value();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].sync_status, "failed");
    EXPECT_EQ(due[0].last_sync_error, "boom");
    ASSERT_TRUE(reset_cloud_device_pending(conn_, "d1"));
  }
  // An unknown uuid is a success that changes nothing, not an error.
  EXPECT_TRUE(mark_cloud_device_failed(conn_, "missing", "boom", 1000));
}

TEST_F(DeviceRowsTest, ClaimLeaseAndRelease) {
  upsert("d1", "A", 1);
  ASSERT_TRUE(claim_cloud_device(conn_, "d1", 10, 70));
  // Three columns are joined into one text: the state "running", attempt count 1 and 70, the end
  // of the claim.
  EXPECT_EQ(text("SELECT sync_status || sync_attempt_count || next_sync_attempt_at "
                 "FROM cloud_devices"),
            "running170");
  // Already running: a second claim changes nothing.
  ASSERT_TRUE(claim_cloud_device(conn_, "d1", 20, 99));
  EXPECT_EQ(text("SELECT sync_status || sync_attempt_count || next_sync_attempt_at "
                 "FROM cloud_devices"),
            "running170");
  EXPECT_TRUE(list_due_cloud_devices(conn_, 10, 20).value().empty());
  // A claim ending at 70 still holds at 69 and is released at 70, which also clears the time.
  // COALESCE is needed below because joining text with NULL gives NULL.
  ASSERT_TRUE(release_expired_cloud_device_claims(conn_, 69));
  EXPECT_EQ(text("SELECT sync_status FROM cloud_devices"), "running");
  ASSERT_TRUE(release_expired_cloud_device_claims(conn_, 70));
  EXPECT_EQ(text("SELECT sync_status || COALESCE(next_sync_attempt_at, '-') FROM cloud_devices"),
            "pending-");

  // A pending kind setting makes a synced device report pending.
  ASSERT_TRUE(mark_cloud_device_synced(conn_, "d1", 80));
  EXPECT_EQ(get_cloud_device(conn_, "d1").value()->sync_status, "synced");
  exec(
      "INSERT INTO synced_settings (key, updated_at, sync_status) "
      "VALUES ('cloud.device_kind.d1', 1, 'failed')");
  EXPECT_EQ(get_cloud_device(conn_, "d1").value()->sync_status, "pending");
}

TEST_F(DeviceRowsTest, OrdinalsNumberLiveDevicesSharingATrimmedName) {
  upsert("b", "Kindle", 1);
  upsert("a", "Kindle", 2);
  // The padded name is written with SQL because an upsert would trim it.
  exec("UPDATE cloud_devices SET device_name = ' Kindle ' WHERE device_uuid = 'a'");
  upsert("c", "Laptop", 3);
  upsert("d", "Phone", 4);
  upsert("e", "Phone", 5);
  exec("UPDATE cloud_devices SET deleted_at = 6 WHERE device_uuid = 'e'");
  auto ordinals = cloud_device_name_ordinals(conn_);
  ASSERT_TRUE(ordinals);
  // Only names shared by live devices get numbers. "Laptop" is unique, and the second "Phone" is
  // deleted, so neither name appears.
  EXPECT_EQ(*ordinals, (std::map<std::string, int32_t>{{"a", 1}, {"b", 2}}));

  auto listed = list_cloud_devices_rows(conn_, false).value();
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed.front().device_uuid, "d");
  EXPECT_EQ(list_cloud_devices_rows(conn_, true).value().size(), 5u);
}

}  // namespace
}  // namespace bq::db
