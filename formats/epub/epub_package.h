// Finding and reading an EPUB's package document, manifest, spine and table
// of contents (the EPUB 3 navigation document, else the NCX), and the chapter
// label of every spine position.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"
#include "formats/archive/archive.h"

namespace bq::formats::epub {

struct EpubManifestItem {
  std::string href;  // resolved archive path, possibly with '#' and a fragment
  std::string media_type;
  std::vector<std::string> properties;
  std::optional<std::string> fallback;       // the id of the item to use in its place
  std::optional<std::string> media_overlay;  // the id of the item's narration (a SMIL document)
};

struct EpubPackage {
  std::vector<std::string> spine;  // idrefs in document order, duplicates kept
  std::map<std::string, EpubManifestItem> manifest;
  std::optional<std::string> nav_href;
  std::optional<std::string> ncx_href;
};

struct EpubTocEntry {
  std::string href;
  std::string label;
  bool operator==(const EpubTocEntry&) const = default;
};

struct EpubChapterLabels {
  // The label at the start of each spine position: the first entry that
  // points into its document, else the one carried from the positions before.
  std::vector<std::optional<std::string>> by_position;
  // Whether an entry points into the position's document (else its label is carried).
  std::vector<bool> listed;
  std::map<std::string, std::string> by_href;
  // The entries that point into the middle of a document, by the document's
  // path and then by the id they point to (the first entry of an id wins): a
  // passage after the element of that id is under that heading.
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> by_fragment;
};

inline constexpr std::string_view kContainerPath = "META-INF/container.xml";

// "cannot open zip entry {name}", "cannot read zip entry {name}" (cause: the
// archive error) or the decoding failure.
Result<std::string> read_epub_entry_text(const archive::ArchiveIndex& archive,
                                         std::string_view name);
// read_epub_entry_text with HTML named entities rewritten as numeric references.
Result<std::string> read_epub_markup_entry(const archive::ArchiveIndex& archive,
                                           std::string_view name);

// The archive path `href` designates from the document at `base_path`.
std::string resolve_epub_href(std::string_view base_path, std::string_view href);

// The full-path of the first usable rootfile of container.xml; fails with
// "EPUB container does not define an OPF rootfile" or the reader's error.
Result<std::string> find_epub_rootfile(std::string_view container_text);

// Never fails; malformed markup is passed over.
EpubPackage parse_epub_package(std::string_view text, std::string_view package_path);

// The navigation document's entries, else the NCX's; unreadable documents add a note.
std::vector<EpubTocEntry> read_epub_toc(const archive::ArchiveIndex& archive,
                                        const EpubPackage& package,
                                        std::vector<std::string>& notes);
std::vector<EpubTocEntry> parse_epub_nav(std::string_view text, std::string_view nav_href);
std::vector<EpubTocEntry> parse_epub_ncx(std::string_view text, std::string_view ncx_href);

// The manifest item shown for the spine item `idref`, as the reader shows it:
// the item itself when it is an XHTML or SVG document, HTML, a GIF, JPEG,
// PNG or WebP image, or (with no fallback) plain XML or of no declared type;
// else the first XHTML
// or SVG document of its fallback chain. Null when the item is missing or
// its chain loops or holds no such document (the reader shows a notice).
const EpubManifestItem* epub_spine_document(const EpubPackage& package, const std::string& idref);
// The answers known for manifest items, by id, when the items of a spine are
// looked up one after another: each item's chain is then walked once.
using EpubFallbackMemo = std::map<std::string, const EpubManifestItem*, std::less<>>;
const EpubManifestItem* epub_spine_document(const EpubPackage& package, const std::string& idref,
                                            EpubFallbackMemo& memo);

EpubChapterLabels build_epub_chapter_labels(const std::vector<EpubTocEntry>& entries,
                                            const EpubPackage& package);

// The part of an href before its first '#', trimmed.
std::string href_base(std::string_view href);

}  // namespace bq::formats::epub
