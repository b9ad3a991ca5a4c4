// How a catalogue entry meets the library: which of its links can be
// downloaded and imported (and as which file type), the key that names the
// entry within its catalogue across pages and sessions, and the library
// book it was imported as.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/services/online_library/opds/catalog_page.h"

namespace bq::online_library {

inline constexpr std::string_view kAcquisitionRelation = "http://opds-spec.org/acquisition";
inline constexpr std::string_view kOpenAccessRelation =
    "http://opds-spec.org/acquisition/open-access";

// Not templated, no indirect acquisition, and a generic or open-access
// acquisition relation or "download" (exact bytes).
bool is_direct_acquisition(const CatalogLink& link);

// The importable file extension a direct acquisition link gives, from its
// media type, or from its URL for application/octet-stream or none.
std::optional<std::string> acquisition_extension(const CatalogLink& link);

// "id:" + the id when it is not blank, else "url:" + the href of the first
// self link, else of the first direct acquisition link.
std::optional<std::string> catalog_entry_key(const CatalogEntry& entry);

// The uuid of the library book the entry was imported as from that source;
// none when there is no key, no record, or the book is gone.
Result<std::optional<std::string>> find_imported_book(db::Connection& conn,
                                                      std::string_view source_id,
                                                      const CatalogEntry& entry);

}  // namespace bq::online_library
