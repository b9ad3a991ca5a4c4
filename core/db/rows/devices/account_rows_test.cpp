/*
 * Checks the account, AI profile, evidence and analysis rows, and the listing of online library
 * sources, against a real database. The tests put rows in with plain SQL, call the functions and
 * then look at the outcome through raw queries or through the read functions. This way stored
 * values that the write functions would not produce, such as padded names or chosen attempt
 * counts, can be tried too. Times are small fixed numbers handed in as `now`, so leases and delays
 * can be checked exactly.
 */
#include "core/db/rows/devices/account_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/catalogues/online_library_source_rows.h"
#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

class AccountRowsTest : public test_support::LibraryTest {
 protected:
  // Replaces the row under the same key, so each case in a loop starts from a fresh row and
  // nothing is left from the case before. The name is padded on purpose, to show that reading
  // trims it.
  void add_account(std::string_view status, int64_t attempts, std::optional<int64_t> next) {
    exec(fmt::format(
        "INSERT OR REPLACE INTO user_accounts (account_uuid, username, updated_at, sync_status, "
        "sync_attempt_count, next_sync_attempt_at) VALUES ('default', '  Ann  ', 1, '{}', {}, {})",
        status, attempts, next ? std::to_string(*next) : "NULL"));
  }
  // Has no WHERE clause and so relies on the table holding a single account.
  std::string account_status() {
    return text("SELECT sync_status FROM user_accounts").value_or("<none>");
  }
  // ASSERT_TRUE ends only this helper when it fails; the calling test goes on.
  void claim(std::string_view key, int64_t now) {
    domain::CloudUserAccountEntry entry;
    entry.account_uuid = key;
    ASSERT_TRUE(claim_user_accounts_for_sync(conn_, std::span(&entry, 1), now));
  }
};

TEST_F(AccountRowsTest, KeysAndUsernamesAreNormalised) {
  EXPECT_EQ(normalize_account_key("   "), "default");
  EXPECT_EQ(normalize_account_key(""), "default");
  // The no-break space is trimmed as well, so trimming covers Unicode whitespace and not just
  // ASCII.
  EXPECT_EQ(normalize_account_key(" a\u00a0"), "a");
  EXPECT_EQ(default_username(std::nullopt), "Reader");
  EXPECT_EQ(default_username(std::string(" \t")), "Reader");
  EXPECT_EQ(default_username(std::string("  Ann  ")), "Ann");

  add_account("pending", 0, std::nullopt);
  // The spaces must survive both the read and the conversion to a record, unlike those round the
  // username.
  exec("UPDATE user_accounts SET avatar = ' a.png '");
  auto account = read_user_account(conn_);
  ASSERT_TRUE(account && *account);
  EXPECT_EQ((*account)->username, "Ann");
  const auto record = user_account_row_to_record(**account);
  EXPECT_EQ(record.account_uuid, "default");
  EXPECT_EQ(record.avatar, " a.png ");
}

TEST_F(AccountRowsTest, ClaimTakesPendingAndDueFailedRowsWithALease) {
  struct Case {
    std::string status;
    std::optional<int64_t> next;
    bool taken;
  };
  // With `now` at 1000 the failed rows test both sides of the limit: 999 and 1000 are due, 1001 is
  // not. The pending row with 5000 is taken because a retry time holds back failed rows only.
  const Case cases[] = {
      {"pending", std::nullopt, true},  {"pending", 5000, true}, {"failed", 999, true},
      {"failed", 1000, true},           {"failed", 1001, false}, {"synced", std::nullopt, false},
      {"running", std::nullopt, false},
  };
  for (const Case& c : cases) {
    add_account(c.status, 2, c.next);
    claim("  ", 1000);
    // A row that was running beforehand still reads "running" afterwards, so the status alone
    // would wrongly count it as taken.
    const bool taken = account_status() == "running" && c.status != "running";
    EXPECT_EQ(taken, c.taken) << c.status << " " << c.next.value_or(-1);
    if (taken) {
      // The lease end is 1000 + 300, and the count goes from the 2 set by add_account to 3.
      EXPECT_EQ(integer("SELECT next_sync_attempt_at FROM user_accounts"), 1300);
      EXPECT_EQ(integer("SELECT sync_attempt_count FROM user_accounts"), 3);
    }
  }
}

TEST_F(AccountRowsTest, FailureBacksOffByAttemptCount) {
  // Pairs of stored attempt count and expected delay in seconds. 7 and 40 both give 900, which
  // shows the upper bound.
  const std::pair<int64_t, int64_t> cases[] = {{0, 5},  {1, 5},   {2, 15},  {3, 30},
                                               {4, 60}, {5, 300}, {7, 900}, {40, 900}};
  for (auto [attempts, delay] : cases) {
    add_account("running", attempts, std::nullopt);
    ASSERT_TRUE(mark_user_account_sync_failed(conn_, "default", "offline", 1000));
    EXPECT_EQ(integer("SELECT next_sync_attempt_at FROM user_accounts"), 1000 + delay) << attempts;
    EXPECT_EQ(account_status(), "failed");
  }
  EXPECT_EQ(account_sync_retry_delay(std::nullopt), 5);
  // A key without a row changes nothing and succeeds.
  EXPECT_TRUE(mark_user_account_sync_failed(conn_, "other", "offline", 1000));
  // The loop left the row failed with 40 attempts, so this also shows the count falling from 40 to
  // 0.
  ASSERT_TRUE(mark_user_account_synced(conn_, " default ", 2000));
  EXPECT_EQ(account_status(), "synced");
  EXPECT_EQ(integer("SELECT sync_attempt_count FROM user_accounts"), 0);
  ASSERT_TRUE(mark_user_account_sync_pending(conn_, ""));
  EXPECT_EQ(account_status(), "pending");
}

TEST_F(AccountRowsTest, AiProfilesDueClaimAndDelete) {
  for (int i = 0; i < 3; ++i) {
    // The times are 10, 9 and 8 for p0, p1 and p2, which makes p2 the oldest. The doubled braces
    // are fmt's escape and store '{}'.
    exec(
        fmt::format("INSERT INTO user_ai_profile_snapshots (profile_key, summary_json, "
                    "updated_at, model, input_hash) VALUES ('p{}', '{{}}', {}, 'm', 'h')",
                    i, 10 - i));
  }
  exec("UPDATE user_ai_profile_snapshots SET deleted_at = 50 WHERE profile_key = 'p2'");
  // A limit of 0 is raised to 1, and the one row returned is the oldest. It is marked as deleted,
  // so deletions count as due too and carry their time along.
  auto one = list_user_ai_profiles_due_for_sync(conn_, 0);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].profile_key, "p2");
  EXPECT_EQ((*one)[0].deleted_at, 50);
  EXPECT_EQ(list_user_ai_profiles_due_for_sync(conn_, 1000)->size(), 3u);

  ASSERT_TRUE(claim_user_ai_profiles_for_sync(conn_, *one, 100));
  EXPECT_EQ(text("SELECT sync_status FROM user_ai_profile_snapshots WHERE profile_key = 'p2'"),
            "running");
  // p2 is running now and has dropped out, leaving p0 and p1.
  EXPECT_EQ(list_user_ai_profiles_due_for_sync(conn_, 10)->size(), 2u);
  EXPECT_EQ((*get_user_ai_profile_version(conn_, "p2"))->deleted_at, 50);
  EXPECT_EQ(list_user_ai_profile_snapshots(conn_)->size(), 3u);

  ASSERT_TRUE(delete_user_ai_profile_snapshots(conn_));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM user_ai_profile_snapshots"), 0);
}

TEST_F(AccountRowsTest, EvidenceSnapshotsAndAnalysisState) {
  // The `active` column is not given, so its default has to make all three rows active.
  exec(
      "INSERT INTO user_profile_evidence (uuid, source_type, source_id, occurred_at, "
      "captured_at, base_weight, half_life_days) VALUES ('a', 'note', 's1', 5, 5, 1, 30), "
      "('b', 'note', 's2', 9, 9, 2, 30), ('c', 'note', 's3', 9, 9, 1.5, 30)");
  ASSERT_TRUE(deactivate_profile_evidence_by_source_id(conn_, "s2"));
  ASSERT_TRUE(deactivate_profile_evidence_by_source_id(conn_, "none"));
  auto evidence = list_user_profile_evidence(conn_);
  ASSERT_TRUE(evidence);
  ASSERT_EQ(evidence->size(), 2u);
  EXPECT_EQ((*evidence)[0].uuid, "c");
  EXPECT_EQ((*evidence)[1].uuid, "a");
  EXPECT_EQ((*evidence)[1].base_weight, 1.0);  // stored as INTEGER, read as real

  // 2147483648 is one more than int32_t can hold; the update below then tries the lowest value
  // that fits.
  exec(
      "INSERT INTO user_profile_snapshots VALUES ('k', '{}', 2147483648, 'ok', 1, 2, 3, 4, "
      "NULL)");
  auto snapshots = list_user_profile_snapshots(conn_);
  ASSERT_FALSE(snapshots);
  exec("UPDATE user_profile_snapshots SET index_score = -2147483648");
  snapshots = list_user_profile_snapshots(conn_);
  ASSERT_TRUE(snapshots) << snapshots.error().display();
  EXPECT_EQ((*snapshots)[0].index_score, -2147483648LL);

  // The star opens the Result, so this checks for an empty optional and not for an error.
  EXPECT_FALSE(*get_user_profile_analysis_state(conn_));
  exec(
      "INSERT INTO user_profile_analysis_state (analysis_key, failure_count) "
      "VALUES ('global', 2)");
  EXPECT_EQ((*get_user_profile_analysis_state(conn_))->failure_count, 2);
}

TEST_F(AccountRowsTest, OnlineSourcesInRegistrationOrder) {
  EXPECT_TRUE(list_online_library_sources(conn_)->empty());
  exec(
      "INSERT INTO online_library_sources VALUES ('b', 'B', 'opds', 'u', 5, 5, 1), "
      "('a', 'A', 'opds', 'u', 5, 5, 1), ('c', 'C', 'opds', 'u', 4, 4, 1), "
      "('z', 'Z', 'opds', 'u', 9, 9, 0)");
  auto sources = list_online_library_sources(conn_);
  ASSERT_TRUE(sources);
  std::vector<std::string> ids;
  for (const auto& s : *sources) ids.push_back(s.id);
  // z leads through its last column, 0 against 1, although its times are the latest. Then c comes
  // with 4 before the two with 5, and the id puts a before b.
  EXPECT_EQ(ids, (std::vector<std::string>{"z", "c", "a", "b"}));
  EXPECT_FALSE(*get_online_library_source(conn_, "nope"));
  EXPECT_EQ((*get_online_library_source(conn_, "a"))->name, "A");
}

}  // namespace
}  // namespace bq::db
