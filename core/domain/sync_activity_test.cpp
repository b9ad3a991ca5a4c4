/*
 * Exercises the sync activity templates with small local types that have just the members the
 * templates read. Merging is judged by joining the tags of the remaining items, which shows both
 * what survived and in which order. Coverage is tried at, below and beyond the checkpoint
 * boundary.
 */
#include "core/domain/sync_activity.h"

#include <gtest/gtest.h>

#include <map>

namespace bq::domain {
namespace {

struct Item {
  std::string kind;
  std::string entity_uuid;
  bool requires_user_action = false;
  // The merge does not look at the tag; it only tells otherwise equal items apart.
  std::string tag;
};

std::string tags(const std::vector<Item>& items) {
  std::string out;
  for (const auto& i : items) out += i.tag;
  return out;
}

using List = std::shared_ptr<const std::vector<Item>>;

TEST(SyncActivity, LiveActivitiesReplaceStoredItems) {
  struct Case {
    std::vector<Item> items;
    std::vector<List> registry;
    std::string expected;
  };
  // In the first case L removes A but not B, which waits for the user, and is then appended. In
  // the last, "2" removes "1", which the merge itself had just added.
  const std::vector<Case> cases = {
      {{{"font", "f1", false, "A"}, {"font", "f1", true, "B"}},
       {std::make_shared<std::vector<Item>>(std::vector<Item>{{"font", "f1", false, "L"}})},
       "BL"},
      {{{"font", "f1", false, "A"}},
       {std::make_shared<std::vector<Item>>(std::vector<Item>{{"book_upload", "f1", false, "L"}})},
       "AL"},
      {{{"font", "f1", false, "A"}}, {}, "A"},
      {{},
       {std::make_shared<std::vector<Item>>(std::vector<Item>{{"font", "f1", false, "1"}}),
        std::make_shared<std::vector<Item>>(std::vector<Item>{{"font", "f1", false, "2"}})},
       "2"},
  };
  for (const auto& c : cases) {
    LiveSyncActivityRegistry<Item> registry(c.registry);
    // The merge edits its list in place, so it works on a copy of the constant case.
    auto items = c.items;
    merge_live_sync_activities(registry, items);
    EXPECT_EQ(tags(items), c.expected);
  }
}

struct Checkpoint {
  int64_t through_sequence = 0;
};
struct Scope {
  int64_t watermark = 0;
  std::optional<Checkpoint> checkpoint;
};

TEST(SyncActivity, CheckpointCoverage) {
  std::map<std::string, Scope> scopes = {{"a", {12, Checkpoint{10}}}, {"b", {8, std::nullopt}}};
  // Scope b ends at 8 and is skipped; a reaches 12 and its checkpoint at 10 just covers 10.
  EXPECT_FALSE(scope_lacks_covering_checkpoint(scopes, 10));
  EXPECT_TRUE(transaction_covered_by_checkpoints(scopes, 10));
  scopes["a"].checkpoint->through_sequence = 9;
  EXPECT_TRUE(scope_lacks_covering_checkpoint(scopes, 10));
  EXPECT_FALSE(transaction_covered_by_checkpoints(scopes, 10));
  EXPECT_FALSE(scope_lacks_covering_checkpoint(scopes, 13));
  // No scope reaches 13, so nothing lacks a checkpoint, yet the transaction is not covered either.
  EXPECT_FALSE(transaction_covered_by_checkpoints(scopes, 13));
}

TEST(SyncActivity, SettledRecordCopiesTheGivenValues) {
  struct Row {
    std::string book_uuid = "b1";
    std::optional<std::string> sha256;
    std::string mime = "application/epub+zip";
    int64_t updated_at = 77;
  };
  auto record = assemble_settled_book_file_record(Row{}, "id-1", "Brindlequay/books/b1.epub", "",
                                                  1234, 1700000000);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->optional_time, std::nullopt);
  EXPECT_EQ(record->book_uuid, "b1");
  EXPECT_EQ(record->file_id, "id-1");
  EXPECT_EQ(record->remote_path, "Brindlequay/books/b1.epub");
  EXPECT_EQ(record->content_sha256, "");
  EXPECT_EQ(record->mime, "application/epub+zip");
  EXPECT_EQ(record->size_bytes, 1234u);
  EXPECT_EQ(record->row_updated_at, 77);
  EXPECT_EQ(record->settled_at, 1700000000u);
}

}  // namespace
}  // namespace bq::domain
