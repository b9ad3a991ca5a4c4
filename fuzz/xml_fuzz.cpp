// libFuzzer entry: every input must tokenize to the end without a crash, and
// the text helpers must accept whatever the tokenizer delivers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/xml/tokenizer.h"
#include "formats/xml/xhtml_entities.h"
#include "formats/xml/xml_encoding.h"
#include "formats/xml/xml_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace xml = bq::formats::xml;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = xml::decode_xml_bytes_lossy(bytes);
  const std::string rewritten = xml::xhtml_entity_to_numeric(text);
  xml::TokenizerLimits limits;
  // A limit of 64 is within reach of short inputs: 65 opened tags of three bytes each take 195
  // bytes.
  limits.max_depth = 64;
  xml::Tokenizer tokenizer(rewritten, limits);
  // The bound ends the loop even if the tokenizer stops advancing. It counts the rewritten text,
  // not the input: 10 bytes allow 13 calls of next.
  for (std::size_t steps = 0; steps <= rewritten.size() + 2; ++steps) {
    const xml::Event& e = tokenizer.next();
    if (e.kind == xml::EventKind::kEnd) break;
    switch (e.kind) {
      case xml::EventKind::kText:
        (void)xml::decode_xml_text(e.content);
        break;
      case xml::EventKind::kReference:
        (void)xml::resolve_xml_reference(e.name);
        break;
      case xml::EventKind::kStartTag:
      case xml::EventKind::kEmptyTag:
        (void)xml::find_attribute(e, "href");
        break;
      // Error events land here too and do not leave the loop; only kEnd or the bound does.
      default:
        break;
    }
  }
  return 0;
}
