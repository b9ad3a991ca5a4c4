// The strict reading under the migration's EPUB reader: text entries loaded
// within limits and only as UTF-8, hrefs turned into archive paths, and the
// acceptance check every XML document passes (no internal DTD subset, no
// undeclared entity or namespace prefix, no repeated attribute, bounded
// size and node count). Documents that fail are reported, never repaired.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/utils/error.h"
#include "formats/archive/archive.h"
#include "formats/xml/tokenizer.h"

namespace bq::note_migration {

inline constexpr size_t kMaxMigrationDocumentBytes = size_t{32} << 20;
inline constexpr size_t kMaxMigrationXmlNodes = 1'000'000;

struct MigrationXmlAttribute {
  std::string name;  // as written
  std::string local_name;
  std::string ns;
  std::string value;  // references resolved
};

struct MigrationXmlElement {
  std::string name;  // as written
  std::string local_name;
  std::string ns;  // empty: no namespace
  std::vector<MigrationXmlAttribute> attributes;
  std::vector<size_t> children;  // element children, indices into the tree
  // With text kept: the character data and element children in document
  // order (an index for a child).
  std::vector<std::variant<std::string, size_t>> content;
};

// The elements in document order; the root is element 0.
struct MigrationXmlTree {
  std::vector<MigrationXmlElement> elements;
  const MigrationXmlElement& root() const { return elements.front(); }
  const MigrationXmlElement& at(size_t index) const { return elements[index]; }
};

// Hands the document's events in order to `handler`: start(event, empty),
// end(), character_data(raw text, is CDATA) and reference(name). The first
// failure of the handler or of the pull reader ends the walk, and so does an
// event past `max_events` ("document exceeds node limit").
template <class Handler>
Status walk_xml_events(std::string_view text, Handler& handler, size_t max_events) {
  namespace xml = formats::xml;
  xml::Tokenizer tokenizer(text);
  for (size_t events = 0;;) {
    const xml::Event& event = tokenizer.next();
    if (event.kind == xml::EventKind::kEnd) return {};
    if (++events > max_events) return fail("document exceeds node limit");
    Status status;
    switch (event.kind) {
      case xml::EventKind::kStartTag:
      case xml::EventKind::kEmptyTag:
        status = handler.start(event, event.kind == xml::EventKind::kEmptyTag);
        break;
      case xml::EventKind::kEndTag:
        status = handler.end();
        break;
      case xml::EventKind::kText:
      case xml::EventKind::kCData:
        status = handler.character_data(event.content, event.kind == xml::EventKind::kCData);
        break;
      case xml::EventKind::kReference:
        status = handler.reference(event.name);
        break;
      case xml::EventKind::kError:
        return fail(event.error);
      default:
        break;
    }
    if (!status) return status;
  }
}

// The value of the first attribute with this local name and no namespace.
std::optional<std::string> xml_attribute(const MigrationXmlElement& element,
                                         std::string_view local_name);

// Refuses documents over 32 MiB ("chapter exceeds migration limit"), the pull
// reader's errors, an internal DTD subset ("custom XML entities need engine
// resolution"), then what a namespace-aware tree reader refuses.
// With `keep_text` the elements also hold their character data.
Result<MigrationXmlTree> parse_migration_xml(std::string_view text, bool keep_text = false);

// All character data inside the element, in document order.
std::string xml_text_content(const MigrationXmlTree& tree, const MigrationXmlElement& element);

// One text entry of the archive: "missing EPUB resource", "chapter exceeds
// migration limit", the archive's error or "invalid UTF-8"; leading byte-order
// marks removed. The container and package documents (and, for
// load_navigation_text, every document) get HTML named entities rewritten as
// numeric references.
Result<std::string> load_publication_text(const formats::archive::ArchiveIndex& archive,
                                          std::string_view path);
Result<std::string> load_navigation_text(const formats::archive::ArchiveIndex& archive,
                                         std::string_view path);

// The archive path an href names from `base_dir` (none: the archive root):
// "invalid href", "invalid digit found in string", "invalid UTF-8",
// "external EPUB href" or "EPUB href escapes archive".
Result<std::string> resolve_epub_href(const std::optional<std::string>& base_dir,
                                      std::string_view href);
std::optional<std::string> try_resolve_epub_href(const std::optional<std::string>& base_dir,
                                                 std::string_view href);

struct NavigationTarget {
  std::string path;
  std::optional<std::string> fragment;  // decoded; none when empty or undecodable
};
// A table-of-contents link: its path resolved as resolve_epub_href does (its
// error returned), its fragment percent-decoded.
Result<NavigationTarget> resolve_navigation_href(const std::optional<std::string>& base_dir,
                                                 std::string_view href);

// The directory of an archive path, none at the root.
std::optional<std::string> archive_directory(std::string_view path);

}  // namespace bq::note_migration
