// libFuzzer entry: a SMIL document, or a package document's metadata, never
// crashes the narration reader, and what it reads keeps its promises: every
// clip ends after it begins and every escape lands inside the document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/epub/media_overlay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace epub = bq::formats::epub;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  epub::MediaOverlayLimits limits;
  limits.max_bytes = 1 << 20;
  limits.max_depth = 32;
  limits.max_phrases = 1000;
  if (auto phrases = epub::parse_smil(text, "OEBPS/smil/a.smil", limits)) {
    if (phrases->size() > limits.max_phrases) std::abort();
    for (const epub::MediaOverlayPhrase& p : *phrases) {
      if (p.clip_begin < 0 || (p.clip_end && *p.clip_end <= p.clip_begin)) std::abort();
      if (p.escape_to && *p.escape_to > phrases->size()) std::abort();
    }
  }
  const epub::EpubMediaMetadata meta = epub::parse_epub_media_metadata(text);
  if (meta.duration && *meta.duration < 0) std::abort();
  if (auto seconds = epub::parse_smil_clock(text.substr(0, 64)); seconds && *seconds < 0) {
    std::abort();
  }
  return 0;
}
