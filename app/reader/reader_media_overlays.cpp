#include "app/reader/reader_media_overlays.h"

namespace bq::app::reader {

ReaderMediaOverlays reader_media_overlays(const formats::epub::EpubMediaOverlays& overlays) {
  ReaderMediaOverlays out;
  out.duration = overlays.metadata.duration;
  out.active_class = overlays.metadata.active_class;
  out.playback_active_class = overlays.metadata.playback_active_class;
  out.problems = overlays.problems;
  for (const auto& doc : overlays.documents) {
    // A document without a phrase to play has no narration.
    if (doc.phrases.empty()) continue;
    ReaderOverlayDocument& d = out.documents.emplace_back();
    d.href = doc.document;
    d.duration = doc.duration;
    for (const auto& p : doc.phrases) {
      ReaderOverlayPhrase& phrase = d.phrases.emplace_back();
      phrase.text = p.text;
      phrase.audio = p.audio;
      phrase.begin = p.clip_begin;
      phrase.end = p.clip_end;
      phrase.types = p.types;
      // The parser's phrase limit keeps every index in range.
      if (p.escape_to) phrase.escape_to = static_cast<std::uint32_t>(*p.escape_to);
    }
  }
  return out;
}

}  // namespace bq::app::reader
