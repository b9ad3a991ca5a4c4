// The global reader theme document (`reader.theme.v1`): its records, the
// reader that migrates older forms and repairs values, and the writer.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::domain {

struct ReaderThemeImage {
  std::string id;
  std::string stored_filename;
  std::string mime_type;
  std::string content_hash;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string display_mode = "stretch";
  std::string position = "center";
  double opacity = 1.0;
  double overlay_opacity = 0.75;

  bool operator==(const ReaderThemeImage&) const = default;
};

struct ReaderThemeBackground {
  std::string kind = "color";
  std::string color = "#FAFAFA";
  std::string color_mode = "global";
  std::optional<std::string> custom_color;
  double grayscale = 1.0 / 6.0;
  double eye_comfort = 0.0;
  double hue = 159.0;
  double tint = 0.3;
  std::optional<std::string> texture_preset;
  std::optional<ReaderThemeImage> image;

  bool operator==(const ReaderThemeBackground&) const = default;
};

struct ReaderThemeAppearance {
  double content_brightness = 1.0;
  std::string color_temperature = "cool";
  ReaderThemeBackground background;

  bool operator==(const ReaderThemeAppearance&) const = default;
};

struct ReaderThemeAppearances {
  ReaderThemeAppearance light;
  ReaderThemeAppearance dark;

  bool operator==(const ReaderThemeAppearances&) const = default;
};

struct ReaderThemeFont {
  std::string kind = "classic";
  std::optional<std::string> local_font_id;
  std::string fallback_font_id = "builtin:source-han-serif";
  std::optional<std::string> latin_serif_font_id;
  std::optional<std::string> latin_sans_font_id;
  std::optional<std::string> cjk_serif_font_id;
  std::optional<std::string> cjk_sans_font_id;
  std::optional<std::string> chapter_font_id;
  std::optional<std::string> progress_font_id;
  std::string chinese_glyph = "original";

  bool operator==(const ReaderThemeFont&) const = default;
};

struct ReaderThemeTypography {
  double font_scale = 100.0;
  ReaderThemeFont font;
  int16_t font_weight_offset = 0;
  bool double_column = true;
  bool original_font_priority = true;
  bool auto_invert_text_color = true;
  bool auto_invert_image_color = false;
  bool auto_invert_page_color = false;
  bool fixed_page_fullscreen = false;
  std::string justify = "original";
  std::string writing_mode = "original";
  std::string fixed_reading_direction = "original";
  int8_t first_line_indent = -1;
  uint8_t letter_spacing = 0;
  uint16_t line_spacing = 100;
  uint16_t paragraph_spacing = 100;
  uint16_t horizontal_margin = 50;
  uint16_t column_gap = 88;
  uint16_t vertical_margin = 50;
  uint16_t margin = 50;
  uint8_t margin_scale_version = 4;

  bool operator==(const ReaderThemeTypography&) const = default;
};

inline constexpr uint32_t kReaderThemeSchemaVersion = 11;

struct ReaderTheme {
  uint32_t schema_version = kReaderThemeSchemaVersion;
  std::optional<std::string> theme_package_id;
  std::string theme_mode = "system";
  std::string progress_mode = "percent";
  std::string remaining_time_mode = "off";
  bool show_chapter = true;
  bool allow_java_script = false;
  std::string page_turn_mode = "opacity";
  ReaderThemeTypography typography;
  ReaderThemeAppearances appearances;

  bool operator==(const ReaderTheme&) const = default;
};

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

// Maps a document of the older flat form onto a complete theme; never fails.
ReaderTheme import_legacy_reader_theme_values(const nlohmann::json& value);

}  // namespace bq::domain
