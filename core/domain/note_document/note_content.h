// The content of a rich note: top-level div elements that are paragraphs or
// placeholders for block rows, and the text operations previews and exports
// share. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct UText;
struct UBreakIterator;

namespace bq::domain {

inline constexpr std::string_view kRichNoteType = "note_v2_rich_blocks";
inline constexpr std::string_view kBlockIdAttribute = "data-note-block-id";
inline constexpr std::string_view kBlockTypeAttribute = "data-note-block-type";

// Kinds that appear in projections but are never stored.
inline constexpr std::string_view kParagraphKind = "paragraph";
inline constexpr std::string_view kUnsupportedBlockKind = "unsupported_block";
inline constexpr std::string_view kPendingBookExcerptKind = "pending_book_excerpt";
inline constexpr std::string_view kPendingAiResponseKind = "pending_ai_response";

struct NoteContentToken {
  std::string html;  // the element's inner text as stored
  std::optional<std::string> block_id;
  std::optional<std::string> block_type;

  bool is_block() const { return block_id.has_value(); }
  bool operator==(const NoteContentToken&) const = default;
};

// Every complete div element of the HTML in document order, with its inner
// text and its two block attributes (absent when missing); none at all for
// HTML without one.
std::vector<NoteContentToken> note_block_elements(std::string_view html);

// Never empty: content without a complete div element is one paragraph
// token holding the whole content.
std::vector<NoteContentToken> tokenize_note_content(std::string_view content);

// The double-quoted value of `name` (kBlockIdAttribute or
// kBlockTypeAttribute) in an element's attribute text; none for any other
// name or when the attribute is not there.
std::optional<std::string> note_block_attribute(std::string_view name, std::string_view attributes);

// Tags dropped, then the five entities decoded, then white space collapsed.
std::string html_to_plain_text(std::string_view html);

// Decodes &nbsp; &amp; &lt; &gt; &quot; in one pass; nothing else.
std::string decode_html_entities(std::string_view text);

// The pieces between runs of Unicode white space, joined by one space.
std::string collapse_whitespace(std::string_view text);

// collapse_whitespace of the text, or none when that is empty.
std::optional<std::string> non_blank_text(std::string_view text);

// The collapsed text cut to at most `max_graphemes` extended grapheme
// clusters, with "..." appended when cut.
std::string truncate_graphemes(std::string_view text, size_t max_graphemes);

// Steps through the extended grapheme clusters of a text, as ICU's
// character break iterator finds them; ASCII is stepped without ICU.
class GraphemeCursor {
 public:
  explicit GraphemeCursor(std::string_view text);
  ~GraphemeCursor();
  GraphemeCursor(const GraphemeCursor&) = delete;
  GraphemeCursor& operator=(const GraphemeCursor&) = delete;

  // The end of the cluster that starts at `pos` (a cluster start below the
  // text's size); none when ICU cannot be opened.
  std::optional<size_t> next_end(size_t pos);

 private:
  std::string_view text_;
  bool opened_ = false;
  bool ok_ = false;
  UText* utext_ = nullptr;
  UBreakIterator* iterator_ = nullptr;
};

// The byte offsets at which the first `max_count` extended grapheme clusters
// of the text end, in order (fewer when the text has fewer).
std::vector<size_t> grapheme_ends(std::string_view text, size_t max_count);

}  // namespace bq::domain
