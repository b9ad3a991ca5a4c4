// The narration of a book as the reader gets it: for each spine document
// with a media overlay, its phrases with the audio clip of each, the
// sequences with epub:type tokens that hold them, and the classes the book
// asks to be put on what is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "formats/epub/media_overlay.h"

namespace bq::app::reader {

// The parser's limits keep every index below 2^32.
struct ReaderOverlayPhrase {
  std::string text;
  std::string audio;
  double begin = 0;
  std::optional<double> end;
  std::vector<std::string> types;         // the phrase's own
  std::optional<std::uint32_t> sequence;  // the innermost sequence with types around it
  std::optional<std::uint32_t> escape_to;
};
BQ_JSON_RECORD(ReaderOverlayPhrase, "ReaderOverlayPhrase",
               field("text", &ReaderOverlayPhrase::text),
               field("audio", &ReaderOverlayPhrase::audio),
               field("begin", &ReaderOverlayPhrase::begin),
               field("end", &ReaderOverlayPhrase::end, null_when_absent),
               field("types", &ReaderOverlayPhrase::types, omit_when_empty),
               field("sequence", &ReaderOverlayPhrase::sequence),
               field("escape_to", &ReaderOverlayPhrase::escape_to))

struct ReaderOverlaySequence {
  std::vector<std::string> types;
  std::optional<std::uint32_t> parent;  // an earlier sequence of the same document
};
BQ_JSON_RECORD(ReaderOverlaySequence, "ReaderOverlaySequence",
               field("types", &ReaderOverlaySequence::types),
               field("parent", &ReaderOverlaySequence::parent))

struct ReaderOverlayDocument {
  std::string href;
  std::optional<double> duration;
  std::vector<ReaderOverlayPhrase> phrases;
  std::vector<ReaderOverlaySequence> sequences;
};
BQ_JSON_RECORD(ReaderOverlayDocument, "ReaderOverlayDocument",
               field("href", &ReaderOverlayDocument::href),
               field("duration", &ReaderOverlayDocument::duration, null_when_absent),
               field("phrases", &ReaderOverlayDocument::phrases),
               field("sequences", &ReaderOverlayDocument::sequences, omit_when_empty))

struct ReaderMediaOverlays {
  std::optional<double> duration;
  std::optional<std::string> active_class;
  std::optional<std::string> playback_active_class;
  std::vector<ReaderOverlayDocument> documents;
  std::vector<std::string> problems;
  // Why the narration is refused; the book reads without one.
  std::optional<std::string> refused;
};
BQ_JSON_RECORD(ReaderMediaOverlays, "ReaderMediaOverlays",
               field("duration", &ReaderMediaOverlays::duration, null_when_absent),
               field("active_class", &ReaderMediaOverlays::active_class, null_when_absent),
               field("playback_active_class", &ReaderMediaOverlays::playback_active_class,
                     null_when_absent),
               field("documents", &ReaderMediaOverlays::documents),
               field("problems", &ReaderMediaOverlays::problems),
               field("refused", &ReaderMediaOverlays::refused, null_when_absent))

// Takes the parsed narration apart: its strings move into the reply.
ReaderMediaOverlays reader_media_overlays(formats::epub::EpubMediaOverlays overlays);

}  // namespace bq::app::reader
