// The lines of a cover's title or author block: broken between words (the
// type shrunk first, then words hyphenated by the text's language, and only
// a word longer than a whole line broken between letters), each line
// shaped with HarfBuzz over the cover's faces and laid out in visual order
// by the Unicode bidirectional algorithm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/covers/cover_fonts.h"

namespace bq::covers {

// The smallest share of the block's type size a long word shrinks it to;
// below it the word is hyphenated instead.
inline constexpr double kCoverTextSmallestScale = 0.7;

struct CoverTextStyle {
  uint32_t max_lines = 0;
  double size = 0;         // pixels per em
  double line_height = 0;  // distance between baselines
  double max_width = 0;
  std::string language;  // BCP 47 tag of the text; empty when unknown
  // "rtl" or "ltr" where the text's direction is declared; otherwise each
  // paragraph goes the way its first strong letter does.
  std::string direction;
};

// One glyph of a line: its face in the set and glyph id, its logical
// position in the line's text (the first character of its cluster) and
// where it is drawn, in pixels from the line's left end and its baseline
// (y grows upwards).
struct CoverGlyph {
  size_t face = 0;
  unsigned index = 0;
  size_t cluster = 0;
  double x = 0;
  double y = 0;
};

struct CoverTextLine {
  std::u32string text;  // logical order, with an added hyphen or "..."
  bool rtl = false;     // the direction of its paragraph
  double width = 0;
  std::vector<CoverGlyph> glyphs;  // left to right
};

struct CoverTextLayout {
  double size = 0;
  double line_height = 0;
  std::vector<CoverTextLine> lines;
};

// Lays `text` out: "\n" ends a paragraph (an empty one gives an empty line);
// an empty text is "Untitled Book"; a text that needs more than max lines
// keeps the first ones, the last ending in "...". The fonts' weight is the
// one the lines are measured and shaped at.
CoverTextLayout layout_cover_text(const CoverFontSet& fonts, std::u32string_view text,
                                  const CoverTextStyle& style);

}  // namespace bq::covers
