// libFuzzer entry: catalogue bodies through parse_catalog_document, which
// hands them to the Atom or the JSON reader (the corpus holds both kinds); a
// page that is returned must keep the page model's rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/services/online_library/opds/catalog_document.h"
#include "core/services/online_library/opds/url_templates.h"

// What every page a reader returns must hold: the page bounds, non-empty
// titles, unfinished entries, and a JSON form that reads back as the same
// entries.
namespace bq::online_library {

void check_entry(const CatalogEntry& entry) {
  if (entry.title.empty() || !entry.acquisitions.empty() || entry.local_book_uuid) {
    __builtin_trap();
  }
  const auto back = json::read_text<CatalogEntry>(json::write(entry));
  if (!back || !json::equal(*back, entry)) __builtin_trap();
}

void check_page(const CatalogPage& page) {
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ol = bq::online_library;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto page = ol::parse_catalog_document(bytes, "https://fuzz.example/opds/home")) {
    ol::check_page(*page);
  }
  return 0;
}
