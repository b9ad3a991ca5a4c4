// The older flat form of the reader theme: prefixed light and dark keys,
// font ids under "...ID" keys and spacing given as values or table indexes.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/domain/appearance_defaults.h"
#include "core/domain/reader_theme.h"
#include "core/domain/reader_theme_json.h"
#include "core/utils/text.h"

namespace bq::domain {

using nlohmann::json;

namespace theme_detail {
// Declared by hand, so the signature has to match the definition exactly or the program will not
// link.
int64_t snap_weight(int64_t value, int64_t low, int64_t high);
}  // namespace theme_detail

namespace {

using theme_json::kOldFirstLineIndent;
using theme_json::kOldLetterSpacing;
using theme_json::kOldLineSpacing;
using theme_json::kOldMargin;
using theme_json::kOldParagraphSpacing;

// Typed lookups on one JSON object. A member of the wrong type reads the same as an absent one, so
// a bad value leaves the default in place and raises no error.
class Flat {
 public:
  explicit Flat(const json& object) : object_(object) {}

  // The pointer refers into the wrapped object. A member holding JSON null is still found, so
  // has() is true for it although the typed readers give nullopt.
  const json* get(const char* key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  bool has(const char* key) const { return get(key) != nullptr; }

  std::optional<std::string> text(const char* key) const {
    const json* v = get(key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
  }
  std::optional<bool> flag(const char* key) const {
    const json* v = get(key);
    if (v && v->is_boolean()) return v->get<bool>();
    return std::nullopt;
  }
  std::optional<double> number(const char* key) const {
    const json* v = get(key);
    if (v && v->is_number()) return v->get<double>();
    return std::nullopt;
  }
  std::optional<int64_t> integer(const char* key) const { return theme_json::as_integer(get(key)); }
  std::optional<uint64_t> index(const char* key) const { return theme_json::as_index(get(key)); }

  void copy_text(const char* key, std::string& out) const {
    if (auto v = text(key)) out = *v;
  }
  // A JSON null does not clear the optional; the earlier value stays.
  void copy_text(const char* key, std::optional<std::string>& out) const {
    if (auto v = text(key)) out = *v;
  }
  void copy_flag(const char* key, bool& out) const {
    if (auto v = flag(key)) out = *v;
  }
  void copy_number(const char* key, double& out) const {
    if (auto v = number(key)) out = *v;
  }

 private:
  // Held by reference, so the JSON object must outlive this wrapper.
  const json& object_;
};

template <size_t N>
std::optional<int> from_table(std::optional<uint64_t> index, const int (&table)[N]) {
  if (!index) return std::nullopt;
  // The index is capped while still 64 bits wide, before it reaches the array: 99 in the 15-entry
  // line spacing table reads position 14, which is 200.
  return table[std::min<uint64_t>(*index, N - 1)];
}

// `when_missing` is a position in the table, not a result: 3 with kOldLineSpacing gives 100.
template <size_t N>
int indexed(const Flat& flat, const char* key, const int (&table)[N], size_t when_missing) {
  return from_table(flat.index(key), table).value_or(table[when_missing]);
}

// A v1 value: a non-negative integer capped at `high`.
std::optional<uint16_t> capped(const Flat& flat, const char* key, uint64_t high) {
  // A negative, fractional or non-numeric member gives nullopt, and the caller supplies the
  // fallback. Capping precedes the narrowing cast, so 70000 with a cap of 400 gives 400 and not
  // the wrapped 4464.
  auto v = flat.index(key);
  if (!v) return std::nullopt;
  return static_cast<uint16_t>(std::min<uint64_t>(*v, high));
}

void import_background_numbers(const Flat& flat, const char* prefix, ReaderThemeBackground& b) {
  const std::string p(prefix);
  // The concatenated key is a temporary that lives until the call ends, which is long enough for
  // the lookup.
  flat.copy_number((p + "Grayscale").c_str(), b.grayscale);
  flat.copy_number((p + "EyeComfort").c_str(), b.eye_comfort);
  flat.copy_number((p + "Hue").c_str(), b.hue);
  flat.copy_number((p + "Tint").c_str(), b.tint);
}

void import_appearance_object(const Flat& flat, const char* key, ReaderThemeBackground& b) {
  const json* v = flat.get(key);
  if (!v || !v->is_object()) return;
  Flat inner(*v);
  // A colour implies "custom", but an explicit colorMode in the same object is read afterwards and
  // replaces that.
  if (auto color = inner.text("color")) {
    b.color = *color;
    b.color_mode = "custom";
  }
  inner.copy_text("colorMode", b.color_mode);
  inner.copy_text("customColor", b.custom_color);
}

void import_texture(const Flat& flat, const char* key, ReaderThemeBackground& b) {
  // The preset name is copied unchecked, and its presence alone switches the backdrop to a
  // texture.
  if (auto preset = flat.text(key)) {
    b.kind = "texture";
    b.texture_preset = *preset;
  }
}

}  // namespace

// Starts from the defaults and overwrites what the flat object supplies, so later steps win over
// earlier ones. Most text is copied as given: an empty themePackageId passes through here and is
// rejected by parse_reader_theme.
ReaderTheme import_legacy_reader_theme_values(const json& value) {
  ReaderTheme theme = default_reader_theme_values();
  ReaderThemeAppearance& light = theme.appearances.light;
  ReaderThemeAppearance& dark = theme.appearances.dark;
  light.content_brightness = 1.0;
  dark.content_brightness = 1.0;
  theme.theme_package_id.reset();
  if (!value.is_object()) return theme;

  const Flat flat(value);
  const json* version = flat.get("numericValueVersion");
  // The version must be a JSON integer, so 1.0 does not count and the spacing numbers are then
  // read as table indexes.
  const bool v1 = version && version->is_number_integer() && theme_json::as_integer(version) == 1;

  light.content_brightness = flat.number("lightContentBrightness").value_or(1.0);
  dark.content_brightness = flat.number("darkContentBrightness").value_or(1.0);
  theme.theme_package_id = flat.text("themePackageId");
  flat.copy_text("themeMode", theme.theme_mode);
  flat.copy_text("lightColorTemperature", light.color_temperature);
  flat.copy_text("darkColorTemperature", dark.color_temperature);
  // Has to run before the colour mode is copied: the colour sets "custom", which an explicit
  // lightColorMode may still replace.
  if (auto c = flat.text("lightBackgroundColor")) {
    light.background.color = *c;
    light.background.color_mode = "custom";
  }
  if (auto c = flat.text("darkBackgroundColor")) {
    dark.background.color = *c;
    dark.background.color_mode = "custom";
  }
  flat.copy_text("lightColorMode", light.background.color_mode);
  flat.copy_text("darkColorMode", dark.background.color_mode);
  flat.copy_text("lightCustomColor", light.background.custom_color);
  flat.copy_text("darkCustomColor", dark.background.custom_color);
  import_background_numbers(flat, "light", light.background);
  import_background_numbers(flat, "dark", dark.background);
  // Runs after the flat keys, so a colour in the nested object replaces lightBackgroundColor and
  // sets the mode back to "custom", even over lightColorMode.
  import_appearance_object(flat, "lightAppearance", light.background);
  import_appearance_object(flat, "darkAppearance", dark.background);
  import_texture(flat, "lightTexturePreset", light.background);
  import_texture(flat, "darkTexturePreset", dark.background);
  flat.copy_text("progressMode", theme.progress_mode);
  flat.copy_text("remainingTimeMode", theme.remaining_time_mode);

  ReaderThemeTypography& t = theme.typography;
  // A doubleColumn that is not a boolean is passed over, and the inverted older flag decides
  // instead.
  if (auto v = flat.flag("doubleColumn")) {
    t.double_column = *v;
  } else if (auto v = flat.flag("disableDoubleColumn")) {
    t.double_column = !*v;
  }
  flat.copy_flag("allowJavaScript", theme.allow_java_script);
  flat.copy_flag("showChapter", theme.show_chapter);
  flat.copy_text("pageTurnMode", theme.page_turn_mode);
  flat.copy_number("fontScale", t.font_scale);
  if (auto style = flat.text("fontStyle")) t.font.kind = *style == "original" ? "classic" : *style;
  // A blank id is ignored, so it cannot stand in for a real font.
  if (auto id = flat.text("customFontID"); id && !is_blank(*id)) t.font.local_font_id = *id;
  flat.copy_text("latinSerifFontID", t.font.latin_serif_font_id);
  flat.copy_text("latinSansFontID", t.font.latin_sans_font_id);
  flat.copy_text("cjkSerifFontID", t.font.cjk_serif_font_id);
  flat.copy_text("cjkSansFontID", t.font.cjk_sans_font_id);
  flat.copy_text("chapterFontID", t.font.chapter_font_id);
  flat.copy_text("progressFontID", t.font.progress_font_id);
  flat.copy_text("chineseGlyph", t.font.chinese_glyph);

  // The first member holding a usable value wins: offset, then bold, then absolute weight. An
  // offset of 1.5 is not an integer and falls through to boldText. Weights are snapped within 100
  // to 700 and shifted by 400, so 700 becomes 300.
  if (auto offset = flat.integer("fontWeightOffset")) {
    t.font_weight_offset = static_cast<int16_t>(theme_detail::snap_weight(*offset, -300, 300));
  } else if (auto bold = flat.flag("boldText")) {
    t.font_weight_offset = *bold ? 200 : 0;
  } else if (auto weight = flat.integer("fontWeight")) {
    t.font_weight_offset = static_cast<int16_t>(theme_detail::snap_weight(*weight, 100, 700) - 400);
  }

  flat.copy_flag("originalFontPriority", t.original_font_priority);
  flat.copy_flag("autoInvertTextColor", t.auto_invert_text_color);
  flat.copy_flag("autoInvertImageColor", t.auto_invert_image_color);
  flat.copy_flag("autoInvertPageColor", t.auto_invert_page_color);
  flat.copy_flag("fixedPageFullscreen", t.fixed_page_fullscreen);

  // The raw JSON is handed over because the member may be something other than text; the test
  // documents use true, false and 1.
  if (const json* justify = flat.get("justify")) {
    t.justify = read_justify_mode(*justify);
  }
  if (auto mode = flat.text("writingMode"))
    t.writing_mode = *mode == "horizontal" || *mode == "vertical" ? *mode : "original";
  if (auto direction = flat.text("fixedReadingDirection"))
    t.fixed_reading_direction =
        *direction == "ltr" || *direction == "rtl" ? *direction : "original";

  // Version 1 stores real values, which are limited to their ranges; other documents store
  // positions in the old tables.
  if (v1) {
    if (auto indent = flat.integer("firstLineIndent"))
      t.first_line_indent = static_cast<int8_t>(std::clamp<int64_t>(*indent, -1, 4));
    else
      t.first_line_indent = -1;
    t.letter_spacing = static_cast<uint8_t>(capped(flat, "letterSpacing", 10).value_or(0));
    t.line_spacing = capped(flat, "lineSpacing", 200).value_or(100);
    t.paragraph_spacing = capped(flat, "paragraphSpacing", 400).value_or(100);
    // Presence decides, not usability: a horizontalMargin of the wrong type still hides "margin"
    // and leads to 50.
    const char* horizontal_key = flat.has("horizontalMargin") ? "horizontalMargin" : "margin";
    t.horizontal_margin = capped(flat, horizontal_key, 124).value_or(50);
    t.margin = t.horizontal_margin;
    // Without its own member the vertical margin follows the horizontal result, so 60 gives 60 and
    // 60.
    t.vertical_margin = capped(flat, "verticalMargin", 124).value_or(t.horizontal_margin);
  } else {
    // Position 0 means -1 and position 5 or above means 0; an absent member also gives -1.
    t.first_line_indent =
        static_cast<int8_t>(indexed(flat, "firstLineIndent", kOldFirstLineIndent, 0));
    t.letter_spacing = static_cast<uint8_t>(indexed(flat, "letterSpacing", kOldLetterSpacing, 0));
    t.line_spacing = static_cast<uint16_t>(indexed(flat, "lineSpacing", kOldLineSpacing, 3));
    t.paragraph_spacing =
        static_cast<uint16_t>(indexed(flat, "paragraphSpacing", kOldParagraphSpacing, 4));
    const char* horizontal_key = flat.has("horizontalMargin") ? "horizontalMargin" : "margin";
    // The fallback of 50 is not in kOldMargin, so a table position could not express it.
    t.horizontal_margin =
        static_cast<uint16_t>(from_table(flat.index(horizontal_key), kOldMargin).value_or(50));
    t.margin = t.horizontal_margin;
    // Falls back to "margin", not to the horizontal result: a lone horizontalMargin of 0 gives 24
    // across and 50 down.
    const char* vertical_key = flat.has("verticalMargin") ? "verticalMargin" : "margin";
    t.vertical_margin =
        static_cast<uint16_t>(from_table(flat.index(vertical_key), kOldMargin).value_or(50));
  }
  // Read as a plain value in both forms, capped at 220; when absent the default gap stays.
  if (auto gap = flat.index("columnGap"))
    t.column_gap = static_cast<uint16_t>(std::min<uint64_t>(*gap, 220));
  return theme;
}

}  // namespace bq::domain
