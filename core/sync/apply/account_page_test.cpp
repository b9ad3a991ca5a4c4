#include "core/sync/apply/account_page.h"

#include <gtest/gtest.h>

#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/local_state/pull_state.h"

namespace bq::sync::apply {
namespace {

constexpr std::string_view kAccount = "webdav:reader";

class AccountPageTest : public local_state::test_support::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    ASSERT_TRUE(local_state::migrate_provider_publication_cursors(conn_));
    exec("INSERT INTO cloud_sync_state (key, value) VALUES ('cloud.sync.device_uuid', 'me')");
  }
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
  const Case cases[] = {
      {true, "cursor-2", "cursor-1|50|unmarked"},
      {false, "cursor-2", "cursor-2|-|marked"},
      {false, std::nullopt, "-|-|marked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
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
  exec(
      "CREATE TRIGGER fail_cursor BEFORE UPDATE ON cloud_sync_provider_delta_cursors BEGIN "
      "SELECT RAISE(ABORT, 'injected cursor failure'); END");
  AccountPullPage page;
  page.next_cursor = "cursor-2";
  auto result = apply_account_delta_page(conn_, kAccount, page, 100);
  ASSERT_FALSE(result);
  EXPECT_EQ(position(), "cursor-1|-|unmarked");
}

}  // namespace
}  // namespace bq::sync::apply
