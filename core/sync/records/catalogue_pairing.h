// The registered online catalogues paired with the credentials kept for
// them in the desktop secret store. Credentials belong to the catalogue
// address they were saved for: an entry saved for another address reads as
// no credentials. The caller reads the store (service kCatalogSecretService,
// account the catalogue's source id) and hands the entry over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utils/error.h"

namespace bq::sync::records {

inline constexpr std::string_view kCatalogSecretService = "com.morvai.brindlequay.online-library";

// A user name and a password, both possibly empty.
struct CatalogCredentials {
  std::string username;
  std::string password;
  // The user allowed the password over plain http to a private network
  // (stored only when given).
  bool private_http_confirmed = false;
  bool operator==(const CatalogCredentials&) const = default;
};

// The credentials in a catalogue's stored entry: no entry, or one stored for
// another address than `catalog_url`, gives empty credentials; an entry that
// is not the stored JSON form (in UTF-8, or UTF-16 little-endian) fails with
// "secret is not valid JSON".
Result<CatalogCredentials> catalog_credentials_from_entry(std::optional<std::string_view> entry,
                                                          std::string_view catalog_url);

// Every row with its credentials, in row order; the first failure of
// `read(row)` ends the listing with that error and later rows are not read.
template <class Row, class Reader>
Result<std::vector<std::pair<Row, CatalogCredentials>>> pair_catalog_credentials(
    const std::vector<Row>& rows, Reader&& read) {
  std::vector<std::pair<Row, CatalogCredentials>> paired;
  paired.reserve(rows.size());
  for (const Row& row : rows) {
    CatalogCredentials credentials = BQ_TRY(read(row));
    paired.emplace_back(row, std::move(credentials));
  }
  return paired;
}

}  // namespace bq::sync::records
