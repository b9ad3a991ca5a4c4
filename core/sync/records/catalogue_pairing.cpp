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
};
BQ_JSON_RECORD(StoredCatalogSecret, "StoredCatalogSecret",
               field("username", &StoredCatalogSecret::username),
               field("password", &StoredCatalogSecret::password),
               field("catalog_url", &StoredCatalogSecret::catalog_url))

// UTF-16 little-endian bytes as UTF-8; none for an odd length or an unpaired
// surrogate.
std::optional<std::string> utf16le_to_utf8(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  const auto unit = [&](size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
  };
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const char16_t first = unit(i);
    if (first >= 0xDC00 && first <= 0xDFFF) return std::nullopt;
    if (first < 0xD800 || first > 0xDBFF) {
      append_utf8(out, first);
      continue;
    }
    if (i + 2 >= bytes.size()) return std::nullopt;
    const char16_t second = unit(i + 2);
    if (second < 0xDC00 || second > 0xDFFF) return std::nullopt;
    append_utf8(out, 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (second - 0xDC00));
    i += 2;
  }
  return out;
}

Result<StoredCatalogSecret> parse_secret(std::string_view bytes) {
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
  return CatalogCredentials{std::move(secret.username), std::move(secret.password)};
}

}  // namespace bq::sync::records
