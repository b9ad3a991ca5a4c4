/*
 * Checks which stored entries yield credentials and how a listing of several rows ends on an
 * error. StoredEntries stands in for the secret store: the tests fill it by source id, and its
 * read passes what it finds to catalog_credentials_from_entry. It also counts its calls, which
 * lets the pairing test prove that rows after a failure are not read.
 */
#include "core/sync/records/catalogue_pairing.h"

#include <gtest/gtest.h>

#include <map>

namespace bq::sync::records {
namespace {

// Stored entries by source id, read the way a caller reads its secret store.
struct StoredEntries {
  Result<CatalogCredentials> read(std::string_view source_id, std::string_view catalog_url) {
    ++reads;
    // This comes after the count, so a refused read is counted too. The empty default matches none
    // of the ids used here.
    if (fail_account == source_id) return fail("secret store locked");
    auto it = entries.find(std::string(source_id));
    if (it == entries.end()) return catalog_credentials_from_entry(std::nullopt, catalog_url);
    return catalog_credentials_from_entry(it->second, catalog_url);
  }
  void put(std::string_view source_id, std::string_view secret) {
    entries[std::string(source_id)] = secret;
  }

  std::map<std::string, std::string> entries;
  std::string fail_account;
  int reads = 0;
};

// Each code unit as its two bytes, low byte first.
std::string utf16le(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) {
    // The code unit 0xD83D, the first half of U+1F600, becomes the bytes 3D D8.
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

TEST(CataloguePairingTest, CredentialsBelongToTheirAddress) {
  StoredEntries store;
  // The extra member "x" shows that unknown keys are skipped.
  store.put("s1", R"({"username":"ann","password":"pw","catalog_url":"https://a/opds","x":1})");
  store.put("s2", R"(["bob","pw2","https://b/opds"])");
  store.put("s3", R"({"username":"eve","password":"pw","catalog_url":"https://evil/opds"})");
  store.put(
      "s4",
      utf16le(u"{\"username\":\"u\U0001F600\",\"password\":\"p\",\"catalog_url\":\"https://d/\"}"));
  // 0xD800 is the first half of a surrogate pair with no second half after it, so the bytes are
  // not valid UTF-16 and the second try at reading them fails as well.
  store.put("s8", utf16le(u"[\"a\xD800\",\"p\",\"https://d/\"]"));
  store.put("s5", "not json");
  // A repeated member and, in the next entry, a missing password make the whole entry unreadable;
  // neither falls back to empty credentials.
  store.put("s6", R"({"username":"a","username":"b","password":"","catalog_url":"https://a/"})");
  store.put("s7", R"({"username":"a","catalog_url":"https://a/"})");
  struct Case {
    const char* id;
    const char* url;
    CatalogCredentials expected;
    const char* error;
  };
  const Case cases[] = {
      {"s1", "https://a/opds", {"ann", "pw"}, ""},
      {"s2", "https://b/opds", {"bob", "pw2"}, ""},
      {"s3", "https://a/opds", {}, ""},
      {"s4", "https://d/", {"u\U0001F600", "p"}, ""},
      {"s8", "https://d/", {}, "secret is not valid JSON"},
      {"none", "https://a/opds", {}, ""},
      {"s5", "https://a/", {}, "secret is not valid JSON"},
      {"s6", "https://a/", {}, "secret is not valid JSON"},
      {"s7", "https://a/", {}, "secret is not valid JSON"},
  };
  // The id "none" was never stored, so it takes the path of a missing entry and must succeed with
  // empty credentials, as the wrong address of "s3" does.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto credentials = store.read(c.id, c.url);
    if (*c.error == '\0') {
      ASSERT_TRUE(credentials) << credentials.error().message;
      EXPECT_EQ(*credentials, c.expected);
    } else {
      EXPECT_EQ(credentials.error().message, c.error);
    }
  }
}

struct Row {
  std::string id;
  std::string url;
};

TEST(CataloguePairingTest, PairingStopsAtTheFirstFailure) {
  StoredEntries store;
  store.put("a", R"(["ann","pw","https://a/"])");
  store.put("b", "{");
  const auto read = [&](const Row& row) { return store.read(row.id, row.url); };

  auto empty = pair_catalog_credentials(std::vector<Row>{}, read);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // With no rows the reader must not be called at all.
  EXPECT_EQ(store.reads, 0);

  // Row "a" reads, row "b" fails on the cut-off JSON "{", and row "c" is never asked for, which
  // leaves the count at 2.
  const std::vector<Row> rows = {{"a", "https://a/"}, {"b", "https://b/"}, {"c", "https://c/"}};
  auto failed = pair_catalog_credentials(rows, read);
  EXPECT_EQ(failed.error().message, "secret is not valid JSON");
  EXPECT_EQ(store.reads, 2) << "the third row is not read";

  // Now "b" holds an entry for another address and "c" still has none. Both are paired with empty
  // credentials and do not end the listing.
  store.put("b", R"(["bob","","https://elsewhere/"])");
  store.fail_account = "";
  auto paired = pair_catalog_credentials(rows, read);
  ASSERT_TRUE(paired) << paired.error().message;
  ASSERT_EQ(paired->size(), 3u);
  EXPECT_EQ((*paired)[0].second, (CatalogCredentials{"ann", "pw"}));
  EXPECT_EQ((*paired)[1].second, CatalogCredentials{});
  EXPECT_EQ((*paired)[2].first.id, "c");

  // An error raised by the reader itself must come through with its text unchanged.
  store.fail_account = "a";
  EXPECT_EQ(pair_catalog_credentials(rows, read).error().message, "secret store locked");
}

}  // namespace
}  // namespace bq::sync::records
