/*
 * Checks the comparison with hand-built device lists, and the announcement by reading back the
 * intents it recorded in the fixture's database.
 */
#include "core/library/mutations/device_changes.h"

#include <gtest/gtest.h>

#include "core/library/mutations/mutations_test_support.h"

namespace bq::library::mutations {
namespace {

db::CloudDevice device(std::string uuid, std::string name, int64_t updated_at) {
  db::CloudDevice d;
  d.device_uuid = std::move(uuid);
  d.device_name = std::move(name);
  d.updated_at = updated_at;
  return d;
}

TEST(ChangedDevicesTest, YieldsNewAndChangedDevicesInTheLaterOrder) {
  // "gone" is in none of the later lists, so the results below also show that a device which
  // disappears is not reported.
  const std::vector<db::CloudDevice> before = {device("a", "Laptop", 1), device("b", "Phone", 1),
                                               device("gone", "Old", 1)};
  auto b_renamed = device("b", "Phone 2", 1);
  auto a_same = device("a", "Laptop", 1);
  a_same.last_seen_at = 99;  // not a member that counts
  auto c_new = device("c", "Tablet", 1);
  auto a_model = device("a", "Laptop", 1);
  a_model.model = "X1";

  // c is new and b has another name, so both appear in the order of the later list; a differs only
  // in `last_seen_at` and is left out.
  EXPECT_EQ(changed_device_uuids(before, {c_new, b_renamed, a_same}),
            (std::vector<std::string>{"c", "b"}));
  // Another model is enough, even though `updated_at` is still 1.
  EXPECT_EQ(changed_device_uuids(before, {a_model}), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(changed_device_uuids(before, {a_same}).empty());
}

class AnnounceChangedDevicesTest : public test_support::MutationsTest {};

TEST_F(AnnounceChangedDevicesTest, RecordsOneAccountIntentAndNothingForNoDevices) {
  // The empty call comes first, so the one intent found below stems from the second call.
  ASSERT_TRUE(announce_changed_devices(conn_, {}, 10));
  EXPECT_TRUE(intents().empty());
  ASSERT_TRUE(announce_changed_devices(conn_, {"d1", "d2"}, 10));
  const auto rows = intents();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].reason, "device_management");
  EXPECT_EQ(rows[0].scopes, std::vector<std::string>{"account"});
  EXPECT_EQ(rows[0].entity_keys, (std::vector<std::string>{"cloud_device:d1", "cloud_device:d2"}));
}

}  // namespace
}  // namespace bq::library::mutations
