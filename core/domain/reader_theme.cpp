/*
 * Turns stored reader theme JSON into a ReaderTheme and back. Parsing first limits the nesting,
 * then migrates old member names and scales in the JSON tree, reads the tree either directly or
 * through the legacy importer, and finally validates. Validation also normalizes: it changes the
 * theme in place, replacing or clamping most bad values and failing on a few. Serializing writes
 * the theme as it stands, so a theme edited in memory should pass validation first.
 */
#include "core/domain/reader_theme.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "core/domain/appearance_defaults.h"
#include "core/domain/reader_theme_json.h"
#include "core/json/nesting.h"
#include "core/utils/hex.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::domain {

using nlohmann::json;

// Helpers shared with the legacy file.
namespace theme_detail {
// Declared ahead of its definition because the migration below already calls it.
int64_t snap_weight(int64_t value, int64_t low, int64_t high);
}  // namespace theme_detail

namespace {

constexpr size_t kMaxThemeDepth = 128;

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), word) != allowed.end();
}

// The first word of `allowed` is the fallback, so the order of each list matters and the list must
// not be empty.
void to_allowed(std::string& word, std::initializer_list<std::string_view> allowed) {
  if (!is_one_of(word, allowed)) word = std::string(*allowed.begin());
}

// A member that is missing stays missing; only a value that is present is converted, in place.
template <size_t N>
void convert_old_scale(json& typography, const char* name, const int (&table)[N]) {
  auto it = typography.find(name);
  if (it != typography.end()) theme_json::convert_old_scale(*it, table);
}

}  // namespace

// Old documents may hold a boolean here. Only true maps to "on"; false, null and unknown words all
// give "original", not "off".
std::string read_justify_mode(const json& value) {
  if (value == "on" || value == true) return "on";
  return value == "off" ? "off" : "original";
}

namespace {

// Brings the JSON tree of an older document to the current member names and
// scales before it is read.
void migrate_theme_tree(json& root) {
  auto version = root.find("schemaVersion");
  bool old_scales = true;
  if (version != root.end()) {
    auto v = theme_json::as_index(&*version);
    // A missing or unreadable version counts as old, just like one below 7.
    old_scales = !v || *v < 7;
  }

  auto typography = root.find("typography");
  if (typography != root.end() && typography->is_object()) {
    json& t = *typography;
    // The old flag has the opposite sense, so a stored true becomes `doubleColumn` false. It is
    // used only when the new member is absent, and a value that is not boolean is dropped.
    if (!t.contains("doubleColumn")) {
      auto legacy = t.find("disableDoubleColumn");
      if (legacy != t.end()) {
        // Copied first, because erasing the member invalidates the iterator.
        json removed = *legacy;
        t.erase(legacy);
        if (removed.is_boolean()) t["doubleColumn"] = !removed.get<bool>();
      }
    }
    // The single margin fills whichever direction is missing. This has to come before the scale
    // conversion, so that the filled-in values are converted together with `margin`.
    auto margin = t.find("margin");
    if (margin != t.end()) {
      json copy = *margin;
      if (!t.contains("horizontalMargin")) t["horizontalMargin"] = copy;
      if (!t.contains("verticalMargin")) t["verticalMargin"] = copy;
    }
    if (old_scales) {
      convert_old_scale(t, "firstLineIndent", theme_json::kOldFirstLineIndent);
      convert_old_scale(t, "letterSpacing", theme_json::kOldLetterSpacing);
      convert_old_scale(t, "lineSpacing", theme_json::kOldLineSpacing);
      convert_old_scale(t, "paragraphSpacing", theme_json::kOldParagraphSpacing);
      convert_old_scale(t, "horizontalMargin", theme_json::kOldMargin);
      convert_old_scale(t, "verticalMargin", theme_json::kOldMargin);
      convert_old_scale(t, "margin", theme_json::kOldMargin);
      t["marginScaleVersion"] = 4;
    }
    if (!t.contains("fontWeightOffset")) {
      auto bold = t.find("boldText");
      auto weight = t.find("fontWeight");
      int64_t offset = 0;
      // A boolean `boldText` decides even when it is false; `fontWeight` is looked at only without
      // one.
      if (bold != t.end() && bold->is_boolean()) {
        offset = bold->get<bool>() ? 200 : 0;
      } else if (auto w = weight != t.end() ? theme_json::as_integer(&*weight) : std::nullopt) {
        // The offset is relative to a weight of 400. A weight of 650 snaps to 700 and gives 300;
        // 900 is first clamped to 700 and gives 300 as well.
        offset = theme_detail::snap_weight(*w, 100, 700) - 400;
      }
      t["fontWeightOffset"] = offset;
    }
    if (auto justify = t.find("justify"); justify != t.end())
      *justify = read_justify_mode(*justify);
  } else if (typography != root.end() && typography->is_array() && typography->size() > 9) {
    json& justify = (*typography)[9];  // the array form lists `justify` tenth
    justify = read_justify_mode(justify);
  }

  auto appearances = root.find("appearances");
  if (appearances != root.end() && appearances->is_object()) {
    for (const char* mode : {"light", "dark"}) {
      auto appearance = appearances->find(mode);
      if (appearance == appearances->end() || !appearance->is_object()) continue;
      auto background = appearance->find("background");
      if (background == appearance->end() || !background->is_object()) continue;
      // A color without a mode is taken as a custom one; a mode already present is left alone.
      if (background->contains("color") && !background->contains("colorMode"))
        (*background)["colorMode"] = "custom";
    }
  }
}

bool is_hyphenated_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // The hyphens separate groups of 8, 4, 4, 4 and 12 digits, which with the four hyphens make 36
    // characters.
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? s[i] != '-' : !is_hex_digit(s[i])) return false;
  }
  return true;
}

// Accepts the forms a UUID reader takes: hyphenated, 32 digits, braced and
// URN; either case.
bool reads_as_uuid(std::string_view s) {
  // The length selects the form: 32 bare digits, 38 for 36 plus two braces, 45 for 36 after the
  // nine-character prefix, and 36 for the rest.
  if (s.size() == 32) return std::all_of(s.begin(), s.end(), is_hex_digit);
  if (s.size() == 38 && s.front() == '{' && s.back() == '}')
    return is_hyphenated_uuid(s.substr(1, 36));
  if (s.size() == 45 && s.substr(0, 9) == "urn:uuid:") return is_hyphenated_uuid(s.substr(9));
  return is_hyphenated_uuid(s);
}

void blank_to_null(std::optional<std::string>& id) {
  if (id && is_blank(*id)) id.reset();
}

template <class Int>
Int clamp_to(Int value, Int low, Int high) {
  return std::clamp(value, low, high);
}

}  // namespace

namespace theme_detail {

// Clamps, then rounds to the nearest hundred with halves going up: 250 gives 300 and -250 gives
// -200. The bounds should be multiples of 100, as they are in both calls here, or the rounding
// could leave the range.
int64_t snap_weight(int64_t value, int64_t low, int64_t high) {
  int64_t v = std::clamp(value, low, high);
  int64_t shifted = v + 50;
  int64_t q = shifted / 100;
  // Integer division truncates toward zero, so negative values need this step down. For -260,
  // shifted is -210 and q is -2, which becomes -3 and gives -300.
  if (shifted % 100 != 0 && shifted < 0) --q;
  return q * 100;
}

}  // namespace theme_detail

Result<ReaderTheme> parse_reader_theme(std::string_view text) {
  // Checked on the text itself, so that too deep a document is refused before a tree is built.
  if (bq::json::max_json_depth(text) > kMaxThemeDepth)
    return fail(Error("recursion limit exceeded").context("invalid reader theme JSON"));
  json root;
  try {
    root = json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    return fail(Error(e.what()).context("invalid reader theme JSON"));
  }

  ReaderTheme theme;
  // Runs before the choice below, so the legacy importer also receives the migrated tree.
  if (root.is_object()) migrate_theme_tree(root);
  // Anything that is not an object, an empty object, or an object without `typography` is treated
  // as a legacy document.
  if (!root.is_object() || root.empty() || !root.contains("typography")) {
    theme = import_legacy_reader_theme_values(root);
  } else {
    theme = BQ_TRY(::bq::json::read_value<ReaderTheme>(root));
  }
  BQ_CHECK(validate_reader_theme(theme));
  return theme;
}

Status validate_reader_theme(ReaderTheme& theme) {
  // Set before the first check, so even a theme that fails validation comes back changed.
  theme.schema_version = kReaderThemeSchemaVersion;
  for (const ReaderThemeAppearance* appearance :
       {&theme.appearances.light, &theme.appearances.dark}) {
    double b = appearance->content_brightness;
    // Brightness is refused rather than clamped. The finite test is needed for NaN, which would
    // pass both comparisons.
    if (!std::isfinite(b) || b < 0.3 || b > 1.0)
      return fail("content brightness must be between 0.3 and 1");
  }
  if (theme.theme_package_id) {
    const std::string& id = *theme.theme_package_id;
    // Text that is no UUID at all and a UUID in another spelling fail with different messages;
    // neither is rewritten.
    if (!reads_as_uuid(id))
      return fail(
          Error(fmt::format("invalid UUID text: {}", id)).context("invalid theme package UUID"));
    if (!is_lower_uuid(id)) return fail("theme package id must be a canonical UUID");
  }
  to_allowed(theme.theme_mode, {"system", "light", "dark"});
  if (!is_one_of(theme.appearances.light.color_temperature, {"cool", "warm", "neutral"}))
    theme.appearances.light.color_temperature = "cool";
  // Dark falls back to "neutral", whereas `to_allowed` would pick the first word, "cool".
  if (!is_one_of(theme.appearances.dark.color_temperature, {"cool", "warm", "neutral"}))
    theme.appearances.dark.color_temperature = "neutral";
  to_allowed(theme.progress_mode, {"percent", "page", "chapter", "hidden"});
  to_allowed(theme.remaining_time_mode, {"off", "chapter", "book"});
  to_allowed(theme.page_turn_mode, {"opacity", "no", "pan", "curl", "scroll", "disabled"});

  ReaderThemeTypography& t = theme.typography;
  ReaderThemeFont& font = t.font;
  if (font.kind == "custom") {
    // A custom font without a usable id cannot be resolved, so it becomes "classic" and the blank
    // id is cleared.
    if (!font.local_font_id || is_blank(*font.local_font_id)) {
      font.kind = "classic";
      font.local_font_id.reset();
    }
  } else if (font.kind != "classic" && font.kind != "modern") {
    font.kind = "classic";
  }
  // std::clamp would let NaN through, since its comparisons are false. Infinities need no such
  // step and end at 70 or 250.
  if (std::isnan(t.font_scale)) t.font_scale = 100.0;
  t.font_scale = std::clamp(t.font_scale, 70.0, 250.0);
  // Leaves one of the seven steps from -300 to 300; an offset of 120 becomes 100.
  t.font_weight_offset =
      static_cast<int16_t>(theme_detail::snap_weight(t.font_weight_offset, -300, 300));
  to_allowed(t.justify, {"original", "on", "off"});
  to_allowed(t.writing_mode, {"original", "horizontal", "vertical"});
  to_allowed(t.fixed_reading_direction, {"original", "ltr", "rtl"});
  t.margin_scale_version = 4;
  t.first_line_indent = clamp_to<int8_t>(t.first_line_indent, -1, 4);
  t.letter_spacing = std::min<uint8_t>(t.letter_spacing, 10);
  t.line_spacing = clamp_to<uint16_t>(t.line_spacing, 70, 200);
  t.paragraph_spacing = std::min<uint16_t>(t.paragraph_spacing, 400);
  t.horizontal_margin = clamp_to<uint16_t>(t.horizontal_margin, 20, 124);
  // Mirrors the horizontal margin, so it must follow the clamp above; a different stored `margin`
  // is overwritten.
  t.margin = t.horizontal_margin;
  t.column_gap = std::min<uint16_t>(t.column_gap, 220);
  t.vertical_margin = clamp_to<uint16_t>(t.vertical_margin, 20, 124);
  // Overwrites whatever fallback font the document named.
  font.fallback_font_id = "builtin:source-han-serif";
  to_allowed(font.chinese_glyph, {"original", "hans", "hant"});
  blank_to_null(font.latin_serif_font_id);
  blank_to_null(font.latin_sans_font_id);
  blank_to_null(font.cjk_serif_font_id);
  blank_to_null(font.cjk_sans_font_id);
  blank_to_null(font.chapter_font_id);
  blank_to_null(font.progress_font_id);

  // Each appearance is normalized against the defaults of its own mode. Either call can still
  // fail, after the typography has been changed.
  BQ_CHECK(normalize_reader_theme_appearance(theme.appearances.light, default_light_appearance()));
  BQ_CHECK(normalize_reader_theme_appearance(theme.appearances.dark, default_dark_appearance()));
  return {};
}

Result<std::string> serialize_reader_theme(const ReaderTheme& theme) {
  return ::bq::json::write(theme);
}

}  // namespace bq::domain
