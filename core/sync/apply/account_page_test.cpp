/*
 * Runs pages against a test database and reads back what they left: which pages move the pull
 * position, that a failed one leaves it alone, and that a single contradictory slice does not stop
 * the rest. The first two tests compare the position as one string built by the fixture; the third
 * looks at the tables directly.
 */
#include "core/sync/apply/account_page.h"

#include <gtest/gtest.h>

#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/local_state/pull_state.h"

namespace bq::sync::apply {
namespace {

// The account key, not the scope; the scope is the literal "account" in the calls below.
constexpr std::string_view kAccount = "webdav:reader";

class AccountPageTest : public local_state::test_support::LocalStateTest {
 protected:
  // The base set-up comes first because the later steps use conn_; the cursor migration precedes
  // any saving of a cursor.
  void SetUp() override {
    LocalStateTest::SetUp();
    ASSERT_TRUE(local_state::migrate_provider_publication_cursors(conn_));
    exec("INSERT INTO cloud_sync_state (key, value) VALUES ('cloud.sync.device_uuid', 'me')");
  }
  // Gives "cursor|watermark|marker" with "-" for a missing value, as in "cursor-1|50|unmarked".
  // The marker's value is reduced to whether it is there.
  std::string position() {
    auto c = local_state::load_provider_delta_cursor(conn_, kAccount, "account");
    EXPECT_TRUE(c);
    const auto state = [&](std::string_view key) {
      return text(fmt::format("SELECT value FROM cloud_sync_state WHERE key = '{}'", key))
          .value_or("-");
    };
    return fmt::format("{}|{}|{}", c && *c ? **c : "-", state("cloud.pull.account.updated_at"),
                       state("cloud.sync.account_progress.session") == "-" ? "unmarked" : "marked");
  }
};

TEST_F(AccountPageTest, OnlyAPageFromADeltaListingMovesThePullPosition) {
  struct Case {
    bool no_delta_listing;
    std::optional<std::string> next_cursor;
    std::string position;
  };
  // All start from cursor-1, watermark 50 and no marker. The first keeps all three; the second
  // takes the new cursor, drops the watermark and sets the marker; the third has no next cursor,
  // so the stored one goes too.
  const Case cases[] = {
      {true, "cursor-2", "cursor-1|50|unmarked"},
      {false, "cursor-2", "cursor-2|-|marked"},
      {false, std::nullopt, "-|-|marked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    // The cases share one database, so the marker left by one would show up in the next.
    exec(
        "DELETE FROM cloud_sync_state WHERE key IN ('cloud.pull.account.updated_at', "
        "'cloud.sync.account_progress.session')");
    ASSERT_TRUE(local_state::set_pull_state(conn_, "account.updated_at", 50));
    ASSERT_TRUE(local_state::save_provider_delta_cursor(conn_, kAccount, "account", "cursor-1", 1));
    AccountPullPage page;
    page.next_cursor = c.next_cursor;
    page.no_delta_listing = c.no_delta_listing;
    auto result = apply_account_delta_page(conn_, kAccount, page, 100);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(position(), c.position);
  }
}

TEST_F(AccountPageTest, FailedApplyKeepsThePullPosition) {
  ASSERT_TRUE(local_state::save_provider_delta_cursor(conn_, kAccount, "account", "cursor-1", 1));
  // The cursor is written near the end of the transaction, after the progress marker. Expecting
  // "unmarked" below therefore proves that the earlier write was rolled back too.
  exec(
      "CREATE TRIGGER fail_cursor BEFORE UPDATE ON cloud_sync_provider_delta_cursors BEGIN "
      "SELECT RAISE(ABORT, 'injected cursor failure'); END");
  AccountPullPage page;
  page.next_cursor = "cursor-2";
  auto result = apply_account_delta_page(conn_, kAccount, page, 100);
  ASSERT_FALSE(result);
  EXPECT_EQ(position(), "cursor-1|-|unmarked");
}

// A reading slice that names another book under the id of a slice this
// device holds (as a peer that got it wrong publishes it) is set aside with
// its reason, and the page's other records apply. Before, the page failed
// whole, and with it every account pull, for as long as the record stood in
// the log.
TEST_F(AccountPageTest, ASliceThatContradictsTheStoredOneIsSetAsideAndThePageApplies) {
  exec(
      "INSERT INTO books (uuid, title, path, added_at, updated_at) VALUES ('b1', 'One', "
      "'books/one.epub', 1, 1)");
  using local_state::test_support::session_slice;
  exec(local_state::test_support::insert_session_slice_sql(session_slice("b1", "d2", 100, 5, 100)));
  // Starts at 101 with 50 seconds read, against the stored 100 and 5; the stored values must
  // survive.
  const auto slice = session_slice("b1", "d2", 101, 50, 200);
  AccountPullPage page;
  page.entries.user_accounts.push_back({"default", std::string("Ann"), {}, 5, {}});
  page.entries.reading_session_slices = {slice};
  auto result = apply_account_delta_page(conn_, kAccount, page, 1000);
  ASSERT_TRUE(result) << result.error().chain();
  // Just the user account counts. It was undone with the failed whole-set try and written again by
  // the pass over single records.
  EXPECT_EQ(result->applied, 1);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM user_accounts"), 1);
  EXPECT_EQ(text("SELECT started_at || '/' || read_seconds FROM book_reading_session_slices"),
            "100/5");
  // The row is still there although the same call also ran the replay of deferred records.
  EXPECT_EQ(text("SELECT entity_type || ' ' || entity_uuid || ': ' || last_error FROM "
                 "cloud_sync_deferred_remote_records"),
            "reading_session_slice 22222222-2222-4222-8222-222222222222:2026-01-01: "
            "reading_session_slice_identity_mismatch");
}

}  // namespace
}  // namespace bq::sync::apply
