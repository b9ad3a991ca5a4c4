/*
 * Turns an EPUB into sections of searchable text and converts between spans of that text and CFIs.
 * Control runs from the container to the package, then through the spine, where each readable
 * XHTML document is fed event by event to a ChapterBuilder. The builder stores a text node index
 * and a UTF-16 offset beside each character; chapter_range_cfi writes CFIs from them, while
 * read_cfi_start and chapter_index_of lead back from a CFI to an index. Both directions rely on
 * the same numbering: the nth child element has step 2n, and the text after n child elements has
 * step 2n+1.
 */
#include "core/services/note_migration/migration_publication.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "core/services/note_migration/migration_xml.h"
#include "core/utils/text.h"
#include "formats/archive/archive.h"
#include "formats/epub/epub_package.h"
#include "formats/xml/tokenizer.h"
#include "formats/xml/xml_text.h"

namespace bq::note_migration {

namespace xml = formats::xml;
namespace epub = formats::epub;

namespace {

constexpr size_t kMaxOpenElements = 256;

// Both the start and the end of such an element separate words in the text. "br" is listed
// although it holds no text, so "a<br/>b" reads "a b".
bool is_block_element(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {
      "p", "li", "br", "h1", "h2", "h3", "h4", "tr", "div", "section", "article", "blockquote"};
  for (const std::string_view block : kBlocks) {
    if (block == name) return true;
  }
  return false;
}

// "hidden" counts by its presence, whatever its value, while "aria-hidden" counts only when
// written exactly "true".
bool hides_itself(const xml::Event& event) {
  for (const auto& attribute : event.attributes) {
    if (attribute.name == "hidden") return true;
    if (attribute.name == "aria-hidden" && attribute.raw_value == "true") return true;
  }
  return false;
}

// The first "id" or "xml:id" whose value is not blank once its references
// are resolved.
std::optional<std::string> element_id(const xml::Event& event) {
  for (const auto& attribute : event.attributes) {
    if (attribute.name != "id" && attribute.name != "xml:id") continue;
    const auto value = xml::unescape_strict(attribute.raw_value);
    // A value whose references do not resolve is passed over, so a later id attribute of the same
    // element can still supply the id.
    if (!value) continue;
    const auto trimmed = trim_unicode_whitespace(*value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// Receives the events of walk_xml_events and keeps one Frame per open element. The chapter's text,
// node and offset grow and shrink together, so one index serves all three. finish() moves the
// chapter out, so a builder serves one document.
class ChapterBuilder {
 public:
  Status start(const xml::Event& event, bool empty) {
    const std::string_view name = xml::local_part(event.name);
    if (name == "switch") return fail("EPUB switch needs engine range resolution");
    if (name == "script") return fail("scripted content needs engine range resolution");
    // Tested before the empty flag matters: with 256 elements open, even an empty child is
    // refused.
    if (frames_.size() >= kMaxOpenElements) return fail("chapter nesting exceeds migration limit");
    const bool hidden = hides_itself(event);
    Frame frame;
    frame.block = is_block_element(name);
    if (frames_.empty()) {
      if (seen_root_) return fail("multiple XML roots");
      seen_root_ = true;
      frame.visible = name == "body" && !hidden;
    } else {
      Frame& parent = frames_.back();
      // Hidden children are counted too, because CFI steps number all elements. A second child
      // gets step 4 even if the first is invisible.
      ++parent.elements;
      // A child element ends the parent's current text node, so the text after it counts its
      // offsets from 0 again.
      parent.utf16 = 0;
      frame.path = fmt::format("{}/{}", parent.path, 2 * parent.elements);
      // The root is not visible unless it is itself "body", so head text stays out. "body" ignores
      // its parent's state and switches visibility on; below it an element can only lose
      // visibility.
      frame.visible = name == "body" ? !hidden
                                     : parent.visible && !hidden && name != "style" &&
                                           name != "noscript" && name != "template";
    }
    // The space goes in before the id is recorded, so the id points at the block's own first
    // character. After "ab", a paragraph with an id starts at 3, not 2.
    if (frame.visible && frame.block) boundary();
    if (const auto id = element_id(event)) chapter_.id_positions.emplace(*id, chapter_.text.size());
    // end() pops one frame per call, so an empty element, which pushes none, must not be followed
    // by one.
    if (!empty) frames_.push_back(std::move(frame));
    return {};
  }

  Status end() {
    if (frames_.empty()) return fail("unbalanced XML");
    if (frames_.back().visible && frames_.back().block) boundary();
    frames_.pop_back();
    return {};
  }

  // CDATA content is taken as it stands, since references are not recognised inside it.
  Status character_data(std::string_view raw, bool cdata) {
    return characters(cdata ? std::string(raw) : xml::decode_xml_text(raw));
  }

  // The acceptance check let through only the predefined entities and
  // character references.
  Status reference(std::string_view name) {
    auto decoded = xml::unescape_strict(fmt::format("&{};", name));
    if (!decoded) return fail(fmt::format("undeclared entity &{};", name));
    return characters(*decoded);
  }

  // One text node may arrive in several calls, and the frame's utf16 carries on between them:
  // "a&amp;b" gets offsets 0, 1 and 2. Text outside the root is ignored.
  Status characters(std::string_view decoded) {
    if (frames_.empty()) return {};
    Frame& frame = frames_.back();
    // Only visible text registers a path. Directly in an element at "/4", text before any child is
    // "/4/1" and text after the first child is "/4/3".
    const int32_t node =
        frame.visible ? node_id(fmt::format("{}/{}", frame.path, 2 * frame.elements + 1)) : -1;
    for (size_t i = 0; i < decoded.size();) {
      const Utf8Unit unit = decode_utf8_at(decoded, i);
      i += unit.length;
      // Line ends count as the single line feed an XML reader reports.
      if (unit.code_point == U'\r' && i < decoded.size() && decoded[i] == '\n') continue;
      const uint32_t at = frame.utf16;
      const uint32_t width = unit.code_point > 0xFFFF ? 2 : 1;
      // Compared before adding, as the sum would otherwise wrap around and give later characters
      // small offsets.
      if (frame.utf16 > UINT32_MAX - width) return fail("text node exceeds migration limit");
      // Units count even for white space dropped below. "a  b" stores a at 0, one space at 1 and b
      // at 3, so offsets still match the document.
      frame.utf16 += width;
      if (!frame.visible) continue;
      if (is_unicode_whitespace(unit.code_point)) {
        if (chapter_.text.empty() || chapter_.text.back() == U' ') continue;
        push(U' ', node, at);
      } else {
        push(unit.code_point, node, at);
      }
    }
    if (chapter_.text.size() > kMaxPublicationChars)
      return fail("publication exceeds migration limit");
    return {};
  }

  Result<ChapterText> finish() {
    if (!seen_root_ || !frames_.empty()) return fail("incomplete XML document");
    // The three vectors must shrink together. White space is collapsed, so at most one space goes.
    // An id recorded after that space then lies one past the end of the text.
    while (!chapter_.text.empty() && chapter_.text.back() == U' ') {
      chapter_.text.pop_back();
      chapter_.node.pop_back();
      chapter_.offset.pop_back();
    }
    return std::move(chapter_);
  }

 private:
  struct Frame {
    std::string path;
    // Child elements started so far; it decides the steps of both the next child and the text that
    // follows.
    uint32_t elements = 0;
    // UTF-16 units of the current text node seen so far, which is the offset of its next
    // character.
    uint32_t utf16 = 0;
    bool visible = false;
    bool block = false;
  };

  // Adds nothing at the very start or after a space, so adjacent closing and opening blocks leave
  // a single space.
  void boundary() {
    if (!chapter_.text.empty() && chapter_.text.back() != U' ') push(U' ', -1, 0);
  }

  void push(char32_t c, int32_t node, uint32_t offset) {
    chapter_.text.push_back(c);
    chapter_.node.push_back(node);
    chapter_.offset.push_back(offset);
  }

  // Returns the same index for the same path, so pieces of one text node delivered separately
  // share one entry in node_paths.
  int32_t node_id(const std::string& path) {
    auto [it, added] = ids_.emplace(path, static_cast<int32_t>(chapter_.node_paths.size()));
    if (added) chapter_.node_paths.push_back(path);
    return it->second;
  }

  ChapterText chapter_;
  std::vector<Frame> frames_;
  std::map<std::string, int32_t> ids_;
  bool seen_root_ = false;
};

// "/4/2/1" gives 4, 2 and 1, and an empty path gives no steps. The steps are views into the
// argument, which must outlive them.
std::vector<std::string_view> split_steps(std::string_view path) {
  std::vector<std::string_view> steps;
  size_t start = 1;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    steps.push_back(
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return steps;
}

std::string join_steps(const std::vector<std::string_view>& steps, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += fmt::format("/{}", steps[i]);
  return out;
}

// The whole text must be a number that fits: "", "-1", "12a" and values over 64 bits all give
// none.
std::optional<uint64_t> parse_number(std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

constexpr std::string_view kContainerNamespace = "urn:oasis:names:tc:opendocument:xmlns:container";

// The first element child with this local name in this namespace.
const MigrationXmlElement* first_child(const MigrationXmlTree& tree,
                                       const MigrationXmlElement& parent, std::string_view name,
                                       std::string_view ns) {
  for (const size_t child : parent.children) {
    const auto& element = tree.at(child);
    if (element.local_name == name && element.ns == ns) return &element;
  }
  return nullptr;
}

// The first rootfile with the package media type decides. If it lacks a full-path the search stops
// with the missing-package error and later rootfiles are not tried.
Result<std::string> package_path_of(const MigrationXmlTree& container) {
  const auto& root = container.root();
  if (root.local_name != "container") return fail("invalid EPUB container");
  if (root.ns != kContainerNamespace) return fail("invalid EPUB container namespace");
  const auto* rootfiles = first_child(container, root, "rootfiles", kContainerNamespace);
  if (!rootfiles) return fail("missing EPUB rootfiles");
  for (const size_t child : rootfiles->children) {
    const auto& rootfile = container.at(child);
    if (rootfile.local_name != "rootfile" || rootfile.ns != kContainerNamespace ||
        xml_attribute(rootfile, "media-type") != "application/oebps-package+xml")
      continue;
    auto full_path = xml_attribute(rootfile, "full-path");
    if (!full_path) break;
    return resolve_epub_href(std::nullopt, *full_path);
  }
  return fail("missing EPUB package");
}

std::vector<std::string> split_properties(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has unspecified content, so it is cleared before the next token is
      // collected.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

bool has_token(const std::vector<std::string>& tokens, std::string_view token) {
  return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

// The package as the general table-of-contents reader takes it, with every
// href already an archive path.
struct StrictPackage {
  epub::EpubPackage package;
  uint64_t step = 0;
  std::vector<std::optional<std::string>> spine_ids;  // per itemref, none when it has no idref
};

Result<StrictPackage> read_strict_package(const MigrationXmlTree& tree,
                                          const std::optional<std::string>& base) {
  const auto& root = tree.root();
  if (root.local_name != "package") return fail("invalid EPUB package");
  // Checked first because the look-ups below match the root's namespace alone and would pass over
  // such an element or report it as missing.
  for (const size_t child : root.children) {
    const auto& element = tree.at(child);
    if ((element.local_name == "manifest" || element.local_name == "spine") &&
        element.ns != root.ns)
      return fail("ambiguous EPUB descriptor namespace");
  }
  StrictPackage out;
  const auto* manifest = first_child(tree, root, "manifest", root.ns);
  if (!manifest) return fail("missing EPUB manifest");
  std::map<std::string, std::string> raw_hrefs;
  for (const size_t child : manifest->children) {
    const auto& item = tree.at(child);
    if (item.local_name != "item" || item.ns != root.ns)
      return fail("unsupported EPUB manifest child");
    auto id = xml_attribute(item, "id");
    auto href = xml_attribute(item, "href");
    auto media_type = xml_attribute(item, "media-type");
    // An incomplete item is left out, so an itemref naming it later finds nothing and yields no
    // section.
    if (!id || !href || !media_type) continue;
    epub::EpubManifestItem entry;
    // Kept as written in the package; parse_migration_publication resolves it once a spine entry
    // uses the item.
    entry.href = *href;
    entry.media_type = *media_type;
    entry.properties = split_properties(xml_attribute(item, "properties").value_or(""));
    // When two items share an id, the later one replaces the earlier.
    out.package.manifest.insert_or_assign(*id, std::move(entry));
  }
  const MigrationXmlElement* spine = nullptr;
  uint64_t before = 0;
  for (const size_t child : root.children) {
    const auto& element = tree.at(child);
    if (element.local_name == "spine" && element.ns == root.ns) {
      spine = &element;
      break;
    }
    ++before;
  }
  if (!spine) return fail("missing EPUB spine");
  // Children before the spine count whatever their name or namespace. After metadata and manifest,
  // before is 2 and the step is 6.
  out.step = 2 * (before + 1);
  for (const size_t child : spine->children) {
    const auto& itemref = tree.at(child);
    if (itemref.local_name != "itemref" || itemref.ns != root.ns)
      return fail("unsupported EPUB spine child");
    // An itemref without idref still takes a slot, because the position in this vector gives the
    // spine step of each later itemref.
    out.spine_ids.push_back(xml_attribute(itemref, "idref"));
    out.package.spine.push_back(out.spine_ids.back().value_or(""));
  }
  // The manifest is a map, so items are visited in order of id, not of the document; the first
  // "nav" item whose href resolves is taken.
  for (const auto& [id, item] : out.package.manifest) {
    if (has_token(item.properties, "nav") && !out.package.nav_href)
      out.package.nav_href = try_resolve_epub_href(base, item.href);
  }
  // An item named by the spine's toc attribute is used whatever its media type. If there is no
  // such item, the first in id order with the NCX media type is tried.
  const auto toc = xml_attribute(*spine, "toc");
  const auto named = toc ? out.package.manifest.find(*toc) : out.package.manifest.end();
  if (named != out.package.manifest.end()) {
    out.package.ncx_href = try_resolve_epub_href(base, named->second.href);
  } else {
    for (const auto& [id, item] : out.package.manifest) {
      if (ascii_iequals(item.media_type, "application/x-dtbncx+xml")) {
        out.package.ncx_href = try_resolve_epub_href(base, item.href);
        break;
      }
    }
  }
  return out;
}

}  // namespace

// The document is gone through twice: the tree serves the acceptance check and the root's
// namespace, then the events build the text.
Result<ChapterText> read_migration_chapter(std::string_view xhtml) {
  const auto tree = BQ_TRY(parse_migration_xml(xhtml));
  if (tree.root().ns.empty()) return fail("unqualified XHTML needs HTML repair");
  ChapterBuilder builder;
  BQ_CHECK(walk_xml_events(xhtml, builder, SIZE_MAX));
  return builder.finish();
}

// Boundary spaces at either end have no place in the document and are trimmed first. The caller
// must keep end within the text. A span from "/4/2/1" offset 0 to "/4/4/1" offset 5 under "/6/4"
// gives "epubcfi(/6/4!/4,/2/1:0,/4/1:5)".
std::optional<std::string> chapter_range_cfi(const ChapterText& chapter, std::string_view prefix,
                                             size_t start, size_t end) {
  while (start < end && chapter.node[start] < 0) ++start;
  while (end > start && chapter.node[end - 1] < 0) --end;
  if (start >= end) return std::nullopt;
  const size_t last = end - 1;
  const std::string& start_path = chapter.node_paths[static_cast<size_t>(chapter.node[start])];
  const std::string& end_path = chapter.node_paths[static_cast<size_t>(chapter.node[last])];
  // The end is exclusive, so it lies past the last character, by two units when that character
  // needs a surrogate pair.
  const uint32_t end_offset = chapter.offset[last] + (chapter.text[last] > 0xFFFF ? 2 : 1);
  const auto a = split_steps(start_path);
  const auto b = split_steps(end_path);
  // The last step is never shared, so both range parts keep at least one. Offsets 3 to 8 of
  // "/4/2/1" give "/4/2,/1:3,/1:8" rather than parts without a step.
  size_t common = 0;
  while (common + 1 < a.size() && common + 1 < b.size() && a[common] == b[common]) ++common;
  return fmt::format("epubcfi({}!{},{}:{},{}:{})", prefix, join_steps(a, 0, common),
                     join_steps(a, common, a.size()), chapter.offset[start],
                     join_steps(b, common, b.size()), end_offset);
}

std::string strip_cfi_assertions(std::string_view cfi) {
  std::string out;
  bool in_group = false;
  for (size_t i = 0; i < cfi.size(); ++i) {
    const char c = cfi[i];
    // Tested before the brackets, so an escaped ']' does not close an assertion: "/6/4[a^]b]!/4"
    // becomes "/6/4!/4".
    if (c == '^') {
      ++i;
    } else if (in_group) {
      in_group = c != ']';
    } else if (c == '[') {
      in_group = true;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<CfiPoint> read_cfi_start(std::string_view cfi) {
  if (!cfi.starts_with("epubcfi(") || !cfi.ends_with(')')) return std::nullopt;
  // Takes off "epubcfi(", eight characters, and the closing bracket. Assertions go before any
  // search, since they may themselves contain '!', ',', '/' or ':'.
  const std::string inner = strip_cfi_assertions(cfi.substr(8, cfi.size() - 9));
  const size_t bang = inner.find('!');
  if (bang == std::string::npos) return std::nullopt;
  const std::string_view spine = std::string_view(inner).substr(0, bang);
  const size_t last_slash = spine.rfind('/');
  if (last_slash == std::string_view::npos) return std::nullopt;
  CfiPoint point;
  point.prefix = std::string(spine);
  const auto step = parse_number(spine.substr(last_slash + 1));
  if (!step) return std::nullopt;
  point.spine_step = *step;
  std::string position(std::string_view(inner).substr(bang + 1));
  // A range is parent, start and end; the start point is parent plus start. "/4/2,/1:3,/1:8"
  // becomes "/4/2/1:3".
  if (const size_t comma = position.find(','); comma != std::string::npos) {
    const size_t second = position.find(',', comma + 1);
    position = position.substr(0, comma) + position.substr(comma + 1, second == std::string::npos
                                                                          ? std::string::npos
                                                                          : second - comma - 1);
  }
  const size_t colon = position.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto offset = parse_number(std::string_view(position).substr(colon + 1));
  if (!offset || *offset > UINT32_MAX) return std::nullopt;
  point.node_path = position.substr(0, colon);
  point.offset = static_cast<uint32_t>(*offset);
  return point;
}

// Dropped white space leaves gaps in the offsets, so the first stored character at or after the
// point is taken: in "a  b", offset 2 leads to b at index 2. Past the node's last character the
// result is the index after it, which can equal the text's length. An unknown node, or one with no
// stored character, gives none.
std::optional<size_t> chapter_index_of(const ChapterText& chapter, const CfiPoint& point) {
  int32_t node = -1;
  for (size_t i = 0; i < chapter.node_paths.size(); ++i) {
    if (chapter.node_paths[i] == point.node_path) node = static_cast<int32_t>(i);
  }
  if (node < 0) return std::nullopt;
  std::optional<size_t> best;
  for (size_t i = 0; i < chapter.text.size(); ++i) {
    if (chapter.node[i] != node) continue;
    if (chapter.offset[i] >= point.offset) return i;
    best = i + 1;
  }
  return best;
}

// An error in the container, the package or a section's href ends the whole read, while an
// unreadable chapter costs only that section's text.
Result<MigrationPublication> parse_migration_publication(const std::filesystem::path& path) {
  MigrationPublication publication;
  publication.archive =
      BQ_TRY(formats::archive::open_archive(path, formats::archive::kDefaultArchiveLimits, true));
  const auto& archive = publication.archive;
  const std::string container_text = BQ_TRY(load_publication_text(archive, epub::kContainerPath));
  const auto container = BQ_TRY(parse_migration_xml(container_text));
  const std::string package_path = BQ_TRY(package_path_of(container));
  const std::string opf = BQ_TRY(load_publication_text(archive, package_path));
  const auto base = archive_directory(package_path);
  StrictPackage strict = BQ_TRY(read_strict_package(BQ_TRY(parse_migration_xml(opf)), base));
  size_t total = 0;
  for (size_t k = 0; k < strict.spine_ids.size(); ++k) {
    if (!strict.spine_ids[k]) continue;
    const auto item = strict.package.manifest.find(*strict.spine_ids[k]);
    if (item == strict.package.manifest.end()) continue;
    MigrationSection section;
    section.path = BQ_TRY(resolve_epub_href(base, item->second.href));
    // Computed from the itemref's place in the spine, not from the number of sections kept. The
    // third itemref has k = 2 and step 6 even if the first two were skipped.
    section.spine_step = 2 * (k + 1);
    section.cfi_prefix = fmt::format("/{}/{}", strict.step, section.spine_step);
    if (item->second.media_type == "application/xhtml+xml" &&
        !has_token(item->second.properties, "scripted")) {
      auto text = load_publication_text(archive, section.path);
      if (text) {
        auto chapter = read_migration_chapter(*text);
        if (chapter) {
          total += chapter->text.size();
          // The builder limits each chapter on its own; this running total limits them together,
          // and passing it fails the publication instead of dropping the chapter.
          if (total > kMaxPublicationChars) return fail("publication exceeds migration limit");
          section.chapter = std::move(*chapter);
        }
      }
    }
    publication.sections.push_back(std::move(section));
  }
  if (publication.sections.empty()) return fail("no reflowable EPUB sections");
  std::vector<std::string> paths;
  for (const auto& section : publication.sections) paths.push_back(section.path);
  auto labels = build_section_labels(
      paths, load_navigation_entries(archive, strict.package.nav_href, strict.package.ncx_href));
  // Labels are matched to sections by index alone, so paths must list the sections in the same
  // order.
  for (size_t i = 0; i < labels.size(); ++i) publication.sections[i].labels = std::move(labels[i]);
  // Done after the last read from the archive, so that it covers the chapters and the table of
  // contents as well.
  BQ_CHECK(formats::archive::ensure_source_unchanged(archive));
  return publication;
}

}  // namespace bq::note_migration
