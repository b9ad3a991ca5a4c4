// The pieces of a reader theme addressed by entry id: the colour and
// backdrop halves of an appearance, the 40 entry ids with their values, and
// the per-book overrides document (`BookReaderThemeOverrides`) that replaces
// pieces of the global theme for one book.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain/reader_theme.h"
#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::domain {

// The colour half of one appearance.
struct ReaderThemeColorEntry {
  std::string color_temperature;
  std::string color;
  std::string color_mode;
  std::optional<std::string> custom_color;
  double grayscale = 0;
  double eye_comfort = 0;
  double hue = 0;
  double tint = 0;
};
BQ_JSON_OBJECT_RECORD(ReaderThemeColorEntry, "ReaderThemeColorEntry",
                      field("colorTemperature", &ReaderThemeColorEntry::color_temperature),
                      field("color", &ReaderThemeColorEntry::color),
                      field("colorMode", &ReaderThemeColorEntry::color_mode),
                      field("customColor", &ReaderThemeColorEntry::custom_color, null_when_absent),
                      field("grayscale", &ReaderThemeColorEntry::grayscale),
                      field("eyeComfort", &ReaderThemeColorEntry::eye_comfort),
                      field("hue", &ReaderThemeColorEntry::hue),
                      field("tint", &ReaderThemeColorEntry::tint))

// The backdrop half of one appearance.
struct ReaderThemeBackgroundEntry {
  std::string kind;
  std::optional<std::string> texture_preset;
  std::optional<ReaderThemeImage> image;
};
BQ_JSON_OBJECT_RECORD(ReaderThemeBackgroundEntry, "ReaderThemeBackgroundEntry",
                      field("kind", &ReaderThemeBackgroundEntry::kind),
                      field("texturePreset", &ReaderThemeBackgroundEntry::texture_preset,
                            null_when_absent),
                      field("image", &ReaderThemeBackgroundEntry::image, null_when_absent))

// The main font as the `typography.font` entry holds it.
struct ReaderThemeFontEntry {
  std::string kind = "classic";
  std::optional<std::string> local_font_id;
  std::string fallback_font_id = "builtin:source-han-serif";
};
BQ_JSON_OBJECT_RECORD(ReaderThemeFontEntry, "ReaderThemeFontEntry",
                      field("kind", &ReaderThemeFontEntry::kind, defaulted),
                      field("localFontId", &ReaderThemeFontEntry::local_font_id,
                            defaulted | null_when_absent),
                      field("fallbackFontId", &ReaderThemeFontEntry::fallback_font_id, defaulted))

ReaderThemeColorEntry color_entry_of_appearance(const ReaderThemeAppearance& appearance);
// Replaces the eight colour values; brightness and backdrop stay.
void set_appearance_color_entry(ReaderThemeAppearance& appearance,
                                const ReaderThemeColorEntry& entry);
ReaderThemeBackgroundEntry background_entry_of_appearance(const ReaderThemeAppearance& appearance);
// Replaces `kind`, `texturePreset` and `image`; everything else stays.
void set_appearance_background_entry(ReaderThemeAppearance& appearance,
                                     ReaderThemeBackgroundEntry entry);

// The 40 entry ids.
extern const std::array<std::string_view, 40> kBookReaderThemeEntryIds;
bool is_book_reader_theme_entry_id(std::string_view entry_id);

// Puts one entry value into the theme without validating it. A value of the
// wrong kind fails with the JSON reader's message and leaves the theme as
// it was.
Status apply_book_reader_theme_entry(ReaderTheme& theme, std::string_view entry_id,
                                     const nlohmann::json& value);
// The current value of the piece an entry id names.
Result<nlohmann::json> book_reader_theme_entry_value(const ReaderTheme& theme,
                                                     std::string_view entry_id);

inline constexpr uint32_t kBookReaderThemeOverridesVersion = 2;

struct BookReaderThemeOverrides {
  uint32_t schema_version = kBookReaderThemeOverridesVersion;
  // Entry id to value, in ascending byte order of the ids.
  std::map<std::string, nlohmann::json> entries;
};

// Reads a stored document and brings it to version 2.
Result<BookReaderThemeOverrides> parse_book_reader_theme_overrides(std::string_view text);
// Compact, ids and object members in ascending byte order.
std::string serialize_book_reader_theme_overrides(const BookReaderThemeOverrides& overrides);
// The global theme with every entry applied in id order, then validated.
Result<ReaderTheme> apply_book_theme_overrides(const BookReaderThemeOverrides& overrides,
                                               const ReaderTheme& global);
// Sets one entry in its normalised form; an entry equal to the global
// theme's value is removed instead. The document changes only on success.
Status set_book_reader_theme_entry(BookReaderThemeOverrides& overrides, const ReaderTheme& global,
                                   std::string_view entry_id, const nlohmann::json& value);

}  // namespace bq::domain
