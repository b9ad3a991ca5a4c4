/*
 * Turns a proposed setting text into the one form that is stored, or into an error.
 * validate_setting_value sends structured keys to their own parser and encoder, and trims the
 * others before checking them by key or by kind. normalize_stored_setting builds on it for text
 * already in storage and returns a string in every case, falling back to a default where
 * validation would fail.
 */
#include "core/domain/setting_values_validation.h"

#include <fmt/format.h>

#include <cctype>

#include "core/domain/appearance_defaults.h"
#include "core/domain/highlight_palette.h"
#include "core/domain/reader_theme.h"
#include "core/domain/reading_prompts.h"
#include "core/domain/setting_values.h"
#include "core/domain/text_sectioning/sectioning_profile.h"
#include "core/utils/text.h"

namespace bq::domain {

namespace {

// The decimal reading of an unsigned 16-bit number, optional leading "+".
Result<uint16_t> parse_u16(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  std::string_view digits = text[0] == '+' ? text.substr(1) : text;
  // A lone "+" leaves no digits and is reported as a bad digit, unlike the empty text above.
  if (digits.empty()) return fail("invalid digit found in string");
  uint32_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Holding the value at 65536 keeps the next step at 655369 or less, so 32 bits cannot wrap
    // however long the text is. The loop goes on so that a bad digit later still wins: 70000 is
    // too large, 70000x has an invalid digit.
    if (value > 65535) {
      overflow = true;
      value = 65536;
    }
  }
  if (overflow) return fail("number too large to fit in target type");
  return static_cast<uint16_t>(value);
}

Result<std::string> validate_by_kind(const SettingDefinition& definition,
                                     std::string_view trimmed) {
  switch (definition.kind) {
    case kSettingKindChoice:
      for (auto allowed : definition.allowed_values) {
        if (allowed == trimmed) return std::string(trimmed);
      }
      return fail(fmt::format("invalid enum setting value for {}", definition.key));
    case kSettingKindBool: {
      std::string lower(trimmed);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "1" || lower == "true") return std::string("1");
      if (lower == "0" || lower == "false") return std::string("0");
      return fail(fmt::format("invalid bool setting value for {}", definition.key));
    }
    // Text is accepted as it is after trimming, even when the row lists allowed values, as
    // tts.provider does.
    default:
      return std::string(trimmed);
  }
}

}  // namespace

Result<std::string> validate_setting_value(const SettingDefinition& definition,
                                           std::string_view value) {
  // Structured keys get the untrimmed value, so blanks around it are left to their parsers.
  const std::string_view key = definition.key;
  if (key == "home.cards.v1") return validate_home_cards(value);
  if (key == "library.sort.v1")
    return encode_library_sort_preference(BQ_TRY(parse_library_sort_preference(value)));
  if (key == "reading.goal.v1")
    return encode_reading_goal_settings(BQ_TRY(parse_reading_goal_settings(value)));
  if (key == "library.default_cover.v1")
    return encode_default_cover_preferences(BQ_TRY(parse_default_cover_preferences(value)));
  if (key == "reader.highlight_palette.v1") {
    HighlightPalette palette =
        BQ_TRY(validate_highlight_palette(BQ_TRY(parse_highlight_palette(value))));
    return encode_highlight_palette(palette);
  }
  if (key == "reader.text_menu.v1") return validate_text_menu_setting(value);
  if (key == "reader.screen_brightness.v1") return validate_screen_brightness(value);
  if (key == "ai.reading_prompts.v1") return validate_reading_prompts(value);

  const std::string_view trimmed = trim_unicode_whitespace(value);
  if (key == "import.text_heading_regex") {
    // The pattern must serve as the one custom rule of a sectioning profile:
    // at most 1024 bytes, and it must compile.
    auto profile = BQ_TRY(domain::text_sectioning_profile_from_heading_pattern(trimmed));
    // The profile is a local about to go away, so its pattern can be moved out. For a blank
    // setting this is the default heading pattern.
    return std::move(profile.custom_rules.front().pattern);
  }
  if (key == "app.color_tone_hue") {
    uint16_t hue = BQ_TRY(parse_u16(trimmed));
    if (hue > 360) return fail("invalid color tone hue");
    // Printing the number again gives one spelling per hue: "+042" and "42" are both stored as 42.
    return std::to_string(hue);
  }
  return validate_by_kind(definition, trimmed);
}

std::string normalize_stored_setting(const SettingDefinition& definition, std::string_view stored) {
  // validate_setting_value would merely trim a theme, so it is parsed and serialized here instead.
  if (definition.key == "reader.theme.v1") {
    auto theme = parse_reader_theme(stored);
    // Two fallbacks follow each other: default theme values if the text cannot be read, then the
    // registry text if serializing fails.
    auto text = serialize_reader_theme(theme ? *theme : default_reader_theme_values());
    return text ? *text : std::string(definition.default_value);
  }
  if (definition.key == "reader.highlight_palette.v1") {
    auto palette = normalize_stored_highlight_palette(stored);
    auto text = encode_highlight_palette(palette ? *palette : default_highlight_palette());
    return text ? *text : std::string(definition.default_value);
  }
  auto valid = validate_setting_value(definition, stored);
  return valid ? *valid : std::string(definition.default_value);
}

}  // namespace bq::domain
