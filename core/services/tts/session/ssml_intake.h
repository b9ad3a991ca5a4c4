// The reader view hands each segment over as SSML with one empty `mark`
// element before every sentence. The intake guards that text and turns it
// into the ordered sentences a read-aloud session works with: a sentence is
// the text after a mark up to the next mark or the end of the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/utils/error.h"
#include "formats/xml/tokenizer.h"

namespace bq::tts {

struct TtsSentence {
  // "sentence-<counter>-<mark>" from the intake; the session gives its own ids
  // when it accepts the segment.
  std::string id;
  std::string mark;
  // Whitespace folded; never empty.
  std::string text;
  std::optional<std::string> language;

  bool operator==(const TtsSentence&) const = default;
};
BQ_JSON_RECORD(TtsSentence, "TtsSentence", field("id", &TtsSentence::id),
               field("mark", &TtsSentence::mark), field("text", &TtsSentence::text),
               field("language", &TtsSentence::language, null_when_absent))

// 512 KiB; a document of exactly this many bytes is still read.
inline constexpr std::size_t kMaxTtsSsmlBytes = 524288;

// The sentences in document order (possibly none), or the refusal's text.
Result<std::vector<TtsSentence>> parse_tts_ssml(std::string_view ssml);

// The raw value (references left as written) of the first attribute named
// `key`, or whose name after its first ':' is `key`.
std::optional<std::string> ssml_attribute(std::span<const formats::xml::Attribute> attributes,
                                          std::string_view key);

// The sentence being collected while the document is read.
struct OpenSsmlSentence {
  std::string mark;
  std::string text;
  std::optional<std::string> language;
};

// Closes `open`, if any: folds its text and appends it to `out` unless
// nothing is left, counting only the sentences appended.
void finish_ssml_sentence(std::optional<OpenSsmlSentence>& open, uint64_t& counter,
                          std::vector<TtsSentence>& out);

}  // namespace bq::tts
