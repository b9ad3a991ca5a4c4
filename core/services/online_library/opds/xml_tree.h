// Catalogue XML (Atom feeds and entries, OpenSearch descriptions) read into
// a small tree under fixed limits before anything is taken from it:
// namespaces and xml:base resolved, document type declarations refused, and
// element text kept only where a catalogue reader needs it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/online_library/opds/catalog_page.h"
#include "core/services/online_library/opds/catalog_url.h"

namespace bq::online_library {

// A base URL shared by the elements it applies to.
struct XmlBase {
  CatalogUrl url;
  std::string text;  // serialised
};

struct XmlElement {
  std::string namespace_uri;  // empty for no namespace
  std::string local_name;
  // Keyed by the name as written (prefix included), values unescaped.
  std::map<std::string, std::string> attributes;
  // The collected text; empty for an element that does not collect text.
  std::string text;
  std::vector<XmlElement> children;
  std::shared_ptr<const XmlBase> base;
  bool collects_text = false;

  const std::string* attribute(std::string_view name) const;
  bool is(std::string_view ns, std::string_view local) const {
    return local_name == local && namespace_uri == ns;
  }
  // The first child with that namespace and local name, or null.
  const XmlElement* first_child(std::string_view ns, std::string_view local) const;
};

inline constexpr std::size_t kXmlNodes = 100000;
inline constexpr std::size_t kXmlDepth = 64;
inline constexpr std::size_t kXmlMetadataBytes = 16u << 20;

// `url` is the checked document URL, the base of the root.
OpdsResult<XmlElement> read_xml_tree(std::string_view document, const CatalogUrl& url);

// The element's text as plain text: markup stripped for type "html" or
// "text/html", otherwise only cleaned.
std::string element_text(const XmlElement& element);

}  // namespace bq::online_library
