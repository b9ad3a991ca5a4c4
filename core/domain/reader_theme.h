// The global reader theme document (`reader.theme.v1`): its records, the
// reader that migrates older forms and repairs values, and the writer.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::domain {

// A picture used as page background. It matters when the background's `kind` is "image";
// normalisation then requires `id` and `stored_filename` to be non-blank, while a picture left
// beside a texture is dropped.
struct ReaderThemeImage {
  std::string id;
  // A bare file name. Normalisation fails on a name with a slash, a backslash or "..", so code
  // that joins it to a directory depends on the theme having been normalised first.
  std::string stored_filename;
  std::string mime_type;
  std::string content_hash;
  // Both sizes are 0 when the document leaves them out, so 0 has to be read as not given.
  // `normalize_reader_theme_appearance` does not touch them.
  uint32_t width = 0;
  uint32_t height = 0;
  // One of "tile", "cover", "contain" or "stretch" after normalisation; an unknown word becomes
  // "stretch", whatever the fallback appearance holds.
  std::string display_mode = "stretch";
  // "center", an edge such as "top", or a corner such as "bottom_left"; unknown words become
  // "center".
  std::string position = "center";
  // Both opacities are clamped to 0..1 for an image background, and NaN turns into 0, not into the
  // default given here.
  double opacity = 1.0;
  double overlay_opacity = 0.75;
};

// `kind` decides which optional member counts: `texture_preset` for "texture", `image` for
// "image". The colour members stay filled for each kind, because normalisation falls back to
// "color" when the preset or picture is unusable.
struct ReaderThemeBackground {
  std::string kind = "color";
  // "#" with six or eight hex digits. Letter case is kept as given unless `color_mode` is
  // "custom", which takes six digits only and upper-cases them.
  std::string color = "#FAFAFA";
  // One of "eye", "gray", "tint", "global" or "custom"; another word is replaced by the mode of
  // the fallback appearance.
  std::string color_mode = "global";
  // Six-digit colour for the "custom" mode. Normalisation keeps it equal to `color` in that mode;
  // in other modes a well-formed value is upper-cased and kept, and a malformed one is cleared.
  std::optional<std::string> custom_color;
  // Clamped to 0..1, as are `eye_comfort` and `tint`; `hue` has the range 0..360.
  double grayscale = 1.0 / 6.0;
  double eye_comfort = 0.0;
  double hue = 159.0;
  double tint = 0.3;
  // "paper", "linen", "fiber" or "parchment" for a texture background; "sand" is accepted and
  // rewritten to "paper".
  std::optional<std::string> texture_preset;
  std::optional<ReaderThemeImage> image;
};

// The look for one of the two modes. A book can override it in three independent pieces: the
// brightness, the colour members together with `color_temperature`, and the background's kind,
// texture and picture.
struct ReaderThemeAppearance {
  // Not checked by `normalize_reader_theme_appearance`, so that function alone guarantees no range
  // for it.
  double content_brightness = 1.0;
  // "neutral", "cool" or "warm"; an unknown word takes the fallback appearance's value.
  std::string color_temperature = "cool";
  ReaderThemeBackground background;
};

struct ReaderThemeAppearances {
  ReaderThemeAppearance light;
  // The dark defaults; a dark appearance that is present but incomplete
  // takes the light defaults for what it leaves out.
  ReaderThemeAppearance dark = [] {
    // Starts from the light defaults and changes three members, so the rest are shared: `tint` is
    // 0.3 and `hue` 159 in both. A default changed in `ReaderThemeAppearance` or its background
    // therefore changes the dark default too, unless it is set here.
    ReaderThemeAppearance appearance;
    appearance.color_temperature = "neutral";
    appearance.background.color = "#1D1D1D";
    appearance.background.grayscale = 0.0;
    return appearance;
  }();
};

// The font choices fall into groups for book overrides: `kind`, `local_font_id` and
// `fallback_font_id` change together, the four latin and cjk fonts with `chinese_glyph` change
// together or singly, and the chapter and progress fonts singly.
struct ReaderThemeFont {
  std::string kind = "classic";
  // Absent differs from an empty string: absent is written as null. The same holds for the other
  // optional ids below.
  std::optional<std::string> local_font_id;
  std::string fallback_font_id = "builtin:source-han-serif";
  std::optional<std::string> latin_serif_font_id;
  std::optional<std::string> latin_sans_font_id;
  std::optional<std::string> cjk_serif_font_id;
  std::optional<std::string> cjk_sans_font_id;
  std::optional<std::string> chapter_font_id;
  std::optional<std::string> progress_font_id;
  std::string chinese_glyph = "original";
};

// Text and page layout settings. The integer widths are part of the contract, since the book
// entries read their JSON values straight into these types; widening a member also means changing
// the pointer type used for it there.
struct ReaderThemeTypography {
  double font_scale = 100.0;
  ReaderThemeFont font;
  int16_t font_weight_offset = 0;
  // Older book overrides stored the opposite of this flag under
  // "typography.disable_double_column"; their reader inverts it.
  bool double_column = true;
  bool original_font_priority = true;
  bool auto_invert_text_color = true;
  bool auto_invert_image_color = false;
  bool auto_invert_page_color = false;
  bool fixed_page_fullscreen = false;
  // "on", "off" or "original". `read_justify_mode` also takes a boolean, so true gives "on" but
  // false gives "original", not "off".
  std::string justify = "original";
  // Book entries accept "horizontal" and "vertical" and turn other strings into "original".
  std::string writing_mode = "original";
  // Book entries accept "ltr" and "rtl" and turn other strings into "original".
  std::string fixed_reading_direction = "original";
  // Signed because the default is -1; an unsigned type would turn it into 255.
  int8_t first_line_indent = -1;
  uint8_t letter_spacing = 0;
  // Book overrides of version 0 and 1 hold a step index here instead of the value, as they do for
  // the indent, letter and paragraph spacing, and the horizontal and vertical margins.
  // `column_gap` has no such older scale.
  uint16_t line_spacing = 100;
  uint16_t paragraph_spacing = 100;
  uint16_t horizontal_margin = 50;
  uint16_t column_gap = 88;
  uint16_t vertical_margin = 50;
  // `margin` and `margin_scale_version` have no book entry id, so a book takes both from the
  // global theme.
  uint16_t margin = 50;
  uint8_t margin_scale_version = 4;
};

// Counts versions of the global document. The per-book overrides carry a separate version number,
// so raising one does not raise the other.
inline constexpr uint32_t kReaderThemeSchemaVersion = 11;

// The global settings. A book's effective theme is a copy of this with the book's entries applied
// and then normalised, so the same type serves for both.
struct ReaderTheme {
  uint32_t schema_version = kReaderThemeSchemaVersion;
  // Absent is a value of its own: it is written as null, and a book entry holding null is not the
  // same as having no entry.
  std::optional<std::string> theme_package_id;
  std::string theme_mode = "system";
  std::string progress_mode = "percent";
  std::string remaining_time_mode = "off";
  bool show_chapter = true;
  // The JSON member is "allowJavaScript" while the book entry id is "allow_javascript"; neither
  // spelling can be derived from the other by rule.
  bool allow_java_script = false;
  std::string page_turn_mode = "opacity";
  ReaderThemeTypography typography;
  ReaderThemeAppearances appearances;
};

// Field tables. Every member may be left out (it keeps its default), absent
// optional members are written as null, and only typography, font and
// appearances also take the array form.
BQ_JSON_OBJECT_RECORD(ReaderThemeImage, "ReaderThemeImage",
                      field("id", &ReaderThemeImage::id, defaulted),
                      field("storedFilename", &ReaderThemeImage::stored_filename, defaulted),
                      field("mimeType", &ReaderThemeImage::mime_type, defaulted),
                      field("contentHash", &ReaderThemeImage::content_hash, defaulted),
                      field("width", &ReaderThemeImage::width, defaulted),
                      field("height", &ReaderThemeImage::height, defaulted),
                      field("displayMode", &ReaderThemeImage::display_mode, defaulted),
                      field("position", &ReaderThemeImage::position, defaulted),
                      field("opacity", &ReaderThemeImage::opacity, defaulted),
                      field("overlayOpacity", &ReaderThemeImage::overlay_opacity, defaulted))

BQ_JSON_OBJECT_RECORD(ReaderThemeBackground, "ReaderThemeBackground",
                      field("kind", &ReaderThemeBackground::kind, defaulted),
                      field("color", &ReaderThemeBackground::color, defaulted),
                      field("colorMode", &ReaderThemeBackground::color_mode, defaulted),
                      field("customColor", &ReaderThemeBackground::custom_color,
                            defaulted | null_when_absent),
                      field("grayscale", &ReaderThemeBackground::grayscale, defaulted),
                      field("eyeComfort", &ReaderThemeBackground::eye_comfort, defaulted),
                      field("hue", &ReaderThemeBackground::hue, defaulted),
                      field("tint", &ReaderThemeBackground::tint, defaulted),
                      field("texturePreset", &ReaderThemeBackground::texture_preset,
                            defaulted | null_when_absent),
                      field("image", &ReaderThemeBackground::image, defaulted | null_when_absent))

BQ_JSON_OBJECT_RECORD(ReaderThemeAppearance, "ReaderThemeAppearance",
                      field("contentBrightness", &ReaderThemeAppearance::content_brightness,
                            defaulted),
                      field("colorTemperature", &ReaderThemeAppearance::color_temperature,
                            defaulted),
                      field("background", &ReaderThemeAppearance::background, defaulted))

BQ_JSON_RECORD(ReaderThemeAppearances, "ReaderThemeAppearances",
               field("light", &ReaderThemeAppearances::light, defaulted),
               field("dark", &ReaderThemeAppearances::dark, defaulted))

BQ_JSON_RECORD(
    ReaderThemeFont, "ReaderThemeFont", field("kind", &ReaderThemeFont::kind, defaulted),
    field("localFontId", &ReaderThemeFont::local_font_id, defaulted | null_when_absent),
    field("fallbackFontId", &ReaderThemeFont::fallback_font_id, defaulted),
    field("latinSerifFontId", &ReaderThemeFont::latin_serif_font_id, defaulted | null_when_absent),
    field("latinSansFontId", &ReaderThemeFont::latin_sans_font_id, defaulted | null_when_absent),
    field("cjkSerifFontId", &ReaderThemeFont::cjk_serif_font_id, defaulted | null_when_absent),
    field("cjkSansFontId", &ReaderThemeFont::cjk_sans_font_id, defaulted | null_when_absent),
    field("chapterFontId", &ReaderThemeFont::chapter_font_id, defaulted | null_when_absent),
    field("progressFontId", &ReaderThemeFont::progress_font_id, defaulted | null_when_absent),
    field("chineseGlyph", &ReaderThemeFont::chinese_glyph, defaulted))

BQ_JSON_RECORD(
    ReaderThemeTypography, "ReaderThemeTypography",
    field("fontScale", &ReaderThemeTypography::font_scale, defaulted),
    field("font", &ReaderThemeTypography::font, defaulted),
    field("fontWeightOffset", &ReaderThemeTypography::font_weight_offset, defaulted),
    field("doubleColumn", &ReaderThemeTypography::double_column, defaulted),
    field("originalFontPriority", &ReaderThemeTypography::original_font_priority, defaulted),
    field("autoInvertTextColor", &ReaderThemeTypography::auto_invert_text_color, defaulted),
    field("autoInvertImageColor", &ReaderThemeTypography::auto_invert_image_color, defaulted),
    field("autoInvertPageColor", &ReaderThemeTypography::auto_invert_page_color, defaulted),
    field("fixedPageFullscreen", &ReaderThemeTypography::fixed_page_fullscreen, defaulted),
    field("justify", &ReaderThemeTypography::justify, defaulted),
    field("writingMode", &ReaderThemeTypography::writing_mode, defaulted),
    field("fixedReadingDirection", &ReaderThemeTypography::fixed_reading_direction, defaulted),
    field("firstLineIndent", &ReaderThemeTypography::first_line_indent, defaulted),
    field("letterSpacing", &ReaderThemeTypography::letter_spacing, defaulted),
    field("lineSpacing", &ReaderThemeTypography::line_spacing, defaulted),
    field("paragraphSpacing", &ReaderThemeTypography::paragraph_spacing, defaulted),
    field("horizontalMargin", &ReaderThemeTypography::horizontal_margin, defaulted),
    field("columnGap", &ReaderThemeTypography::column_gap, defaulted),
    field("verticalMargin", &ReaderThemeTypography::vertical_margin, defaulted),
    field("margin", &ReaderThemeTypography::margin, defaulted),
    field("marginScaleVersion", &ReaderThemeTypography::margin_scale_version, defaulted))

BQ_JSON_OBJECT_RECORD(ReaderTheme, "ReaderTheme",
                      field("schemaVersion", &ReaderTheme::schema_version, defaulted),
                      field("themePackageId", &ReaderTheme::theme_package_id,
                            defaulted | null_when_absent),
                      field("themeMode", &ReaderTheme::theme_mode, defaulted),
                      field("progressMode", &ReaderTheme::progress_mode, defaulted),
                      field("remainingTimeMode", &ReaderTheme::remaining_time_mode, defaulted),
                      field("showChapter", &ReaderTheme::show_chapter, defaulted),
                      field("allowJavaScript", &ReaderTheme::allow_java_script, defaulted),
                      field("pageTurnMode", &ReaderTheme::page_turn_mode, defaulted),
                      field("typography", &ReaderTheme::typography, defaulted),
                      field("appearances", &ReaderTheme::appearances, defaulted))

// Member-wise, floats numerically (0.0 equals -0.0; NaN equals nothing).
inline bool operator==(const ReaderThemeImage& a, const ReaderThemeImage& b) {
  return ::bq::json::equal(a, b);
}
// Colours compare as text, so "#fafafa" and "#FAFAFA" are unequal although they name the same
// colour.
inline bool operator==(const ReaderThemeBackground& a, const ReaderThemeBackground& b) {
  return ::bq::json::equal(a, b);
}
inline bool operator==(const ReaderThemeAppearance& a, const ReaderThemeAppearance& b) {
  return ::bq::json::equal(a, b);
}
inline bool operator==(const ReaderThemeAppearances& a, const ReaderThemeAppearances& b) {
  return ::bq::json::equal(a, b);
}
inline bool operator==(const ReaderThemeFont& a, const ReaderThemeFont& b) {
  return ::bq::json::equal(a, b);
}
inline bool operator==(const ReaderThemeTypography& a, const ReaderThemeTypography& b) {
  return ::bq::json::equal(a, b);
}
// A NaN in a number member makes a theme unequal even to itself, so normalise before using this to
// detect changes.
inline bool operator==(const ReaderTheme& a, const ReaderTheme& b) {
  return ::bq::json::equal(a, b);
}

// Reads a stored or received document: migrates older forms, fills defaults
// and normalises it.
Result<ReaderTheme> parse_reader_theme(std::string_view text);

// Normalises `theme` in place; fails when it cannot be repaired, leaving it
// partly normalised.
Status validate_reader_theme(ReaderTheme& theme);

// Compact JSON, every member present, in declared order.
Result<std::string> serialize_reader_theme(const ReaderTheme& theme);

// Normalises one appearance; `fallback` supplies replacements for bad words.
Status normalize_reader_theme_appearance(ReaderThemeAppearance& appearance,
                                         const ReaderThemeAppearance& fallback);

// "#" and six hex digits, returned upper-cased; none for anything else.
std::optional<std::string> normalize_hex_rgb_color(std::string_view text);

// The typography `justify` read leniently: "on" and "off" as themselves,
// true as "on", every other value "original".
std::string read_justify_mode(const nlohmann::json& value);

// Maps a document of the older flat form onto a complete theme; never fails.
ReaderTheme import_legacy_reader_theme_values(const nlohmann::json& value);

}  // namespace bq::domain
