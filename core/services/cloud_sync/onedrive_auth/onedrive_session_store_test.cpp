// The OneDrive session and pending files beside the secret store: what a
// stored file must hold to load, the secret forms that are accepted, and a
// session file that a killed writer leaves whole.
#include "core/services/cloud_sync/onedrive_auth/onedrive_session_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/utils/files.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::cloud_sync::onedrive_auth {
namespace {

// Spelled out as literals, so a change to the service or account name that the store uses makes
// these tests fail; sessions already saved under the old name would no longer be found.
constexpr std::pair<std::string_view, std::string_view> kTokenEntry = {"Brindlequay.OneDrive.v2",
                                                                       "token-session"};

// Gives each test its own temporary data directory and an in-memory secret store, so no test sees
// the files or entries of another or touches the user's keyring.
class OneDriveSessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = create_temp_directory(std::filesystem::temp_directory_path(), "bq-onedrive-store-");
    ASSERT_TRUE(dir);
    context_.data_dir = *dir;
    secrets_ = std::make_shared<bq::testing::MemorySecretStore>();
    // The context gets a plain pointer; secrets_ owns the store and must live as long as context_
    // is used.
    context_.secrets = secrets_.get();
  }
  void TearDown() override { std::filesystem::remove_all(context_.data_dir); }

  void write_session_file(std::string_view text) {
    ASSERT_TRUE(write_file_atomically(onedrive_session_path(context_.data_dir), text));
  }
  void write_secret(std::string_view bytes) {
    ASSERT_TRUE(secrets_->write(kTokenEntry.first, kTokenEntry.second, "", bytes));
  }
  // A file that cannot be read gives an empty text, which then fails the caller's comparison or
  // JSON parse.
  std::string session_file_text() {
    auto bytes = read_file_bytes(onedrive_session_path(context_.data_dir));
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }

  OneDriveAuthContext context_;
  std::shared_ptr<bq::testing::MemorySecretStore> secrets_;
};

OneDriveSession sample_session() {
  OneDriveSession session;
  session.access_token = "access-secret-text";
  session.refresh_token = "refresh-secret-text";
  session.scope = "offline_access User.Read Files.ReadWrite.AppFolder";
  session.account_id = "id-1";
  session.display_name = "Ada";
  session.user_principal_name = "ada@x.test";
  session.expires_at = 1'800'000'000;
  return session;
}

// Correct for ASCII input only: each character becomes its own byte followed by a zero high byte,
// so "ab" turns into the four bytes 61 00 62 00.
std::string utf16le(std::string_view ascii) {
  std::string out;
  for (const char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Pins the exact stored bytes: key order, two-space indentation and no final newline in the file,
// compact JSON in the secret. Comparing the whole file text also proves that neither token is in
// it. Loading afterwards shows that the two halves join again.
TEST_F(OneDriveSessionStoreTest, SavedSessionHasOrderedKeysAndNoTokens) {
  ASSERT_TRUE(save_onedrive_session(context_, sample_session()));
  EXPECT_EQ(session_file_text(),
            "{\n  \"expires_at\": 1800000000,\n"
            "  \"scope\": \"offline_access User.Read Files.ReadWrite.AppFolder\",\n"
            "  \"account_id\": \"id-1\",\n  \"display_name\": \"Ada\",\n"
            "  \"user_principal_name\": \"ada@x.test\"\n}");
  EXPECT_EQ(
      secrets_->entries().at({std::string(kTokenEntry.first), std::string(kTokenEntry.second)}),
      R"({"access_token":"access-secret-text","refresh_token":"refresh-secret-text"})");
  const auto loaded = load_onedrive_credentials(context_);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->refresh_token, "refresh-secret-text");
  EXPECT_EQ(loaded->user_principal_name, "ada@x.test");
}

// Each case pairs a session file with a secret. Only expires_at is required in the file: a null
// scope and absent identity keys load as unset. In the secret both tokens are required, and "abc"
// fails as plain JSON and, with three bytes, cannot be whole UTF-16 units either.
TEST_F(OneDriveSessionStoreTest, StoredFormsLoadOrFailWithTheirText) {
  const std::string good_secret = R"({"access_token":"a","refresh_token":"r"})";
  struct Case {
    std::string name;
    std::string file;
    std::optional<std::string> secret;
    std::string error;  // empty: loads
  };
  const Case cases[] = {
      {"null scope, no identity", R"({"expires_at": 5, "scope": null})", good_secret, ""},
      {"UTF-16 secret", R"({"expires_at": 5})", utf16le(good_secret), ""},
      {"no expiry", R"({"scope": "x"})", good_secret, "missing field `expires_at`"},
      {"no refresh token", R"({"expires_at": 5})", std::string(R"({"access_token":"a"})"),
       "secret is not valid JSON"},
      {"odd-length secret", R"({"expires_at": 5})", std::string("abc"), "secret is not valid JSON"},
      {"no secret", R"({"expires_at": 5})", std::nullopt, "OneDrive token keyring read failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store is shared by all cases, so the entry of the case before must go; otherwise the
    // case without a secret would find one and load.
    secrets_->remove(kTokenEntry.first, kTokenEntry.second);
    write_session_file(c.file);
    if (c.secret) write_secret(*c.secret);
    const auto loaded = load_onedrive_credentials(context_);
    if (c.error.empty()) {
      ASSERT_TRUE(loaded) << loaded.error().display();
      EXPECT_EQ(loaded->access_token, "a");
      EXPECT_EQ(loaded->expires_at, 5);
      EXPECT_FALSE(loaded->scope || loaded->account_id || loaded->display_name ||
                   loaded->user_principal_name);
    } else {
      ASSERT_FALSE(loaded);
      // Compared as a substring, because the text for a missing secret continues after the prefix
      // with the reason.
      EXPECT_NE(loaded.error().display().find(c.error), std::string::npos)
          << loaded.error().display();
      // The status is an error too, never "not connected".
      EXPECT_FALSE(load_onedrive_session(context_));
    }
  }
}

// The first half leaves tokens in the store without a session file, and both loaders must succeed
// with no session. The second half adds the file and makes the store unavailable, which must now
// be an error.
TEST_F(OneDriveSessionStoreTest, NoSessionFileMeansNotConnectedWhateverTheSecretStoreHolds) {
  write_secret(R"({"access_token":"a","refresh_token":"r"})");
  const auto status = load_onedrive_session(context_);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->connected);
  EXPECT_TRUE(status->scopes.empty());
  const auto existing = load_existing_onedrive_session(context_);
  ASSERT_TRUE(existing);
  EXPECT_FALSE(existing->has_value());

  write_session_file(R"({"expires_at": 5})");
  secrets_->set_unavailable(true);
  const auto unavailable = load_existing_onedrive_session(context_);
  ASSERT_FALSE(unavailable);
  // Two prefixes are expected in this order: load_onedrive_credentials adds the keyring one, then
  // load_existing_onedrive_session puts its own in front.
  EXPECT_TRUE(unavailable.error().display().starts_with(
      "OneDrive existing credentials are temporarily unavailable: OneDrive token keyring read "
      "failed: "));
}

TEST_F(OneDriveSessionStoreTest, ClearingRemovesFilesAndEntriesAndNeverFails) {
  clear_onedrive_credentials(context_);  // nothing there
  // Clearing an empty data directory must not create the cloud_sync folders either.
  EXPECT_TRUE(std::filesystem::is_empty(context_.data_dir));

  ASSERT_TRUE(save_onedrive_session(context_, sample_session()));
  ASSERT_TRUE(write_onedrive_pending_auth(context_, {"s", "http://localhost:1", 9}));
  ASSERT_TRUE(secrets_->write("Brindlequay.OneDrive.v2", "pending-auth", "", "verifier"));
  // Dropping the pending sign-in must take its file and its verifier and leave the session file in
  // place.
  clear_onedrive_pending_auth(context_);
  EXPECT_FALSE(std::filesystem::exists(onedrive_pending_auth_path(context_.data_dir)));
  EXPECT_TRUE(std::filesystem::exists(onedrive_session_path(context_.data_dir)));
  EXPECT_FALSE(read_onedrive_pending_verifier(context_));

  // Passing no session takes the clearing branch. The pending entry went earlier, so an empty
  // store here shows that the token entry was removed as well.
  ASSERT_TRUE(store_or_clear_onedrive_session(context_, std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(onedrive_session_path(context_.data_dir)));
  EXPECT_TRUE(secrets_->entries().empty());
  EXPECT_TRUE(delete_onedrive_pending_verifier(context_)) << "a missing entry counts as deleted";
}

TEST_F(OneDriveSessionStoreTest, AWriterKilledMidWriteLeavesAWholeSessionFile) {
  // The child rewrites the file without pause with two sessions whose
  // files differ in length; each kill -9 lands somewhere in a write.
  ASSERT_TRUE(save_onedrive_session(context_, sample_session()));
  // A fixed seed gives the same series of delays on each run; where a kill falls within a write
  // still depends on scheduling.
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child never leaves this branch: it writes until it is killed, or ends with _exit, which
    // skips the fixture's TearDown and the exit handlers inherited from the parent. Otherwise the
    // child could delete the directory the parent is still using.
    if (child == 0) {
      OneDriveSession a = sample_session();
      OneDriveSession b = sample_session();
      b.display_name = std::string(200000, 'b');
      for (uint64_t i = 0;; ++i) {
        if (!save_onedrive_session(context_, i % 2 ? a : b)) _exit(3);
      }
    }
    // Waits 5 to 44 milliseconds, so the kills fall at different points of the child's loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 40));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Only death by signal counts. A failed save ends the child with exit code 3, and the round
    // would then prove nothing about an interrupted write.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed by itself";
    // The child's secret store is its own copy: check the file alone.
    auto metadata = json::read_text<OneDriveSessionMetadata>(session_file_text());
    ASSERT_TRUE(metadata) << "round " << round << ": " << metadata.error().display();
    // The name must be one of the two in full: "Ada" or 200,000 letters. A file that parses but
    // holds a shortened name would fail here.
    EXPECT_TRUE(metadata->display_name == "Ada" ||
                metadata->display_name == std::string(200000, 'b'));
  }
}

}  // namespace
}  // namespace bq::cloud_sync::onedrive_auth
