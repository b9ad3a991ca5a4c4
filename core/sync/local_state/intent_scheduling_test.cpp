#include "core/sync/local_state/intent_scheduling.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

class IntentSchedulingTest : public test_support::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    exec(
        "INSERT INTO books(uuid, title) VALUES ('bx', 'Kept'), ('bs', 'Synced');"
        "INSERT INTO book_bookmarks(uuid, book_uuid, cfi, created_at, updated_at) VALUES "
        "('bmx', 'bx', 'c', 1, 1), ('bms', 'bs', 'c', 1, 1);"
        "INSERT INTO local_only_books(book_uuid) VALUES ('bx')");
  }
  Result<std::optional<CloudSyncIntent>> record(std::string reason, std::vector<std::string> keys,
                                                std::string coalesce, int64_t now,
                                                std::vector<std::string> scopes = {}) {
    LocalChangeIntent intent;
    intent.reason = std::move(reason);
    intent.scopes = std::move(scopes);
    intent.entity_keys = std::move(keys);
    intent.coalesce_key = std::move(coalesce);
    intent.now = now;
    return record_local_change_intent(conn_, std::move(intent));
  }
  std::string rows() {
    return text(
               "SELECT ifnull(group_concat(reason || ' ' || scopes_json || ' ' || "
               "entity_keys_json || ' ' || earliest_at || ' ' || evidence_json, '; '), '') "
               "FROM (SELECT * FROM cloud_sync_intents ORDER BY created_at, reason)")
        .value_or("");
  }
};

TEST_F(IntentSchedulingTest, NothingIsRecordedWithoutAProvider) {
  auto outcome = record("local_mutation", {"bookmark:bms"}, "k", 100);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  EXPECT_EQ(rows(), "");
}

TEST_F(IntentSchedulingTest, LocalOnlyKeysAreDroppedAndDefaultsFilledIn) {
  configure_sync_provider();
  struct Case {
    const char* name;
    const char* reason;
    std::vector<std::string> keys;
    const char* expected;
  };
  const Case cases[] = {
      {"only local-only keys", "local_mutation", {"bookmark:bmx", "book:bx"}, ""},
      {"one key survives",
       "local_mutation",
       {"bookmark:bmx", "bookmark:bms"},
       R"(local_mutation ["catalog","structured"] ["bookmark:bms"] 103 {})"},
      {"no keys at all",
       "structured_push",
       {},
       R"(structured_push ["ask_book","notes","structured"] [] 103 {})"},
      {"a book uuid for a book reason", "reader_open", {"bx"}, ""},
      {"a book uuid as a plain key",
       "local_mutation",
       {"bx"},
       R"(local_mutation ["catalog","structured"] ["bx"] 103 {})"},
      {"an immediate reason", "tombstone", {"book:bs"}, R"(tombstone ["all"] ["book:bs"] 100 {})"},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM cloud_sync_intents");
    ASSERT_TRUE(record(c.reason, c.keys, "k", 100)) << c.name;
    EXPECT_EQ(rows(), c.expected) << c.name;
  }
}

TEST_F(IntentSchedulingTest, ChangesOfOneCoalesceKeyMergeIntoOnePendingRow) {
  configure_sync_provider();
  ASSERT_TRUE(record("local_mutation", {"bookmark:z", "bookmark:a"}, "k", 100, {"structured"}));
  ASSERT_TRUE(record("local_mutation", {"bookmark:m", "bookmark:a"}, "k", 100, {"catalog"}));
  EXPECT_EQ(rows(),
            R"(local_mutation ["catalog","structured"] ["bookmark:a","bookmark:m","bookmark:z"])"
            R"( 103 {})");
}

TEST_F(IntentSchedulingTest, TheBudgetLevelSetsTheDelay) {
  struct Case {
    const char* account;
    const char* configured;  // nullptr: not configured
    const char* reason;
    int64_t delay;
  };
  const Case cases[] = {
      {"webdav:a", nullptr, "local_mutation", 3},
      {"s3:a", nullptr, "background_scan", 60},
      {"google_drive:a", nullptr, "remote_republish", 1},
      {"icloud:a", "low", "background_head_check", 5},
      {"webdav:a", "unlimited", "local_mutation", 0},
      {"webdav:a", "LOW", "background_scan", 300},
      {"unknown:a", nullptr, "local_mutation", 5},
      {"webdav:a", "high", "manual", 0},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM cloud_sync_provider_runtime_state");
    if (c.configured) {
      auto stmt = conn_.prepare(
          "INSERT INTO cloud_sync_provider_runtime_state(account_key, budget_level, "
          "budget_level_configured, updated_at) VALUES (?1, ?2, 1, 0)");
      ASSERT_TRUE(stmt);
      stmt->bind_all(c.account, c.configured);
      ASSERT_TRUE(stmt->run());
    }
    auto level = load_request_budget_level(conn_, c.account);
    ASSERT_TRUE(level);
    EXPECT_EQ(intent_earliest_at(c.reason, *level, 1000), 1000 + c.delay)
        << c.account << " " << c.reason;
  }
  EXPECT_EQ(intent_earliest_at("local_mutation", CloudSyncBudgetLevel::Low,
                               std::numeric_limits<int64_t>::max() - 1),
            std::numeric_limits<int64_t>::max());
}

TEST_F(IntentSchedulingTest, RepublishOnlyTheAccountlessFormFiltersLocalOnlyRecords) {
  configure_sync_provider();
  const std::vector<std::string> none;
  ASSERT_TRUE(record_remote_republish_intent(conn_, "structured", none, 100));
  ASSERT_TRUE(schedule_remote_republish_intent(conn_, "webdav:a", "structured", none, 100));
  EXPECT_EQ(rows(), "");

  const std::vector<std::string> keys = {"bookmark:bmx"};
  ASSERT_TRUE(record_remote_republish_intent(conn_, "structured", keys, 100));
  EXPECT_EQ(rows(), "");
  ASSERT_TRUE(schedule_remote_republish_intent(conn_, "webdav:a", "structured", keys, 100));
  EXPECT_EQ(
      rows(),
      R"(remote_republish ["structured"] ["bookmark:bmx"] 103 {"source":"remote_apply_local_wins"})");
  EXPECT_EQ(*text("SELECT coalesce_key FROM cloud_sync_intents"), "remote-republish:structured");
}

TEST(IntentOrder, PriorityThenEarliestThenCreationThenId) {
  auto intent = [](std::string id, std::string reason, int64_t earliest, int64_t created) {
    CloudSyncIntent row;
    row.id = std::move(id);
    row.reason = std::move(reason);
    row.earliest_at = earliest;
    row.created_at = created;
    return row;
  };
  std::vector<CloudSyncIntent> rows = {
      intent("a", "local_mutation", 100, 1), intent("b", "retry", 50, 9),
      intent("c", "retry", 50, 3),           intent("d", "reader_open", 200, 1),
      intent("ee", "retry", 50, 3),          intent("e", "retry", 50, 3),
      intent("f", "retention", 0, 0),        intent("g", "tombstone", 900, 9),
  };
  std::sort(rows.begin(), rows.end(), compare_cloud_sync_intents);
  std::string order;
  for (const auto& row : rows) order += row.id + " ";
  EXPECT_EQ(order, "g d c e ee b a f ");
}

}  // namespace
}  // namespace bq::sync::local_state
