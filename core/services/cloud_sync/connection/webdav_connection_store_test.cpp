/*
 * Checks saving, reading back, status and removal of a WebDAV connection against a temporary
 * directory and an in-memory secret store. Input is resolved first, and the resolved value is what
 * gets stored; the tests then look at the file text and the secret entry directly as well as
 * through the readers. Damaged files and lone secrets are planted without going through a save.
 * The file write and the secret store are made to fail separately, to show what remains of the
 * other half.
 */
#include "core/services/cloud_sync/connection/webdav_connection_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/services/cloud_sync/connection/connection_status_json.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::cloud_sync::connection {
namespace {

namespace fs = std::filesystem;

// gtest builds a new fixture object for each test, so `secrets_` starts afresh by itself; the
// directory lives on disk and has to be cleared by hand.
class WebDavConnectionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run side by side out of each other's
    // directory.
    dir_ = fs::temp_directory_path() /
           ("bq-webdav-store-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed before TearDown may have left a directory of the same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The defaults are untidy on purpose: the slash at the end and the spaces around the user name
  // must go, the spaces around the password must stay.
  static WebDavConnectionInput input(std::string url = "https://dav.example.org/files/",
                                     std::string user = "  ann  ", std::string password = " pw ") {
    WebDavConnectionInput in;
    in.server_url = std::move(url);
    in.username = std::move(user);
    in.password = std::move(password);
    return in;
  }

  // A missing file reads as an empty string.
  std::string file_text() const {
    std::ifstream in(webdav_connection_config_path(dir_));
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Writes past the store, so that text no save would produce can be put in place.
  void write_file(std::string_view text) const {
    fs::create_directories(webdav_connection_config_path(dir_).parent_path());
    std::ofstream(webdav_connection_config_path(dir_)) << text;
  }
  // Dereferences the store's result unchecked, so call it only while the store is available; an
  // empty optional means there is no entry.
  std::optional<std::string> secret() {
    return *secrets_.read(kWebDavSecretService, kWebDavSecretAccount);
  }

  fs::path dir_;
  testing::MemorySecretStore secrets_;
};

TEST_F(WebDavConnectionStoreTest, SavedConnectionIsPrettyFileAndExactPassword) {
  const auto resolved = resolve_webdav_connection_input(input());
  ASSERT_TRUE(resolved) << resolved.error().display();
  const auto status = store_webdav_connection(secrets_, dir_, *resolved);
  ASSERT_TRUE(status) << status.error().display();
  // The whole text is compared: key order, two-space indent, an unset root path written as null,
  // and no `allow_insecure_http` key when it was not confirmed.
  EXPECT_EQ(file_text(),
            "{\n  \"server_url\": \"https://dav.example.org/files\",\n  \"root_path\": null,\n"
            "  \"username\": \"ann\"\n}");
  EXPECT_EQ(secret(), " pw ");
  EXPECT_TRUE(status->configured);
  EXPECT_TRUE(status->has_secret);
  // Normalised URL and trimmed user name joined by "|"; no root path was given, so none appears.
  EXPECT_EQ(status->account_id, "https://dav.example.org/files|ann");

  const auto read = read_webdav_connection_secret(secrets_, dir_);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->password, " pw ");
  EXPECT_EQ(read->settings.config.username, "ann");
}

// Each case breaks one rule and meets the others, so the message tells which rule refused it.
TEST_F(WebDavConnectionStoreTest, InputRulesInOrder) {
  struct Case {
    WebDavConnectionInput in;
    std::string message;
  };
  WebDavConnectionInput with_dots = input();
  with_dots.root_path = "a/../b";
  const Case cases[] = {
      {input("ftp://x"), "WebDAV server URL must use http or https"},
      {with_dots, "WebDAV root path cannot contain .."},
      {input("https://x", "   "), "WebDAV username is required"},
      {input("https://x", "ann", "   "), "WebDAV password is required"},
  };
  for (const Case& c : cases) {
    const auto resolved = resolve_webdav_connection_input(c.in);
    ASSERT_FALSE(resolved) << c.message;
    EXPECT_EQ(resolved.error().display(), c.message);
  }
}

TEST_F(WebDavConnectionStoreTest, PrivateHttpNeedsConfirmationAndIsStoredOnlyWhenGiven) {
  WebDavConnectionInput in = input("http://192.168.1.20/dav");
  const auto refused = resolve_webdav_connection_input(in);
  ASSERT_FALSE(refused);
  // The form recognises the question it has to ask by this code, not by the message text.
  EXPECT_EQ(refused.error().code, kWebDavInsecureHttpCode);

  in.allow_insecure_http = true;
  const auto resolved = resolve_webdav_connection_input(in);
  ASSERT_TRUE(resolved) << resolved.error().display();
  ASSERT_TRUE(store_webdav_connection(secrets_, dir_, *resolved));
  EXPECT_NE(file_text().find("\"allow_insecure_http\": true"), std::string::npos);
  const auto loaded = load_webdav_connection_config(dir_);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_TRUE(loaded->allow_insecure_http);

  // Public http is refused whether confirmed or not, and without the code.
  in.server_url = "http://dav.example.org";
  // `allow_insecure_http` is still true from above, so the refusal shows that a confirmation does
  // not reach public hosts.
  const auto public_http = resolve_webdav_connection_input(in);
  ASSERT_FALSE(public_http);
  EXPECT_TRUE(public_http.error().code.empty());
}

TEST_F(WebDavConnectionStoreTest, StatusOfPartialStates) {
  // Secret only: no file, or a damaged one.
  ASSERT_TRUE(secrets_.write(kWebDavSecretService, kWebDavSecretAccount, "x", "pw"));
  EXPECT_TRUE(webdav_connection_exists(secrets_, dir_));
  // The empty string stands for no file and is skipped by the `if`; the second text is valid JSON
  // with a URL that fails validation, the third is no JSON at all.
  for (const char* file : {"", "{\"server_url\": \"https://x?q\", \"username\": \"a\"}", "nope"}) {
    if (*file) write_file(file);
    const WebDavConnectionStatus status = read_webdav_connection_status(secrets_, dir_);
    EXPECT_FALSE(status.configured) << file;
    EXPECT_TRUE(status.has_secret);
    // The second file does hold a server URL, yet nothing of a file that fails validation may show
    // in the status.
    EXPECT_FALSE(status.server_url);
    EXPECT_FALSE(status.account_id);
  }
  // Settings only: a blank root path is left out of the account id; the
  // secret message names the keyring.
  ASSERT_TRUE(secrets_.remove(kWebDavSecretService, kWebDavSecretAccount));
  write_file("{\"server_url\": \"https://x\", \"root_path\": \" \", \"username\": \" u \"}");
  const WebDavConnectionStatus status = read_webdav_connection_status(secrets_, dir_);
  EXPECT_TRUE(status.configured);
  EXPECT_FALSE(status.has_secret);
  EXPECT_EQ(status.account_id, "https://x|u");
  const auto read = read_webdav_connection_secret(secrets_, dir_);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().display().starts_with(
      "WebDAV secret is unavailable: WebDAV keyring read failed: "));

  // A failing store reads as no secret and no stored connection.
  fs::remove(webdav_connection_config_path(dir_));
  // With the file gone the answer rests on the secret entry, and that can no longer be read.
  secrets_.set_unavailable(true);
  EXPECT_FALSE(webdav_connection_exists(secrets_, dir_));
  EXPECT_FALSE(read_webdav_connection_status(secrets_, dir_).has_secret);
  const auto missing = read_webdav_connection_secret(secrets_, dir_);
  ASSERT_FALSE(missing);
  // The missing settings decide the message, although the secret store is failing too.
  EXPECT_EQ(missing.error().display(), "WebDAV is not configured. Configure WebDAV first.");
}

TEST_F(WebDavConnectionStoreTest, FileWriteFailurePutsThePreviousPasswordBack) {
  // A non-empty folder where the file belongs: the rename over it fails.
  const fs::path blocked = webdav_connection_config_path(dir_);
  fs::create_directories(blocked / "occupied");
  const auto new_one =
      resolve_webdav_connection_input(input("https://new.example.org", "a", "new"));
  ASSERT_TRUE(new_one);

  // Nothing stored before: the new password is removed again.
  EXPECT_FALSE(store_webdav_connection(secrets_, dir_, *new_one));
  EXPECT_FALSE(secret());

  // A previous password is put back, never left paired with old settings.
  ASSERT_TRUE(secrets_.write(kWebDavSecretService, kWebDavSecretAccount, "x", "old"));
  EXPECT_FALSE(store_webdav_connection(secrets_, dir_, *new_one));
  // The password is written before the file, so "new" had already replaced "old" when the rename
  // failed; finding "old" proves the way back.
  EXPECT_EQ(secret(), "old");
  EXPECT_TRUE(fs::exists(blocked / "occupied"));
}

TEST_F(WebDavConnectionStoreTest, StatusReplyWritesEveryKey) {
  // Unset values are written as null, not left out, so a reader finds the same keys in either
  // state.
  EXPECT_EQ(json::write(read_webdav_connection_status(secrets_, dir_)),
            R"({"configured":false,"has_secret":false,"server_url":null,"root_path":null,)"
            R"("username":null,"account_id":null})");
}

TEST_F(WebDavConnectionStoreTest, DeleteRemovesBothAndToleratesAbsence) {
  // Nothing has been stored yet: an absent file and an absent entry do not count as failures.
  EXPECT_TRUE(delete_webdav_connection(secrets_, dir_));
  const auto resolved = resolve_webdav_connection_input(input());
  ASSERT_TRUE(store_webdav_connection(secrets_, dir_, *resolved));
  ASSERT_TRUE(delete_webdav_connection(secrets_, dir_));
  EXPECT_FALSE(fs::exists(webdav_connection_config_path(dir_)));
  EXPECT_FALSE(secret());
  // Either the file or the entry alone would make this true, so false needs both gone.
  EXPECT_FALSE(webdav_connection_exists(secrets_, dir_));
}

}  // namespace
}  // namespace bq::cloud_sync::connection
