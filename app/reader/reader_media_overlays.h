// The narration of a book as the reader gets it: for each spine document
// with a media overlay, its phrases with the audio clip of each, and the
// classes the book asks to be put on what is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "formats/epub/media_overlay.h"

namespace bq::app::reader {

struct ReaderOverlayPhrase {
  std::string text;
  std::string audio;
  double begin = 0;
  std::optional<double> end;
  std::vector<std::string> types;
  std::optional<std::uint32_t> escape_to;
};
BQ_JSON_RECORD(ReaderOverlayPhrase, "ReaderOverlayPhrase",
               field("text", &ReaderOverlayPhrase::text),
               field("audio", &ReaderOverlayPhrase::audio),
               field("begin", &ReaderOverlayPhrase::begin),
               field("end", &ReaderOverlayPhrase::end, null_when_absent),
               field("types", &ReaderOverlayPhrase::types, omit_when_empty),
               field("escape_to", &ReaderOverlayPhrase::escape_to))

struct ReaderOverlayDocument {
  std::string href;
  std::optional<double> duration;
  std::vector<ReaderOverlayPhrase> phrases;
};
BQ_JSON_RECORD(ReaderOverlayDocument, "ReaderOverlayDocument",
               field("href", &ReaderOverlayDocument::href),
               field("duration", &ReaderOverlayDocument::duration, null_when_absent),
               field("phrases", &ReaderOverlayDocument::phrases))

struct ReaderMediaOverlays {
  std::optional<double> duration;
  std::optional<std::string> active_class;
  std::optional<std::string> playback_active_class;
  std::vector<ReaderOverlayDocument> documents;
  std::vector<std::string> problems;
};
BQ_JSON_RECORD(ReaderMediaOverlays, "ReaderMediaOverlays",
               field("duration", &ReaderMediaOverlays::duration, null_when_absent),
               field("active_class", &ReaderMediaOverlays::active_class, null_when_absent),
               field("playback_active_class", &ReaderMediaOverlays::playback_active_class,
                     null_when_absent),
               field("documents", &ReaderMediaOverlays::documents),
               field("problems", &ReaderMediaOverlays::problems))

ReaderMediaOverlays reader_media_overlays(const formats::epub::EpubMediaOverlays& overlays);

}  // namespace bq::app::reader
