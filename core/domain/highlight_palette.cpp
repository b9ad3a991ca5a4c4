/*
 * Parses, checks and writes the highlight palette. Encoding and reading a stored palette both pass
 * through validate_highlight_palette, which works on its own copy and returns it normalized or
 * stops at the first broken rule.
 */
#include "core/domain/highlight_palette.h"

#include <algorithm>

#include "core/domain/setting_values_json.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"

namespace bq::domain {

namespace {

// Goes by decoded characters, not bytes, because bytes 0x80 to 0x9F also occur inside ordinary
// multi-byte characters. Invalid sequences do not count as control characters.
bool has_control_character(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    Utf8Unit unit = decode_utf8_at(text, pos);
    char32_t c = unit.code_point;
    if (unit.valid && (c <= 0x1F || (c >= 0x7F && c <= 0x9F))) return true;
    pos += unit.length;
  }
  return false;
}

}  // namespace

Result<std::string> parse_rgb_color(std::string_view text) {
  std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.size() != 7 || trimmed[0] != '#')
    return fail(Error(error_code::kInvalidHighlightColor, "invalid highlight RGB color"));
  std::string out(trimmed);
  for (size_t i = 1; i < out.size(); ++i) {
    char c = out[i];
    if (c >= 'a' && c <= 'f') {
      out[i] = static_cast<char>(c - 'a' + 'A');
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return fail(Error(error_code::kInvalidHighlightColor, "invalid highlight RGB color"));
    }
  }
  return out;
}

Result<HighlightPalette> parse_highlight_palette(std::string_view text) {
  return setting_json::read_setting<HighlightPalette>(text);
}

Result<HighlightPalette> validate_highlight_palette(HighlightPalette palette) {
  if (palette.version != 1) return fail("unsupported highlight palette version");
  if (palette.items.size() < 4 || palette.items.size() > 8)
    return fail("highlight palette must contain between 4 and 8 items");
  for (size_t i = 0; i < palette.items.size(); ++i) {
    HighlightPaletteItem& item = palette.items[i];
    item.id = std::string(trim_unicode_whitespace(item.id));
    // The id limit is 128 bytes after trimming, while the name limit below uses utf8_length.
    if (item.id.empty() || item.id.size() > 128 || has_control_character(item.id))
      return fail("invalid highlight palette item id");
    // Earlier items are already trimmed, so ids that differ only in surrounding whitespace clash.
    for (size_t j = 0; j < i; ++j) {
      if (palette.items[j].id == item.id) return fail("duplicate highlight palette item id");
    }
    item.name = std::string(trim_unicode_whitespace(item.name));
    if (item.name.empty() || utf8_length(item.name) > 40 || has_control_character(item.name))
      return fail("invalid highlight palette item name");
    item.color = BQ_TRY(parse_rgb_color(item.color));
    // Must follow the upper-casing: "#82b1ff" and "#82B1FF" are the same colour here.
    for (size_t j = 0; j < i; ++j) {
      if (palette.items[j].color == item.color) return fail("duplicate highlight palette color");
    }
  }
  return palette;
}

Result<std::string> encode_highlight_palette(const HighlightPalette& palette) {
  HighlightPalette valid = BQ_TRY(validate_highlight_palette(palette));
  return ::bq::json::write(valid);
}

Result<HighlightPalette> normalize_stored_highlight_palette(std::string_view text) {
  HighlightPalette palette = BQ_TRY(parse_highlight_palette(text));
  // Three items would fail the minimum of four, so the fourth is added before validation. If one
  // of the three already has the id "blue" or this colour, validation reports a duplicate.
  if (palette.version == 1 && palette.items.size() == 3)
    palette.items.push_back({"blue", "blue", "#82B1FF"});
  return validate_highlight_palette(std::move(palette));
}

}  // namespace bq::domain
