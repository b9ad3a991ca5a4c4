// libFuzzer entry: the bounded catalogue XML tree over any bytes. A tree that
// is returned must keep the depth and node bounds, and every element's text
// must go through both text functions.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/services/online_library/opds/xml_tree.h"

namespace {

namespace ol = bq::online_library;

void walk(const ol::XmlElement& element, std::size_t depth, std::size_t& count) {
  if (depth > ol::kXmlDepth || ++count > ol::kXmlNodes || !element.base) __builtin_trap();
  (void)ol::element_text(element);
  for (const ol::XmlElement& child : element.children) walk(child, depth + 1, count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ol::CatalogUrl url = *ol::parse_catalog_url("https://fuzz.example/opds/feed.xml");
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto tree = ol::read_xml_tree(bytes, url)) {
    std::size_t count = 0;
    walk(*tree, 1, count);
  }
  return 0;
}
