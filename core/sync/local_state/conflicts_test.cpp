/*
 * Checks how two JSON snapshots are compared and how that decides which conflict rows are kept,
 * refreshed or settled. The comparison runs over a table of text pairs. The storage tests use the
 * fixture's database connection and read the rows back as one string, so a wrong row, snapshot,
 * status or time shows up in a single mismatch.
 */
#include "core/sync/local_state/conflicts.h"

#include <gmock/gmock.h>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

TEST(SnapshotComparisonTest, ToleratesWhatTheSidesMayLegitimatelyDifferIn) {
  struct Case {
    const char* left;
    const char* right;
    bool equal;
  };
  // The largest unsigned 64-bit value would match -1 if it were cast to a signed integer, where it
  // wraps. 1e-13 against 0 needs a tolerance that still holds near zero, and {"x":1} equals
  // {"y":2} because they share no key to disagree on.
  const Case cases[] = {
      {"1", "1.0", true},
      {"0.30000000000000004", "0.3", true},
      {"1", "1.000001", false},
      {"18446744073709551615", "-1", false},
      {"18446744073709551615", "18446744073709551615", true},
      {"1e-13", "0", true},
      {R"({"a":1,"device_id":"x"})", R"({"a":1,"device_id":"y"})", true},
      {R"({"n":{"device_id":"x","b":[1]}})", R"({"n":{"device_id":"y","b":[1]}})", true},
      {R"({"a":1,"b":2})", R"({"a":1})", true},
      {R"({"a":1,"b":2})", R"({"a":1,"b":3})", false},
      {R"({"x":1})", R"({"y":2})", true},
      {"{}", R"({"a":[1,2]})", true},
      {"[1,2]", "[2,1]", false},
      {"[1,2]", "[1,2,3]", false},
      {R"("a")", R"("a")", true},
      {"null", "false", false},
      {R"("1")", "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
    auto equal = snapshot_json_equal(c.left, c.right);
    ASSERT_TRUE(equal);
    EXPECT_EQ(*equal, c.equal);
  }
  auto bad = snapshot_json_equal("{", "{}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "parse left snapshot");
  ASSERT_TRUE(bad.error().cause);
  // The left text parses here, so the failure has to carry the label of the right side.
  EXPECT_EQ(snapshot_json_equal("{}", "nope").error().message, "parse right snapshot");
}

class ConflictTest : public test_support::LocalStateTest {
 protected:
  // Entity and policy are fixed, so rows made here differ only in uuid, snapshots and time. The
  // values are positional and must follow the field order of the struct.
  CloudSyncConflict conflict(std::string uuid, std::string local, std::string remote, int64_t now) {
    return {std::move(uuid),
            "note",
            "n1",
            "b1",
            std::move(local),
            std::move(remote),
            "same_timestamp_content_mismatch",
            "open",
            now,
            now};
  }
};

TEST_F(ConflictTest, EveryPairOfVersionsKeepsARowAndTheSamePairRefreshesIt) {
  struct Step {
    const char* uuid;
    const char* local;
    const char* remote;
    int64_t now;
    const char* kept_as;  // the row the step refreshes or adds
  };
  const Step steps[] = {
      {"c1", R"({"t":"a"})", R"({"t":"b","device_id":"x"})", 10, "c1"},
      // A second difference of the note: its version is kept beside the first.
      {"c2", R"({"t":"a"})", R"({"t":"c"})", 20, "c2"},
      // The first pair met again, from another device and the other way round.
      {"c3", R"({"t":"b","device_id":"y"})", R"({"t":"a"})", 30, "c1"},
      {"c4", R"({"t":"a"})", R"({"t":"b"})", 40, "c1"},
      // A version with a member more, or one that only agrees, is another.
      {"c5", R"({"t":"a"})", R"({"t":"b","u":1})", 50, "c5"},
      {"c6", "{}", R"({"t":"b"})", 60, "c6"},
      {"c7", R"({"t":"a"})", R"({"t":"c"})", 70, "c2"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.uuid);
    auto kept =
        record_cloud_sync_conflict(conn_, conflict(step.uuid, step.local, step.remote, step.now));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->uuid, step.kept_as);
  }
  // c3 and c4 both land on c1, which keeps its creation time 10 and its first snapshots, while
  // updated_at moves to 30 and then 40. In the same way c7 turns c2 into 20-70.
  EXPECT_EQ(text("SELECT group_concat(uuid || ':' || local_snapshot_json || remote_snapshot_json "
                 "|| created_at || '-' || updated_at, ' ') FROM (SELECT * FROM "
                 "cloud_sync_conflicts WHERE status = 'open' ORDER BY uuid)"),
            R"(c1:{"t":"a"}{"t":"b","device_id":"x"}10-40 c2:{"t":"a"}{"t":"c"}20-70 )"
            R"(c5:{"t":"a"}{"t":"b","u":1}50-50 c6:{}{"t":"b"}60-60)");
}

TEST_F(ConflictTest, AgreeingPairSettlesOnlyAgreeingRows) {
  // The rows are inserted without a column list, so the values depend on the table's column order.
  // Their policies differ from the fixture's, which shows that settling goes by entity and not by
  // policy.
  exec(
      "INSERT INTO cloud_sync_conflicts VALUES "
      "('agree', 'note', 'n1', NULL, '{\"a\":1}', '{\"a\":1.0}', 'p1', 'open', 1, 1), "
      "('differ', 'note', 'n1', NULL, '{\"a\":1}', '{\"a\":2}', 'p2', 'open', 1, 1), "
      "('other', 'note', 'n2', NULL, '{}', '{}', 'p1', 'open', 1, 1)");
  // Only 'agree' is settled, at time 30: 'differ' holds 1 against 2, and 'other' agrees but
  // belongs to note n2. The row "new" is not stored.
  auto kept = record_cloud_sync_conflict(conn_, conflict("new", R"({"t":1})", R"({"t":1})", 30));
  ASSERT_TRUE(kept);
  EXPECT_EQ(text("SELECT group_concat(uuid || '=' || status || updated_at, ' ') FROM "
                 "(SELECT * FROM cloud_sync_conflicts ORDER BY uuid)"),
            "agree=resolved30 differ=open1 other=open1");
  auto bad = record_cloud_sync_conflict(conn_, conflict("bad", "{", "{}", 40));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "parse left snapshot");
}

}  // namespace
}  // namespace bq::sync::local_state
