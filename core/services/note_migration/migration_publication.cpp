#include "core/services/note_migration/migration_publication.h"

#include <fmt/format.h>

#include <charconv>
#include <map>

#include "core/utils/text.h"
#include "formats/archive/archive.h"
#include "formats/epub/epub_package.h"
#include "formats/epub/epub_text.h"
#include "formats/xml/tokenizer.h"
#include "formats/xml/xml_text.h"

namespace bq::note_migration {

namespace xml = formats::xml;
namespace epub = formats::epub;

namespace {

bool is_hidden(std::string_view name) {
  return name == "head" || name == "script" || name == "style" || name == "title";
}

class ChapterBuilder {
 public:
  void start(std::string_view qualified, bool empty) {
    const std::string name = xml::local_name(qualified);
    if (!seen_root_) {
      seen_root_ = true;
      frames_.push_back({"", 0, 0, true});
    } else {
      Frame& parent = frames_.back();
      ++parent.elements;
      parent.utf16 = 0;
      frames_.push_back({fmt::format("{}/{}", parent.path, 2 * parent.elements), 0, 0,
                         parent.visible && !is_hidden(name)});
    }
    if (epub::is_epub_block_element(name)) boundary();
    if (empty) end(name);
  }

  void end(std::string_view qualified) {
    if (frames_.empty()) return;
    if (epub::is_epub_block_element(xml::local_name(qualified))) boundary();
    frames_.pop_back();
  }

  void characters(std::string_view decoded) {
    if (frames_.empty()) return;
    Frame& frame = frames_.back();
    const int32_t node = node_id(fmt::format("{}/{}", frame.path, 2 * frame.elements + 1));
    for (size_t i = 0; i < decoded.size();) {
      const Utf8Unit unit = decode_utf8_at(decoded, i);
      i += unit.length;
      const uint32_t at = frame.utf16;
      frame.utf16 += unit.code_point > 0xFFFF ? 2 : 1;
      if (!frame.visible) continue;
      if (is_unicode_whitespace(unit.code_point)) {
        if (chapter_.text.empty() || chapter_.text.back() == U' ') continue;
        push(U' ', node, at);
      } else {
        push(unit.code_point, node, at);
      }
    }
  }

  ChapterText finish() {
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
    uint32_t elements = 0;
    uint32_t utf16 = 0;
    bool visible = true;
  };

  void boundary() {
    if (!chapter_.text.empty() && chapter_.text.back() != U' ') push(U' ', -1, 0);
  }

  void push(char32_t c, int32_t node, uint32_t offset) {
    chapter_.text.push_back(c);
    chapter_.node.push_back(node);
    chapter_.offset.push_back(offset);
  }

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

std::optional<uint64_t> parse_number(std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string strip_assertions(std::string_view text) {
  std::string out;
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (depth > 0 && c == '^' && i + 1 < text.size()) {
      ++i;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

// The number of element children of the package root before its spine:
// the package step is twice that plus two.
std::optional<uint64_t> package_step(std::string_view opf) {
  xml::Tokenizer tokenizer(opf);
  size_t depth = 0;
  uint64_t children = 0;
  for (size_t nodes = 0; nodes < kMaxChapterNodes; ++nodes) {
    const xml::Event& event = tokenizer.next();
    if (event.kind == xml::EventKind::kEnd || event.kind == xml::EventKind::kError) break;
    if (event.kind == xml::EventKind::kStartTag || event.kind == xml::EventKind::kEmptyTag) {
      if (depth == 1) {
        ++children;
        if (xml::local_name(event.name) == "spine") return 2 * children;
      }
      if (event.kind == xml::EventKind::kStartTag) ++depth;
    } else if (event.kind == xml::EventKind::kEndTag && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<ChapterText> read_migration_chapter(std::string_view xhtml) {
  if (xhtml.size() > kMaxChapterBytes) return fail("migration document exceeds size limit");
  xml::Tokenizer tokenizer(xhtml);
  ChapterBuilder builder;
  for (size_t nodes = 0;; ++nodes) {
    if (nodes > kMaxChapterNodes) return fail("migration document exceeds node limit");
    const xml::Event& event = tokenizer.next();
    switch (event.kind) {
      case xml::EventKind::kStartTag:
        builder.start(event.name, false);
        break;
      case xml::EventKind::kEmptyTag:
        builder.start(event.name, true);
        break;
      case xml::EventKind::kEndTag:
        builder.end(event.name);
        break;
      case xml::EventKind::kText:
      case xml::EventKind::kCData:
        builder.characters(event.kind == xml::EventKind::kText ? xml::decode_xml_text(event.content)
                                                               : std::string(event.content));
        break;
      case xml::EventKind::kReference: {
        // Only the predefined entities and character references: a
        // document declares no others that this reader would expand.
        auto decoded = xml::unescape_strict(fmt::format("&{};", event.name));
        if (!decoded) return fail(fmt::format("undeclared entity &{};", event.name));
        builder.characters(*decoded);
        break;
      }
      case xml::EventKind::kDocType:
        break;
      case xml::EventKind::kError:
        return fail(event.error);
      case xml::EventKind::kEnd:
        return builder.finish();
      default:
        break;
    }
  }
}

std::optional<std::string> chapter_range_cfi(const ChapterText& chapter, std::string_view prefix,
                                             size_t start, size_t end) {
  while (start < end && chapter.node[start] < 0) ++start;
  while (end > start && chapter.node[end - 1] < 0) --end;
  if (start >= end) return std::nullopt;
  const size_t last = end - 1;
  const std::string& start_path = chapter.node_paths[static_cast<size_t>(chapter.node[start])];
  const std::string& end_path = chapter.node_paths[static_cast<size_t>(chapter.node[last])];
  const uint32_t end_offset = chapter.offset[last] + (chapter.text[last] > 0xFFFF ? 2 : 1);
  const auto a = split_steps(start_path);
  const auto b = split_steps(end_path);
  size_t common = 0;
  while (common + 1 < a.size() && common + 1 < b.size() && a[common] == b[common]) ++common;
  return fmt::format("epubcfi({}!{},{}:{},{}:{})", prefix, join_steps(a, 0, common),
                     join_steps(a, common, a.size()), chapter.offset[start],
                     join_steps(b, common, b.size()), end_offset);
}

std::optional<CfiPoint> read_cfi_start(std::string_view cfi) {
  if (!cfi.starts_with("epubcfi(") || !cfi.ends_with(')')) return std::nullopt;
  const std::string inner = strip_assertions(cfi.substr(8, cfi.size() - 9));
  const size_t bang = inner.find('!');
  if (bang == std::string::npos) return std::nullopt;
  const std::string_view spine = std::string_view(inner).substr(0, bang);
  const size_t last_slash = spine.rfind('/');
  if (last_slash == std::string_view::npos) return std::nullopt;
  CfiPoint point;
  const auto step = parse_number(spine.substr(last_slash + 1));
  if (!step) return std::nullopt;
  point.spine_step = *step;
  std::string position(std::string_view(inner).substr(bang + 1));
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

Result<MigrationPublication> parse_migration_publication(const std::filesystem::path& path) {
  auto archive =
      BQ_TRY(formats::archive::open_archive(path, formats::archive::kDefaultArchiveLimits, true));
  const std::string container = BQ_TRY(epub::read_epub_entry_text(archive, epub::kContainerPath));
  auto package_path = epub::find_epub_rootfile(container);
  if (!package_path) return fail("missing EPUB package");
  const std::string opf = BQ_TRY(epub::read_epub_entry_text(archive, *package_path));
  const epub::EpubPackage package = epub::parse_epub_package(opf, *package_path);
  const auto step = package_step(opf);
  if (!step) return fail("missing EPUB spine");
  std::vector<std::string> notes;
  const auto labels =
      epub::build_epub_chapter_labels(epub::read_epub_toc(archive, package, notes), package);
  MigrationPublication publication;
  size_t total = 0;
  for (size_t k = 0; k < package.spine.size(); ++k) {
    const auto item = package.manifest.find(package.spine[k]);
    if (item == package.manifest.end()) continue;
    MigrationSection section;
    section.path = epub::href_base(item->second.href);
    section.spine_step = 2 * (k + 1);
    section.cfi_prefix = fmt::format("/{}/{}", *step, section.spine_step);
    if (k < labels.by_position.size()) section.chapter_label = labels.by_position[k];
    const auto& properties = item->second.properties;
    if (item->second.media_type == "application/xhtml+xml" &&
        std::find(properties.begin(), properties.end(), "scripted") == properties.end()) {
      auto text = epub::read_epub_entry_text(archive, section.path);
      if (text) {
        auto chapter = read_migration_chapter(*text);
        if (chapter) {
          total += chapter->text.size();
          if (total > kMaxPublicationChars) return fail("publication exceeds migration limit");
          section.chapter = std::move(*chapter);
        }
      }
    }
    publication.sections.push_back(std::move(section));
  }
  if (publication.sections.empty()) return fail("no reflowable EPUB sections");
  return publication;
}

}  // namespace bq::note_migration
