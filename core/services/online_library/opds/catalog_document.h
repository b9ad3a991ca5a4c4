// The entry from a fetched catalogue body to a page: the body is checked
// and handed to the Atom reader when it starts with "<", to the JSON reader
// when it starts with "{". The response's media type plays no part.
#pragma once

#include <string_view>

#include "core/services/online_library/opds/catalog_page.h"
#include "core/services/online_library/opds/catalog_url.h"

namespace bq::online_library {

// `url` is the final URL the body came from, after redirects. Pure.
OpdsResult<CatalogPage> parse_catalog_document(std::string_view body, std::string_view url);

// The readers behind it, for a body already checked and a checked URL.
OpdsResult<CatalogPage> read_opds1_page(std::string_view body, const CatalogUrl& url);
OpdsResult<CatalogPage> read_opds2_page(std::string_view body, const CatalogUrl& url);

}  // namespace bq::online_library
