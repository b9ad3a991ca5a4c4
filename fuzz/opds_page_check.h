// What every catalogue page a reader returns must hold, for the fuzz
// targets of both readers: the page bounds, non-empty titles, unfinished
// entries, and a JSON form that reads back as the same entries.
#pragma once

#include "core/services/online_library/opds/catalog_page.h"
#include "core/services/online_library/opds/url_templates.h"

namespace bq::online_library {

inline void check_entry(const CatalogEntry& entry) {
  if (entry.title.empty() || !entry.acquisitions.empty() || entry.local_book_uuid) {
    __builtin_trap();
  }
  const auto back = json::read_text<CatalogEntry>(json::write(entry));
  if (!back || !json::equal(*back, entry)) __builtin_trap();
}

inline void check_page(const CatalogPage& page) {
  if (page.title.empty()) __builtin_trap();
  std::size_t entries = page.entries.size();
  for (const CatalogEntry& entry : page.entries) check_entry(entry);
  for (const CatalogGroup& group : page.groups) {
    if (group.title.empty()) __builtin_trap();
    entries += group.entries.size();
    for (const CatalogEntry& entry : group.entries) check_entry(entry);
  }
  if (entries > kCatalogPageEntries) __builtin_trap();
  for (const CatalogLink& link : page.links) {
    if (link.templated) (void)expand_search_template(link, "fuzz query");
  }
}

}  // namespace bq::online_library
