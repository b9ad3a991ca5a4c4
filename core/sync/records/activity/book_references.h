// Remote references of book files: cleaning a reference, recognising the
// stored forms a catalog entry may name, and loading each book's catalog
// entries once.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/records/catalog_records.h"
#include "core/utils/error.h"
#include "core/utils/text.h"

namespace bq::sync::records {

// Trimmed, cut before the first '?' or '#', trimmed again.
std::string normalize_remote_reference(std::string_view reference);

// The normalised `file_id` (or, without one, `cloud_path`) when it starts
// with one of the recognised remote prefixes; a present `file_id` wins even
// when only `cloud_path` has a recognised form.
std::optional<std::string> parse_legacy_book_path(const CloudBookFileCatalogEntry& entry);

using BookFileCatalogMap = std::map<std::string, std::vector<CloudBookFileCatalogEntry>>;

// Reads the catalog entries of each distinct trimmed, non-empty book uuid
// once, in ascending order, with `read(engine, uuid)`; the first failing
// read's error ends the load with no partial map.
template <class Engine, class Read>
Result<BookFileCatalogMap> load_book_file_catalog_entries(Engine& engine, Read&& read,
                                                          const std::vector<std::string>& books) {
  std::set<std::string, std::less<>> uuids;
  for (const std::string& book : books) {
    const std::string_view trimmed = trim_unicode_whitespace(book);
    if (!trimmed.empty()) uuids.emplace(trimmed);
  }
  BookFileCatalogMap out;
  for (const std::string& uuid : uuids) {
    Result<std::vector<CloudBookFileCatalogEntry>> entries = read(engine, std::string_view(uuid));
    if (!entries) return tl::unexpected(std::move(entries.error()));
    out.emplace(uuid, std::move(*entries));
  }
  return out;
}

}  // namespace bq::sync::records
