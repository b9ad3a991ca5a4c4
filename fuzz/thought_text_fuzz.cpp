// libFuzzer entry: a chapter read for moving thoughts between editions and
// a note paragraph converted to Markdown; every input ends without a crash,
// and every span of a chapter that reads gives a CFI that points back into
// the chapter.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/services/note_migration/migration_publication.h"
#include "core/services/thought_export/markdown_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace nm = bq::note_migration;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)bq::thought_export::note_html_to_markdown(text);
  auto chapter = nm::read_migration_chapter(text);
  if (!chapter || chapter->text.empty()) return 0;
  const size_t end = chapter->text.size();
  const size_t start = end / 3;
  if (auto cfi = nm::chapter_range_cfi(*chapter, "/6/2", start, end)) {
    auto point = nm::read_cfi_start(*cfi);
    if (!point || !nm::chapter_index_of(*chapter, *point)) __builtin_trap();
  }
  return 0;
}
