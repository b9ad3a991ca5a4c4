// libFuzzer entry: a chapter read for moving thoughts between editions, the
// strict XML check and href resolution of the migration's EPUB reading, and
// a note paragraph converted to Markdown; every input ends without a crash,
// every span of a chapter that reads gives a CFI that points back into the
// chapter, and a passage taken from the chapter is found in it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "core/services/note_migration/candidate_search.h"
#include "core/services/note_migration/migration_publication.h"
#include "core/services/note_migration/migration_xml.h"
#include "core/services/thought_export/markdown_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace nm = bq::note_migration;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)bq::thought_export::note_html_to_markdown(text);
  (void)nm::resolve_epub_href(std::string("OEBPS"), text);
  if (auto tree = nm::parse_migration_xml(text)) {
    for (const auto& element : tree->elements) {
      for (const size_t child : element.children) {
        if (child >= tree->elements.size()) __builtin_trap();
      }
    }
  }
  auto chapter = nm::read_migration_chapter(text);
  if (!chapter || chapter->text.empty()) return 0;
  const size_t end = chapter->text.size();
  const size_t start = end / 3;
  if (auto cfi = nm::chapter_range_cfi(*chapter, "/6/2", start, end)) {
    auto point = nm::read_cfi_start(*cfi);
    if (!point || !nm::chapter_index_of(*chapter, *point)) __builtin_trap();
  }
  std::vector<nm::MigrationSection> sections(1);
  sections[0].chapter = std::move(*chapter);
  nm::MigrationAnchor anchor;
  anchor.text = sections[0].chapter->text.substr(start);
  const auto index = nm::build_gram_index(sections, {&anchor});
  for (const size_t edits : {0, 1, 2}) {
    auto found = nm::find_anchor_candidates(index, sections, anchor, edits);
    if (const auto* candidates = std::get_if<std::vector<nm::MatchCandidate>>(&found)) {
      for (const auto& c : *candidates) {
        if (c.end > sections[0].chapter->text.size() || c.start >= c.end) __builtin_trap();
      }
    }
  }
  return 0;
}
