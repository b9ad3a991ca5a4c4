// The highlight palette (`reader.highlight_palette.v1`): four to eight named
// colours, validated on every write and repaired when read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::domain {

struct HighlightPaletteItem {
  std::string id;
  std::string name;
  std::string color;
};
BQ_JSON_RECORD(HighlightPaletteItem, "HighlightPaletteItem", field("id", &HighlightPaletteItem::id),
               field("name", &HighlightPaletteItem::name),
               field("color", &HighlightPaletteItem::color))
inline bool operator==(const HighlightPaletteItem& a, const HighlightPaletteItem& b) {
  return ::bq::json::equal(a, b);
}

struct HighlightPalette {
  uint32_t version = 1;
  std::vector<HighlightPaletteItem> items;
};
BQ_JSON_RECORD(HighlightPalette, "HighlightPalette", field("version", &HighlightPalette::version),
               field("items", &HighlightPalette::items))
inline bool operator==(const HighlightPalette& a, const HighlightPalette& b) {
  return ::bq::json::equal(a, b);
}

// The palette as written, texts not yet trimmed.
Result<HighlightPalette> parse_highlight_palette(std::string_view text);
// Trims ids and names, upper-cases colours and checks every rule.
Result<HighlightPalette> validate_highlight_palette(HighlightPalette palette);
// The canonical text of the validated palette.
Result<std::string> encode_highlight_palette(const HighlightPalette& palette);
// Reads a stored palette, adding the fourth built-in colour to palettes
// stored when there were three.
Result<HighlightPalette> normalize_stored_highlight_palette(std::string_view text);
// "#RRGGBB" in upper case from a trimmed "#" and six hex digits.
Result<std::string> parse_rgb_color(std::string_view text);

}  // namespace bq::domain
