// libFuzzer entry: a Markdown book's text turned into a chapter's XHTML,
// raw HTML included; every input ends without a crash, and every chapter
// it gives, put in a body, is well-formed XML with no reference XML does not
// define and no character XML forbids (written or referenced), so the
// reader never shows a converted chapter as damaged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/text_epub/markdown_events.h"
#include "core/services/text_epub/markdown_nesting_bound.h"
#include "core/services/text_epub/text_epub_test_support.h"
#include "formats/xml/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace xml = bq::formats::xml;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<bq::text_epub::MdEvent> events =
      bq::text_epub::parse_markdown_events(text, /*footnotes=*/true);
  bq::text_epub::flatten_event_nesting(events);
  const std::string chapter = bq::text_epub::render_markdown_events(events);
  const std::string document =
      "<body xmlns=\"http://www.w3.org/1999/xhtml\">" + chapter + "</body>";
  xml::Tokenizer tokenizer(document);
  for (;;) {
    const xml::Event& e = tokenizer.next();
    if (e.kind == xml::EventKind::kEnd) break;
    if (e.kind == xml::EventKind::kError) __builtin_trap();
    if (e.kind == xml::EventKind::kReference && !e.name.starts_with('#') && e.name != "amp" &&
        e.name != "lt" && e.name != "gt" && e.name != "quot" && e.name != "apos")
      __builtin_trap();
  }
  if (tokenizer.depth() != 0) __builtin_trap();
  if (bq::text_epub::testing::forbidden_xml_character(chapter)) __builtin_trap();
  return 0;
}
