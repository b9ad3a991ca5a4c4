// Browsing a catalogue page by page, searching it (through a templated link
// or an OpenSearch description), finding the catalogue behind an address the
// user typed, and marking the entries already imported.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/rows/catalogues/online_library_source_rows.h"
#include "core/services/online_library/client.h"
#include "core/services/online_library/opds/catalog_page.h"
#include "core/utils/error.h"

namespace bq::online_library {

// Returned when the link handed to search_catalog lacks the "search" relation.
inline constexpr std::string_view kNotSearchLink = "link is not a catalog search endpoint";
// Message text only; the error code of the same name lives in error_code.
inline constexpr std::string_view kInvalidSearchQuery = "invalid online library search query";
inline constexpr std::string_view kDiscoveryChangedOrigin =
    "authenticated online library discovery changed origin";
// Counted in bytes, so non-ASCII text reaches it with fewer characters. Exactly 4096 is still
// accepted.
inline constexpr size_t kMaxSearchQueryBytes = 4096;
// Compared as an exact string with the namespace of the description's elements; it is an
// identifier and is not fetched.
inline constexpr std::string_view kOpenSearchNamespace = "http://a9.com/-/spec/opensearch/1.1/";

// A page together with the source it came from. mark_imported_entries needs both, since imports
// are looked up per source.
struct OnlineLibraryBrowseResult {
  std::string source_id;
  CatalogPage catalog;
};
// {"source_id": ..., "catalog": ...}
std::string browse_result_json(const OnlineLibraryBrowseResult& result);

// Clears local_book_uuid, so calling it on a marked entry loses the mark.
void finish_catalog_entry(CatalogEntry& entry);
// On an error the page may be left partly marked.
Status mark_imported_entries(db::Connection& conn, OnlineLibraryBrowseResult& result);

Result<OnlineLibraryBrowseResult> browse_catalog_page(const OnlineLibraryClient& client,
                                                      const db::OnlineLibrarySource& source,
                                                      const std::optional<std::string>& page_url,
                                                      const OnlineLibraryCredentials* credentials,
                                                      const CancelFlag& cancel);
Result<OnlineLibraryBrowseResult> search_catalog(const OnlineLibraryClient& client,
                                                 const db::OnlineLibrarySource& source,
                                                 const CatalogLink& search_link,
                                                 std::string_view query,
                                                 const OnlineLibraryCredentials* credentials,
                                                 const CancelFlag& cancel);
// Both credentials and cancel may be null. The result carries no source id, as no stored source is
// involved yet.
Result<CatalogPage> discover_catalog(const OnlineLibraryClient& client, std::string_view address,
                                     const OnlineLibraryCredentials* credentials,
                                     const CancelFlag& cancel);

}  // namespace bq::online_library
