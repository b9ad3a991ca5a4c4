/*
 * Runs the governor against a real database in a temporary directory, with a clock that the tests
 * step by hand. Most tests report answers or failures, then check both sides of the block: what
 * check_not_blocked says in memory and what the provider runtime state holds on disk. Opening a
 * second governor on the same file stands for a new process that must find the earlier block. The
 * transport tests check the log rows instead, and the last one covers the governor that needs no
 * database.
 */
#include "core/sync/storage/request_governor.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/storage/remote_errors.h"
#include "core/utils/error_record.h"

namespace bq::sync::storage {
namespace {

using domain::CloudRemoteError;
using Kind = domain::CloudRemoteErrorKind;

// A fixed start in Unix seconds, so that each expected deadline is an exact sum such as kStart +
// 1800.
constexpr int64_t kStart = 1'700'000'000;

// Each test gets its own directory and database. The fixture's connection is separate from the
// governors' own, so what it reads has really been written to the file.
class GovernorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
    // temporary or a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "bq_governor_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto conn = db::Connection::open(data_db());
    ASSERT_TRUE(conn);
    // The schema has to exist before open() is called, because opening a governor reads the
    // runtime state at once.
    ASSERT_TRUE(db::initialize_library_schema(*conn));
    conn_ = std::move(*conn);
  }
  void TearDown() override {
    // Replaces the open connection with an empty one, so that the database is closed before its
    // directory is deleted.
    conn_ = db::Connection();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path data_db() const { return dir_ / "data.db"; }

  // Each call builds a new governor with its own connection and its block read afresh from the
  // file. The clock lambda refers to the fixture, so changing now_ moves the time of governors
  // that are already open.
  std::shared_ptr<CloudRequestGovernor> open(std::string_view key = "webdav:alice") {
    auto governor = open_request_governor(data_db(), key, [this] { return now_.load(); });
    EXPECT_TRUE(governor) << governor.error().message;
    return *governor;
  }

  local_state::ProviderRuntimeState state(std::string_view key = "webdav:alice") {
    auto s = local_state::get_provider_runtime_state(conn_, key);
    EXPECT_TRUE(s);
    return *s;
  }

  // Tells an account without a row from one with an empty state; state() succeeds in both cases
  // and cannot show the difference.
  bool has_state_row(std::string_view key = "webdav:alice") {
    auto stmt = conn_.prepare(
        "SELECT count(*) FROM cloud_sync_provider_runtime_state WHERE account_key = ?1");
    stmt->bind(1, std::string(key));
    EXPECT_TRUE(*stmt->step());
    return *stmt->integer(0) > 0;
  }

  struct LogRow {
    std::string level;
    std::string message;
    std::string details;
  };
  std::vector<LogRow> log_rows() {
    // The rowid settles the order of rows written in the same second, as created_at counts whole
    // seconds.
    auto stmt = conn_.prepare(
        "SELECT level, message, details_json FROM cloud_sync_logs WHERE run_id = "
        "'webdav-transport' AND stage = 'webdav_transport' ORDER BY created_at, rowid");
    std::vector<LogRow> rows;
    while (*stmt->step()) rows.push_back({*stmt->text(0), *stmt->text(1), *stmt->text(2)});
    return rows;
  }

  std::filesystem::path dir_;
  db::Connection conn_;
  // Atomic because governors read the clock from other threads in some tests.
  std::atomic<int64_t> now_{kStart};
};

// A 401 blocks for 1800 seconds and asks for the user. The first governor is destroyed, so the
// later refusals can come only from the stored row: still refused at +1799, let through at +1800.
TEST_F(GovernorTest, AuthenticationFailureBlocksAcrossReopening) {
  auto governor = open();
  ASSERT_TRUE(governor->check_not_blocked("get"));
  governor->observe_response("get", 401, std::nullopt, std::nullopt);
  auto refused = governor->check_not_blocked("get");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "cloud_provider_blocked");
  EXPECT_NE(find_error_record<ProviderBlocked>(refused.error()), nullptr);
  const auto stored = state();
  EXPECT_EQ(stored.blocked_until, kStart + 1800);
  EXPECT_EQ(stored.last_error_class, "authentication_failed");
  EXPECT_TRUE(stored.requires_user_action);

  governor.reset();
  now_ = kStart + 1799;
  EXPECT_FALSE(open()->check_not_blocked("get"));
  now_ = kStart + 1800;
  EXPECT_TRUE(open()->check_not_blocked("get"));
}

// The row is written without a governor, as an earlier run would have left it. The key with blanks
// must find the same block, another account must not, and at the stored second itself the block is
// over.
TEST_F(GovernorTest, StoredBlockAtOpening) {
  ASSERT_TRUE(local_state::record_provider_runtime_error(
      conn_, "webdav:alice", kStart + 1, std::string("request_limited"), std::nullopt, kStart));
  EXPECT_FALSE(open()->check_not_blocked("get"));
  EXPECT_FALSE(open("  webdav:alice  ")->check_not_blocked("get"));
  EXPECT_TRUE(open("webdav:bob")->check_not_blocked("get"));
  now_ = kStart + 1;
  EXPECT_TRUE(open()->check_not_blocked("get"));
}

// The server's time wins over the length that belongs to the kind: the 401 blocks for 10 seconds
// and not for 1800. A billion seconds is cut to 86400, and the 404, ignored without a retry time,
// blocks for its 30 seconds.
TEST_F(GovernorTest, RetryAfterSetsTheBlockAndIsHeldToADay) {
  struct Case {
    uint16_t status;
    uint64_t seconds;
    int64_t until;
    std::string error_class;
  };
  const Case cases[] = {
      {429, 120, kStart + 120, "request_limited"},
      {503, 1'000'000'000, kStart + 86400, "temporarily_unavailable"},
      {404, 30, kStart + 30, "sync_deferred"},
      {401, 10, kStart + 10, "authentication_failed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A new account for each case, since a block is only ever raised and the day-long one would
    // hide the shorter ones after it.
    const std::string key = "s3:case" + std::to_string(n++);
    now_ = kStart;
    auto governor = open(key);
    governor->observe_response("get_object", c.status, c.seconds, std::string("req-1"));
    const auto stored = state(key);
    EXPECT_EQ(stored.blocked_until, c.until);
    EXPECT_EQ(stored.last_retry_after, c.until);
    EXPECT_EQ(stored.last_error_class, c.error_class);
    now_ = c.until - 1;
    EXPECT_FALSE(governor->check_not_blocked("get_object"));
    now_ = c.until;
    EXPECT_TRUE(governor->check_not_blocked("get_object"));
  }
}

// Here the retry time is a point in Unix time and goes straight to record_failure, past the
// conversion in observe_response. The limit must hold on this path too: +1,000,000 seconds becomes
// +86400.
TEST_F(GovernorTest, ProviderTimeBeyondADayIsHeldToADay) {
  auto governor = open();
  CloudRemoteError e = remote_error_from_http_status("webdav", 503, "get", kStart + 1'000'000, {});
  governor->record_failure(e);
  EXPECT_EQ(state().blocked_until, kStart + 86400);
}

// Two filters are at work. The statuses below 400, the plain 404, 409 and 412 and the MOVE answers
// stop in observe_response; the others, such as the 403 on put or the 500, reach record_failure
// and end there. The missing row shows that nothing was stored, not merely that the block was
// short.
TEST_F(GovernorTest, AnswersThatBlockNothing) {
  struct Case {
    const char* key;
    const char* operation;
    uint16_t status;
  };
  const Case cases[] = {
      {"webdav:alice", "get", 200},  {"webdav:alice", "get", 304},
      {"webdav:alice", "get", 404},  {"webdav:alice", "put", 409},
      {"webdav:alice", "put", 412},  {"webdav:alice", "MOVE", 403},
      {"webdav:alice", "move", 501}, {"webdav:alice", "Move", 400},
      {"webdav:alice", "put", 403},  {"webdav:alice", "get", 500},
      {"webdav:alice", "put", 413},  {"s3:bucket", "get_object", 408},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.status));
    auto governor = open(c.key);
    governor->observe_response(c.operation, c.status, std::nullopt, std::nullopt);
    EXPECT_TRUE(governor->check_not_blocked(c.operation));
    EXPECT_FALSE(has_state_row(c.key));
  }
}

// The same status on a WebDAV put blocks nothing, as the test above shows; for S3 it concerns the
// whole account. The time is checked as a lower bound only.
TEST_F(GovernorTest, S3ForbiddenNeedsTheUser) {
  auto governor = open("s3:bucket");
  governor->observe_response("put_object", 403, std::nullopt, std::nullopt);
  EXPECT_FALSE(governor->check_not_blocked("put_object"));
  const auto stored = state("s3:bucket");
  EXPECT_GE(stored.blocked_until.value_or(0), kStart + 1800);
  EXPECT_EQ(stored.last_error_class, "permission_denied");
  EXPECT_TRUE(stored.requires_user_action);
}

TEST_F(GovernorTest, TransientFailuresFollowTheRetrySchedule) {
  auto governor = open();
  governor->observe_response("get", 503, std::nullopt, std::nullopt);
  // The first failure: at least the 5-second block, the schedule's 5 +- 1 stored.
  EXPECT_FALSE(governor->check_not_blocked("get"));
  auto first = state();
  ASSERT_TRUE(first.blocked_until);
  EXPECT_GE(*first.blocked_until, kStart + 4);
  EXPECT_LE(*first.blocked_until, kStart + 6);
  // The block in memory is the later of the fixed 5 seconds and the stored time. If the schedule
  // stored +4, memory still holds until +5; if it stored +6, both end at +6. One second before
  // that end must be refused.
  now_ = std::max(*first.blocked_until, kStart + 5) - 1;
  EXPECT_FALSE(governor->check_not_blocked("get"));
  now_ += 1;
  EXPECT_TRUE(governor->check_not_blocked("get"));

  // After the block ends the streak has grown: 10 +- 2.
  now_ = kStart + 100;
  governor->observe_response("get", 503, std::nullopt, std::nullopt);
  auto second = state();
  EXPECT_GE(*second.blocked_until, kStart + 108);
  EXPECT_LE(*second.blocked_until, kStart + 112);
  EXPECT_EQ(second.throttle_streak, 2);
}

// Inside the scope a plain 503 leaves no trace, because the reader retries it itself. The scope
// does not cover a server's own retry time or a refused sign-in, and it does not reach other
// threads.
TEST_F(GovernorTest, TolerantReadsBlockOnlyForWhatTheyCannotRetry) {
  auto governor = open();
  {
    TolerantReadScope tolerant;
    EXPECT_TRUE(TolerantReadScope::active());
    governor->observe_response("get", 503, std::nullopt, std::nullopt);
    EXPECT_TRUE(governor->check_not_blocked("get"));
    EXPECT_FALSE(has_state_row());
    // Another thread is not inside the scope.
    std::thread other([&] {
      EXPECT_FALSE(TolerantReadScope::active());
      // A time-out reported from outside the scope blocks the account for everyone, so the check
      // on the tolerant thread fails as well.
      governor->record_failure(unknown_transport_error("get", true, false, {}));
    });
    other.join();
    EXPECT_FALSE(governor->check_not_blocked("get"));
    // Steps past the block of the other thread, so that the 20 seconds of the next answer give
    // exactly +120.
    now_ = kStart + 100;
    governor->observe_response("get", 503, 20, std::nullopt);
    EXPECT_EQ(state().blocked_until, kStart + 120);
    governor->observe_response("get", 401, std::nullopt, std::nullopt);
    EXPECT_EQ(state().last_error_class, "authentication_failed");
  }
  EXPECT_FALSE(TolerantReadScope::active());
}

// Both threads report to one governor, so either may write first. Whatever the order, the stored
// time and the one in memory must end at +300, never at +50. Twenty rounds give the two orders a
// chance to occur.
TEST_F(GovernorTest, ConcurrentFailuresKeepTheLargerBlock) {
  for (int round = 0; round < 20; ++round) {
    const std::string key = "webdav:round" + std::to_string(round);
    auto governor = open(key);
    std::thread a([&] { governor->observe_response("get", 429, 50, std::nullopt); });
    std::thread b([&] { governor->observe_response("get", 429, 300, std::nullopt); });
    a.join();
    b.join();
    EXPECT_EQ(state(key).blocked_until, kStart + 300);
    now_ = kStart + 299;
    EXPECT_FALSE(governor->check_not_blocked("get"));
    // Set back so that the next round's answers again count from kStart.
    now_ = kStart;
  }
  auto governor = open();
  // The same rule without threads: the later, shorter time must not cut the earlier block.
  governor->observe_response("get", 429, 300, std::nullopt);
  governor->observe_response("get", 429, 50, std::nullopt);
  EXPECT_EQ(state().blocked_until, kStart + 300);
}

// A start event returns before the removal, so the file survives it. The next event removes the
// file although a fast 200 writes no log row, and although the account is not a WebDAV one.
TEST_F(GovernorTest, LeftOverTransportFileGoesWithTheFirstRecordedEvent) {
  const auto file = dir_ / ".brindlequay-webdav-transport.json";
  std::ofstream(file) << "{\"operation\":\"put\"}";
  auto governor = open("s3:bucket");
  governor->record_transport_event({"get", "headers_start", "GET", "v3_head", 0, {}, {}});
  EXPECT_TRUE(std::filesystem::exists(file));
  governor->record_transport_event({"get", "headers_complete", "GET", "v3_head", 12, 200, {}});
  EXPECT_FALSE(std::filesystem::exists(file));
  // Nothing writes the file again.
  governor->record_transport_event({"get", "body_start", "GET", "v3_head", 0, {}, {}});
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The cases sit on the edges of the choice: 5000 ms is already slow, a failed body is an error in
// spite of its 200, and a start event is ignored even at 9000 ms. The two MOVE cases differ in the
// method's letter case and in speed, so a fast 403 is silent and a slow one only a warning.
TEST_F(GovernorTest, TransportLogRows) {
  struct Case {
    const char* name;
    TransportEvent event;
    std::optional<std::pair<std::string, std::string>> row;
  };
  const std::string failed = "WebDAV transport request failed.";
  const std::string slow = "WebDAV remote request was unusually slow.";
  const std::string error = "WebDAV remote request returned an error.";
  const Case cases[] = {
      {"fast 200", {"get", "headers_complete", "GET", "v3_head", 40, 200, {}}, std::nullopt},
      {"slow 200",
       {"get", "body_complete", "GET", "book_content", 5000, 200, {}},
       std::pair{"warn", slow}},
      {"fast 404", {"get", "headers_complete", "GET", "v3_head", 40, 404, {}}, std::nullopt},
      {"slow 404",
       {"get", "headers_complete", "GET", "v3_head", 6000, 404, {}},
       std::pair{"warn", slow}},
      {"slow 400",
       {"put", "headers_complete", "PUT", "v3_head", 6000, 400, {}},
       std::pair{"error", error}},
      {"fast 503",
       {"get", "headers_complete", "GET", "v3_head", 40, 503, {}},
       std::pair{"error", error}},
      {"fast 401",
       {"get", "headers_complete", "GET", "v3_head", 40, 401, {}},
       std::pair{"error", error}},
      {"fast 403",
       {"put", "headers_complete", "PUT", "v3_head", 40, 403, {}},
       std::pair{"error", error}},
      {"fast 403 on MOVE",
       {"promote", "headers_complete", "MOVE", "v3_head", 40, 403, {}},
       std::nullopt},
      {"slow 403 on MOVE",
       {"promote", "headers_complete", "move", "v3_head", 7000, 403, {}},
       std::pair{"warn", slow}},
      {"fast 400", {"put", "headers_complete", "PUT", "v3_head", 40, 400, {}}, std::nullopt},
      {"failed",
       {"get", "headers_error", "GET", "v3_head", 40, {}, "NetworkUnavailable"},
       std::pair{"error", failed}},
      {"body failed",
       {"get", "body_error", "GET", "book_content", 9000, 200, "TimeoutUnknownOutcome"},
       std::pair{"error", failed}},
      {"start", {"get", "headers_start", "GET", "v3_head", 9000, {}, {}}, std::nullopt},
  };
  auto governor = open();
  size_t expected_rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new second for each event keeps the rows in the order of the cases, so that the last row
    // is the one just written.
    now_ += 1;
    governor->record_transport_event(c.event);
    const auto rows = log_rows();
    if (c.row) ++expected_rows;
    // The rows add up over the cases, so an unchanged count is the proof that an event was not
    // logged.
    ASSERT_EQ(rows.size(), expected_rows);
    if (!c.row) continue;
    EXPECT_EQ(rows.back().level, c.row->first);
    EXPECT_EQ(rows.back().message, c.row->second);
  }
  // Blocking is not the transport log's business.
  EXPECT_TRUE(governor->check_not_blocked("get"));
}

TEST_F(GovernorTest, TransportLogDetails) {
  auto governor = open();
  governor->record_transport_event(
      {"put", "headers_complete", "PUT", "v3_transaction", 42, 507, {}});
  governor->record_transport_event(
      {"get", "headers_error", "GET", "v3_head", 5, {}, "NetworkUnavailable"});
  const auto rows = log_rows();
  ASSERT_EQ(rows.size(), 2u);
  // Compared as text, which also fixes the order of the keys and shows that a missing error kind
  // is written as null and not left out.
  EXPECT_EQ(rows[0].details,
            R"({"operation":"put","phase":"headers_complete","method":"PUT","pathClass":)"
            R"("v3_transaction","durationMs":42,"status":507,"errorKind":null})");
  EXPECT_EQ(nlohmann::json::parse(rows[1].details)["status"], nullptr);
  EXPECT_EQ(nlohmann::json::parse(rows[1].details)["errorKind"], "NetworkUnavailable");
}

// SQLite does not create missing directories, so the open fails, and the failure comes back as an
// error result instead of a governor.
TEST_F(GovernorTest, OpeningFailsOnAnUnreadableDatabase) {
  EXPECT_FALSE(open_request_governor(dir_ / "missing" / "data.db", "webdav:alice"));
}

// A 401 with a long retry time and a full store would each block a real account; here neither has
// any effect on the next request.
TEST(UnrestrictedGovernor, NeverBlocks) {
  auto governor = unrestricted_request_governor();
  governor->observe_response("get", 401, 1000, std::nullopt);
  governor->record_failure(remote_error_from_http_status("webdav", 507, "put", {}, {}));
  EXPECT_TRUE(governor->check_not_blocked("get"));
}

}  // namespace
}  // namespace bq::sync::storage
