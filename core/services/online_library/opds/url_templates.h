// Catalogue links that may be URL templates: resolving an href against its
// base while every expression in braces stays as written, and filling a
// search template with the user's query and the fixed OpenSearch defaults.
#pragma once

#include <string>
#include <string_view>

#include "core/services/online_library/opds/catalog_page.h"
#include "core/services/online_library/opds/catalog_url.h"

namespace bq::online_library {

inline constexpr std::size_t kUrlTemplateBytes = 16384;
inline constexpr std::size_t kUrlTemplateExpressions = 64;

// The absolute URL of `href` against `base`, template expressions kept.
OpdsResult<std::string> resolve_link_href(const CatalogUrl& base, std::string_view href);

// The URL of the result page of a search through `link` for `query`.
OpdsResult<std::string> expand_search_template(const CatalogLink& link, std::string_view query);

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX".
std::string percent_encode_component(std::string_view text);

}  // namespace bq::online_library
