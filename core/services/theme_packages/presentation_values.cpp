/*
 * Turns one presentation override of a theme package into reader theme entries and applies it to a
 * theme. A value first passes the range and word checks for its entry id, is then read into a
 * strict typed form where it has one, and is converted to one or more theme entries. Those are
 * applied to a copy of the theme, which is validated and compared with its state before
 * validation. The caller's theme is replaced only when every step has succeeded.
 */
#include "core/services/theme_packages/presentation_values.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/domain/reader_theme_entries.h"
#include "core/json/record.h"
#include "core/services/theme_packages/package_path.h"
#include "core/services/theme_packages/uuid_text.h"

namespace bq::theme_packages {

namespace {

using domain::ReaderTheme;
using domain::ReaderThemeImage;
using nlohmann::json;

// The value forms a package writes.
struct PackageBuiltinFont {
  // The JSON reader accepts any string here; checked_font_id limits it to kBuiltinFontIds.
  std::string id;
};
struct PackageUserFont {
  // Must be canonical UUID text, which checked_font_id enforces; an id in upper case is refused.
  std::string id;
};
using PackageSettingFont = std::variant<PackageBuiltinFont, PackageUserFont>;

BQ_JSON_STRICT_VARIANT(PackageBuiltinFont, "PackageSettingFont", "Builtin", "builtin",
                       field("id", &PackageBuiltinFont::id))
BQ_JSON_STRICT_VARIANT(PackageUserFont, "PackageSettingFont", "UserFont", "userFont",
                       field("id", &PackageUserFont::id))
BQ_JSON_CHOICE(PackageSettingFont, "PackageSettingFont", "kind")

struct PackageLanguageFonts {
  // An absent member reads as null, and both end up clearing that font in the theme, so a package
  // cannot leave one of the four slots as it was.
  std::optional<PackageSettingFont> latin_serif;
  std::optional<PackageSettingFont> latin_sans;
  std::optional<PackageSettingFont> cjk_serif;
  std::optional<PackageSettingFont> cjk_sans;
};
BQ_JSON_STRICT_OBJECT_RECORD(PackageLanguageFonts, "PackageLanguageFonts",
                             field("latinSerif", &PackageLanguageFonts::latin_serif,
                                   null_when_absent),
                             field("latinSans", &PackageLanguageFonts::latin_sans,
                                   null_when_absent),
                             field("cjkSerif", &PackageLanguageFonts::cjk_serif, null_when_absent),
                             field("cjkSans", &PackageLanguageFonts::cjk_sans, null_when_absent))

// A package's colour value: the colour half of an appearance, refusing
// undeclared members.
struct PackageColor : domain::ReaderThemeColorEntry {};
BQ_JSON_STRICT_OBJECT_RECORD(PackageColor, "PackageColor",
                             fields_of<domain::ReaderThemeColorEntry>())

struct PackageColorBackground {};
struct PackageTextureBackground {
  // Not checked against a list here. A preset that theme validation would rename or drop is caught
  // by the comparison in resolve_theme_package_values.
  std::string preset;
};
struct PackageImageBackground {
  // Full path inside the package, which must lie under assets/.
  std::string resource;
  std::string display_mode;
  std::string position;
  // Both opacities must lie in 0 to 1, ends included; image_background_entry checks this after
  // reading.
  double opacity = 0;
  double overlay_opacity = 0;
};
using PackageBackground =
    std::variant<PackageColorBackground, PackageTextureBackground, PackageImageBackground>;

BQ_JSON_VARIANT(PackageColorBackground, "PackageBackground", "Color", "color")
BQ_JSON_STRICT_VARIANT(PackageTextureBackground, "PackageBackground", "Texture", "texture",
                       field("preset", &PackageTextureBackground::preset))
BQ_JSON_STRICT_VARIANT(PackageImageBackground, "PackageBackground", "Image", "image",
                       field("resource", &PackageImageBackground::resource),
                       field("displayMode", &PackageImageBackground::display_mode),
                       field("position", &PackageImageBackground::position),
                       field("opacity", &PackageImageBackground::opacity),
                       field("overlayOpacity", &PackageImageBackground::overlay_opacity))
BQ_JSON_CHOICE(PackageBackground, "PackageBackground", "kind")

constexpr std::string_view kBuiltinFontIds[] = {"builtin:classic", "builtin:modern",
                                                "builtin:source-han-serif"};

// Both bounds are allowed values: for line spacing 70 and 200 pass, 69 and 201 do not.
struct IntegerRange {
  std::string_view entry_id;
  int64_t low;
  int64_t high;
};
constexpr IntegerRange kIntegerRanges[] = {
    {"typography.line_spacing", 70, 200},      {"typography.letter_spacing", 0, 10},
    {"typography.paragraph_spacing", 0, 400},  {"typography.first_line_indent", -1, 4},
    {"typography.horizontal_margin", 20, 124}, {"typography.vertical_margin", 20, 124},
    {"typography.column_gap", 0, 220},
};

// Takes the array by reference so that its length is deduced and the word lists need no separate
// count.
template <size_t N>
bool is_one_of(std::string_view word, const std::string_view (&words)[N]) {
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// Gives a value only for JSON integers. A number written as 150.0 is stored as floating point and
// yields nothing, even though it is whole.
std::optional<int64_t> integer_of(const json& value) {
  // Tested first because is_number_integer is also true for unsigned values. Those above INT64_MAX
  // would not fit the signed result, so they are refused before the cast.
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

// Refuses what the package format forbids before the theme sees the value. Ids without a rule here
// pass through and depend on the typed readers and on theme validation.
Status check_before_applying(std::string_view entry_id, const json& value) {
  for (const IntegerRange& range : kIntegerRanges) {
    if (range.entry_id != entry_id) continue;
    const auto v = integer_of(value);
    if (!v || *v < range.low || *v > range.high) {
      return fail("invalid v1 presentation range: " + std::string(entry_id));
    }
    return {};
  }
  if (entry_id == "typography.font_weight_offset") {
    const auto v = integer_of(value);
    // Only multiples of 100 pass: 150 leaves 50 and -150 leaves -50, both non-zero, while -300
    // leaves 0.
    if (!v || *v < -300 || *v > 300 || *v % 100 != 0) return fail("invalid v1 font weight offset");
    return {};
  }
  static constexpr std::string_view kJustify[] = {"original", "on", "off"};
  static constexpr std::string_view kWritingMode[] = {"original", "horizontal", "vertical"};
  if (entry_id == "typography.justify" || entry_id == "typography.writing_mode") {
    const bool justify = entry_id == "typography.justify";
    // The type test has to come first, since get_ref throws when the value is not a string.
    if (!value.is_string() ||
        !(justify ? is_one_of(value.get_ref<const std::string&>(), kJustify)
                  : is_one_of(value.get_ref<const std::string&>(), kWritingMode))) {
      return fail("invalid package enum: " + std::string(entry_id));
    }
  }
  return {};
}

// Both kinds of reference fail with the same message, so a caller cannot tell an unknown built-in
// font from a malformed user font id.
Result<std::string> checked_font_id(const PackageSettingFont& font) {
  if (const auto* builtin = std::get_if<PackageBuiltinFont>(&font)) {
    if (!is_one_of(builtin->id, kBuiltinFontIds))
      return fail("invalid presentation font reference");
    return builtin->id;
  }
  // The variant has two alternatives and the built-in one has returned above, so this get finds
  // its type.
  const std::string& id = std::get<PackageUserFont>(font).id;
  if (!is_canonical_uuid_text(id)) return fail("invalid presentation font reference");
  return id;
}

// Records are written as text, whereas theme entries are applied as JSON values, so the text is
// parsed back.
Result<json> to_json(const std::string& compact) { return bq::json::parse(compact); }

// A path without a slash comes back whole, and one that ends in a slash gives an empty string.
std::string last_component(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Checks the path before anything is derived from it, then the fixed words and opacities, and only
// then builds the theme's image record.
Result<json> image_background_entry(const PackageImageBackground& image) {
  BQ_CHECK(check_theme_package_path(image.resource));
  if (!image.resource.starts_with("assets/")) {
    return fail("background must reference a package asset");
  }
  const std::string filename = last_component(image.resource);
  if (filename.empty()) return fail("invalid background resource");
  static constexpr std::string_view kDisplayModes[] = {"tile", "contain", "stretch", "cover"};
  static constexpr std::string_view kPositions[] = {"center",    "top",         "bottom",
                                                    "left",      "right",       "top_left",
                                                    "top_right", "bottom_left", "bottom_right"};
  // NaN fails both comparisons and is therefore refused as well.
  const auto unit = [](double x) { return x >= 0.0 && x <= 1.0; };
  if (!is_one_of(image.display_mode, kDisplayModes) || !is_one_of(image.position, kPositions) ||
      !unit(image.opacity) || !unit(image.overlay_opacity)) {
    return fail("invalid theme background presentation");
  }
  ReaderThemeImage record;
  // The id keeps the whole path and the file name only its end: "assets/bg/paper.png" gives
  // "package:assets/bg/paper.png" and "paper.png". Images of the same name in different folders
  // thus keep distinct ids.
  record.id = "package:" + image.resource;
  record.stored_filename = filename;
  // The package value carries no dimensions, so zero is stored for both.
  record.width = 0;
  record.height = 0;
  record.display_mode = image.display_mode;
  record.position = image.position;
  record.opacity = image.opacity;
  record.overlay_opacity = image.overlay_opacity;
  return to_json(bq::json::write(
      domain::ReaderThemeBackgroundEntry{"image", std::nullopt, std::move(record)}));
}

using EntryValues = std::vector<std::pair<std::string, json>>;

// Turns the package form of one override into reader theme entry values.
Result<EntryValues> entry_values_of(std::string_view entry_id, json value) {
  const std::string id(entry_id);
  if (entry_id == "typography.font") {
    const PackageSettingFont font = BQ_TRY(bq::json::read_value<PackageSettingFont>(value));
    std::string font_id = BQ_TRY(checked_font_id(font));
    domain::ReaderThemeFontEntry entry;
    if (std::holds_alternative<PackageUserFont>(font)) {
      entry.kind = "custom";
      entry.local_font_id = std::move(font_id);
    } else {
      // The theme knows two built-in kinds, so "builtin:source-han-serif" becomes "classic" just
      // as "builtin:classic" does.
      entry.kind = font_id == "builtin:modern" ? "modern" : "classic";
    }
    return EntryValues{{id, BQ_TRY(to_json(bq::json::write(entry)))}};
  }
  if (entry_id == "typography.language_fonts") {
    const auto fonts = BQ_TRY(bq::json::read_value<PackageLanguageFonts>(value));
    EntryValues out;
    // One package entry fans out into four theme entries. All four are produced each time, so
    // applying it replaces the whole set of language fonts.
    const std::pair<const char*, const std::optional<PackageSettingFont>*> members[] = {
        {"typography.latin_serif_font", &fonts.latin_serif},
        {"typography.latin_sans_font", &fonts.latin_sans},
        {"typography.cjk_serif_font", &fonts.cjk_serif},
        {"typography.cjk_sans_font", &fonts.cjk_sans}};
    for (const auto& [member_id, font] : members) {
      // Stays null when the package names no font, which clears the slot.
      json entry = nullptr;
      if (*font) entry = BQ_TRY(checked_font_id(**font));
      out.emplace_back(member_id, std::move(entry));
    }
    return out;
  }
  if (entry_id == "appearances.light.color" || entry_id == "appearances.dark.color") {
    // Reading through the strict record refuses undeclared members, and writing it back gives the
    // theme entry its colour fields.
    const auto color = BQ_TRY(bq::json::read_value<PackageColor>(value));
    return EntryValues{{id, BQ_TRY(to_json(bq::json::write(color)))}};
  }
  if (entry_id == "appearances.light.background" || entry_id == "appearances.dark.background") {
    const auto background = BQ_TRY(bq::json::read_value<PackageBackground>(value));
    json entry;
    if (const auto* texture = std::get_if<PackageTextureBackground>(&background)) {
      entry = BQ_TRY(to_json(
          bq::json::write(domain::ReaderThemeBackgroundEntry{"texture", texture->preset, {}})));
    } else if (const auto* image = std::get_if<PackageImageBackground>(&background)) {
      entry = BQ_TRY(image_background_entry(*image));
    } else {
      // The plain colour kind carries neither a texture preset nor an image.
      entry = BQ_TRY(to_json(bq::json::write(domain::ReaderThemeBackgroundEntry{"color", {}, {}})));
    }
    return EntryValues{{id, std::move(entry)}};
  }
  // The other ids use the same value form in the package and in the theme, so the value passes
  // through unread.
  return EntryValues{{id, std::move(value)}};
}

}  // namespace

bool is_package_visual_entry_id(std::string_view entry_id) {
  return std::find(kPackageVisualEntryIds.begin(), kPackageVisualEntryIds.end(), entry_id) !=
         kPackageVisualEntryIds.end();
}

Status resolve_theme_package_values(ReaderTheme& theme, std::string_view entry_id, json value) {
  BQ_CHECK(check_before_applying(entry_id, value));
  // All work happens on this copy, so an early return at any step leaves the caller's theme
  // untouched.
  ReaderTheme copy = theme;
  const EntryValues entries = BQ_TRY(entry_values_of(entry_id, std::move(value)));
  for (const auto& [id, entry] : entries)
    BQ_CHECK(domain::apply_book_reader_theme_entry(copy, id, entry));
  // Read back after all entries are applied and before validation. Taking both readings through
  // the same function compares them in the same form.
  std::vector<json> applied;
  for (const auto& [id, entry] : entries)
    applied.push_back(BQ_TRY(domain::book_reader_theme_entry_value(copy, id)));
  // Validation covers the whole theme and may rewrite fields this override does not touch.
  BQ_CHECK(domain::validate_reader_theme(copy));
  for (size_t i = 0; i < entries.size(); ++i) {
    // A value that validation altered, such as a hue of 400, is refused instead of being silently
    // corrected. Only the entries of this override are compared, so corrections elsewhere in the
    // theme do not count against it.
    if (BQ_TRY(domain::book_reader_theme_entry_value(copy, entries[i].first)) != applied[i]) {
      return fail("invalid theme package presentation value: " + std::string(entry_id));
    }
  }
  theme = std::move(copy);
  return {};
}

}  // namespace bq::theme_packages
