/*
 * Exercises the result store against the fixture's database: retention by age and account,
 * replacement and trimming, refusal of blank arguments, and loading with and without decoding.
 * Times are passed in as offsets from one fixed second, so no test depends on the clock.
 */
#include "core/sync/local_state/settlement/run_result_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/schema.h"
#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

constexpr int64_t kT = 1'700'000'000;

class RunResultStoreTest : public test_support::LocalStateTest {
 protected:
  int64_t rows(std::string_view account) {
    return integer(fmt::format(
        "SELECT COUNT(*) FROM cloud_sync_run_results WHERE account_key = '{}'", account));
  }
};

TEST_F(RunResultStoreTest, KeepsResultsForOneDayPerAccount) {
  ASSERT_TRUE(store_cloud_sync_run_result(conn_, "webdav:a", "r1", "{}", kT));
  ASSERT_TRUE(store_cloud_sync_run_result(conn_, "webdav:b", "r0", "{}", kT - 90000));
  // At this moment r1 is exactly 86400 seconds old, the last age that is still kept; the store one
  // second later removes it.
  ASSERT_TRUE(store_cloud_sync_run_result(conn_, "webdav:a", "r2", "{}", kT + 86400));
  EXPECT_EQ(rows("webdav:a"), 2) << "a result exactly one day older is kept";
  ASSERT_TRUE(store_cloud_sync_run_result(conn_, "webdav:a", "r3", "{}", kT + 86401));
  // The star unwraps the Result, so this checks that the row is absent, not that the load failed.
  EXPECT_FALSE(*load_cloud_sync_run_result(conn_, "webdav:a", "r1"));
  EXPECT_EQ(rows("webdav:a"), 2);
  // This row is far past a day by now, but only a store for its own account would prune it.
  EXPECT_EQ(rows("webdav:b"), 1) << "another account's results are never pruned";
}

TEST_F(RunResultStoreTest, ASecondStoreReplacesTextAndTimeAndTrimsItsArguments) {
  ASSERT_TRUE(store_cloud_sync_run_result(conn_, " webdav:a ", " r1 ", "\n{\"a\":1}\n", kT));
  ASSERT_TRUE(store_cloud_sync_run_result(conn_, "webdav:a", "r1", "{\"a\":2}", kT + 5));
  EXPECT_EQ(rows("webdav:a"), 1);
  EXPECT_EQ(*load_cloud_sync_run_result(conn_, "webdav:a", " r1"),
            std::optional<std::string>("{\"a\":2}"));
  // The query needs no condition because the second store replaced the first and left a single
  // row.
  EXPECT_EQ(integer("SELECT completed_at FROM cloud_sync_run_results"), kT + 5);
  ASSERT_TRUE(store_cloud_sync_run_result(conn_, "webdav:a", "r2", "\r\n{}\n", kT + 6));
  EXPECT_EQ(*load_cloud_sync_run_result(conn_, "webdav:a", "r2"), std::optional<std::string>("{}"));
}

TEST_F(RunResultStoreTest, RefusesBlankArgumentsInOrderAndWritesNothing) {
  struct Case {
    const char* account;
    const char* run;
    const char* json;
    const char* message;
  };
  // The first case has a blank run id as well, so its message shows that the account is checked
  // first.
  const Case cases[] = {
      {" ", " ", "{}", "account_key is required"},
      {"a", "\t", "{}", "run_id is required"},
      {"a", "r", " \n", "result_json is required"},
  };
  for (const Case& c : cases) {
    auto stored = store_cloud_sync_run_result(conn_, c.account, c.run, c.json, kT);
    ASSERT_FALSE(stored) << c.message;
    EXPECT_EQ(stored.error().display(), c.message);
  }
  // A refused call must return before the insert, so the table is still empty.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_run_results"), 0);
}

TEST_F(RunResultStoreTest, LoadsNoneWithoutARowAndDecodesStoredText) {
  EXPECT_EQ(*load_cloud_sync_run_result(conn_, "webdav:a", "missing"), std::nullopt);
  EXPECT_EQ(*load_decoded_cloud_sync_run_result(conn_, "webdav:a", "missing"), std::nullopt);
  records::CloudSyncRunResult result = records::default_cloud_sync_run_result();
  result.completion = "partial";
  ASSERT_TRUE(store_cloud_sync_run_result(conn_, "webdav:a", "r1",
                                          records::encode_cloud_sync_run_result(result), kT));
  auto decoded = load_decoded_cloud_sync_run_result(conn_, "webdav:a", "r1");
  ASSERT_TRUE(decoded && *decoded);
  EXPECT_EQ((*decoded)->completion, "partial");
  // This is valid JSON with a number where an object belongs. The store accepts it because it only
  // refuses blank text; the mismatch shows when it is decoded.
  ASSERT_TRUE(store_cloud_sync_run_result(conn_, "webdav:a", "bad", "{\"upload\":1}", kT));
  auto bad = load_decoded_cloud_sync_run_result(conn_, "webdav:a", "bad");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().display(), ::testing::HasSubstr("invalid type"));
}

}  // namespace
}  // namespace bq::sync::local_state
