// The appearances of the reader theme: reading with defaults for missing
// members, normalisation and the written form.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/domain/appearance_defaults.h"
#include "core/domain/reader_theme.h"
#include "core/domain/reader_theme_json.h"
#include "core/utils/text.h"

namespace bq::domain {

using nlohmann::json;
using theme_json::Members;
using theme_json::read;

namespace {

Status read_image(const json* value, std::optional<ReaderThemeImage>& out) {
  if (!value) return {};
  if (value->is_null()) {
    out.reset();
    return {};
  }
  auto m = BQ_TRY(Members::of(*value, "ReaderThemeImage", 10, false));
  ReaderThemeImage image = default_reader_theme_image();
  BQ_CHECK(read(m.get(0, "id"), image.id));
  BQ_CHECK(read(m.get(1, "storedFilename"), image.stored_filename));
  BQ_CHECK(read(m.get(2, "mimeType"), image.mime_type));
  BQ_CHECK(read(m.get(3, "contentHash"), image.content_hash));
  BQ_CHECK(read(m.get(4, "width"), image.width));
  BQ_CHECK(read(m.get(5, "height"), image.height));
  BQ_CHECK(read(m.get(6, "displayMode"), image.display_mode));
  BQ_CHECK(read(m.get(7, "position"), image.position));
  BQ_CHECK(read(m.get(8, "opacity"), image.opacity));
  BQ_CHECK(read(m.get(9, "overlayOpacity"), image.overlay_opacity));
  out = std::move(image);
  return {};
}

// Missing background members, in light and dark alike, come from the
// default light background.
Status read_background(const json* value, ReaderThemeBackground& out) {
  out = default_light_background();
  if (!value) return {};
  auto m = BQ_TRY(Members::of(*value, "ReaderThemeBackground", 10, false));
  BQ_CHECK(read(m.get(0, "kind"), out.kind));
  BQ_CHECK(read(m.get(1, "color"), out.color));
  BQ_CHECK(read(m.get(2, "colorMode"), out.color_mode));
  BQ_CHECK(read(m.get(3, "customColor"), out.custom_color));
  BQ_CHECK(read(m.get(4, "grayscale"), out.grayscale));
  BQ_CHECK(read(m.get(5, "eyeComfort"), out.eye_comfort));
  BQ_CHECK(read(m.get(6, "hue"), out.hue));
  BQ_CHECK(read(m.get(7, "tint"), out.tint));
  BQ_CHECK(read(m.get(8, "texturePreset"), out.texture_preset));
  BQ_CHECK(read_image(m.get(9, "image"), out.image));
  return {};
}

Status read_appearance(const json* value, ReaderThemeAppearance& out,
                       const ReaderThemeAppearance& when_missing) {
  if (!value) {
    out = when_missing;
    return {};
  }
  auto m = BQ_TRY(Members::of(*value, "ReaderThemeAppearance", 3, false));
  out = default_light_appearance();
  BQ_CHECK(read(m.get(0, "contentBrightness"), out.content_brightness));
  BQ_CHECK(read(m.get(1, "colorTemperature"), out.color_temperature));
  BQ_CHECK(read_background(m.get(2, "background"), out.background));
  return {};
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_page_color(std::string_view color) {
  if ((color.size() != 7 && color.size() != 9) || color[0] != '#') return false;
  return std::all_of(color.begin() + 1, color.end(), is_hex);
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), word) != allowed.end();
}

double clamp_unit(double value, double high) {
  if (std::isnan(value)) return 0.0;
  return std::clamp(value, 0.0, high);
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json write_image(const ReaderThemeImage& image) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["id"] = image.id;
  o["storedFilename"] = image.stored_filename;
  o["mimeType"] = image.mime_type;
  o["contentHash"] = image.content_hash;
  o["width"] = image.width;
  o["height"] = image.height;
  o["displayMode"] = image.display_mode;
  o["position"] = image.position;
  o["opacity"] = image.opacity;
  o["overlayOpacity"] = image.overlay_opacity;
  return o;
}

nlohmann::ordered_json write_appearance(const ReaderThemeAppearance& a) {
  const ReaderThemeBackground& b = a.background;
  nlohmann::ordered_json background = nlohmann::ordered_json::object();
  background["kind"] = b.kind;
  background["color"] = b.color;
  background["colorMode"] = b.color_mode;
  background["customColor"] = optional_text(b.custom_color);
  background["grayscale"] = b.grayscale;
  background["eyeComfort"] = b.eye_comfort;
  background["hue"] = b.hue;
  background["tint"] = b.tint;
  background["texturePreset"] = optional_text(b.texture_preset);
  background["image"] = b.image ? write_image(*b.image) : nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["contentBrightness"] = a.content_brightness;
  o["colorTemperature"] = a.color_temperature;
  o["background"] = std::move(background);
  return o;
}

}  // namespace

namespace theme_detail {

Status read_appearances(const json* value, ReaderThemeAppearances& out) {
  out = default_reader_theme_appearances();
  if (!value) return {};
  auto m = BQ_TRY(Members::of(*value, "ReaderThemeAppearances", 2, true));
  BQ_CHECK(read_appearance(m.get(0, "light"), out.light, default_light_appearance()));
  BQ_CHECK(read_appearance(m.get(1, "dark"), out.dark, default_dark_appearance()));
  return {};
}

nlohmann::ordered_json write_appearances(const ReaderThemeAppearances& appearances) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["light"] = write_appearance(appearances.light);
  o["dark"] = write_appearance(appearances.dark);
  return o;
}

}  // namespace theme_detail

std::optional<std::string> normalize_hex_rgb_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::string out(text);
  for (size_t i = 1; i < out.size(); ++i) {
    if (!is_hex(out[i])) return std::nullopt;
    if (out[i] >= 'a' && out[i] <= 'f') out[i] = static_cast<char>(out[i] - 'a' + 'A');
  }
  return out;
}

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

  const bool had_custom_color = b.custom_color.has_value();
  if (b.custom_color) b.custom_color = normalize_hex_rgb_color(*b.custom_color);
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
    if (!b.image) {
      b.kind = "color";
      return {};
    }
    ReaderThemeImage& image = *b.image;
    if (is_blank(image.id) || is_blank(image.stored_filename))
      return fail("image background requires id and storedFilename");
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
    if (b.texture_preset == "sand") b.texture_preset = "paper";
    if (b.texture_preset &&
        is_one_of(*b.texture_preset, {"paper", "linen", "fiber", "parchment"})) {
      b.image.reset();
      return {};
    }
    b.kind = "color";
  }
  b.texture_preset.reset();
  b.image.reset();
  return {};
}

}  // namespace bq::domain
