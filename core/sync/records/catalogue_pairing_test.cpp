#include "core/sync/records/catalogue_pairing.h"

#include <gtest/gtest.h>

#include <map>

namespace bq::sync::records {
namespace {

class MemorySecretStore : public secret_store::SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override {
    ++reads;
    if (fail_account == account) return fail("secret store locked");
    auto it = entries.find({std::string(service), std::string(account)});
    if (it == entries.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status write(std::string_view service, std::string_view account, std::string_view,
               std::string_view secret) override {
    entries[{std::string(service), std::string(account)}] = secret;
    return {};
  }
  Status remove(std::string_view service, std::string_view account) override {
    entries.erase({std::string(service), std::string(account)});
    return {};
  }
  void put(std::string_view account, std::string_view secret) {
    ASSERT_TRUE(write(kCatalogSecretService, account, "", secret));
  }

  std::map<std::pair<std::string, std::string>, std::string> entries;
  std::string fail_account;
  int reads = 0;
};

// Each code unit as its two bytes, low byte first.
std::string utf16le(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

TEST(CataloguePairingTest, CredentialsBelongToTheirAddress) {
  MemorySecretStore store;
  store.put("s1", R"({"username":"ann","password":"pw","catalog_url":"https://a/opds","x":1})");
  store.put("s2", R"(["bob","pw2","https://b/opds"])");
  store.put("s3", R"({"username":"eve","password":"pw","catalog_url":"https://evil/opds"})");
  store.put(
      "s4",
      utf16le(u"{\"username\":\"u\U0001F600\",\"password\":\"p\",\"catalog_url\":\"https://d/\"}"));
  store.put("s8", utf16le(u"[\"a\xD800\",\"p\",\"https://d/\"]"));
  store.put("s5", "not json");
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto credentials = load_catalog_credentials(store, c.id, c.url);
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
  MemorySecretStore store;
  store.put("a", R"(["ann","pw","https://a/"])");
  store.put("b", "{");
  const auto read = [&](const Row& row) {
    return load_catalog_credentials(store, row.id, row.url);
  };

  auto empty = pair_catalog_credentials(std::vector<Row>{}, read);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(store.reads, 0);

  const std::vector<Row> rows = {{"a", "https://a/"}, {"b", "https://b/"}, {"c", "https://c/"}};
  auto failed = pair_catalog_credentials(rows, read);
  EXPECT_EQ(failed.error().message, "secret is not valid JSON");
  EXPECT_EQ(store.reads, 2) << "the third row is not read";

  store.put("b", R"(["bob","","https://elsewhere/"])");
  store.fail_account = "";
  auto paired = pair_catalog_credentials(rows, read);
  ASSERT_TRUE(paired) << paired.error().message;
  ASSERT_EQ(paired->size(), 3u);
  EXPECT_EQ((*paired)[0].second, (CatalogCredentials{"ann", "pw"}));
  EXPECT_EQ((*paired)[1].second, CatalogCredentials{});
  EXPECT_EQ((*paired)[2].first.id, "c");

  store.fail_account = "a";
  EXPECT_EQ(pair_catalog_credentials(rows, read).error().message, "secret store locked");
}

}  // namespace
}  // namespace bq::sync::records
