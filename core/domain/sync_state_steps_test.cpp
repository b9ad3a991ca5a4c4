/*
 * Pins the debug text and JSON reading of the remote overview, and the key comparison of two maps,
 * against exact expected values.
 */
#include "core/domain/sync_state_steps.h"

#include <gtest/gtest.h>

namespace bq::domain {
namespace {

TEST(RemoteOverviewDebugText, NoneOrSomeWithMembersInOrder) {
  EXPECT_EQ(remote_overview_debug_text(std::nullopt), "None");
  // Aggregate initialisation follows the member order, so reordering the struct would shift these
  // numbers.
  CloudSyncRemoteOverview overview{3, 4, 5, 6, 70};
  EXPECT_EQ(remote_overview_debug_text(overview),
            "Some(CloudSyncRemoteOverview { book_count: 3, note_count: 4, "
            "ask_book_thread_count: 5, highlight_count: 6, updated_at: Some(70) })");
  overview.updated_at.reset();
  // In multiline form each level indents by four spaces and the last member also ends in a comma.
  EXPECT_EQ(remote_overview_debug_text(overview, true),
            "Some(\n    CloudSyncRemoteOverview {\n        book_count: 3,\n        note_count: "
            "4,\n        ask_book_thread_count: 5,\n        highlight_count: 6,\n        "
            "updated_at: None,\n    },\n)");
}

TEST(RemoteOverviewJson, ReadsNullUpdatedAt) {
  auto read = json::read_text<CloudSyncRemoteOverview>(
      R"({"book_count":1,"note_count":2,"ask_book_thread_count":3,"highlight_count":4,"updated_at":null})");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, (CloudSyncRemoteOverview{1, 2, 3, 4, std::nullopt}));
}

TEST(ChangedMapKeys, KeysInOneMapOrWithDifferentValues) {
  const std::map<std::string, int> before = {{"a", 1}, {"b", 2}, {"c", 3}};
  const std::map<std::string, int> after = {{"b", 2}, {"c", 4}, {"d", 5}};
  // "a" is only in `before` and "d" only in `after`; "c" changes from 3 to 4, while "b" is 2 in
  // both and left out.
  EXPECT_EQ(changed_map_keys(before, after), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_TRUE(changed_map_keys(before, before).empty());
  // The value type is deduced from `after` alone, as `{}` takes no part in deduction.
  EXPECT_EQ(changed_map_keys({}, after), (std::vector<std::string>{"b", "c", "d"}));
}

}  // namespace
}  // namespace bq::domain
