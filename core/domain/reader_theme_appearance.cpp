// The appearances of the reader theme: normalisation of colours, textures
// and pictures.
#include <algorithm>
#include <cmath>

#include "core/domain/appearance_defaults.h"
#include "core/domain/reader_theme.h"
#include "core/utils/hex.h"
#include "core/utils/text.h"

namespace bq::domain {

namespace {

// Accepts "#RRGGBB" and the nine-character form with two more digits. The size test comes first,
// so `color[0]` is not read from an empty string.
bool is_page_color(std::string_view color) {
  if ((color.size() != 7 && color.size() != 9) || color[0] != '#') return false;
  return std::all_of(color.begin() + 1, color.end(), is_hex_digit);
}

// Exact, case-sensitive match: "Cool" is not "cool" and ends up replaced.
bool is_one_of(std::string_view word, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), word) != allowed.end();
}

// NaN needs its own test because it compares false with both bounds and `std::clamp` would hand it
// back. Infinities need none: they end at 0 or `high`.
double clamp_unit(double value, double high) {
  if (std::isnan(value)) return 0.0;
  return std::clamp(value, 0.0, high);
}

}  // namespace

// Stricter than `is_page_color`: "#1a2b3c" gives "#1A2B3C", while the eight-digit "#1a2b3cff"
// gives none.
std::optional<std::string> normalize_hex_rgb_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::string out(text);
  for (size_t i = 1; i < out.size(); ++i) {
    if (!is_hex_digit(out[i])) return std::nullopt;
    if (out[i] >= 'a' && out[i] <= 'f') out[i] = static_cast<char>(out[i] - 'a' + 'A');
  }
  return out;
}

// Repairs words, colours and numbers in place; the failures come from a picture's id or file name,
// after the colour members have already been changed.
Status normalize_reader_theme_appearance(ReaderThemeAppearance& appearance,
                                         const ReaderThemeAppearance& fallback) {
  ReaderThemeBackground& b = appearance.background;
  const ReaderThemeBackground& fb = fallback.background;
  if (!is_one_of(appearance.color_temperature, {"neutral", "cool", "warm"}))
    appearance.color_temperature = fallback.color_temperature;
  if (!is_one_of(b.kind, {"color", "image", "texture"})) b.kind = "color";
  if (!is_page_color(b.color)) b.color = fb.color;
  if (!is_one_of(b.color_mode, {"eye", "gray", "tint", "global", "custom"}))
    b.color_mode = fb.color_mode;

  // Noted before the next line, which clears a malformed custom colour and would make it look as
  // if none had been given.
  const bool had_custom_color = b.custom_color.has_value();
  if (b.custom_color) b.custom_color = normalize_hex_rgb_color(*b.custom_color);
  // With no custom colour, a `color` of "#1a2b3c" fills both members as "#1A2B3C". With the
  // malformed custom colour "red", `color` is not used and all three members come from the
  // fallback.
  if (b.color_mode == "custom") {
    if (b.custom_color) {
      b.color = *b.custom_color;
    } else if (auto rgb = !had_custom_color ? normalize_hex_rgb_color(b.color) : std::nullopt) {
      b.color = *rgb;
      b.custom_color = *rgb;
    } else {
      b.color_mode = fb.color_mode;
      b.custom_color = fb.custom_color;
      b.color = fb.color;
    }
  }

  b.grayscale = clamp_unit(b.grayscale, 1.0);
  b.eye_comfort = clamp_unit(b.eye_comfort, 1.0);
  b.tint = clamp_unit(b.tint, 1.0);
  b.hue = clamp_unit(b.hue, 360.0);

  if (b.kind == "image") {
    // An image background without a picture is repaired to a plain colour, but a picture lacking
    // its id or file name is an error.
    if (!b.image) {
      b.kind = "color";
      return {};
    }
    ReaderThemeImage& image = *b.image;
    if (is_blank(image.id) || is_blank(image.stored_filename))
      return fail("image background requires id and storedFilename");
    // The test for ".." is a plain substring search, so "a..b.png" is refused as well as
    // "../b.png".
    const std::string& name = image.stored_filename;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos)
      return fail("invalid theme image filename");
    if (!is_one_of(image.display_mode, {"tile", "cover", "contain", "stretch"}))
      image.display_mode = "stretch";
    if (!is_one_of(image.position, {"top", "left", "right", "center", "bottom", "top_left",
                                    "top_right", "bottom_left", "bottom_right"}))
      image.position = "center";
    image.opacity = clamp_unit(image.opacity, 1.0);
    image.overlay_opacity = clamp_unit(image.overlay_opacity, 1.0);
    return {};
  }
  if (b.kind == "texture") {
    // Renamed before the check below, which does not list "sand" and would otherwise drop the
    // texture.
    if (b.texture_preset == "sand") b.texture_preset = "paper";
    if (b.texture_preset &&
        is_one_of(*b.texture_preset, {"paper", "linen", "fiber", "parchment"})) {
      b.image.reset();
      return {};
    }
    // An absent or unknown preset falls through to the cleanup for plain colours.
    b.kind = "color";
  }
  b.texture_preset.reset();
  b.image.reset();
  return {};
}

}  // namespace bq::domain
