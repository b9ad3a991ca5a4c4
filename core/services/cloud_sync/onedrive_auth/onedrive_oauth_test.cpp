// Sessions built from token answers and the app-folder scope check, without
// a network.
#include "core/services/cloud_sync/onedrive_auth/onedrive_oauth.h"

#include <gtest/gtest.h>

namespace bq::cloud_sync::onedrive_auth {
namespace {

// A fixed clock, so that each expected expires_at is an exact sum.
constexpr int64_t kNow = 1'800'000'000;

// Runs onedrive_session_from_token_response with and without a previous session. The access token
// is checked to come from the answer in each passing case, even though the previous session holds
// "old-access".
TEST(OneDriveSessionFromTokensTest, AnswerValuesWinAndOnlyARefreshFallsBackToThePrevious) {
  OneDriveAuthContext context;
  context.now = [] { return kNow; };
  OneDriveSession previous;
  previous.access_token = "old-access";
  previous.refresh_token = "old-refresh";
  previous.scope = "old scope";
  previous.account_id = "id-1";
  previous.display_name = "Ada";
  previous.user_principal_name = "ada@x.test";

  struct Case {
    std::string name;
    TokenResponse answer;
    bool with_previous;
    std::string refresh;  // empty: fails
    std::optional<std::string> scope;
    int64_t expires_at;
  };
  // The lifetime is added to context.now: 60 gives 1,800,000,060, while an answer without
  // expires_in gets 3600 seconds and ends at 1,800,003,600. The third case omits both
  // refresh_token and scope and must take "old-refresh" and "old scope" from the previous session.
  const Case cases[] = {
      {"full answer", {"a", 60, "r", "s"}, true, "r", "s", kNow + 60},
      {"no lifetime", {"a", std::nullopt, "r", "s"}, false, "r", "s", kNow + 3600},
      {"refresh keeps the stored token and scope",
       {"a", 60, std::nullopt, std::nullopt},
       true,
       "old-refresh",
       "old scope",
       kNow + 60},
      {"sign-in without refresh token", {"a", 60, std::nullopt, "s"}, false, "", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto session = onedrive_session_from_token_response(
        context, c.answer, c.with_previous ? std::optional(previous) : std::nullopt);
    if (c.refresh.empty()) {
      ASSERT_FALSE(session);
      EXPECT_EQ(session.error().display(), "OneDrive token response did not include refresh_token");
      continue;
    }
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(session->access_token, "a");
    EXPECT_EQ(session->refresh_token, c.refresh);
    EXPECT_EQ(session->scope, c.scope);
    EXPECT_EQ(session->expires_at, c.expires_at);
    // A token answer has no identity fields, so the account id can only be carried over from the
    // previous session; a sign-in without one leaves it unset.
    EXPECT_EQ(session->account_id,
              c.with_previous ? previous.account_id : std::optional<std::string>());
  }
}

// The scope text is split at whitespace, tabs and double spaces included, and a whole word must
// match with its case. A substring search would wrongly accept "Files.ReadWrite.AppFolderX".
TEST(OneDriveScopeTest, OnlyTheExactAppFolderTokenCounts) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"offline_access\tFiles.ReadWrite.AppFolder  User.Read", true},
      {"files.readwrite.appfolder", false},
      {"Files.ReadWrite.AppFolderX Files.ReadWrite", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& [scope, granted] : cases) {
    SCOPED_TRACE(scope.value_or("(none)"));
    EXPECT_EQ(has_onedrive_app_folder_scope(scope), granted);
  }
}

}  // namespace
}  // namespace bq::cloud_sync::onedrive_auth
