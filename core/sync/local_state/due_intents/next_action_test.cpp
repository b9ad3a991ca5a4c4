/*
 * These tests seed a scratch database with intents, a run lease and provider state, ask for the
 * next action at a fixed time, and compare the answer and the rows left behind. The decision takes
 * its clock, network and host as arguments, so no test sleeps or connects anywhere. Deciding also
 * writes: stale claims, empty deferrals and far-off cover retries are repaired on the way, and
 * several tests call it only for that. The last group adds the device's run lock, held by a forked
 * process that is killed to stand for a dead run.
 */
#include "core/sync/local_state/due_intents/next_action.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <limits>

#include "core/sync/local_state/due_intents/due_intents_test_support.h"
#include "core/sync/local_state/run_lease.h"
#include "core/sync/local_state/run_lock.h"

namespace bq::sync::local_state {
namespace {

using test_support::kAccount;

// The expected strings and some of the SQL spell times derived from this out as literals, such as
// 10020 or 10030, so a new value means changing those too.
constexpr int64_t kNow = 10'000;

class NextActionTest : public test_support::DueIntentsTest {
 protected:
  // Leaves wait_for_lease_holder off, so it asks as a run's own claim would. The call writes its
  // repairs to the database, so a second call starts from what the first one left.
  CloudSyncNextAction decide(bool network = true, bool host = true, int64_t now = kNow) {
    auto next = repair_legacy_sync_obligations(
        conn_, CloudSyncNextActionInput{std::string(kAccount), now, network, host});
    // A non-fatal check, because gtest's fatal ones need a function that returns void. After an
    // error the caller gets a default action and goes on to its own comparison.
    EXPECT_TRUE(next) << (next ? "" : next.error().message);
    return next ? *next : CloudSyncNextAction{};
  }
};

// Puts the whole action on one line, so that one string comparison covers kind, time, ids and
// reason. Ids keep their order, which makes the order of the group part of each expectation, and
// an absent time or reason reads "null".
std::string describe(const CloudSyncNextAction& a) {
  std::string ids;
  for (const auto& id : a.intent_ids) ids += (ids.empty() ? "" : ",") + id;
  return fmt::format("{} at={} ids=[{}] reason={}", a.kind, a.at ? std::to_string(*a.at) : "null",
                     ids, a.reason.value_or("null"));
}

// Each row seeds one state and names the single action expected from it. Where several conditions
// meet in a row, the expected line shows which one wins.
TEST_F(NextActionTest, DecisionFollowsIntentsNetworkHostAndProvider) {
  struct Case {
    const char* name;
    std::function<void(NextActionTest&)> given;
    bool network;
    bool host;
    std::string expected;
  };
  using T = NextActionTest;
  const Case cases[] = {
      {"nothing at all, even offline", [](T&) {}, false, true, "idle at=null ids=[] reason=null"},
      {"pending in the future",
       [](T& t) {
         // The earlier of the two times is the wake-up: 10000 + 20 = 10020, although that intent
         // was added second.
         t.add({.id = "a", .reason = "local_mutation", .earliest_at = kNow + 50});
         t.add({.id = "b", .reason = "manual", .earliest_at = kNow + 20});
       },
       true, true, "wake_at at=10020 ids=[] reason=coalescing"},
      // Written while the clock was an hour ahead, since set back: each
      // keeps the wait it was written with, from now, not the hour.
      {"pending written an hour ahead of the clock",
       [](T& t) {
         // The wait counts from updated_at: 13602 - 13600 = 2 s, so it is due at 10002, ahead of
         // the other intent at 10050. Counted from created_at it would be 17 s.
         t.add({.id = "a", .reason = "bootstrap", .earliest_at = kNow + 3602,
                .created_at = kNow + 3585, .updated_at = kNow + 3600});
         t.add({.id = "b", .reason = "local_mutation", .earliest_at = kNow + 50});
       },
       true, true, "wake_at at=10002 ids=[] reason=coalescing"},
      {"written ahead with no wait, and one written ahead but due long ago",
       [](T& t) {
         // Here the wait is 13600 - 13600 = 0, so the intent is due now. The other one has an
         // earliest_at of 9500, already past, and its updated_at in the future does not hold it
         // back.
         t.add({.id = "a", .reason = "bootstrap", .earliest_at = kNow + 3600,
                .created_at = kNow + 3600, .updated_at = kNow + 3600});
         t.add({.id = "b", .reason = "manual", .earliest_at = kNow - 500, .created_at = kNow - 600,
                .updated_at = kNow + 3600});
       },
       true, true, "run_now at=10000 ids=[b,a] reason=intent_due"},
      {"scheduled a minute ahead, as a failed cover is: kept",
       [](T& t) {
         // By the rule of the cases above this wait would be 0 and the intent would run now. The
         // expected 10060 shows that a row only 60 s ahead is not taken for a clock that was set
         // back.
         t.add({.id = "a", .reason = "cover_transfer", .earliest_at = kNow + 60,
                .created_at = kNow + 60, .updated_at = kNow + 60});
       },
       true, true, "wake_at at=10060 ids=[] reason=coalescing"},
      {"a claim 119 s old stays; its recovery comes before the pending intent",
       [](T& t) {
         // The claim dates from 9881 and goes stale at 9881 + 120 = 10001, before the pending
         // intent is due at 10050.
         t.add({.id = "r", .reason = "manual", .status = "running", .updated_at = kNow - 119});
         t.add({.id = "a", .reason = "local_mutation", .earliest_at = kNow + 50});
       },
       true, true, "wake_at at=10001 ids=[] reason=claim_recovery"},
      {"only a fresh claim: wait for it to go stale",
       [](T& t) {
         // 9970 + 120 = 10090.
         t.add({.id = "r", .reason = "manual", .status = "running", .updated_at = kNow - 30});
       },
       true, true, "wake_at at=10090 ids=[] reason=claim_recovery"},
      {"the lease outlives the claim",
       [](T& t) {
         // The claim alone would be stale at 10090, but the lease's heartbeat of 10100 keeps it
         // alive until 10220. The later of the two bounds is the wake-up, since a claim does not
         // go back while the lease lives.
         t.add({.id = "r", .reason = "manual", .status = "running", .updated_at = kNow - 30});
         t.lease(kNow + 100);
       },
       true, true, "wake_at at=10220 ids=[] reason=claim_recovery"},
      {"due but offline", [](T& t) { t.add({.id = "a", .reason = "manual", .earliest_at = kNow}); },
       false, true, "wait_for_network at=null ids=[] reason=network_unavailable"},
      {"due but no host", [](T& t) { t.add({.id = "a", .reason = "manual", .earliest_at = kNow}); },
       true, false, "wait_for_host at=null ids=[] reason=host_unavailable"},
      {"transient block",
       [](T& t) {
         t.add({.id = "a", .reason = "manual", .earliest_at = kNow});
         // The block ends at kNow + 30. This class is reported under the general reason
         // transient_retry_pending, while the classes in the next cases keep their own names.
         t.provider_state("blocked_until, last_error_class", "10030, 'request_limited'");
       },
       true, true, "wait_for_provider at=10030 ids=[] reason=transient_retry_pending"},
      // A stall, a server gone or a web page for an answer: the runs held
      // back say what happened, not only that a retry is pending.
      {"transient block of a failure with a name",
       [](T& t) {
         t.add({.id = "a", .reason = "manual", .earliest_at = kNow});
         t.provider_state("blocked_until, last_error_class", "10030, 'server_stalled'");
       },
       true, true, "wait_for_provider at=10030 ids=[] reason=server_stalled"},
      {"transient block of a web page for an answer",
       [](T& t) {
         t.add({.id = "a", .reason = "manual", .earliest_at = kNow});
         t.provider_state("blocked_until, last_error_class", "10030, 'unexpected_server_reply'");
       },
       true, true, "wait_for_provider at=10030 ids=[] reason=unexpected_server_reply"},
      {"rate_limited is not in the transient set",
       [](T& t) {
         t.add({.id = "a", .reason = "manual", .earliest_at = kNow});
         t.provider_state("blocked_until, last_error_class", "10030, 'rate_limited'");
       },
       true, true, "wait_for_provider at=10030 ids=[] reason=rate_limited"},
      {"block without a class",
       [](T& t) {
         t.add({.id = "a", .reason = "manual", .earliest_at = kNow});
         // The block holds without an error class too; only the reason is missing.
         t.provider_state("blocked_until", "10030");
       },
       true, true, "wait_for_provider at=10030 ids=[] reason=null"},
      {"a block that has ended",
       [](T& t) {
         t.add({.id = "a", .reason = "manual", .earliest_at = kNow});
         // The end of a block is exclusive: with blocked_until equal to now, the work runs.
         t.provider_state("blocked_until, last_error_class", "10000, 'request_limited'");
       },
       true, true, "run_now at=10000 ids=[a] reason=intent_due"},
      {"the user must act",
       [](T& t) {
         t.add({.id = "a", .reason = "manual", .earliest_at = kNow});
         // No wake-up time is given although blocked_until is 11800: while the user has to act,
         // the answer names the error class and offers no retry time.
         t.provider_state("requires_user_action, last_error_class, blocked_until",
                          "1, 'authentication_failed', 11800");
       },
       true, true, "wait_for_provider at=null ids=[] reason=authentication_failed"},
      {"a refused password, once its pause has passed",
       [](T& t) {
         t.add({.id = "a", .reason = "manual", .earliest_at = kNow});
         // The flag is still 1, but for this class it holds only as long as the pause, which ends
         // at exactly 10000.
         t.provider_state("requires_user_action, last_error_class, blocked_until",
                          "1, 'authentication_failed', 10000");
       },
       true, true, "run_now at=10000 ids=[a] reason=intent_due"},
      {"a refused permission, once its pause has passed",
       [](T& t) {
         t.add({.id = "a", .reason = "manual", .earliest_at = kNow});
         t.provider_state("requires_user_action, last_error_class, blocked_until",
                          "1, 'permission_denied', 9000");
       },
       true, true, "run_now at=10000 ids=[a] reason=intent_due"},
      {"server data that could not be repaired, within its pause",
       [](T& t) {
         t.add({.id = "a", .reason = "manual", .earliest_at = kNow});
         // During the pause this class answers like a refused password: its own name and no time.
         t.provider_state("requires_user_action, last_error_class, blocked_until",
                          "1, 'remote_data_unrecoverable', 11800");
       },
       true, true, "wait_for_provider at=null ids=[] reason=remote_data_unrecoverable"},
      {"server data that could not be repaired, once its pause has passed",
       [](T& t) {
         t.add({.id = "a", .reason = "manual", .earliest_at = kNow});
         t.provider_state("requires_user_action, last_error_class, blocked_until",
                          "1, 'remote_data_unrecoverable', 10000");
       },
       true, true, "run_now at=10000 ids=[a] reason=intent_due"},
      {"a configuration to mend, past its pause too",
       [](T& t) {
         t.add({.id = "a", .reason = "manual", .earliest_at = kNow});
         // The pause ended at 9000 and the answer is still to wait, unlike the classes above: for
         // this one the flag alone decides.
         t.provider_state("requires_user_action, last_error_class, blocked_until",
                          "1, 'invalid_configuration', 9000");
       },
       true, true, "wait_for_provider at=null ids=[] reason=invalid_configuration"},
      {"the user must act, no class",
       [](T& t) {
         t.add({.id = "a", .reason = "manual", .earliest_at = kNow});
         // With no class to report, the reason falls back to user_action_required.
         t.provider_state("requires_user_action", "1");
       },
       true, true, "wait_for_provider at=null ids=[] reason=user_action_required"},
      {"one group: the lead's canonical key",
       [](T& t) {
         // The manual intent leads although the local mutation was due earlier (9980 against 9990)
         // and created earlier, so the reason's priority counts before the times. The reader_open
         // intent is due as well but is tied to one book, so it stays out of this group, and the
         // last intent is not due until 10005.
         t.add({.id = "m", .reason = "manual", .earliest_at = kNow - 10, .created_at = 5});
         t.add({.id = "l", .reason = "local_mutation", .earliest_at = kNow - 20, .created_at = 1});
         t.add({.id = "o",
                .reason = "reader_open",
                .earliest_at = kNow - 5,
                .entity_keys_json = R"(["book:b1"])"});
         t.add({.id = "later", .reason = "manual", .earliest_at = kNow + 5});
       },
       true, true, "run_now at=10000 ids=[m,l] reason=intent_due"},
      {"equal priority and times: ids in byte order",
       [](T& t) {
         // The spaces around the reason do not change its priority: it ranks level with startup
         // and enabled, which leaves only the ids to order by. They are added out of order, so
         // insertion order cannot produce the expected result.
         t.add({.id = "b", .reason = " retry ", .earliest_at = kNow});
         t.add({.id = "a", .reason = "startup", .earliest_at = kNow});
         t.add({.id = "ab", .reason = "enabled", .earliest_at = kNow});
       },
       true, true, "run_now at=10000 ids=[a,ab,b] reason=intent_due"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest has already run this once for the test; running it again for each case gives a fresh
    // start, which the expected ids rely on.
    SetUp();
    c.given(*this);
    EXPECT_EQ(describe(decide(c.network, c.host)), c.expected);
  }
}

// A stale claim is put back only when the account's lease has expired too. The same rows are
// decided on twice, first under a live lease and then under an expired one.
TEST_F(NextActionTest, StaleClaimsGoBackOnlyWithoutALiveLease) {
  // Exactly 120 s old, which already counts as stale.
  add({.id = "stale",
       .reason = "manual",
       .status = "running",
       .updated_at = kNow - 120,
       .coalesce_key = "full"});
  // A pending intent with the same coalesce key as the stale claim. The claim is therefore
  // superseded rather than made pending, which would leave two pending intents for one key.
  add({.id = "successor", .reason = "manual", .earliest_at = kNow + 500, .coalesce_key = "full"});
  add({.id = "alone",
       .reason = "local_mutation",
       .status = "running",
       .updated_at = kNow - 200,
       .coalesce_key = "other"});
  // One second short of the bound, so it stays claimed even after the lease has expired.
  add({.id = "young",
       .reason = "manual",
       .status = "running",
       .updated_at = kNow - 119,
       .coalesce_key = "young"});

  lease(kNow - 10);  // heartbeat + 120 is still ahead: the run lives
  // Called for its repairs alone; the returned action does not matter here.
  decide();
  EXPECT_EQ(status_of("stale"), "running");
  EXPECT_EQ(status_of("alone"), "running");

  exec("UPDATE cloud_sync_run_leases SET heartbeat_at = 9880");  // 9880 + 120 == now: expired
  decide();
  EXPECT_EQ(status_of("stale"), "superseded");
  EXPECT_EQ(status_of("alone"), "pending");
  EXPECT_EQ(status_of("young"), "running");
  // Giving a claim back clears its run and stamps it with the current time, while earliest_at
  // reads 0, so the work is due at once.
  EXPECT_EQ(text("SELECT ifnull(run_id, 'null') || ' ' || updated_at || ' ' || earliest_at "
                 "FROM cloud_sync_intents WHERE id = 'alone'"),
            "null 10000 0");
}

// A run that died mid-way (or one still working) holds the lease: the
// front end is told to wait until its heartbeat would be stale, and then
// to run the work the dead run had claimed. A run's own claim still runs.
TEST_F(NextActionTest, WhileAnotherRunHoldsTheLeaseTheFrontEndWaitsForItToGoStale) {
  // Calls the decision directly because decide() cannot set wait_for_lease_holder.
  const auto ask = [&](int64_t now, bool front_end = true) {
    CloudSyncNextActionInput input{std::string(kAccount), now, true, true};
    input.wait_for_lease_holder = front_end;
    auto next = repair_legacy_sync_obligations(conn_, input);
    EXPECT_TRUE(next) << (next ? "" : next.error().message);
    return next ? describe(*next) : std::string();
  };
  // Claim and heartbeat both date from 9995, so both turn stale at 9995 + 120 = 10115.
  add({.id = "claimed", .reason = "manual", .status = "running", .updated_at = kNow - 5});
  add({.id = "new", .reason = "local_mutation", .earliest_at = kNow - 1});
  lease(kNow - 5);

  struct Case {
    const char* name;
    int64_t now;
    bool front_end;
    std::string expected;
  };
  // The cases share one database and run in order of time. The stale case has to come last,
  // because it puts the dead run's claim back and the earlier cases need it still claimed.
  const Case cases[] = {
      {"fresh lease", kNow, true, "wake_at at=10115 ids=[] reason=run_lease_held"},
      {"a run's own claim is not held back", kNow, false,
       "run_now at=10000 ids=[new] reason=intent_due"},
      {"one second before it is stale", kNow + 114, true,
       "wake_at at=10115 ids=[] reason=run_lease_held"},
      {"stale: the dead run's claim is due again with the new work", kNow + 115, true,
       "run_now at=10115 ids=[claimed,new] reason=intent_due"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(c.now, c.front_end), c.expected);
  }
}

// A deferral counts as empty when no failure is stored with it. It is then wiped, class and block
// together, and the work runs although the block had 500 s left.
TEST_F(NextActionTest, AnEmptyDeferralIsForgottenOneWithSomethingToWaitForIsKept) {
  provider_state("last_error_class, blocked_until", "'sync_deferred', 10500");
  add({.id = "a", .reason = "manual", .earliest_at = kNow});
  EXPECT_EQ(decide().kind, "run_now");
  EXPECT_EQ(text("SELECT ifnull(last_error_class, 'null') || ' ' || ifnull(blocked_until, "
                 "'null') FROM cloud_sync_provider_runtime_state"),
            "null null");

  // The same deferral, now with a stored failure, is kept and holds the work back until 10500. Its
  // reason is the general one for a pending retry, not the name of the class.
  exec(
      "UPDATE cloud_sync_provider_runtime_state SET last_error_class = 'sync_deferred', "
      "blocked_until = 10500, last_failure_json = '{\"code\":1}'");
  EXPECT_EQ(describe(decide()), "wait_for_provider at=10500 ids=[] reason=transient_retry_pending");
}

// The flag is set as in the cases of the decision table that wait for the user, but under an
// iCloud account key it does not stop the run.
TEST_F(NextActionTest, UserActionIsHonouredOnlyForFileBackedProviders) {
  const std::string icloud = "icloud:device_apple";
  add({.id = "a", .reason = "manual", .earliest_at = kNow, .account_key = icloud});
  exec(
      "INSERT INTO cloud_sync_provider_runtime_state(account_key, updated_at, "
      "requires_user_action, last_error_class) VALUES('icloud:device_apple', 0, 1, "
      "'authentication_failed')");
  auto next = repair_legacy_sync_obligations(conn_, {icloud, kNow, true, true});
  ASSERT_TRUE(next);
  EXPECT_EQ(describe(*next), "run_now at=10000 ids=[a] reason=intent_due");
}

// Times near the ends of the 64-bit range must neither overflow nor turn a fresh claim into a
// stale one.
TEST_F(NextActionTest, RecoveryTimeSaturatesAtTheEdgesOfTime) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Due at the largest time there is and asked about at that same moment: it has to count as due
  // now.
  add({.id = "a", .reason = "manual", .earliest_at = kMax});
  EXPECT_EQ(describe(decide(true, true, kMax)),
            fmt::format("run_now at={} ids=[a] reason=intent_due", kMax));
  // This claim is only 4 s old at the time of the next decision, which is min + 5.
  add({.id = "r",
       .reason = "manual",
       .status = "running",
       .updated_at = std::numeric_limits<int64_t>::min() + 1});
  // now - 120 saturates at the smallest value instead of wrapping to the
  // largest, which would make this claim stale.
  decide(true, true, std::numeric_limits<int64_t>::min() + 5);
  EXPECT_EQ(status_of("r"), "running");
  // At an ordinary time the same claim is far past the 120 s bound, so it is given back. That
  // shows it was the clock, not the row, that kept it running before.
  decide(true, true, kNow);
  EXPECT_EQ(status_of("r"), "pending");
}

// The stored retry is 600 s away. The decision cuts it to 60 s, answers with 10060 and writes that
// time back to the receipt, so the row and the answer agree.
TEST_F(NextActionTest, AFailedCoverWaitsAtMostAMinuteAndIsDecidedOn) {
  configure_sync_provider();
  exec("INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.enabled', '1')");
  exec("INSERT INTO books(uuid, title) VALUES('b', 't')");
  exec(fmt::format(
      "INSERT INTO cloud_book_cover_receipts(account_key, book_uuid, next_attempt_at, last_error) "
      "VALUES('{}', 'b', {}, 'cover_transfer_failed')",
      kAccount, kNow + 600));
  const CloudSyncNextAction next = decide();
  EXPECT_EQ(next.at, kNow + 60) << describe(next);
  EXPECT_EQ(integer("SELECT next_attempt_at FROM cloud_book_cover_receipts"), kNow + 60);
}

// A process that holds the device's run lock until it is killed.
class LockHolder {
 public:
  // Returns once the child has reported that it holds the lock. The pipe carries that report: the
  // child writes one byte after taking the lock, and the parent blocks until it arrives, so a test
  // cannot look at the lock too early.
  explicit LockHolder(const std::filesystem::path& path) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      auto lock = DeviceRunLock::try_take(path);
      // _exit skips the exit handlers and static destructors that the child has copied from the
      // test process. Leaving this way closes the pipe unwritten, which the parent sees as end of
      // file.
      if (!lock || !*lock) _exit(2);
      const char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(3);
      // pause returns after a handled signal, hence the loop. The lock object stays in scope, so
      // the lock is kept for as long as the child lives.
      for (;;) pause();
    }
    // The parent has to close its own copy of the write end before reading. Otherwise a child that
    // exits without writing would leave the pipe open, and the read would block for good.
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the holder did not take the lock";
    close(ready[0]);
  }
  // SIGKILL cannot be caught, so the child runs no cleanup of its own, just as in a crash. Waiting
  // for it makes sure the process has ended before the caller tries the lock, and the status
  // confirms that the signal ended it.
  void kill_hard() {
    ASSERT_EQ(kill(pid_, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Keeps the destructor from signalling a process id that the system may have given to another
    // process by then.
    pid_ = -1;
  }
  // Ends a child that the test has not killed itself, for instance when an earlier assertion made
  // it return.
  ~LockHolder() {
    if (pid_ > 0) kill_hard();
  }

 private:
  pid_t pid_ = -1;
};

// Adds a temporary directory for the lock file, so that these tests do not meet a real run's lock
// or each other's.
class GoneRunLeaseTest : public NextActionTest {
 protected:
  void SetUp() override {
    NextActionTest::SetUp();
    // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds the
    // real path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "bq_run_lock_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path lock_path() const { return dir_ / kRunLockFileName; }
  std::filesystem::path dir_;
};

// A run of this device killed while it held the lock and the lease: once
// its lock is free, the next run of the device takes the lease over at
// once and the work the dead run had claimed is due again. While the lock
// is held, nothing is taken.
TEST_F(GoneRunLeaseTest, ThisDevicesKilledRunIsTakenOverOnceItsLockIsFree) {
  // The claim and the heartbeat are only 5 s old, so the 120-second rule would not release
  // anything yet. What follows can come only from the freed lock.
  add({.id = "claimed", .reason = "manual", .status = "running", .updated_at = kNow - 5});
  lease(kNow - 5);
  exec("UPDATE cloud_sync_run_leases SET holder_device = 'linux:dev-1'");

  LockHolder holder(lock_path());
  // A lock held elsewhere is not an error: the result succeeds and holds an empty optional.
  EXPECT_FALSE(*DeviceRunLock::try_take(lock_path())) << "the holder's lock is taken";
  holder.kill_hard();

  auto lock = DeviceRunLock::try_take(lock_path());
  ASSERT_TRUE(lock && *lock) << "the dead holder's lock is free";
  // The device id is passed with spaces around it and still matches the stored holder.
  EXPECT_TRUE(*expire_gone_device_run_lease(conn_, std::string(kAccount), " linux:dev-1 ", kNow));
  EXPECT_EQ(status_of("claimed"), "pending");
  // The acquire happens at the same kNow, with no waiting, and the generation goes from 1 to 2.
  EXPECT_EQ(*acquire_cloud_sync_run_lease(conn_, kAccount, "next", kNow, "linux:dev-1"),
            (RunLeaseAcquisition{RunLeaseAcquisition::Kind::acquired, "next", 2}));
  EXPECT_EQ(*text("SELECT holder_device FROM cloud_sync_run_leases"), "linux:dev-1");
  // A lock taken by one handle refuses another, in the same process too.
  EXPECT_FALSE(*DeviceRunLock::try_take(lock_path()));
  // Dropping the handle frees the lock, so the same process can take it again.
  lock->reset();
  EXPECT_TRUE(*DeviceRunLock::try_take(lock_path()));
}

// A run of this device killed after it claimed its intents and before it
// took its lease leaves them running under no lease: the next run, holding
// the device's lock, gives them back at once (a newer pending intent of the
// same key supersedes one), not after the 120-second rule. Claims under a
// live lease, another device's run, stay.
TEST_F(GoneRunLeaseTest, ClaimsOfARunKilledBeforeItsLeaseAreDueAgainAtOnce) {
  // No lease is seeded, which is what marks these claims as left by a dead run; their age of 5 s
  // plays no part.
  add({.id = "claimed", .reason = "manual", .status = "running", .updated_at = kNow - 5});
  add({.id = "republish",
       .reason = "remote_republish",
       .status = "running",
       .updated_at = kNow - 5,
       .coalesce_key = "remote-republish:catalog"});
  add({.id = "successor",
       .reason = "remote_republish",
       .earliest_at = kNow,
       .created_at = kNow,
       .updated_at = kNow,
       .coalesce_key = "remote-republish:catalog"});
  // The count covers both claims, the one made pending and the one superseded by its successor.
  EXPECT_EQ(*release_leaseless_run_claims(conn_, kAccount, kNow), 2);
  EXPECT_EQ(status_of("claimed"), "pending");
  EXPECT_EQ(status_of("republish"), "superseded");
  EXPECT_EQ(status_of("successor"), "pending");

  // Claims the intent again for the run that holds the lease seeded next. With that lease live,
  // nothing may be given back, so the count is 0.
  exec("UPDATE cloud_sync_intents SET status = 'running', run_id = 'old-run' WHERE id = 'claimed'");
  lease(kNow - 5);
  exec("UPDATE cloud_sync_run_leases SET holder_device = 'linux:dev-2'");
  EXPECT_EQ(*release_leaseless_run_claims(conn_, kAccount, kNow), 0);
  EXPECT_EQ(status_of("claimed"), "running");
}

// A lease of another device, or of a run that held no lock (holder
// unknown), is no sign of a dead run here: it keeps the 120-second rule.
TEST_F(GoneRunLeaseTest, OtherHoldersKeepTheStaleRule) {
  struct Case {
    const char* name;
    // Pasted into the UPDATE as SQL, so a text brings its own quotes and NULL stays a real null.
    const char* holder;  // SQL value
  };
  const Case cases[] = {{"another device", "'linux:dev-2'"}, {"no recorded holder", "NULL"}};
  using K = RunLeaseAcquisition::Kind;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the rows instead of calling SetUp again, which would make a second temporary
    // directory and lose the path of the first before TearDown could remove it.
    exec("DELETE FROM cloud_sync_intents; DELETE FROM cloud_sync_run_leases");
    add({.id = "claimed", .reason = "manual", .status = "running", .updated_at = kNow - 5});
    lease(kNow - 5);
    exec(fmt::format("UPDATE cloud_sync_run_leases SET holder_device = {}", c.holder));
    EXPECT_FALSE(*expire_gone_device_run_lease(conn_, kAccount, "linux:dev-1", kNow));
    EXPECT_EQ(status_of("claimed"), "running");
    // The heartbeat is 9995, so at 10114 it is 119 s old and the old run still holds the lease at
    // generation 1. One second later the bound is reached and the lease passes on.
    EXPECT_EQ(*acquire_cloud_sync_run_lease(conn_, kAccount, "next", kNow + 114, "linux:dev-1"),
              (RunLeaseAcquisition{K::held, "old-run", 1}));
    EXPECT_EQ(*acquire_cloud_sync_run_lease(conn_, kAccount, "next", kNow + 115, "linux:dev-1"),
              (RunLeaseAcquisition{K::acquired, "next", 2}));
  }
}

}  // namespace
}  // namespace bq::sync::local_state
