/*
 * Finds the table-of-contents label that applies at a position in a section. Entries are read in
 * document order from the navigation document, or from the NCX when that gives none, then grouped
 * by the file they point to. Sections without entries of their own take over those of the nearest
 * labelled section before them. label_at then compares a text index with the positions of the
 * entries' fragments in the chapter. The order of the entries is kept throughout, because the
 * choice of a label depends on which entry comes before which.
 */
#include "core/services/note_migration/migration_labels.h"

#include <map>

#include "core/services/note_migration/migration_publication.h"
#include "core/services/note_migration/migration_xml.h"
#include "formats/xml/xml_text.h"

namespace bq::note_migration {

namespace {

// The element children of `parent` with this local name, in any namespace.
std::vector<const MigrationXmlElement*> children_named(const MigrationXmlTree& tree,
                                                       const MigrationXmlElement& parent,
                                                       std::string_view name) {
  std::vector<const MigrationXmlElement*> out;
  for (const size_t child : parent.children) {
    if (tree.at(child).local_name == name) out.push_back(&tree.at(child));
  }
  return out;
}

// Null when there is no such child; the pointer leads into the tree and is valid only as long as
// the tree is.
const MigrationXmlElement* first_child_named(const MigrationXmlTree& tree,
                                             const MigrationXmlElement& parent,
                                             std::string_view name) {
  const auto found = children_named(tree, parent, name);
  return found.empty() ? nullptr : found.front();
}

// The attribute with this local name in any namespace.
std::optional<std::string> any_attribute(const MigrationXmlElement& element,
                                         std::string_view name) {
  for (const auto& attribute : element.attributes) {
    if (attribute.local_name == name) return attribute.value;
  }
  return std::nullopt;
}

// Compares whole words between white space, so "toc" is found in "landmarks toc" but not in
// "toc-brief".
bool has_token(std::string_view text, std::string_view token) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find_first_of(" \t\n\r\f", start), text.size());
    if (text.substr(start, end - start) == token) return true;
    start = end + 1;
  }
  return false;
}

// Collects entries in reading order, a parent before its children. It keeps a reference to the
// tree, which therefore has to outlive the reader.
class TocReader {
 public:
  TocReader(const MigrationXmlTree& tree, std::optional<std::string> base)
      : tree_(tree), base_(std::move(base)) {}

  void list(const MigrationXmlElement& ol) {
    for (const auto* li : children_named(tree_, ol, "li")) {
      const MigrationXmlElement* link = first_child_named(tree_, *li, "a");
      // A span usually heads a group without a link. With no href it adds no entry, but the lists
      // nested under it are still read.
      if (!link) link = first_child_named(tree_, *li, "span");
      if (link) {
        auto label = formats::xml::squeeze_whitespace(xml_text_content(tree_, *link));
        // A link whose content gives no label, such as a bare image, may still carry one in its
        // title attribute.
        if (!label)
          label = formats::xml::squeeze_whitespace(any_attribute(*link, "title").value_or(""));
        if (label) add(*label, any_attribute(*link, "href"));
      }
      for (const auto* nested : children_named(tree_, *li, "ol")) list(*nested);
    }
  }

  void nav_points(const MigrationXmlElement& parent) {
    for (const auto* point : children_named(tree_, parent, "navPoint")) {
      const auto* nav_label = first_child_named(tree_, *point, "navLabel");
      const auto label = nav_label
                             ? formats::xml::squeeze_whitespace(xml_text_content(tree_, *nav_label))
                             : std::nullopt;
      const auto* content = first_child_named(tree_, *point, "content");
      if (label && content) add(*label, any_attribute(*content, "src"));
      // Reached even when the point itself lacks a label or content, so its children are not lost
      // with it.
      nav_points(*point);
    }
  }

  std::vector<NavEntry> entries;

 private:
  void add(const std::string& label, const std::optional<std::string>& href) {
    if (!href) return;
    // Links are relative to the directory of the contents document, not to the package; those that
    // cannot be resolved are left out.
    auto target = resolve_navigation_href(base_, *href);
    if (target) entries.push_back({label, std::move(target->path), std::move(target->fragment)});
  }

  const MigrationXmlTree& tree_;
  std::optional<std::string> base_;
};

std::optional<MigrationXmlTree> read_toc_document(const formats::archive::ArchiveIndex& archive,
                                                  const std::string& path) {
  auto text = load_navigation_text(archive, path);
  if (!text) return std::nullopt;
  auto tree = parse_migration_xml(*text, true);
  if (!tree) return std::nullopt;
  return std::move(*tree);
}

}  // namespace

std::vector<NavEntry> load_navigation_entries(const formats::archive::ArchiveIndex& archive,
                                              const std::optional<std::string>& nav_path,
                                              const std::optional<std::string>& ncx_path) {
  if (nav_path) {
    if (const auto tree = read_toc_document(archive, *nav_path)) {
      TocReader reader(*tree, archive_directory(*nav_path));
      for (const auto& element : tree->elements) {
        // The type is matched by local name, which covers epub:type. Other nav elements, such as
        // page lists, are passed over, and only the first contents nav is read.
        if (element.local_name != "nav" ||
            !has_token(any_attribute(element, "type").value_or(""), "toc"))
          continue;
        for (const auto* ol : children_named(*tree, element, "ol")) reader.list(*ol);
        break;
      }
      // A navigation document that cannot be read, or one that yields no entries, leads on to the
      // NCX rather than to an empty result.
      if (!reader.entries.empty()) return std::move(reader.entries);
    }
  }
  if (!ncx_path) return {};
  const auto tree = read_toc_document(archive, *ncx_path);
  if (!tree) return {};
  TocReader reader(*tree, archive_directory(*ncx_path));
  for (const auto& element : tree->elements) {
    if (element.local_name != "navMap") continue;
    reader.nav_points(element);
    break;
  }
  return std::move(reader.entries);
}

std::vector<std::optional<SectionLabels>> build_section_labels(
    const std::vector<std::string>& section_paths, const std::vector<NavEntry>& entries) {
  // One slot per section, in the same order, so callers can use the section index directly.
  std::vector<std::optional<SectionLabels>> out(section_paths.size());
  if (entries.empty()) return out;
  std::map<std::string, SectionLabels> by_path;
  for (size_t i = 0; i < entries.size(); ++i) {
    auto [record, added] = by_path.try_emplace(entries[i].path);
    // Set only at a file's first mention: the label of the entry just before it in the contents,
    // for text that comes ahead of the file's first fragment. The very first entry has none before
    // it.
    if (added && i > 0) record->second.label_before = entries[i - 1].label;
    record->second.entries.emplace_back(entries[i].fragment, entries[i].label);
  }
  // Points into by_path, which is not changed from here on, so it stays valid. Sections ahead of
  // the first labelled one stay empty.
  const SectionLabels* last = nullptr;
  for (size_t s = 0; s < section_paths.size(); ++s) {
    const auto own = by_path.find(section_paths[s]);
    if (own != by_path.end()) {
      out[s] = own->second;
      last = &own->second;
    } else if (last) {
      out[s] = *last;
      // Marks the copy only. `last` keeps pointing at the original, so a long run of unlabelled
      // sections takes from the same file.
      out[s]->inherited = true;
    }
  }
  return out;
}

std::optional<std::string> label_at(const std::optional<SectionLabels>& labels,
                                    const ChapterText& chapter, size_t index) {
  if (!labels || labels->entries.empty()) return std::nullopt;
  const auto& entries = labels->entries;
  // The text lies after the whole file the labels came from, so its last entry is the one still in
  // force; fragment positions there mean nothing in this chapter.
  if (labels->inherited) return entries.back().second;
  if (entries.size() == 1 && !entries.front().first) return entries.front().second;
  // Looks for the first fragment that begins after the index and takes the entry before it, which
  // relies on the entries following the order of the text. With fragments at 100 and 500, index
  // 300 gets the first label and 600 falls through to the last; index 50 gets label_before, or the
  // first label if there is none.
  for (size_t i = 0; i < entries.size(); ++i) {
    // An entry without a fragment stands for the start of the file, so it can never begin after
    // the index.
    if (!entries[i].first) continue;
    const auto position = chapter.id_positions.find(*entries[i].first);
    // An id not found in the chapter cannot be placed and is passed over. A fragment that begins
    // exactly at the index already counts as begun.
    if (position == chapter.id_positions.end() || position->second <= index) continue;
    if (i == 0) return labels->label_before ? labels->label_before : entries.front().second;
    return entries[i - 1].second;
  }
  return entries.back().second;
}

}  // namespace bq::note_migration
