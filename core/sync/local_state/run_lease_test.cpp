/*
 * Checks the lease rules against a database file: acquire, heartbeat and release, two connections
 * racing, a holder process that is killed, and the check made between phases. Times are passed in
 * as plain numbers, so a lease can grow stale without any waiting. The stored row is read back
 * beside the returned answer, since the answer alone would not show a heartbeat that moved back or
 * an acquired time that was rewritten. The race and the killed holder rely on several connections
 * opening the same file.
 */
#include "core/sync/local_state/run_lease.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <limits>
#include <thread>

#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/local_state/run_lease_heartbeat.h"

namespace bq::sync::local_state {
namespace {

class RunLeaseTest : public test_support::FileDatabaseTest {
 protected:
  struct Row {
    std::string run_id;
    int64_t generation, acquired_at, heartbeat_at;
  };
  std::optional<Row> row(std::string_view account) {
    auto stmt = conn_.prepare(
        "SELECT run_id, generation, acquired_at, heartbeat_at FROM cloud_sync_run_leases "
        "WHERE account_key = ?1");
    stmt->bind_all(account);
    if (!*stmt->step()) return std::nullopt;
    return Row{*stmt->text(0), *stmt->integer(1), *stmt->integer(2), *stmt->integer(3)};
  }
};

TEST_F(RunLeaseTest, AcquireRefreshTakeOverAndRelease) {
  struct Step {
    const char* name;
    std::string run_id;
    int64_t now;
    RunLeaseAcquisition answer;
    int64_t heartbeat_at;
    int64_t acquired_at;
  };
  using K = RunLeaseAcquisition::Kind;
  // The steps work on one row, so their order matters. Run-a's heartbeat ends up at 1050, as the
  // older time 1010 does not move it back. At 1169 it is 119 seconds old and run-b is refused; at
  // 1170 it is 120 seconds old and run-b takes over with generation 2 and a new acquired time.
  const Step steps[] = {
      {"a new lease", "run-a", 1000, {K::acquired, "run-a", 1}, 1000, 1000},
      {"the same run refreshes it", " run-a ", 1050, {K::acquired, "run-a", 1}, 1050, 1000},
      {"the same run with an older time keeps the heartbeat",
       "run-a",
       1010,
       {K::acquired, "run-a", 1},
       1050,
       1000},
      {"another run at 119 seconds", "run-b", 1169, {K::held, "run-a", 1}, 1050, 1000},
      {"another run at 120 seconds", "run-b", 1170, {K::acquired, "run-b", 2}, 1170, 1170},
      {"the old run cannot take it back", "run-a", 1200, {K::held, "run-b", 2}, 1170, 1170},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // The padded key is read back below as "acct", which shows that the trimmed form is stored.
    auto lease = acquire_cloud_sync_run_lease(conn_, " acct ", s.run_id, s.now);
    ASSERT_TRUE(lease) << lease.error().message;
    EXPECT_EQ(*lease, s.answer);
    auto stored = row("acct");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->heartbeat_at, s.heartbeat_at);
    EXPECT_EQ(stored->acquired_at, s.acquired_at);
  }
  // Run-a's token from before the takeover no longer matches the row.
  EXPECT_EQ(*heartbeat_cloud_sync_run_lease(conn_, "acct", "run-a", 1, 1300), false);
  // True means the lease is still held, not that the row changed: the time 1100 is older than the
  // stored 1170, which stays.
  EXPECT_EQ(*heartbeat_cloud_sync_run_lease(conn_, "acct", "run-b", 2, 1100), true);
  EXPECT_EQ(row("acct")->heartbeat_at, 1170);
  EXPECT_EQ(*heartbeat_cloud_sync_run_lease(conn_, " acct", "run-b ", 2, 1250), true);
  EXPECT_EQ(row("acct")->heartbeat_at, 1250);

  // The run is right but the generation is an old one, so the row must survive.
  EXPECT_EQ(*release_cloud_sync_run_lease(conn_, "acct", "run-b", 1), false);
  EXPECT_TRUE(row("acct"));
  EXPECT_EQ(*release_cloud_sync_run_lease(conn_, "acct", "run-b", 2), true);
  EXPECT_FALSE(row("acct"));
  EXPECT_EQ(*heartbeat_cloud_sync_run_lease(conn_, "acct", "run-b", 2, 1300), false);
}

TEST_F(RunLeaseTest, AcquireRefusesBlankKeysAndGivesUpAfterFourVanishedRows) {
  struct Case {
    std::string account, run, error;
  };
  // With both values blank, the account key is the one reported.
  const Case cases[] = {
      {" ", "run", "account_key is required"},
      {"", "", "account_key is required"},
      {"acct", " \t", "run_id is required"},
  };
  for (const Case& c : cases) {
    auto lease = acquire_cloud_sync_run_lease(conn_, c.account, c.run, 1000);
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error().message, c.error);
  }
  EXPECT_FALSE(row("acct"));

  // The insert is skipped and no row is there to read: what a holder that
  // releases between the two statements looks like, every time.
  ASSERT_TRUE(
      conn_.exec("CREATE TABLE attempts(n INTEGER);"
                 "CREATE TRIGGER vanish BEFORE INSERT ON cloud_sync_run_leases BEGIN "
                 "INSERT INTO attempts VALUES (1); SELECT RAISE(IGNORE); END"));
  // RAISE(IGNORE) drops the insert without an error but keeps what the trigger wrote before it, so
  // `attempts` gains one row for each try.
  auto lease = acquire_cloud_sync_run_lease(conn_, "acct", "run", 1000);
  ASSERT_FALSE(lease);
  EXPECT_EQ(lease.error().message, "cloud_sync_run_lease_contention");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM attempts"), 4);
}

TEST_F(RunLeaseTest, StaleBoundDoesNotOverflowAtTheEndsOfTime) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  ASSERT_TRUE(conn_.exec(
      "INSERT INTO cloud_sync_run_leases(account_key, run_id, acquired_at, heartbeat_at, "
      "stale_after, generation) VALUES ('acct', 'old', 0, -9223372036854775808, 120, 1)"));
  // The stored heartbeat is the lowest int64_t and `now` is 10 above it, so `now - 120` would fall
  // outside the type's range. The lease is expected to count as stale here, although the two times
  // are only 10 seconds apart.
  auto lease = acquire_cloud_sync_run_lease(conn_, "acct", "new", kMin + 10);
  ASSERT_TRUE(lease) << lease.error().message;
  EXPECT_EQ(*lease, (RunLeaseAcquisition{RunLeaseAcquisition::Kind::acquired, "new", 2}));
}

// Two runs on their own connections race for the same lease, fresh or
// stale; exactly one of them may win each time.
TEST_F(RunLeaseTest, RacingRunsNeverBothHoldTheLease) {
  db::Connection first = open();
  db::Connection second = open();
  constexpr int kRounds = 300;
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stale lease" : "no lease");
    for (int round = 0; round < kRounds; ++round) {
      ASSERT_TRUE(conn_.exec("DELETE FROM cloud_sync_run_leases"));
      // The old heartbeat of 0 is 1000 seconds old when the runs arrive, well past 120, so the
      // winner moves generation 5 to 6; with no row it starts at 1.
      if (stale) {
        ASSERT_TRUE(conn_.exec(
            "INSERT INTO cloud_sync_run_leases(account_key, run_id, acquired_at, heartbeat_at, "
            "stale_after, generation) VALUES ('acct', 'old', 0, 0, 120, 5)"));
      }
      // Lets both threads go together, so that their acquires overlap as far as possible instead
      // of running one after the other.
      std::barrier start(2);
      // Placeholders until the threads assign them. Each thread writes only its own result, and
      // both are read after the joins, so no lock is needed.
      Result<RunLeaseAcquisition> a = fail("not run"), b = fail("not run");
      std::thread ta([&] {
        start.arrive_and_wait();
        a = acquire_cloud_sync_run_lease(first, "acct", "run-a", 1000);
      });
      std::thread tb([&] {
        start.arrive_and_wait();
        b = acquire_cloud_sync_run_lease(second, "acct", "run-b", 1000);
      });
      ta.join();
      tb.join();
      ASSERT_TRUE(a && b) << "round " << round;
      // Unequal answers mean exactly one winner: two winners and two losers both fail here.
      ASSERT_NE(a->acquired(), b->acquired()) << "round " << round;
      const RunLeaseAcquisition& winner = a->acquired() ? *a : *b;
      const RunLeaseAcquisition& loser = a->acquired() ? *b : *a;
      EXPECT_TRUE(loser.held());
      // The loser must be told the winner's run and generation, not those of the old lease it
      // found stale.
      EXPECT_EQ(loser.run_id, winner.run_id);
      EXPECT_EQ(loser.generation, winner.generation);
      auto stored = row("acct");
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->run_id, winner.run_id);
      EXPECT_EQ(stored->generation, stale ? 6 : 1);
      EXPECT_EQ(winner.generation, stored->generation);
    }
  }
}

// A holder process that dies by SIGKILL while its heartbeat runs leaves a
// lease that another process can take only once it is 120 seconds stale.
TEST_F(RunLeaseTest, AKilledHoldersLeaseIsTakenOverOnlyWhenStale) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  // The child leaves only through _exit or a signal, so it never runs the test framework's
  // teardown or the parent's destructors on its copies. The exit codes tell which step failed.
  if (holder == 0) {
    close(ready[0]);
    // An SQLite connection must not be carried across a fork, so the child opens its own instead
    // of using conn_.
    auto conn = db::Connection::open(database_path());
    if (!conn || !conn->set_busy_timeout_ms(10000)) _exit(2);
    auto lease = acquire_cloud_sync_run_lease(*conn, "acct", "holder", 1000);
    if (!lease || !lease->acquired()) _exit(3);
    // The clock stands still at 1000, so however many beats the child writes before it is killed,
    // the heartbeat stays 1000 and the lease turns stale at exactly 1120.
    auto beat = spawn_run_lease_heartbeat(
        database_path(), "acct", "holder", lease->generation,
        {std::chrono::milliseconds(10), std::chrono::seconds(90), [] { return int64_t{1000}; }});
    if (!beat) _exit(4);
    const char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(5);
    // pause() returns after a handled signal, hence the loop; the child has to stay alive with its
    // heartbeat until it is killed.
    for (;;) pause();
  }
  // With the parent's write end closed, a child that exits early makes the read below return 0 and
  // fail the test, where it would otherwise block for good.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  int status = 0;
  // Once the child is reaped it can write no further heartbeat, so the acquires below meet a row
  // that no longer changes.
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFSIGNALED(status));

  using K = RunLeaseAcquisition::Kind;
  // At 1119 the heartbeat is 119 seconds old and the dead holder still counts as holding the
  // lease; one second later it is taken over with generation 2.
  EXPECT_EQ(acquire_cloud_sync_run_lease(conn_, "acct", "next", 1119),
            (RunLeaseAcquisition{K::held, "holder", 1}));
  EXPECT_EQ(acquire_cloud_sync_run_lease(conn_, "acct", "next", 1120),
            (RunLeaseAcquisition{K::acquired, "next", 2}));
}

// A host whose heartbeat runs on the test's database.
class DatabaseHost final : public RunLeaseHost {
 public:
  explicit DatabaseHost(db::Connection& conn) : conn_(conn) {}
  bool cancelled = false;
  int64_t clock = 0;
  int heartbeats = 0;
  bool cancellation_requested() override { return cancelled; }
  int64_t now() override { return clock; }
  Result<bool> heartbeat_run_lease(std::string_view account_key, std::string_view run_id,
                                   int64_t generation, int64_t now) override {
    // Counted so that the cases can tell a check answered by the handle from one that went to the
    // database.
    ++heartbeats;
    return heartbeat_cloud_sync_run_lease(conn_, account_key, run_id, generation, now);
  }

 private:
  db::Connection& conn_;
};

TEST_F(RunLeaseTest, CheckStopsCancelledRunsAndRunsThatLostTheLease) {
  ASSERT_TRUE(acquire_cloud_sync_run_lease(conn_, "acct", "run-a", 1000));
  LeaseHeartbeatHandle held;
  LeaseHeartbeatHandle lost;
  lost.mark_lost();
  struct Case {
    const char* name;
    bool cancelled;
    const LeaseHeartbeatHandle* handle;
    int64_t generation;
    int64_t clock;
    std::string error;  // empty: passes
    int heartbeats;
    int64_t heartbeat_at;
  };
  // The cases share one row and run in order. While a handle is given, the check relies on it and
  // the heartbeat stays at 1000. Without one it beats the database: 1100 is stored, 1050 passes
  // but leaves 1100, and generation 2, which the row does not carry, is reported as lost without
  // writing 1200.
  const Case cases[] = {
      {"cancelled while held", true, &held, 1, 1100, "cloud_sync_cancelled", 0, 1000},
      {"handle says held", false, &held, 1, 1100, "", 0, 1000},
      {"handle says lost", false, &lost, 1, 1100, "cloud sync run lease was lost", 0, 1000},
      {"database heartbeat", false, nullptr, 1, 1100, "", 1, 1100},
      {"older time keeps the newer heartbeat", false, nullptr, 1, 1050, "", 1, 1100},
      {"generation taken over", false, nullptr, 2, 1200, "cloud sync run lease was lost", 1, 1100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DatabaseHost host(conn_);
    host.cancelled = c.cancelled;
    host.clock = c.clock;
    auto status = check_run_lease(host, c.handle, "acct", "run-a", c.generation);
    if (c.error.empty()) {
      EXPECT_TRUE(status) << status.error().message;
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message, c.error);
    }
    EXPECT_EQ(host.heartbeats, c.heartbeats);
    EXPECT_EQ(row("acct")->heartbeat_at, c.heartbeat_at);
  }
  ASSERT_TRUE(
      conn_.exec("CREATE TRIGGER refuse BEFORE UPDATE ON cloud_sync_run_leases "
                 "BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
  DatabaseHost failing(conn_);
  // A heartbeat that fails is not a lost lease: the database's own error must come through, so the
  // caller can tell the two apart.
  auto status = check_run_lease(failing, nullptr, "acct", "run-a", 1);
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().chain(), ::testing::HasSubstr("disk says no"));
}

}  // namespace
}  // namespace bq::sync::local_state
