// Default values of the reader theme, its appearances, typography and
// pictures, the highlight palette and the default-cover settings. Each call
// returns a new value.
#pragma once

#include "core/domain/highlight_palette.h"
#include "core/domain/reader_theme.h"
#include "core/domain/setting_values.h"

namespace bq::domain {

ReaderTheme default_reader_theme_values();
ReaderThemeAppearances default_reader_theme_appearances();
ReaderThemeTypography default_reader_theme_typography();
ReaderThemeFont default_reader_theme_font_record();
ReaderThemeImage default_reader_theme_image();
ReaderThemeBackground default_light_background();
ReaderThemeAppearance default_light_appearance();
ReaderThemeAppearance default_dark_appearance();

// The font choice that per-book theme entries fall back to when they name
// none: the kind, local font and fallback font of the default typography.
struct PresentationMainFont {
  std::string kind;
  std::optional<std::string> local_font_id;
  std::string fallback_font_id;

  bool operator==(const PresentationMainFont&) const = default;
};
PresentationMainFont default_presentation_main_font();

HighlightPalette default_highlight_palette();
DefaultCoverSettings default_cover_preferences();

}  // namespace bq::domain
