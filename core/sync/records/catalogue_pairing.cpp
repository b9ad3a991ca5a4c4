/*
 * Turns a stored secret entry into the credentials for one catalogue address. The entry is parsed
 * into a private record, and its user name and password are handed out only if the address inside
 * it matches the one asked for.
 */
#include "core/sync/records/catalogue_pairing.h"

#include "core/json/record.h"
#include "core/utils/text.h"

namespace bq::sync::records {

namespace {

// The stored form: an object of three strings (other keys skipped) or an
// array of the three in this order.
struct StoredCatalogSecret {
  std::string username;
  std::string password;
  std::string catalog_url;
  // Being defaulted, this member may be missing, so an entry with just the three strings still
  // reads.
  bool private_http_confirmed = false;
};
BQ_JSON_RECORD(StoredCatalogSecret, "StoredCatalogSecret",
               field("username", &StoredCatalogSecret::username),
               field("password", &StoredCatalogSecret::password),
               field("catalog_url", &StoredCatalogSecret::catalog_url),
               field("private_http_confirmed", &StoredCatalogSecret::private_http_confirmed,
                     defaulted))

Result<StoredCatalogSecret> parse_secret(std::string_view bytes) {
  // UTF-8 goes first. UTF-16 text has a zero byte after each ASCII character, so it fails here as
  // JSON and is converted for a second try.
  if (auto secret = json::read_text<StoredCatalogSecret>(bytes)) return std::move(*secret);
  if (auto text = utf16le_to_utf8(bytes)) {
    if (auto secret = json::read_text<StoredCatalogSecret>(*text)) return std::move(*secret);
  }
  return fail("secret is not valid JSON");
}

}  // namespace

Result<CatalogCredentials> catalog_credentials_from_entry(std::optional<std::string_view> entry,
                                                          std::string_view catalog_url) {
  if (!entry) return CatalogCredentials{};
  StoredCatalogSecret secret = BQ_TRY(parse_secret(*entry));
  if (secret.catalog_url != catalog_url) return CatalogCredentials{};
  return CatalogCredentials{std::move(secret.username), std::move(secret.password),
                            secret.private_http_confirmed};
}

}  // namespace bq::sync::records
