/*
 * Runs the source functions against an in-memory database and an in-memory secret store. Two tests
 * walk through tables of inputs, comparing one string per case that stands for either the result
 * or the error; the other two follow a source through a sequence of changes, where each step
 * builds on the rows or the entry left by the one before.
 */
#include "core/services/online_library/sources.h"

#include <gtest/gtest.h>

#include "core/db/schema.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::online_library {
namespace {

// GoogleTest builds a new fixture for each test, so no rows or secrets carry over from one to the
// next.
class CatalogSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = *db::Connection::open_in_memory();
    ASSERT_TRUE(db::initialize_library_schema(conn_));
  }
  // Returns the first column of the first row, so the query must yield an integer there, as
  // COUNT(*) does even for an empty table.
  int64_t count(const std::string& sql) {
    auto stmt = *conn_.prepare(sql);
    (void)stmt.step();
    return *stmt.integer(0);
  }
  db::Connection conn_;
  bq::testing::MemorySecretStore store_;
};

TEST_F(CatalogSourcesTest, ChecksNamesAndAddresses) {
  // Exactly at the limit of 256; the cases below also try it with one more letter, which must
  // fail.
  const std::string long_name(256, 'n');
  std::string wide_name;
  for (int i = 0; i < 256; ++i) wide_name += "\xC3\xA9";  // 256 characters, 512 bytes
  struct Case {
    std::string name;
    std::string address;
    std::string expected;  // the stored name and address, or the error
  } cases[] = {
      {"  Gutenberg  ", "https://example.org/opds#top", "Gutenberg|https://example.org/opds"},
      {"   ", "https://example.org/", "invalid online library name"},
      {long_name, "https://example.org/", long_name + "|https://example.org/"},
      {long_name + "n", "https://example.org/", "invalid online library name"},
      {wide_name, "https://example.org/", wide_name + "|https://example.org/"},
      {"tab\there", "https://example.org/", "invalid online library name"},
      {"next\xC2\x85line", "https://example.org/", "invalid online library name"},
      {"no\xC2\xA0"
       "break",
       "https://example.org/",
       "no\xC2\xA0"
       "break|https://example.org/"},
      {"Name", "ftp://example.org/", "invalid online library URL"},
      {"Name", "https://user:pw@example.org/", "invalid online library URL"},
      {"Name", "https://", "invalid online library URL"},
  };
  for (const Case& c : cases) {
    auto checked = validate_online_library_source(c.name, c.address);
    EXPECT_EQ(checked ? checked->name + "|" + checked->catalog_url : checked.error().display(),
              c.expected)
        << c.name;
  }
}

TEST_F(CatalogSourcesTest, RowsKeepTheirOrderAndImportRecordsFollowTheAddress) {
  auto first = *create_online_library_source(conn_, "A", "https://a.example/opds", 10);
  EXPECT_EQ(first.sort_order, 0);
  EXPECT_EQ(first.provider, "opds");
  // A UUID in text form has 32 hex digits and 4 hyphens.
  EXPECT_EQ(first.id.size(), 36u);
  // Moves the only row to 5 so that the next one shows the rule: highest plus one gives 6, where
  // counting rows would give 1.
  ASSERT_TRUE(conn_.exec("UPDATE online_library_sources SET sort_order = 5"));
  auto second = *create_online_library_source(conn_, "B", "https://b.example/opds", 11);
  EXPECT_EQ(second.sort_order, 6);

  // One import record tied to the first source, whose fate the next two updates check.
  ASSERT_TRUE(conn_.exec("INSERT INTO online_library_imports VALUES('" + first.id +
                         "', 'urn:1', 'book-1')"));
  // Only the name changes, so the import record must survive and created_at must stay at 10.
  auto renamed = *update_online_library_source(conn_, first.id, "A2", "https://a.example/opds", 20);
  EXPECT_EQ(renamed.name, "A2");
  EXPECT_EQ(renamed.created_at, 10);
  EXPECT_EQ(renamed.updated_at, 20);
  EXPECT_EQ(count("SELECT COUNT(*) FROM online_library_imports"), 1);
  // The added slash alone makes this a different address, and the record goes.
  ASSERT_TRUE(update_online_library_source(conn_, first.id, "A2", "https://a.example/opds/", 21));
  EXPECT_EQ(count("SELECT COUNT(*) FROM online_library_imports"), 0);

  auto unknown = update_online_library_source(conn_, "nope", "X", "https://x.example/", 22);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "online library not found");
  // The dereference unwraps the Result, so this expects a successful call that answers false, not
  // a failure.
  EXPECT_FALSE(*delete_online_library_source(conn_, "nope"));
  EXPECT_TRUE(*delete_online_library_source(conn_, first.id));
  EXPECT_TRUE(*delete_online_library_source(conn_, second.id));
  // With both rows deleted the table is empty again, and numbering restarts at 0.
  EXPECT_EQ(create_online_library_source(conn_, "C", "https://c.example/", 30)->sort_order, 0);
}

TEST_F(CatalogSourcesTest, CredentialsBelongToTheAddressTheyWereSavedFor) {
  auto source = *create_online_library_source(conn_, "A", "https://a.example/opds", 10);
  // Equality covers all fields, so the address must be empty too when nothing is stored.
  EXPECT_EQ(*load_online_library_secret(store_, source), Secret{});
  // The dereference unwraps the Result; what is tested is the empty optional inside.
  EXPECT_FALSE(*online_library_request_credentials(store_, source));

  ASSERT_TRUE(store_online_library_secret(store_, source.id, {"reader", "pw", source.catalog_url}));
  // Compares the exact text, which fixes the order of the keys and shows that an unset
  // confirmation is not written at all.
  EXPECT_EQ(store_.entries().begin()->second,
            R"({"username":"reader","password":"pw","catalog_url":"https://a.example/opds"})");
  auto credentials = *online_library_request_credentials(store_, source);
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->username, "reader");

  // The same id with another address: the entry is still found, but its credentials are withheld.
  db::OnlineLibrarySource moved = source;
  moved.catalog_url = "https://a.example/opds/";
  EXPECT_EQ(load_online_library_secret(store_, moved)->username, "");

  // The same text stored as UTF-16 little-endian reads the same.
  const std::string utf8 = R"(["reader","pw","https://a.example/opds"])";
  std::string utf16;
  // Every character of this text is ASCII, so adding a zero byte after each gives its UTF-16
  // little-endian form. The text is also a bare array of user name, password and address, which
  // shows that this shape is read as well as the object written above.
  for (const char c : utf8) utf16 += std::string{c, '\0'};
  ASSERT_TRUE(store_.write(kSecretService, source.id, "l", utf16));
  EXPECT_EQ(load_online_library_secret(store_, source)->password, "pw");
  // A damaged entry is reported as an error and not taken for a missing one.
  ASSERT_TRUE(store_.write(kSecretService, source.id, "l", "{odd"));
  EXPECT_EQ(load_online_library_secret(store_, source).error().display(),
            "secret is not valid JSON");

  // A stored password without a user name is sent to nobody.
  ASSERT_TRUE(store_online_library_secret(store_, source.id, {"", "pw", source.catalog_url}));
  EXPECT_FALSE(*online_library_request_credentials(store_, source));
  // The load itself still returns the password; it is the request step that leaves it out.
  EXPECT_EQ(load_online_library_secret(store_, source)->password, "pw");
}

TEST_F(CatalogSourcesTest, APasswordGoesOverPlainHttpOnlyWhereItIsSafe) {
  struct Case {
    std::string address;
    std::string username;
    std::string password;
    bool confirmed;
    std::string expected;  // "ok", or the code and text of the refusal
  } cases[] = {
      {"http://127.0.0.1:8080/opds", "reader", "pw", false, "ok"},
      {"http://localhost/opds", "reader", "pw", false, "ok"},
      {"http://[::1]/opds", "reader", "pw", false, "ok"},
      {"http://192.168.1.20/opds", "reader", "pw", false,
       std::string(kInsecureHttpCode) + "|" + std::string(kInsecureHttpRefused)},
      {"http://10.0.0.5/opds", "reader", "pw", true, "ok"},
      {"http://[fe80::1]/opds", "reader", "pw", true, "ok"},
      {"http://203.0.113.9/opds", "reader", "pw", true, "|" + std::string(kInsecureHttpRefused)},
      {"https://203.0.113.9/opds", "reader", "pw", false, "ok"},
      {"https://a.example/", "re:ader", "pw", false,
       "catalog_authentication|online library authentication required or rejected"},
      {"https://a.example/", "reader", "p\nw", false,
       "catalog_authentication|online library authentication required or rejected"},
      {"nonsense", "reader", "pw", false, "catalog_invalid_url|invalid online library URL"},
  };
  for (const Case& c : cases) {
    // No resolver is passed, so the plain http cases use literal addresses or localhost, and the
    // test needs no name lookup.
    auto built = build_online_library_credentials(c.address, c.username, c.password, c.confirmed);
    EXPECT_EQ(built ? "ok" : built.error().code + "|" + built.error().display(), c.expected)
        << c.address;
  }
  // With the confirmation given, its key appears as the last one.
  Secret confirmed{"reader", "pw", "http://10.0.0.5/opds", true};
  EXPECT_EQ(encode_online_library_secret(confirmed),
            R"({"username":"reader","password":"pw","catalog_url":"http://10.0.0.5/opds",)"
            R"("private_http_confirmed":true})");
}

}  // namespace
}  // namespace bq::online_library
