// libFuzzer entry: catalogue bodies through parse_catalog_document (the
// corpus holds OPDS 2 JSON feeds and publications); a page that is returned
// must keep the page model's rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/services/online_library/opds/catalog_document.h"
#include "fuzz/opds_page_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ol = bq::online_library;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto page = ol::parse_catalog_document(bytes, "https://fuzz.example/opds/home")) {
    ol::check_page(*page);
  }
  return 0;
}
