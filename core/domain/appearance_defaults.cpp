/*
 * Builds default values in layers: small functions fill a background, an appearance or a font, and
 * the larger ones call them, so a change to the light appearance also reaches the whole theme.
 * Functions that return an empty-brace value take their defaults from the struct's own member
 * initializers; the rest override chosen members.
 */
#include "core/domain/appearance_defaults.h"

namespace bq::domain {

ReaderThemeBackground default_light_background() { return ReaderThemeBackground{}; }

ReaderThemeAppearance default_light_appearance() {
  ReaderThemeAppearance appearance;
  appearance.content_brightness = 1.0;
  appearance.color_temperature = "cool";
  appearance.background = default_light_background();
  return appearance;
}

ReaderThemeAppearance default_dark_appearance() {
  ReaderThemeAppearance appearance;
  appearance.content_brightness = 1.0;
  appearance.color_temperature = "neutral";
  // Only color and grayscale are replaced; other background members keep the initializers that the
  // light background uses unchanged.
  appearance.background.color = "#1D1D1D";
  appearance.background.grayscale = 0.0;
  return appearance;
}

ReaderThemeAppearances default_reader_theme_appearances() {
  // Both arguments have one type, so swapping them would still compile.
  return ReaderThemeAppearances{default_light_appearance(), default_dark_appearance()};
}

ReaderThemeFont default_reader_theme_font_record() { return ReaderThemeFont{}; }

ReaderThemeTypography default_reader_theme_typography() { return ReaderThemeTypography{}; }

ReaderThemeImage default_reader_theme_image() { return ReaderThemeImage{}; }

ReaderTheme default_reader_theme_values() {
  ReaderTheme theme;
  theme.typography = default_reader_theme_typography();
  theme.appearances = default_reader_theme_appearances();
  return theme;
}

PresentationMainFont default_presentation_main_font() {
  const ReaderThemeFont font = default_reader_theme_font_record();
  // Filled by position: this order must match the struct's members.
  return PresentationMainFont{font.kind, font.local_font_id, font.fallback_font_id};
}

HighlightPalette default_highlight_palette() {
  HighlightPalette palette;
  palette.version = 1;
  palette.items = {{"yellow", "yellow", "#F6D768"},
                   {"green", "green", "#77C98F"},
                   {"pink", "pink", "#ED8FB4"},
                   {"blue", "blue", "#82B1FF"}};
  return palette;
}

DefaultCoverSettings default_cover_preferences() { return DefaultCoverSettings{}; }

}  // namespace bq::domain
