/*
 * Turns the parsed narration into the record sent to the reader, moving strings and lists and
 * narrowing indexes to 32 bits. Documents without phrases are left out, while the order of the
 * rest is kept.
 */
#include "app/reader/reader_media_overlays.h"

#include <utility>

namespace bq::app::reader {

namespace {

// The cast does not check the range; it relies on the parser's limits. An absent index stays
// absent and does not become 0, which is a valid position.
std::optional<std::uint32_t> index32(std::optional<std::size_t> index) {
  if (!index) return std::nullopt;
  return static_cast<std::uint32_t>(*index);
}

}  // namespace

ReaderMediaOverlays reader_media_overlays(formats::epub::EpubMediaOverlays overlays) {
  ReaderMediaOverlays out;
  out.duration = overlays.metadata.duration;
  out.active_class = std::move(overlays.metadata.active_class);
  out.playback_active_class = std::move(overlays.metadata.playback_active_class);
  out.problems = std::move(overlays.problems);
  out.refused = std::move(overlays.refused);
  for (auto& doc : overlays.documents) {
    // A document without a phrase to play has no narration.
    if (doc.phrases.empty()) continue;
    ReaderOverlayDocument& d = out.documents.emplace_back();
    d.href = std::move(doc.document);
    d.duration = doc.duration;
    d.phrases.reserve(doc.phrases.size());
    for (auto& p : doc.phrases) {
      ReaderOverlayPhrase& phrase = d.phrases.emplace_back();
      phrase.text = std::move(p.text);
      phrase.audio = std::move(p.audio);
      phrase.begin = p.clip_begin;
      phrase.end = p.clip_end;
      phrase.types = std::move(p.types);
      phrase.sequence = index32(p.sequence);
      phrase.escape_to = index32(p.escape_to);
    }
    doc.phrases = {};
    d.sequences.reserve(doc.sequences.size());
    // No sequence may be skipped or reordered here, even one without types, because phrases and
    // parents refer to sequences by position.
    for (auto& s : doc.sequences) {
      d.sequences.push_back({std::move(s.types), index32(s.parent)});
    }
  }
  return out;
}

}  // namespace bq::app::reader
