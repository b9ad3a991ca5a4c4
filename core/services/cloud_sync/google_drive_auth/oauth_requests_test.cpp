#include "core/services/cloud_sync/google_drive_auth/oauth_requests.h"

#include <gtest/gtest.h>

#include "testing/secrets/memory_secret_store.h"

namespace bq::cloud_sync::google_drive_auth {
namespace {

TEST(GoogleOAuth, DecodeQueryComponent) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"a+b%2Fc", "a b/c"},  {"100%", "100%"},      {"%4", "%4"}, {"%C3%A9", "\xC3\xA9"},
      {"%zz", std::nullopt}, {"%FF", std::nullopt}, {"%2", "%2"}, {"", ""},
  };
  for (const Case& c : cases) {
    auto decoded = decode_query_component(c.in);
    EXPECT_EQ(decoded.has_value(), c.out.has_value()) << c.in;
    if (decoded && c.out) {
      EXPECT_EQ(*decoded, *c.out) << c.in;
    }
  }
}

TEST(GoogleOAuth, SessionFromTokenAnswerTakesOnlyWhatIsMissingFromThePrevious) {
  testing::MemorySecretStore secrets;
  GoogleDriveAuthConfig config;
  config.secrets = &secrets;
  config.now = []() -> Result<int64_t> { return 1000; };
  const GoogleDriveSession previous{"old-a",
                                    "old-r",
                                    std::string("old scope"),
                                    std::string("acct"),
                                    std::string("e@x"),
                                    std::string("Name"),
                                    5};

  auto fresh = google_drive_session_from_token_response(
      config, TokenResponse{"a2", std::nullopt, std::nullopt, std::nullopt}, previous);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->access_token, "a2");
  EXPECT_EQ(fresh->refresh_token, "old-r");
  EXPECT_EQ(fresh->scope, "old scope");
  EXPECT_EQ(fresh->account_id, "acct");
  EXPECT_EQ(fresh->expires_at, 1000 + 3600);

  fresh = google_drive_session_from_token_response(
      config, TokenResponse{"a3", std::string("r3"), 60, std::string("s3")}, previous);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->refresh_token, "r3");
  EXPECT_EQ(fresh->scope, "s3");
  EXPECT_EQ(fresh->expires_at, 1060);

  // A sign-in passes no previous session: nothing of another account leaks in.
  auto signed_in = google_drive_session_from_token_response(
      config, TokenResponse{"a4", std::nullopt, 60, std::string("s")}, std::nullopt);
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(signed_in.error().display(), "Google token response did not include refresh_token");
}

TEST(GoogleOAuth, FileScopeMustBeAWholeToken) {
  const std::string file_scope(kGoogleDriveFileScope);
  EXPECT_TRUE(has_google_drive_file_scope("openid\t" + file_scope + "\n email"));
  EXPECT_FALSE(has_google_drive_file_scope(file_scope + ".readonly"));
  EXPECT_FALSE(has_google_drive_file_scope(std::string("openid email")));
  EXPECT_FALSE(has_google_drive_file_scope(std::nullopt));
}

}  // namespace
}  // namespace bq::cloud_sync::google_drive_auth
