/*
 * Checks the outgoing sync queue through its stored rows: the upsert that keeps one active row per
 * key, the failure back-off, the release of claims a dead run left, and the claiming of remote
 * deletes. The fixture tests put rows into the state they need with plain SQL, call the queue
 * functions and read the rows back. Times are handed in as arguments, so small numbers such as 10
 * or 100 stand for "now" and the results don't depend on the clock. The mapping from errors to
 * push outcomes is tested without a database, and the race test opens its own database file with
 * one connection per thread.
 */
#include "core/sync/local_state/sync_queue.h"

#include <gmock/gmock.h>

#include <barrier>
#include <filesystem>
#include <set>
#include <thread>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

using test_support::LocalStateTest;

class SyncQueueTest : public LocalStateTest {
 protected:
  // Fixes the operation to "upsert" and the direction to "upload", so only type and key tell rows
  // apart here. Rows with another operation or direction have to be inserted with SQL.
  CloudSyncQueueItem upsert(std::string_view type, std::string_view key, int64_t priority,
                            std::string_view payload, int64_t now) {
    auto item = upsert_cloud_sync_queue_item(conn_, {type, key, "upsert", "upload"}, priority,
                                             payload, now);
    EXPECT_TRUE(item) << item.error().message;
    return *item;
  }
  // Writes the status directly, past the queue's own functions. The attempt count is overwritten
  // too and falls back to 0 when it isn't given, while locked_at and last_error stay as they were.
  void set_status(std::string_view uuid, std::string_view status, int64_t attempts = 0) {
    exec(fmt::format(
        "UPDATE cloud_sync_queue SET status = '{}', attempt_count = {} WHERE uuid = '{}'", status,
        attempts, uuid));
  }
};

TEST_F(SyncQueueTest, UpsertKeepsOneActiveRowPerKey) {
  // The first call asks for priority 9 and the second for 5: the row keeps 9, since a requeue
  // never lowers it, and keeps its creation time 10, but takes the newer payload.
  const CloudSyncQueueItem first = upsert("highlight", "b1:h1", 9, R"({"a":1})", 10);
  const CloudSyncQueueItem second = upsert("highlight", "b1:h1", 5, R"({"a":2})", 11);
  EXPECT_EQ(second.uuid, first.uuid);
  EXPECT_EQ(second.status, "queued");
  EXPECT_EQ(second.priority, 9);
  EXPECT_EQ(second.payload_json, R"({"a":2})");
  EXPECT_EQ(second.attempt_count, 0);
  EXPECT_EQ(second.created_at, 10);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_queue"), 1);

  // These three statuses still count as active, so the upsert reuses the row instead of adding
  // one. Each round dirties the attempt count, the error and the lock time first, to show that
  // requeuing wipes all three.
  for (const char* status : {"blocked", "failed", "running"}) {
    SCOPED_TRACE(status);
    set_status(first.uuid, status, 3);
    exec(
        fmt::format("UPDATE cloud_sync_queue SET last_error = 'x', locked_at = 4 WHERE uuid = '{}'",
                    first.uuid));
    // A payload of nothing but blanks is stored as an empty JSON object, so the column still holds
    // valid JSON.
    const CloudSyncQueueItem again = upsert("highlight", "b1:h1", 1, "   ", 12);
    EXPECT_EQ(again.uuid, first.uuid);
    EXPECT_EQ(again.status, "queued");
    EXPECT_EQ(again.attempt_count, 0);
    EXPECT_EQ(again.payload_json, "{}");
    EXPECT_FALSE(again.last_error);
    EXPECT_FALSE(again.locked_at);
  }
  // A done row is no longer active. The same key now gets a new row with a new uuid, and the done
  // one stays beside it, which makes two.
  set_status(first.uuid, "done");
  const CloudSyncQueueItem fresh = upsert("highlight", "b1:h1", 1, "{}", 13);
  EXPECT_NE(fresh.uuid, first.uuid);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_queue"), 2);
}

// A record changed and sent again and again keeps one row of what was
// sent beside the one waiting; other records' rows are left alone.
TEST_F(SyncQueueTest, ARecordSentAgainAndAgainKeepsOneSentRow) {
  // Neither row shares the key used in the loop, so the clean-up of sent rows must pass them by.
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, status, "
      "created_at, updated_at) VALUES ('other', 'highlight', 'b1:h2', 'upsert', 'upload', 'done', "
      "1, 1), ('delete', 'highlight', 'b1:h1', 'delete', 'upload', 'done', 1, 1)");
  std::string last_sent;
  // At 10 there is only the new row. From 11 on there are two: the waiting row and the done row of
  // the round before. At 12, for example, the row sent at 11 is still there and the one sent at 10
  // is gone.
  for (int64_t at = 10; at < 20; ++at) {
    const CloudSyncQueueItem item = upsert("reading_position", "b1:d1", 1, "{}", at);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_uuid = 'b1:d1'"),
              at == 10 ? 1 : 2);
    if (!last_sent.empty()) {
      EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_queue WHERE uuid = '" + last_sent +
                        "' AND status = 'done'"),
                1);
    }
    set_status(item.uuid, "done");
    last_sent = item.uuid;
  }
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_queue WHERE uuid IN ('other', 'delete')"), 2);
  // Two untouched rows plus the last two of the loop, made at 18 and 19. Both are done by now,
  // because the older one is only dropped by a further upsert.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_queue"), 4);
}

TEST_F(SyncQueueTest, UpsertMarksLeftoverDuplicatesDone) {
  // Both rows were created at 1, so the update time decides which is newest: 'old' with 1 beats
  // 'older' with 0. The upsert then requeues 'old' and closes the other.
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, status, "
      "created_at, updated_at) VALUES ('old', 'book_tag', 'b:t', 'upsert', 'upload', 'failed', 1, "
      "1), ('older', 'book_tag', 'b:t', 'upsert', 'upload', 'blocked', 1, 0)");
  const CloudSyncQueueItem item = upsert("book_tag", "b:t", 5, "{}", 20);
  EXPECT_EQ(item.uuid, "old");
  EXPECT_EQ(text("SELECT status FROM cloud_sync_queue WHERE uuid = 'older'"), "done");
}

TEST_F(SyncQueueTest, RowsTakeTheirBookFromTheKey) {
  struct Case {
    const char* type;
    const char* key;
    std::optional<std::string> book;
  };
  // The entity type decides how the key is read. A reading position takes the text before the
  // colon exactly as it stands, blanks included, while a highlight trims it. A cloud_book key is
  // the book itself, and a type whose key names no book gives nullopt.
  const Case cases[] = {
      {"reading_position", "B: d1", "B"},
      {"reading_position", " B :d1", " B "},
      {"highlight", " b2 :h", "b2"},
      {"note_block", "n", std::nullopt},
      {"book_tag", "b:t", std::nullopt},
      {"cloud_book", "b3", "b3"},
      {"book_tts_progress", "b", std::nullopt},
      {"cloud_book_file", "b4:f", "b4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.key);
    EXPECT_EQ(queue_row_book_uuid(c.type, c.key), c.book);
    // The inserted row must carry the same book as the function returns, since claims and filters
    // by book read the column and not the key.
    EXPECT_EQ(upsert(c.type, c.key, 0, "{}", 1).book_uuid, c.book);
  }
}

TEST_F(SyncQueueTest, FailuresBackOffOrBlock) {
  struct Case {
    const char* name;
    const char* status;
    int64_t attempts;
    PushOutcome outcome;
    const char* message;
    const char* expect_status;
    std::optional<int64_t> next_attempt_at;
  };
  constexpr PushOutcome kFailed = PushOutcome::kFailed;
  constexpr PushOutcome kTooLarge = PushOutcome::kTooLarge;
  // With now at 100 the expected times give the delays: 5 seconds after one attempt, 15 after two,
  // 30 after three, 300 after five and 900 after twelve. A blocked row has no next time at all.
  const Case cases[] = {
      {"first failure", "running", 1, kFailed, "boom", "failed", 105},
      {"second failure", "running", 2, kFailed, "boom", "failed", 115},
      {"third failure", "running", 3, kFailed, "boom", "failed", 130},
      {"fifth failure", "running", 5, kFailed, "boom", "failed", 400},
      {"many failures", "running", 12, kFailed, "boom", "failed", 1000},
      {"oversized payload", "running", 3, kTooLarge, "X entity too large", "blocked", std::nullopt},
      // The outcome decides, never the words.
      {"a failure that names the oversized code", "running", 1, kFailed,
       "cloud_sync_dependency_payload_too_large: x", "failed", 105},
      {"row no longer running", "queued", 3, kFailed, "boom", "queued", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the table gives each case a newly inserted row, so no retry time or error carries
    // over from the case before.
    exec("DELETE FROM cloud_sync_queue");
    const CloudSyncQueueItem item = upsert("highlight", "b:h", 0, "{}", 1);
    set_status(item.uuid, c.status, c.attempts);
    ASSERT_TRUE(record_cloud_sync_queue_failure(conn_, item.uuid, c.outcome, c.message, 100));
    auto stored = *get_cloud_sync_queue_item(conn_, item.uuid);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, c.expect_status);
    EXPECT_EQ(stored->next_attempt_at, c.next_attempt_at);
    // Recording a failure leaves the attempt count alone. The claim is what raises it, so counting
    // here as well would lengthen the back-off twice per try.
    EXPECT_EQ(stored->attempt_count, c.attempts);
    if (std::string_view(c.status) == "running") EXPECT_EQ(stored->last_error, c.message);
  }
}

// A failed push settles by the codes in its error's chain: a commit another
// writer won, a record too large, or any other failure, whatever its words.
TEST(PushOutcomeTest, AFailureSettlesByTheCodesInItsChain) {
  struct Case {
    const char* name;
    Error error;
    PushOutcome outcome;
  };
  // Puts the coded error one link down, behind an outer error that has only text. The cases built
  // with it pass only if the whole chain is searched and not just its head.
  const auto wrapped = [](Error cause) {
    Error error("commit the scope's changes");
    error.cause = std::make_shared<const Error>(std::move(cause));
    return error;
  };
  // An Error made from two strings has a code and a message, one made from a single string has
  // only the message. The same words therefore settle differently: as a code they mean kDeferred
  // or kTooLarge, as text just kFailed.
  const Case cases[] = {
      {"a commit another writer won", Error("cloud_commit_conflict_deferred", "x"),
       PushOutcome::kDeferred},
      {"the same, as a cause", wrapped(Error("cloud_commit_conflict_deferred", "x")),
       PushOutcome::kDeferred},
      {"a record too large", Error("cloud_sync_entity_payload_too_large", "x"),
       PushOutcome::kTooLarge},
      {"a dependency too large", wrapped(Error("cloud_sync_dependency_payload_too_large", "x")),
       PushOutcome::kTooLarge},
      {"the conflict's words without its code", Error("cloud_commit_conflict_deferred"),
       PushOutcome::kFailed},
      {"the oversized words without the code", Error("CLOUD_SYNC_ENTITY_PAYLOAD_TOO_LARGE"),
       PushOutcome::kFailed},
      {"another failure", Error("io_error", "disk full"), PushOutcome::kFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(push_outcome_of(c.error), c.outcome) << c.name;
  }
}

// A run killed after it claimed queue rows leaves them 'running' with a
// fresh lock time. The next run of the device, holding its run lock, finds
// no live lease and queues them again at once, whatever their kind and
// however young the claim, and a remote delete keeps the phase it reached;
// under a live lease (a run at work) every claim stays.
TEST_F(SyncQueueTest, ClaimsLeftByARunWithoutALiveLeaseAreQueuedAgainAtOnce) {
  constexpr int64_t kNow = 10'000;
  struct Case {
    const char* lease;
    std::optional<int64_t> heartbeat_at;
    const char* expect_status;
    int64_t expect_released;
  };
  // The leases below go stale after 120 seconds. A heartbeat 121 seconds old is just past that,
  // one 5 seconds old is well within it. Three rows are released when no lease is live, because
  // the fourth is failed and not running.
  const Case cases[] = {
      {"no lease left", std::nullopt, "queued", 3},
      {"the dead run's lease, gone stale", kNow - 121, "queued", 3},
      {"a live lease", kNow - 5, "running", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lease);
    exec("DELETE FROM cloud_sync_queue");
    exec("DELETE FROM cloud_sync_run_leases");
    const CloudSyncQueueItem book = upsert("cloud_book", "b1", 0, "{}", kNow - 10);
    const CloudSyncQueueItem place = upsert("reading_position", "b1:d1", 0, "{}", kNow - 10);
    const CloudSyncQueueItem waiting = upsert("cloud_book", "b2", 0, "{}", kNow - 10);
    // Inserted by hand because the helper only makes uploads. The operation and payload describe a
    // delete whose catalog step is behind it, and both must survive the release. The doubled
    // braces are fmt's escape for single ones.
    exec(fmt::format(
        "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, book_uuid, operation, "
        "direction, status, payload_json, created_at, updated_at) VALUES ('delete', "
        "'cloud_book', 'b3', 'b3', 'delete_storage', 'remote_delete', 'queued', "
        "'{{\"catalog_committed\":true}}', {0}, {0})",
        kNow - 10));
    // The lock is only 2 seconds old, so a release that went by the age of the claim would leave
    // these rows running.
    exec(fmt::format(
        "UPDATE cloud_sync_queue SET status = 'running', locked_at = {0}, attempt_count = 1, "
        "updated_at = {0} WHERE uuid IN ('{1}', '{2}', 'delete')",
        kNow - 2, book.uuid, place.uuid));
    exec(
        fmt::format("UPDATE cloud_sync_queue SET status = 'failed', next_attempt_at = {} WHERE "
                    "uuid = '{}'",
                    kNow + 60, waiting.uuid));
    if (c.heartbeat_at) {
      // The release call is given no account, so a live lease holds back every claim whichever
      // account key it carries.
      exec(fmt::format(
          "INSERT INTO cloud_sync_run_leases(account_key, run_id, acquired_at, heartbeat_at, "
          "stale_after, generation) VALUES('webdav:reader', 'killed-run', {0}, {0}, 120, 1)",
          *c.heartbeat_at));
    }
    auto released = release_leaseless_queue_claims(conn_, kNow);
    ASSERT_TRUE(released) << released.error().message;
    EXPECT_EQ(*released, c.expect_released);
    for (const std::string& uuid : {book.uuid, place.uuid, std::string("delete")}) {
      auto row = *get_cloud_sync_queue_item(conn_, uuid);
      ASSERT_TRUE(row);
      EXPECT_EQ(row->status, c.expect_status) << row->entity_type;
      // Giving a claim back does not refund the attempt it spent; only the lock is cleared.
      EXPECT_EQ(row->attempt_count, 1);
      EXPECT_EQ(row->locked_at.has_value(), std::string_view(c.expect_status) == "running");
    }
    EXPECT_EQ(text("SELECT operation || ' ' || payload_json FROM cloud_sync_queue WHERE uuid = "
                   "'delete'"),
              R"(delete_storage {"catalog_committed":true})");
    // A failure waiting for its retry is no claim and keeps its time.
    EXPECT_EQ(text(fmt::format("SELECT status || ' ' || next_attempt_at FROM cloud_sync_queue "
                               "WHERE uuid = '{}'",
                               waiting.uuid)),
              fmt::format("failed {}", kNow + 60));
  }
  // Queued again, the remote delete is claimed by the next run in the
  // phase it had reached.
  exec("DELETE FROM cloud_sync_run_leases");
  // The last case ended under a live lease with its rows still running. With the lease deleted,
  // this call is what puts the remote delete back in the queue.
  ASSERT_TRUE(release_leaseless_queue_claims(conn_, kNow));
  auto claimed = claim_remote_delete_queue_items(conn_, 10, kNow);
  ASSERT_TRUE(claimed) << claimed.error().message;
  // The two uploads are queued again as well, but this claim only takes rows whose direction is
  // remote_delete. The attempt count reaches 2: one from the first run, one from this claim.
  ASSERT_EQ(claimed->size(), 1u);
  EXPECT_EQ(claimed->front().uuid, "delete");
  EXPECT_EQ(claimed->front().operation, "delete_storage");
  EXPECT_EQ(claimed->front().attempt_count, 2);
}

class RemoteDeleteClaimTest : public SyncQueueTest {
 protected:
  // Lets a test choose everything the claim filters or sorts by. The creation time is 0 in each
  // row, so it can't settle the order between rows of equal priority, and a nullopt retry time is
  // stored as NULL, which means due at once.
  void add_delete(std::string_view uuid, std::string_view book, int64_t priority,
                  std::string_view status, std::optional<int64_t> next_attempt_at,
                  int64_t updated_at) {
    auto stmt = *conn_.prepare(
        "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, book_uuid, operation, "
        "direction, status, priority, next_attempt_at, created_at, updated_at) VALUES (?1, "
        "'cloud_book', ?2, ?2, 'delete_book', 'remote_delete', ?3, ?4, ?5, 0, ?6)");
    stmt.bind_all(uuid, book, status, priority, next_attempt_at, updated_at);
    ASSERT_TRUE(stmt.run());
  }
};

TEST_F(RemoteDeleteClaimTest, ClaimsDueRowsOfSyncedBooksByPriority) {
  add_delete("a", "b-a", 100, "queued", std::nullopt, 5);
  add_delete("b", "b-b", 200, "failed", 50, 6);
  add_delete("c", "b-c", 300, "failed", 51, 7);  // not yet due
  add_delete("d", "b-d", 400, "queued", std::nullopt, 8);
  add_delete("e", "b-e", 100, "queued", std::nullopt, 4);
  add_delete("f", "b-f", 500, "running", std::nullopt, 1);
  exec("INSERT INTO local_only_books(book_uuid) VALUES ('b-d')");
  // At time 50, "b" is due because its retry time is exactly now. "d" is left out as a local-only
  // book and "f" because it is running already. Of the two rows with priority 100, "e" goes before
  // "a" since it was updated earlier, at 4 against 5.
  auto claimed = claim_remote_delete_queue_items(conn_, 10, 50);
  ASSERT_TRUE(claimed) << claimed.error().message;
  std::vector<std::string> order;
  for (const auto& item : *claimed) {
    order.push_back(item.uuid);
    EXPECT_EQ(item.status, "running");
    EXPECT_EQ(item.attempt_count, 1);
    EXPECT_EQ(item.locked_at, 50);
  }
  EXPECT_THAT(order, ::testing::ElementsAre("b", "e", "a"));
  // The pending list is wider than the claim: it also names books whose delete is running, not yet
  // due, or held back because the book is local only.
  EXPECT_THAT(*list_pending_remote_delete_books(conn_),
              ::testing::ElementsAre("b-a", "b-b", "b-c", "b-d", "b-e", "b-f"));
}

TEST_F(RemoteDeleteClaimTest, LimitIsClampedToOneThroughFifty) {
  for (int i = 0; i < 60; ++i)
    add_delete(fmt::format("r{:02}", i), fmt::format("b{}", i), 1, "queued", std::nullopt, i);
  // A limit of 0 is raised to 1 and 500 is cut to 50. Of the 60 rows that leaves 60 - 1 - 50 = 9
  // for the third claim, as rows already running are not handed out again.
  EXPECT_EQ(claim_remote_delete_queue_items(conn_, 0, 10)->size(), 1u);
  EXPECT_EQ(claim_remote_delete_queue_items(conn_, 500, 10)->size(), 50u);
  EXPECT_EQ(claim_remote_delete_queue_items(conn_, 500, 10)->size(), 9u);
}

TEST_F(RemoteDeleteClaimTest, StoragePhaseOnlyForRunningRows) {
  add_delete("q", "b1", 100, "queued", std::nullopt, 1);
  add_delete("r", "b2", 100, "running", std::nullopt, 1);
  // The call succeeds even though "q" is only queued; the row is simply not changed. A caller
  // can't tell from the status whether the phase was stored.
  ASSERT_TRUE(mark_remote_delete_storage_phase(conn_, "q", {"cloud://x"}, 9));
  ASSERT_TRUE(
      mark_remote_delete_storage_phase(conn_, "r", {"cloud://x", "Brindlequay/books/y"}, 9));
  EXPECT_EQ(text("SELECT operation FROM cloud_sync_queue WHERE uuid = 'q'"), "delete_book");
  EXPECT_EQ(
      text("SELECT operation || ' ' || payload_json FROM cloud_sync_queue WHERE uuid = 'r'"),
      R"(delete_storage {"cloud_object_ids":["cloud://x","Brindlequay/books/y"],"catalog_committed":true})");
}

// Two runs claiming on their own connections never share a row.
TEST(RemoteDeleteClaimRaceTest, ConcurrentClaimsAreDisjoint) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the six X characters in place, so tmpl itself names the new directory
  // afterwards. That is why it must be a writable string and why the clean-up at the end can use
  // it.
  std::string tmpl = (fs::temp_directory_path() / "bq_queue_claim_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path path = fs::path(tmpl) / "data.db";
  auto open = [&] { return test_support::open_wal_database(path); };
  db::Connection setup = open();
  ASSERT_TRUE(db::initialize_library_schema(setup));
  db::Connection first = open();
  db::Connection second = open();
  // Whether the two claims overlap depends on thread timing, so one round would prove little.
  for (int round = 0; round < 100; ++round) {
    ASSERT_TRUE(setup.exec("DELETE FROM cloud_sync_queue"));
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(setup.exec(fmt::format(
          "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, "
          "status, created_at, updated_at) VALUES ('r{0}', 'cloud_book', 'b{0}', 'delete_book', "
          "'remote_delete', 'queued', 0, 0)",
          i)));
    }
    // Holds both threads until each is ready, so that the claims start as close together as
    // possible.
    std::barrier start(2);
    // Both start out as failures, so a result no thread has filled in can't pass for an empty
    // claim.
    Result<std::vector<CloudSyncQueueItem>> a = fail("not run"), b = fail("not run");
    std::thread ta([&] {
      start.arrive_and_wait();
      a = claim_remote_delete_queue_items(first, 5, 1);
    });
    std::thread tb([&] {
      start.arrive_and_wait();
      b = claim_remote_delete_queue_items(second, 5, 1);
    });
    ta.join();
    tb.join();
    ASSERT_TRUE(a && b);
    std::set<std::string> seen;
    for (const auto& item : *a) seen.insert(item.uuid);
    // Eight rows are offered to two claims of five. A row taken twice makes insert report false,
    // and eight distinct uuids show that none was left out either.
    for (const auto& item : *b) EXPECT_TRUE(seen.insert(item.uuid).second) << "round " << round;
    EXPECT_EQ(seen.size(), 8u);
  }
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace bq::sync::local_state
