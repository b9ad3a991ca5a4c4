// A OneDrive sign-in through the Microsoft mock whose tokens go to a real
// Secret Service: the private gnome-keyring of
// testing/secrets/with_private_keyring.sh. The tokens are found there and in
// no file of the data directory; a later load reads them back, and
// disconnecting removes them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/services/cloud_sync/onedrive_auth/onedrive_oauth.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_session_store.h"
#include "core/utils/files.h"
#include "testing/sync/onedrive_mock_signin.h"

namespace bq::cloud_sync::onedrive_auth {
namespace {

// Joins the bytes of every regular file below the root, so that one search covers the whole tree.
// Files are opened as binary to compare the bytes as stored.
std::string tree_text(const std::filesystem::path& root) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

TEST(OneDriveKeyringTest, TokensLiveOnlyInTheSecretService) {
  // Without the script's variable the test is skipped, so that an ordinary run does not write into
  // the keyring of somebody's desktop session.
  if (!std::getenv("BQ_PRIVATE_KEYRING")) GTEST_SKIP() << "run by with_private_keyring.sh";
  auto work = create_temp_directory(std::filesystem::temp_directory_path(), "bq-onedrive-keyring-");
  ASSERT_TRUE(work);
  std::filesystem::create_directories(*work / "mock");
  // The mock works in a directory beside the data directory, so nothing it writes can turn up in
  // the search for tokens below.
  auto mock = sync::testing::MicrosoftMock::start(*work / "mock");
  ASSERT_TRUE(mock) << mock.error().display();
  auto secrets = secret_store::open_desktop_secret_store();
  const auto context = sync::testing::onedrive_mock_context(**mock, *work / "data", secrets.get());
  auto signed_in = sync::testing::sign_in_onedrive_through_mock(context, **mock);
  ASSERT_TRUE(signed_in) << signed_in.error().display();

  // The result has two levels: the outer one says whether the read worked, the inner one whether a
  // secret was there.
  const auto stored = secrets->read("Brindlequay.OneDrive.v2", "token-session");
  ASSERT_TRUE(stored && *stored) << "the token secret is in the keyring";
  const auto session = load_onedrive_credentials(context);
  ASSERT_TRUE(session) << session.error().display();
  // Searched as a substring, since the secret may hold more than the refresh token.
  EXPECT_NE(stored->value().find(session->refresh_token), std::string::npos);
  const std::string files = tree_text(*work / "data");
  EXPECT_EQ(files.find(session->access_token), std::string::npos);
  EXPECT_EQ(files.find(session->refresh_token), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(onedrive_pending_auth_path(context.data_dir)));

  const auto token = onedrive_access_token(context);
  ASSERT_TRUE(token) << token.error().display();
  // The same token coming back shows that it was read from the store and not replaced by a
  // refresh.
  EXPECT_EQ(*token, session->access_token);

  clear_onedrive_credentials(context);
  const auto gone = secrets->read("Brindlequay.OneDrive.v2", "token-session");
  // A missing secret is a successful read with no value, so a keyring that fails to answer cannot
  // pass for a removed token.
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
  // After disconnecting, loading the session still succeeds and reports that it is not connected.
  const auto status = load_onedrive_session(context);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->connected);
  std::filesystem::remove_all(*work);
}

}  // namespace
}  // namespace bq::cloud_sync::onedrive_auth
