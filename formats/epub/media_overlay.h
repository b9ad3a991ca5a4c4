// Narrated EPUBs: the SMIL documents that pair each phrase of a content
// document with a clip of recorded audio, and the package metadata about
// them (durations, the classes a reading system puts on what is read).
// SMIL comes from outside: every read is bounded in size, depth and count.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"
#include "formats/archive/archive.h"
#include "formats/epub/epub_package.h"

namespace bq::formats::epub {

struct MediaOverlayPhrase {
  std::string text;   // archive path of the document, '#', the element's id
  std::string audio;  // archive path of the audio file
  double clip_begin = 0;
  std::optional<double> clip_end;  // none: the audio file's end
  // The epub:type tokens of the phrase's own par.
  std::vector<std::string> types;
  // The innermost sequence around the phrase that has epub:type tokens, an
  // index into its document's sequences. With the phrase's own types, what a
  // "skip page numbers and notes" setting reads.
  std::optional<std::size_t> sequence;
  // Inside a table, figure, aside or list: the index of the first phrase
  // after the outermost such structure (the phrase count when it ends the
  // document). Escaping jumps there.
  std::optional<std::size_t> escape_to;
  bool operator==(const MediaOverlayPhrase&) const = default;
};

// A sequence (body, seq, or a par holding more) with epub:type tokens. Its
// tokens are kept once here, however many phrases it holds.
struct MediaOverlaySequence {
  std::vector<std::string> types;
  // The innermost sequence with tokens around this one; always an earlier
  // index.
  std::optional<std::size_t> parent;
  bool operator==(const MediaOverlaySequence&) const = default;
};

// The narration of one SMIL document.
struct MediaOverlaySmil {
  std::vector<MediaOverlayPhrase> phrases;
  std::vector<MediaOverlaySequence> sequences;
};

struct MediaOverlayLimits {
  // One SMIL document: a document past these is passed over.
  std::size_t max_bytes = std::size_t{8} << 20;
  std::size_t max_depth = 64;
  // The whole narration of a book, all its SMIL documents together: a
  // narration past any of these is refused.
  std::size_t max_phrases = 100'000;
  std::size_t max_types = 100'000;  // epub:type tokens read
  // The JSON text of the phrases and sequences kept, counted as they are read.
  std::size_t max_reply_bytes = std::size_t{16} << 20;
  std::size_t max_read_bytes = std::size_t{64} << 20;  // SMIL text read
};

// What a book's narration has used of its limits so far.
struct MediaOverlayUsage {
  std::size_t phrases = 0;
  std::size_t types = 0;
  std::size_t reply_bytes = 0;
  std::size_t read_bytes = 0;
};

// The error code of a narration past the limits of a whole book.
inline constexpr std::string_view kMediaOverlayLimitCode = "limit_exceeded";

// The phrases of a SMIL document in reading order. `smil_path` is its archive
// path, which its addresses resolve against. A par without a text element, or
// whose clip ends before it begins, is passed over; an unreadable clock value
// is taken as absent. Fails on malformed XML, a document that is not SMIL, or
// one past the limits; what it reads is added to `usage`, and a failure
// with kMediaOverlayLimitCode is the book's narration past its limits.
Result<MediaOverlaySmil> parse_smil(std::string_view text, std::string_view smil_path,
                                    const MediaOverlayLimits& limits, MediaOverlayUsage& usage);
// As above, for a document read alone.
Result<MediaOverlaySmil> parse_smil(std::string_view text, std::string_view smil_path,
                                    const MediaOverlayLimits& limits = {});

// Seconds of a SMIL clock value: full clock (1:02:03.5), partial clock
// (02:03.5) or timecount (3.5, 3.5s, 120ms, 2min, 1.5h). None when it is not
// one of them.
std::optional<double> parse_smil_clock(std::string_view value);

struct EpubMediaMetadata {
  std::optional<double> duration;  // the whole book's
  // media:duration of single items, by the manifest id they refine.
  std::vector<std::pair<std::string, double>> item_durations;
  std::optional<std::string> active_class;
  std::optional<std::string> playback_active_class;
  bool operator==(const EpubMediaMetadata&) const = default;
};

EpubMediaMetadata parse_epub_media_metadata(std::string_view package_text);

struct MediaOverlayDocument {
  std::string document;  // archive path of the content document
  std::string smil;      // archive path of its SMIL document
  std::optional<double> duration;
  std::vector<MediaOverlayPhrase> phrases;
  std::vector<MediaOverlaySequence> sequences;
};

struct EpubMediaOverlays {
  EpubMediaMetadata metadata;
  // In spine order, one for each spine item that has a narration.
  std::vector<MediaOverlayDocument> documents;
  // SMIL documents that could not be read; the rest of the book still plays.
  std::vector<std::string> problems;
  // Why the narration is refused (past the limits of a whole book): then
  // `documents` is empty and the book reads without it.
  std::optional<std::string> refused;
};

// The narration of the book whose package is `package_text` at `package_path`.
// A SMIL document that several spine items name is read once, at the first.
EpubMediaOverlays read_epub_media_overlays(const archive::ArchiveIndex& archive,
                                           std::string_view package_text,
                                           std::string_view package_path,
                                           const MediaOverlayLimits& limits = {});

// As above, finding the package through the container.
Result<EpubMediaOverlays> read_epub_media_overlays(const archive::ArchiveIndex& archive,
                                                   const MediaOverlayLimits& limits = {});

}  // namespace bq::formats::epub
