#include "core/services/covers/cover_text_layout.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <unicode/brkiter.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

#include "core/services/covers/cover_hyphenation.h"

namespace bq::covers {

namespace {

constexpr char32_t kUntitled[] = U"Untitled Book";
constexpr char32_t kEllipsis[] = U"...";
constexpr char32_t kHyphen = U'-';
// Widths are compared with this much room, so a size worked out to make a
// word fit exactly is not refused for a rounding error.
constexpr double kWidthTolerance = 1e-9;

bool is_space(char32_t c) { return u_isUWhiteSpace(UChar32(c)); }

std::u32string_view trim_end(std::u32string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The text as UTF-16 for ICU, with the UTF-16 offset of each character and
// the character of each UTF-16 offset (one past the end included).
struct Utf16 {
  icu::UnicodeString text;
  std::vector<int32_t> offset_of;
  std::vector<size_t> char_at;

  explicit Utf16(std::u32string_view s) {
    for (char32_t c : s) {
      offset_of.push_back(text.length());
      text.append(UChar32(c));
      while (char_at.size() < size_t(text.length())) char_at.push_back(offset_of.size() - 1);
    }
    offset_of.push_back(text.length());
    char_at.push_back(s.size());
  }
};

// HarfBuzz fonts over the set's FreeType faces, in font units, at the set's
// weight.
class Shaper {
 public:
  Shaper(const CoverFontSet& fonts, std::string_view language) : fonts_(fonts) {
    language_ = language.empty() ? HB_LANGUAGE_INVALID
                                 : hb_language_from_string(language.data(), int(language.size()));
    const hb_variation_t weight{HB_TAG('w', 'g', 'h', 't'), float(fonts.weight())};
    for (size_t i = 0; i < fonts.size(); ++i) {
      hb_face_t* face = hb_ft_face_create_referenced(fonts.face(i));
      hb_font_t* font = hb_font_create(face);
      hb_face_destroy(face);
      const int upem = fonts.face(i)->units_per_EM ? fonts.face(i)->units_per_EM : 1000;
      hb_font_set_scale(font, upem, upem);
      hb_font_set_variations(font, &weight, 1);
      fonts_hb_.push_back(font);
      per_em_.push_back(1.0 / upem);
    }
    buffer_ = hb_buffer_create();
  }
  ~Shaper() {
    hb_buffer_destroy(buffer_);
    for (hb_font_t* f : fonts_hb_) hb_font_destroy(f);
  }
  Shaper(const Shaper&) = delete;
  Shaper& operator=(const Shaper&) = delete;

  // The line's glyphs left to right, positions in ems; the width in ems.
  std::vector<CoverGlyph> shape(std::u32string_view text, bool rtl, double& width) const {
    std::vector<CoverGlyph> glyphs;
    width = 0;
    if (text.empty()) return glyphs;
    const std::vector<size_t> faces = faces_of(text);
    const std::vector<hb_script_t> scripts = scripts_of(text);
    const Utf16 u16(text);
    UErrorCode status = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized(u16.text.length(), 0, &status);
    ubidi_setPara(bidi, u16.text.getBuffer(), u16.text.length(), rtl ? UBIDI_RTL : UBIDI_LTR,
                  nullptr, &status);
    const int32_t runs = U_SUCCESS(status) ? ubidi_countRuns(bidi, &status) : 0;
    for (int32_t r = 0; U_SUCCESS(status) && r < runs; ++r) {
      int32_t start16 = 0, length16 = 0;
      const UBiDiDirection direction = ubidi_getVisualRun(bidi, r, &start16, &length16);
      const size_t start = u16.char_at[size_t(start16)];
      const size_t end = u16.char_at[size_t(start16 + length16)];
      // Pieces of one face and script, in visual order within the run.
      std::vector<std::pair<size_t, size_t>> pieces;
      for (size_t a = start; a < end;) {
        size_t b = a + 1;
        while (b < end && faces[b] == faces[a] && scripts[b] == scripts[a]) ++b;
        pieces.emplace_back(a, b);
        a = b;
      }
      if (direction == UBIDI_RTL) std::reverse(pieces.begin(), pieces.end());
      for (const auto& [a, b] : pieces) {
        shape_piece(text, a, b, faces[a], scripts[a], direction == UBIDI_RTL, glyphs, width);
      }
    }
    ubidi_close(bidi);
    return glyphs;
  }

  double width(std::u32string_view text, bool rtl) const {
    double w = 0;
    shape(text, rtl, w);
    return w;
  }

 private:
  // The face of each character: a mark, a joiner, a space or punctuation
  // stays in the face of the character before it when that face has it, so
  // that a word is shaped in one face; anything else takes the first face
  // that maps it.
  std::vector<size_t> faces_of(std::u32string_view text) const {
    std::vector<size_t> faces(text.size(), 0);
    hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
    for (size_t i = 0; i < text.size(); ++i) {
      const char32_t c = text[i];
      const hb_script_t script = hb_unicode_script(unicode, c);
      const bool follows =
          script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || c == 0x200C || c == 0x200D;
      if (i > 0 && follows && FT_Get_Char_Index(fonts_.face(faces[i - 1]), c) != 0) {
        faces[i] = faces[i - 1];
      } else {
        faces[i] = fonts_.lookup(c).face;
      }
    }
    return faces;
  }

  // The script of each character, characters common to scripts taking the
  // script of the text around them.
  static std::vector<hb_script_t> scripts_of(std::u32string_view text) {
    hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
    std::vector<hb_script_t> scripts(text.size(), HB_SCRIPT_COMMON);
    hb_script_t current = HB_SCRIPT_COMMON;
    for (size_t i = 0; i < text.size(); ++i) {
      const hb_script_t s = hb_unicode_script(unicode, text[i]);
      if (s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN) current = s;
      scripts[i] = current;
    }
    // The common characters before the first letter take its script.
    const auto first = std::find_if(scripts.begin(), scripts.end(),
                                    [](hb_script_t s) { return s != HB_SCRIPT_COMMON; });
    if (first != scripts.end()) std::fill(scripts.begin(), first, *first);
    return scripts;
  }

  void shape_piece(std::u32string_view text, size_t a, size_t b, size_t face, hb_script_t script,
                   bool rtl, std::vector<CoverGlyph>& glyphs, double& pen) const {
    hb_buffer_clear_contents(buffer_);
    // The whole line is given as context, so letters join across pieces.
    hb_buffer_add_utf32(buffer_, reinterpret_cast<const uint32_t*>(text.data()), int(text.size()),
                        unsigned(a), int(b - a));
    hb_buffer_set_direction(buffer_, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer_, script == HB_SCRIPT_COMMON ? HB_SCRIPT_LATIN : script);
    if (language_ != HB_LANGUAGE_INVALID) hb_buffer_set_language(buffer_, language_);
    hb_buffer_set_cluster_level(buffer_, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    hb_shape(fonts_hb_[face], buffer_, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer_, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer_, &count);
    const double em = per_em_[face];
    for (unsigned i = 0; i < count; ++i) {
      glyphs.push_back({face, info[i].codepoint, info[i].cluster, pen + pos[i].x_offset * em,
                        pos[i].y_offset * em});
      pen += pos[i].x_advance * em;
    }
  }

  const CoverFontSet& fonts_;
  hb_language_t language_;
  std::vector<hb_font_t*> fonts_hb_;
  std::vector<double> per_em_;
  hb_buffer_t* buffer_ = nullptr;
};

// Where a paragraph may break: the line break opportunities of the text's
// language (between words, after hyphens, between CJK ideographs and kana), and the
// grapheme boundaries for a word broken by force.
std::vector<size_t> boundaries(const Utf16& u16, bool lines, std::string_view language) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale =
      language.empty() ? icu::Locale::getRoot()
                       : icu::Locale::forLanguageTag(
                             icu::StringPiece(language.data(), int32_t(language.size())), status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    locale = icu::Locale::getRoot();
  }
  // Japanese lines break between any two kana, but not before a small kana
  // or a prolonged sound mark ("マニ|ュアル"): the strict rules, which leave
  // every other script's breaks as they are.
  if (lines) {
    locale.setUnicodeKeywordValue("lb", "strict", status);
    if (U_FAILURE(status)) status = U_ZERO_ERROR;
  }
  std::unique_ptr<icu::BreakIterator> it(
      lines ? icu::BreakIterator::createLineInstance(locale, status)
            : icu::BreakIterator::createCharacterInstance(locale, status));
  std::vector<size_t> out;
  if (U_FAILURE(status) || !it) {
    for (size_t i = 0; i < u16.offset_of.size(); ++i) out.push_back(i);
    return out;
  }
  it->setText(u16.text);
  for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) {
    const size_t c = u16.char_at[size_t(b)];
    if (out.empty() || out.back() != c) out.push_back(c);
  }
  return out;
}

struct Paragraph {
  std::u32string text;
  bool rtl = false;
  std::vector<size_t> breaks;     // line break opportunities, 0 and the end included
  std::vector<size_t> graphemes;  // grapheme boundaries, the same
};

bool starts_right_to_left(const Utf16& u16) {
  return ubidi_getBaseDirection(u16.text.getBuffer(), u16.text.length()) == UBIDI_RTL;
}

struct PlannedLine {
  size_t paragraph = 0;
  std::u32string text;
};

class LineBreaker {
 public:
  LineBreaker(const Shaper& shaper, const std::vector<Paragraph>& paragraphs,
              std::string_view language)
      : shaper_(shaper), paragraphs_(paragraphs), language_(language) {}

  // The width in ems of characters a..b of a paragraph, trailing spaces
  // left out, with a hyphen after them when asked.
  double width(size_t p, size_t a, size_t b, bool hyphen = false) {
    const auto key = std::make_tuple(p, a, b, hyphen);
    auto it = memo_.find(key);
    if (it != memo_.end()) return it->second;
    std::u32string text(trim_end(std::u32string_view(paragraphs_[p].text).substr(a, b - a)));
    if (hyphen) text.push_back(kHyphen);
    const double w = shaper_.width(text, paragraphs_[p].rtl);
    memo_.emplace(key, w);
    return w;
  }

  // The widest word of any paragraph, in ems.
  double widest_word() {
    double widest = 0;
    for (size_t p = 0; p < paragraphs_.size(); ++p) {
      const auto& breaks = paragraphs_[p].breaks;
      for (size_t k = 0; k + 1 < breaks.size(); ++k) {
        widest = std::max(widest, width(p, breaks[k], breaks[k + 1]));
      }
    }
    return widest;
  }

  // Up to `limit` lines of at most `max` ems.
  std::vector<PlannedLine> lines(double max, size_t limit) {
    std::vector<PlannedLine> out;
    for (size_t p = 0; p < paragraphs_.size() && out.size() < limit; ++p) {
      const Paragraph& para = paragraphs_[p];
      const auto emit = [&](size_t a, size_t b, bool hyphen) {
        std::u32string text(trim_end(std::u32string_view(para.text).substr(a, b - a)));
        if (hyphen) text.push_back(kHyphen);
        out.push_back({p, std::move(text)});
      };
      if (para.text.empty()) {
        out.push_back({p, {}});
        continue;
      }
      size_t start = 0, end = 0;  // the current line: characters start..end
      for (size_t k = 0; k + 1 < para.breaks.size() && out.size() < limit; ++k) {
        const size_t s = para.breaks[k], e = para.breaks[k + 1];
        if (width(p, start, e) <= max + kWidthTolerance) {
          end = e;
          continue;
        }
        if (end > start) {
          emit(start, end, false);
          start = end = s;
          if (width(p, s, e) <= max + kWidthTolerance) {
            end = e;
            continue;
          }
        }
        start = split_word(p, s, e, max, emit);
        end = e;
      }
      if (end > start && out.size() < limit) emit(start, end, false);
    }
    return out;
  }

 private:
  // Emits the leading pieces of a word wider than a line, each ending at a
  // hyphenation point, or when none fits, at a grapheme boundary; returns
  // where its last piece, which fits, starts.
  template <class Emit>
  size_t split_word(size_t p, size_t s, size_t e, double max, const Emit& emit) {
    const Paragraph& para = paragraphs_[p];
    const size_t word_end = s + trim_end(std::u32string_view(para.text).substr(s, e - s)).size();
    std::vector<size_t> points;
    for (size_t point :
         hyphenation_points(std::u32string_view(para.text).substr(s, word_end - s), language_)) {
      points.push_back(s + point);
    }
    size_t pos = s;
    while (width(p, pos, e) > max + kWidthTolerance) {
      size_t cut = 0;
      for (size_t point : points) {
        if (point > pos && width(p, pos, point, true) <= max + kWidthTolerance) cut = point;
      }
      if (cut) {
        emit(pos, cut, true);
        pos = cut;
        continue;
      }
      // At least one grapheme a line, however narrow the line.
      size_t next = pos;
      for (size_t g : para.graphemes) {
        if (g <= pos) continue;
        if (g >= word_end) break;
        if (next != pos && width(p, pos, g) > max + kWidthTolerance) break;
        next = g;
      }
      if (next == pos) break;  // the last grapheme of the word: it stays alone
      emit(pos, next, false);
      pos = next;
    }
    return pos;
  }

  const Shaper& shaper_;
  const std::vector<Paragraph>& paragraphs_;
  std::string language_;
  std::map<std::tuple<size_t, size_t, size_t, bool>, double> memo_;
};

}  // namespace

CoverTextLayout layout_cover_text(const CoverFontSet& fonts, std::u32string_view text,
                                  const CoverTextStyle& style) {
  CoverTextLayout layout;
  layout.size = style.size;
  layout.line_height = style.line_height;
  if (text.empty()) text = kUntitled;
  if (style.max_lines == 0) return layout;

  std::vector<Paragraph> paragraphs;
  for (size_t a = 0; a <= text.size();) {
    size_t b = text.find(U'\n', a);
    if (b == std::u32string_view::npos) b = text.size();
    Paragraph para;
    para.text = std::u32string(text.substr(a, b - a));
    const Utf16 u16(para.text);
    para.rtl = style.direction.empty() ? starts_right_to_left(u16) : style.direction == "rtl";
    para.breaks = boundaries(u16, true, style.language);
    para.graphemes = boundaries(u16, false, style.language);
    paragraphs.push_back(std::move(para));
    if (b == text.size() || b + 1 == text.size()) break;  // a closing "\n" adds no line
    a = b + 1;
  }

  const Shaper shaper(fonts, style.language);
  LineBreaker breaker(shaper, paragraphs, style.language);
  // The type shrinks until the widest word fits a line, but not below the
  // smallest scale.
  const double widest = breaker.widest_word();
  double size = style.size;
  if (widest * size > style.max_width && widest > 0) {
    size = std::max(style.size * kCoverTextSmallestScale, style.max_width / widest);
  }
  layout.size = size;
  layout.line_height = style.size > 0 ? style.line_height * size / style.size : style.line_height;
  const double max = size > 0 ? style.max_width / size : 0;

  std::vector<PlannedLine> planned = breaker.lines(max, style.max_lines + 1);
  if (planned.size() > style.max_lines) {
    planned.resize(style.max_lines);
    PlannedLine& last = planned.back();
    std::u32string& t = last.text;
    const bool rtl = paragraphs[last.paragraph].rtl;
    if (!t.empty() && t.back() == kHyphen) t.pop_back();
    const Utf16 u16(t);
    std::vector<size_t> graphemes = boundaries(u16, false, style.language);
    while (!t.empty() &&
           shaper.width(std::u32string(trim_end(t)) + kEllipsis, rtl) > max + kWidthTolerance) {
      graphemes.pop_back();
      t.resize(graphemes.empty() ? 0 : graphemes.back());
    }
    t = std::u32string(trim_end(t)) + kEllipsis;
  }
  for (PlannedLine& p : planned) {
    CoverTextLine line;
    line.rtl = paragraphs[p.paragraph].rtl;
    double width = 0;
    line.glyphs = shaper.shape(p.text, line.rtl, width);
    for (CoverGlyph& g : line.glyphs) {
      g.x *= size;
      g.y *= size;
    }
    line.width = width * size;
    line.text = std::move(p.text);
    layout.lines.push_back(std::move(line));
  }
  return layout;
}

}  // namespace bq::covers
