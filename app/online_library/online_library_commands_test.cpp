/*
 * Runs the online catalogue commands by name and checks their replies, the rows of
 * online_library_sources and the stored credentials. Each test gets its own catalogue server and
 * an in-memory secret store that is put into the application state, so what a command writes there
 * can be read back directly. Tests that need a source first save one, then use the id from that
 * reply for later saves, for removal or for a look at its secret.
 */
#include "app/online_library/online_library_commands.h"

#include <gtest/gtest.h>

#include "app/commands/command_test_support.h"
#include "core/services/online_library/sources.h"
#include "testing/online_library/catalog_server_process.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::app::commands {
namespace {

namespace ol = online_library;

// The store in secrets_ is the same object the commands use through state_, so a test can read it,
// spoil an entry or make it unavailable between two commands.
class OnlineLibraryCommandsTest : public testing::CommandTest {
 protected:
  // The secret store has to be replaced before the first command runs, or credentials would go to
  // a store the test does not see.
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    register_online_library_states(*app_);
    secrets_ = std::make_shared<bq::testing::MemorySecretStore>();
    state_->secrets = secrets_;
    server_ = std::make_unique<bq::testing::CatalogServerProcess>(BQ_SOURCE_DIR, dir_ / "server");
  }
  // The server was given a directory below dir_, so it is let go before the base class tears down.
  void TearDown() override {
    server_.reset();
    CommandTest::TearDown();
  }
  // Numbers the requests, "save-1", "save-2" and so on, so that two saves in one test do not share
  // an id. A requestId already in the payload is overwritten.
  nlohmann::json save(nlohmann::json payload) {
    payload["requestId"] = "save-" + std::to_string(++requests_);
    return ok("online_library_save", payload);
  }
  // Entries are keyed by service and source id. A missing entry and an empty secret both give "",
  // so a test that must tell them apart looks at entries() itself.
  std::string stored_secret(const std::string& id) {
    auto it = secrets_->entries().find({std::string(ol::kSecretService), id});
    return it == secrets_->entries().end() ? "" : it->second;
  }

  std::shared_ptr<bq::testing::MemorySecretStore> secrets_;
  std::unique_ptr<bq::testing::CatalogServerProcess> server_;
  int requests_ = 0;
};

// Follows one source through a series of saves that carry its id. A password that is absent, empty
// or given means three different things, and the listing and the store are checked after the steps
// that change them.
TEST_F(OnlineLibraryCommandsTest, SaveKeepsClearsOrReplacesThePassword) {
  const std::string address = server_->url("/basic/opds");
  auto saved = save({{"name", "Locked"},
                     {"address", address},
                     {"username", "reader"},
                     {"password", "s3cret-pass"}});
  const std::string id = saved["id"];
  EXPECT_EQ(saved["catalog_url"], address);
  // Without a password the stored one is kept (and still opens the catalogue).
  save({{"id", id}, {"name", "Locked 2"}, {"address", address}, {"username", "reader"}});
  // Searched for and not compared, because the entry holds JSON text around the password.
  EXPECT_NE(stored_secret(id).find("s3cret-pass"), std::string::npos);
  auto listed = ok("online_library_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Locked 2");
  EXPECT_EQ(listed[0]["username"], "reader");
  EXPECT_EQ(listed[0]["has_password"], true);
  // Pins the number of fields in a listed source, so a field added to the reply has to be noticed
  // here.
  EXPECT_EQ(listed[0].size(), 9u);
  // An invalid name fails after discovery and leaves row and credentials.
  EXPECT_EQ(error("online_library_save", {{"requestId", "bad-name"},
                                          {"id", id},
                                          {"name", " "},
                                          {"address", address},
                                          {"username", "reader"},
                                          {"password", "s3cret-pass"}}),
            "invalid online library name");
  // The failed save also carried a password, so this shows that the entry survived the failure.
  EXPECT_NE(stored_secret(id).find("s3cret-pass"), std::string::npos);
  EXPECT_EQ(ok("online_library_list")[0]["name"], "Locked 2");
  // An empty user name sends nothing: the locked catalogue refuses.
  EXPECT_EQ(error("online_library_save", {{"requestId", "anon"},
                                          {"id", id},
                                          {"name", "L"},
                                          {"address", address},
                                          {"username", ""}}),
            "online library authentication required or rejected");
  // An empty password clears it.
  const std::string open = server_->url("/opds");
  save({{"id", id}, {"name", "Open"}, {"address", open}, {"username", ""}, {"password", ""}});
  EXPECT_EQ(ok("online_library_list")[0]["has_password"], false);
  // An open catalogue keeps nothing in the keyring: the old entry is gone and
  // a new open catalogue writes none.
  save({{"name", "Also open"}, {"address", open}, {"username", ""}});
  // The first source had an entry until it was saved with an empty user name and password, so an
  // empty store covers both the removal and the new save.
  EXPECT_TRUE(secrets_->entries().empty());
  // Four saves succeeded but only two rows exist: the first made one, the two with its id changed
  // that row, and the last made the second.
  EXPECT_EQ(ok("online_library_list").size(), 2u);
}

// Covers both ways the store can fail: it cannot be reached at all, or it returns an entry that
// cannot be read.
TEST_F(OnlineLibraryCommandsTest, FailuresOfTheSecretStoreLeaveNoRowBehind) {
  secrets_->set_unavailable(true);
  const std::string text = error(
      "online_library_save",
      {{"requestId", "s"}, {"name", "A"}, {"address", server_->url("/opds")}, {"username", ""}});
  // Only the presence of a message is checked, not its wording. The save fails although the
  // catalogue is open and no password was given.
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM online_library_sources"), 0);
  secrets_->set_unavailable(false);
  auto saved = save({{"name", "A"}, {"address", server_->url("/opds")}, {"username", ""}});
  // Overwrites the entry under the source's own id with text that is not JSON. The listing then
  // fails as a whole, even though the row itself is intact.
  ASSERT_TRUE(secrets_->write(ol::kSecretService, saved["id"].get<std::string>(), "l", "{odd"));
  EXPECT_EQ(error("online_library_list"), "secret is not valid JSON");
  // Removal has to work on an unreadable entry, as otherwise the source that blocks the listing
  // could not be got rid of.
  EXPECT_EQ(call("online_library_remove", {{"requestId", "r1"}, {"sourceId", saved["id"]}}).json,
            "null");
  // Removing an id that has no row is answered like a successful removal.
  EXPECT_EQ(call("online_library_remove", {{"requestId", "r2"}, {"sourceId", "unknown"}}).json,
            "null");
  EXPECT_TRUE(secrets_->entries().empty());
  EXPECT_EQ(ok("online_library_list"), nlohmann::json::array());
}

TEST_F(OnlineLibraryCommandsTest, APasswordOverPlainHttpToAPrivateHostWaitsForConfirmation) {
  // Refused before anything is sent: no test reaches a private address.
  const std::string text = error("online_library_save", {{"requestId", "p"},
                                                         {"name", "LAN"},
                                                         {"address", "http://192.168.7.7/opds"},
                                                         {"username", "reader"},
                                                         {"password", "pw"}});
  // The private address is answered with a code, a colon and the text, while the other address
  // below gets the text alone. The prefix is what lets a caller tell the two refusals apart.
  EXPECT_EQ(text,
            std::string(ol::kInsecureHttpCode) + ": " + std::string(ol::kInsecureHttpRefused));
  EXPECT_EQ(error("online_library_save", {{"requestId", "q"},
                                          {"name", "Far"},
                                          {"address", "http://203.0.113.9/opds"},
                                          {"username", "reader"},
                                          {"password", "pw"}}),
            ol::kInsecureHttpRefused);
  EXPECT_EQ(count("SELECT COUNT(*) FROM online_library_sources"), 0);
}

// A cancellation may arrive before the request it belongs to. It is kept under the request id,
// fails the first request with that id and is then used up, so the same payload succeeds the
// second time.
TEST_F(OnlineLibraryCommandsTest, CancelBeforeTheRequestFailsItOnce) {
  EXPECT_EQ(call("online_library_cancel", {{"requestId", "early"}}).json, "null");
  // An id of 129 characters gets the same null reply, so the caller sees no error from cancelling.
  EXPECT_EQ(call("online_library_cancel", {{"requestId", std::string(129, 'x')}}).json, "null");
  const nlohmann::json payload = {
      {"requestId", "early"}, {"name", "A"}, {"address", server_->url("/opds")}, {"username", ""}};
  EXPECT_EQ(error("online_library_save", payload), "online library request cancelled");
  EXPECT_EQ(ok("online_library_save", payload)["name"], "A");
  EXPECT_EQ(error("online_library_browse", {{"requestId", "b"}, {"sourceId", "nope"}}),
            "online library not found");
}

}  // namespace
}  // namespace bq::app::commands
