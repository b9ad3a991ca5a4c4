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
#include <vector>

#include "core/utils/error.h"
#include "formats/archive/archive.h"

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
};

// The elements in document order; the root is element 0.
struct MigrationXmlTree {
  std::vector<MigrationXmlElement> elements;
  const MigrationXmlElement& root() const { return elements.front(); }
  const MigrationXmlElement& at(size_t index) const { return elements[index]; }
};

// The value of the first attribute with this local name and no namespace.
std::optional<std::string> xml_attribute(const MigrationXmlElement& element,
                                         std::string_view local_name);

// Refuses documents over 32 MiB ("chapter exceeds migration limit"), the pull
// reader's errors, an internal DTD subset ("custom XML entities need engine
// resolution"), then what a namespace-aware tree reader refuses.
Result<MigrationXmlTree> parse_migration_xml(std::string_view text);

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

// The directory of an archive path, none at the root.
std::optional<std::string> archive_directory(std::string_view path);

}  // namespace bq::note_migration
