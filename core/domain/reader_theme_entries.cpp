/*
 * Lets one book replace chosen settings of the global reader theme, each addressed by a dotted id
 * with a JSON value. Stored overrides are parsed, migrated to the current ids and scales, and
 * checked for unknown ids; applying them writes each value into a copy of the global theme and
 * normalises the result. Setting an entry goes the same way and then reads the normalised value
 * back, so the override holds what takes effect, or is removed when it equals the global value.
 * Reading and writing share one mapping from id to theme member, with separate branches for
 * entries that group several members or accept fixed words.
 */
#include "core/domain/reader_theme_entries.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <type_traits>
#include <utility>

#include "core/domain/reader_theme_json.h"

namespace bq::domain {

using nlohmann::json;

// The full list of accepted ids. A new id also needs a branch in both
// `apply_book_reader_theme_entry` and `book_reader_theme_entry_value`, or a pointer in
// `members_of`. The array size must match the list: a spare slot would be an empty id and make ""
// acceptable.
const std::array<std::string_view, 40> kBookReaderThemeEntryIds = {
    "theme_package_id",
    "theme_mode",
    "appearances.light.content_brightness",
    "appearances.dark.content_brightness",
    "appearances.light.color",
    "appearances.light.background",
    "appearances.dark.color",
    "appearances.dark.background",
    "page_turn_mode",
    "progress_mode",
    "remaining_time_mode",
    "show_chapter",
    "allow_javascript",
    "typography.font",
    "typography.language_fonts",
    "typography.latin_serif_font",
    "typography.latin_sans_font",
    "typography.cjk_serif_font",
    "typography.cjk_sans_font",
    "typography.chapter_font",
    "typography.progress_font",
    "typography.chinese_glyph",
    "typography.font_weight_offset",
    "typography.double_column",
    "typography.original_font_priority",
    "typography.auto_invert_text_color",
    "typography.auto_invert_image_color",
    "typography.auto_invert_page_color",
    "typography.fixed_page_fullscreen",
    "typography.justify",
    "typography.writing_mode",
    "typography.fixed_reading_direction",
    "typography.font_scale",
    "typography.first_line_indent",
    "typography.letter_spacing",
    "typography.line_spacing",
    "typography.paragraph_spacing",
    "typography.vertical_margin",
    "typography.horizontal_margin",
    "typography.column_gap",
};

namespace {

// The five language-font members as the `typography.language_fonts` entry
// holds them.
struct LanguageFontsEntry {
  std::optional<std::string> latin_serif_font_id;
  std::optional<std::string> latin_sans_font_id;
  std::optional<std::string> cjk_serif_font_id;
  std::optional<std::string> cjk_sans_font_id;
  // An entry that leaves this out sets the glyph form to "original" instead of keeping the
  // theme's.
  std::string chinese_glyph = "original";
};
BQ_JSON_OBJECT_RECORD(
    LanguageFontsEntry, "LanguageFontsEntry",
    field("latinSerifFontId", &LanguageFontsEntry::latin_serif_font_id,
          defaulted | null_when_absent),
    field("latinSansFontId", &LanguageFontsEntry::latin_sans_font_id, defaulted | null_when_absent),
    field("cjkSerifFontId", &LanguageFontsEntry::cjk_serif_font_id, defaulted | null_when_absent),
    field("cjkSansFontId", &LanguageFontsEntry::cjk_sans_font_id, defaulted | null_when_absent),
    field("chineseGlyph", &LanguageFontsEntry::chinese_glyph, defaulted))

Error unknown_entry(std::string_view entry_id) {
  return Error("unknown book reader theme entry: " + std::string(entry_id));
}

// The outer message stays the same for every malformed document; the particular reason travels as
// the cause.
Error invalid_document(const std::string& cause) {
  Error error("invalid book reader theme JSON");
  error.cause = std::make_shared<const Error>(cause);
  return error;
}

// Goes through text to turn a record into a JSON value, so the value has the same member names and
// nulls as the written record.
template <class T>
Result<json> record_json(const T& record) {
  return ::bq::json::parse(::bq::json::write(record));
}

// JSON has no NaN or infinity. Using null here also lets two such values compare equal, which NaN
// would not.
json float_json(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// The member's type selects the reader, and the member is assigned after the read has succeeded,
// so a bad value leaves it as it was.
template <class T>
Status read_into(const json& value, T& member) {
  member = BQ_TRY(::bq::json::read_value<T>(value));
  return {};
}

// The member an id names directly, for the entries whose value is the
// member's own JSON form.
template <bool Const>
struct Members {
  // Pointers to const for reading a theme, plain ones for writing to it, so that `members_of` can
  // serve both.
  template <class T>
  using Ptr = std::conditional_t<Const, const T*, T*>;
  // At most one of these is set. Callers test the pointer first; a set pointer may still lead to
  // an absent optional.
  Ptr<std::optional<std::string>> optional_text = nullptr;
  Ptr<std::string> text = nullptr;
  Ptr<bool> flag = nullptr;
  Ptr<double> number = nullptr;
  Ptr<int16_t> i16 = nullptr;
  Ptr<int8_t> i8 = nullptr;
  Ptr<uint8_t> u8 = nullptr;
  Ptr<uint16_t> u16 = nullptr;
};

// The single mapping from id to member for both directions. Ids of grouped or fixed-word entries,
// such as "typography.font" or "typography.justify", leave all pointers null and have to be
// handled by the caller beforehand. The pointers refer into `theme` and are valid as long as it
// is.
template <class Theme>
Members<std::is_const_v<Theme>> members_of(Theme& theme, std::string_view id) {
  auto& t = theme.typography;
  auto& f = t.font;
  Members<std::is_const_v<Theme>> m;
  if (id == "theme_package_id") m.optional_text = &theme.theme_package_id;
  if (id == "theme_mode") m.text = &theme.theme_mode;
  if (id == "page_turn_mode") m.text = &theme.page_turn_mode;
  if (id == "progress_mode") m.text = &theme.progress_mode;
  if (id == "remaining_time_mode") m.text = &theme.remaining_time_mode;
  if (id == "show_chapter") m.flag = &theme.show_chapter;
  if (id == "allow_javascript") m.flag = &theme.allow_java_script;
  if (id == "appearances.light.content_brightness")
    m.number = &theme.appearances.light.content_brightness;
  if (id == "appearances.dark.content_brightness")
    m.number = &theme.appearances.dark.content_brightness;
  if (id == "typography.latin_serif_font") m.optional_text = &f.latin_serif_font_id;
  if (id == "typography.latin_sans_font") m.optional_text = &f.latin_sans_font_id;
  if (id == "typography.cjk_serif_font") m.optional_text = &f.cjk_serif_font_id;
  if (id == "typography.cjk_sans_font") m.optional_text = &f.cjk_sans_font_id;
  if (id == "typography.chapter_font") m.optional_text = &f.chapter_font_id;
  if (id == "typography.progress_font") m.optional_text = &f.progress_font_id;
  if (id == "typography.chinese_glyph") m.text = &f.chinese_glyph;
  if (id == "typography.font_weight_offset") m.i16 = &t.font_weight_offset;
  if (id == "typography.double_column") m.flag = &t.double_column;
  if (id == "typography.original_font_priority") m.flag = &t.original_font_priority;
  if (id == "typography.auto_invert_text_color") m.flag = &t.auto_invert_text_color;
  if (id == "typography.auto_invert_image_color") m.flag = &t.auto_invert_image_color;
  if (id == "typography.auto_invert_page_color") m.flag = &t.auto_invert_page_color;
  if (id == "typography.fixed_page_fullscreen") m.flag = &t.fixed_page_fullscreen;
  if (id == "typography.font_scale") m.number = &t.font_scale;
  if (id == "typography.first_line_indent") m.i8 = &t.first_line_indent;
  if (id == "typography.letter_spacing") m.u8 = &t.letter_spacing;
  if (id == "typography.line_spacing") m.u16 = &t.line_spacing;
  if (id == "typography.paragraph_spacing") m.u16 = &t.paragraph_spacing;
  if (id == "typography.vertical_margin") m.u16 = &t.vertical_margin;
  if (id == "typography.horizontal_margin") m.u16 = &t.horizontal_margin;
  if (id == "typography.column_gap") m.u16 = &t.column_gap;
  return m;
}

// The appearance a colour or background id belongs to, or null for other ids. The brightness ids
// give null too, since they name a single number and go through `members_of`.
template <class Theme>
auto* appearance_of(Theme& theme, std::string_view id) {
  using Appearance = decltype(&theme.appearances.light);
  if (id == "appearances.light.color" || id == "appearances.light.background")
    return &theme.appearances.light;
  if (id == "appearances.dark.color" || id == "appearances.dark.background")
    return &theme.appearances.dark;
  // The cast gives null the same pointer type as the returns above, const or not; without it the
  // return type could not be deduced.
  return static_cast<Appearance>(nullptr);
}

// Entries whose values use the old step scales in documents of version 0 and 1.
struct OldScaleEntry {
  std::string_view id;
  // Maps an old step, used as index, to the value in today's scale.
  const int* table;
  // Number of steps in `table`; must be at least 1, because the last index is computed as `size -
  // 1`.
  size_t size;
};
// Both margins share one table. An entry not listed here keeps its number unchanged, whatever the
// document version.
const OldScaleEntry kOldScaleEntries[] = {
    {"typography.first_line_indent", theme_json::kOldFirstLineIndent,
     std::size(theme_json::kOldFirstLineIndent)},
    {"typography.letter_spacing", theme_json::kOldLetterSpacing,
     std::size(theme_json::kOldLetterSpacing)},
    {"typography.line_spacing", theme_json::kOldLineSpacing,
     std::size(theme_json::kOldLineSpacing)},
    {"typography.paragraph_spacing", theme_json::kOldParagraphSpacing,
     std::size(theme_json::kOldParagraphSpacing)},
    {"typography.vertical_margin", theme_json::kOldMargin, std::size(theme_json::kOldMargin)},
    {"typography.horizontal_margin", theme_json::kOldMargin, std::size(theme_json::kOldMargin)},
};

}  // namespace

// Takes the temperature from the appearance and the rest from its background. The values are
// positional, and the last four are all numbers, so swapping two of them would still compile.
ReaderThemeColorEntry color_entry_of_appearance(const ReaderThemeAppearance& appearance) {
  const auto& b = appearance.background;
  return {appearance.color_temperature,
          b.color,
          b.color_mode,
          b.custom_color,
          b.grayscale,
          b.eye_comfort,
          b.hue,
          b.tint};
}

// Leaves brightness, kind, texture and picture alone, so a colour override can be combined with a
// separate background override.
void set_appearance_color_entry(ReaderThemeAppearance& appearance,
                                const ReaderThemeColorEntry& entry) {
  auto& b = appearance.background;
  appearance.color_temperature = entry.color_temperature;
  b.color = entry.color;
  b.color_mode = entry.color_mode;
  b.custom_color = entry.custom_color;
  b.grayscale = entry.grayscale;
  b.eye_comfort = entry.eye_comfort;
  b.hue = entry.hue;
  b.tint = entry.tint;
}

// The counterpart of the colour entry: what fills the page, without any of its colours.
ReaderThemeBackgroundEntry background_entry_of_appearance(const ReaderThemeAppearance& appearance) {
  const auto& b = appearance.background;
  return {b.kind, b.texture_preset, b.image};
}

// Replaces the three members together, so a picture from the global theme does not linger when a
// book chooses a texture.
void set_appearance_background_entry(ReaderThemeAppearance& appearance,
                                     ReaderThemeBackgroundEntry entry) {
  auto& b = appearance.background;
  b.kind = std::move(entry.kind);
  b.texture_preset = std::move(entry.texture_preset);
  b.image = std::move(entry.image);
}

bool is_book_reader_theme_entry_id(std::string_view entry_id) {
  return std::find(kBookReaderThemeEntryIds.begin(), kBookReaderThemeEntryIds.end(), entry_id) !=
         kBookReaderThemeEntryIds.end();
}

// Writes one entry into `theme` without normalising it; the caller runs `validate_reader_theme`
// afterwards. Values are read in full before anything is assigned, so a value of the wrong shape
// leaves the theme unchanged.
Status apply_book_reader_theme_entry(ReaderTheme& theme, std::string_view id, const json& value) {
  if (!is_book_reader_theme_entry_id(id)) return fail(unknown_entry(id));
  auto& t = theme.typography;
  if (ReaderThemeAppearance* appearance = appearance_of(theme, id)) {
    // Ids that reach this point end in ".color" or ".background", so the suffix is enough to tell
    // them apart.
    if (id.ends_with(".color")) {
      set_appearance_color_entry(*appearance,
                                 BQ_TRY(::bq::json::read_value<ReaderThemeColorEntry>(value)));
    } else {
      set_appearance_background_entry(
          *appearance, BQ_TRY(::bq::json::read_value<ReaderThemeBackgroundEntry>(value)));
    }
    return {};
  }
  // Touches three members of the font record; the language, chapter and progress fonts have their
  // own entries.
  if (id == "typography.font") {
    auto font = BQ_TRY(::bq::json::read_value<ReaderThemeFontEntry>(value));
    t.font.kind = std::move(font.kind);
    t.font.local_font_id = std::move(font.local_font_id);
    t.font.fallback_font_id = std::move(font.fallback_font_id);
    return {};
  }
  // Replaces all five members, including those the value leaves out: an entry with just
  // "latinSerifFontId" clears the other three fonts and resets the glyph form to "original".
  if (id == "typography.language_fonts") {
    auto fonts = BQ_TRY(::bq::json::read_value<LanguageFontsEntry>(value));
    t.font.latin_serif_font_id = std::move(fonts.latin_serif_font_id);
    t.font.latin_sans_font_id = std::move(fonts.latin_sans_font_id);
    t.font.cjk_serif_font_id = std::move(fonts.cjk_serif_font_id);
    t.font.cjk_sans_font_id = std::move(fonts.cjk_sans_font_id);
    t.font.chinese_glyph = std::move(fonts.chinese_glyph);
    return {};
  }
  // Does not fail on a value of the wrong type, unlike the entries around it: a number simply
  // becomes "original".
  if (id == "typography.justify") {
    t.justify = read_justify_mode(value);
    return {};
  }
  if (id == "typography.writing_mode" || id == "typography.fixed_reading_direction") {
    // A value that is not a string is an error, whereas an unknown string becomes "original". The
    // words belong to their own entry, so "rtl" as writing mode also gives "original".
    const std::string word = BQ_TRY(::bq::json::read_value<std::string>(value));
    const bool writing = id == "typography.writing_mode";
    const bool kept =
        writing ? word == "horizontal" || word == "vertical" : word == "ltr" || word == "rtl";
    (writing ? t.writing_mode : t.fixed_reading_direction) = kept ? word : "original";
    return {};
  }
  auto m = members_of(theme, id);
  if (m.optional_text) return read_into(value, *m.optional_text);
  if (m.text) return read_into(value, *m.text);
  if (m.flag) return read_into(value, *m.flag);
  if (m.number) return read_into(value, *m.number);
  if (m.i16) return read_into(value, *m.i16);
  if (m.i8) return read_into(value, *m.i8);
  if (m.u8) return read_into(value, *m.u8);
  if (m.u16) return read_into(value, *m.u16);
  // Reached when an id is on the list but has neither a branch above nor a pointer in
  // `members_of`.
  return fail(unknown_entry(id));
}

// The reverse of applying an entry: gives the JSON form that `apply_book_reader_theme_entry`
// accepts for the same id. The branches here must group the members in the same way as there.
Result<json> book_reader_theme_entry_value(const ReaderTheme& theme, std::string_view id) {
  if (!is_book_reader_theme_entry_id(id)) return fail(unknown_entry(id));
  const auto& t = theme.typography;
  if (const ReaderThemeAppearance* appearance = appearance_of(theme, id)) {
    if (id.ends_with(".color")) return record_json(color_entry_of_appearance(*appearance));
    return record_json(background_entry_of_appearance(*appearance));
  }
  if (id == "typography.font") {
    return record_json(
        ReaderThemeFontEntry{t.font.kind, t.font.local_font_id, t.font.fallback_font_id});
  }
  if (id == "typography.language_fonts") {
    // Positional again, with four values of one type in a row; the order must follow the
    // declaration of `LanguageFontsEntry`.
    return record_json(LanguageFontsEntry{t.font.latin_serif_font_id, t.font.latin_sans_font_id,
                                          t.font.cjk_serif_font_id, t.font.cjk_sans_font_id,
                                          t.font.chinese_glyph});
  }
  if (id == "typography.justify") return json(t.justify);
  if (id == "typography.writing_mode") return json(t.writing_mode);
  if (id == "typography.fixed_reading_direction") return json(t.fixed_reading_direction);
  const auto m = members_of(theme, id);
  // The first test is for the pointer, the second for the optional behind it; an absent font or
  // package id is reported as null.
  if (m.optional_text) return *m.optional_text ? json(**m.optional_text) : json(nullptr);
  if (m.text) return json(*m.text);
  if (m.flag) return json(*m.flag);
  if (m.number) return float_json(*m.number);
  if (m.i16) return json(*m.i16);
  if (m.i8) return json(*m.i8);
  if (m.u8) return json(*m.u8);
  if (m.u16) return json(*m.u16);
  return fail(unknown_entry(id));
}

// Works in a fixed order: syntax and shape, then migration, then the check for unknown ids. Values
// are not checked against their entry's type here; a wrong one shows up when the overrides are
// applied.
Result<BookReaderThemeOverrides> parse_book_reader_theme_overrides(std::string_view text) {
  // Only the two members of the document may not repeat; inside `entries`
  // the last value of a repeated id counts.
  std::set<std::string> top_level_keys;
  bool repeated = false;
  // The parser keeps one value for a repeated key without reporting it, so repeats have to be
  // noticed while parsing. Keys of the outermost object arrive at depth 1, those inside `entries`
  // deeper.
  const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key && parsed.is_string()) {
      const std::string key = parsed.get<std::string>();
      if ((key == "schemaVersion" || key == "entries") && !top_level_keys.insert(key).second) {
        repeated = true;
      }
    }
    // Returning true keeps the element; the callback watches and filters nothing out.
    return true;
  };
  json root;
  try {
    root = json::parse(text.begin(), text.end(), watch);
  } catch (const json::exception& e) {
    return fail(invalid_document(e.what()));
  }
  // Tested after parsing, so a document that is also malformed is reported as a syntax error.
  if (repeated) return fail(invalid_document("duplicate member in the document"));
  if (!root.is_object()) return fail(invalid_document("expected a JSON object"));

  BookReaderThemeOverrides out;
  // A document without "schemaVersion" counts as current, so its numbers are not converted from
  // the old scales.
  uint32_t version = kBookReaderThemeOverridesVersion;
  if (auto it = root.find("schemaVersion"); it != root.end()) {
    auto read = ::bq::json::read_value<uint32_t>(*it);
    if (!read) return fail(invalid_document(read.error().display()));
    version = *read;
  }
  if (auto it = root.find("entries"); it != root.end()) {
    if (!it->is_object()) return fail(invalid_document("entries must be an object"));
    for (auto& [id, value] : it->items()) out.entries[id] = value;
  }

  // Must run before the id check, which would reject the old id. True becomes
  // "typography.double_column" false; an explicit new entry wins over the old one, and an old
  // value that is not a boolean is dropped.
  if (auto legacy = out.entries.find("typography.disable_double_column");
      legacy != out.entries.end()) {
    // Moved out first, because erasing the entry destroys its value.
    const json removed = std::move(legacy->second);
    out.entries.erase(legacy);
    if (removed.is_boolean() && !out.entries.count("typography.double_column")) {
      out.entries["typography.double_column"] = !removed.get<bool>();
    }
  }
  if (version <= 1) {
    for (const OldScaleEntry& entry : kOldScaleEntries) {
      auto it = out.entries.find(std::string(entry.id));
      if (it == out.entries.end()) continue;
      // A value that is not an index is left alone and judged later, when it is applied.
      if (auto index = theme_json::as_index(&it->second)) {
        // Steps past the end take the last value: in a table of five steps, index 9 reads element
        // 4.
        it->second = entry.table[std::min<uint64_t>(*index, entry.size - 1)];
      }
    }
  }
  // From here on ids and values are in the current form, so writing the overrides again does not
  // convert them twice.
  out.schema_version = kBookReaderThemeOverridesVersion;
  for (const auto& [id, value] : out.entries) {
    if (!is_book_reader_theme_entry_id(id)) return fail("unknown book reader theme entry");
  }
  return out;
}

// Writes the current version whatever `overrides.schema_version` says; the entries must therefore
// already be on the current scales.
std::string serialize_book_reader_theme_overrides(const BookReaderThemeOverrides& overrides) {
  json entries = json::object();
  for (const auto& [id, value] : overrides.entries) entries[id] = value;
  // The replace handler substitutes invalid UTF-8 in strings; the default handler would throw.
  const std::string body = entries.dump(-1, ' ', false, json::error_handler_t::replace);
  // `schemaVersion` comes first, before `entries`, in the written text.
  return "{\"schemaVersion\":" + std::to_string(kBookReaderThemeOverridesVersion) +
         ",\"entries\":" + body + "}";
}

// Works on a copy, so `global` stays untouched and a failing entry yields an error instead of a
// half-applied theme.
Result<ReaderTheme> apply_book_theme_overrides(const BookReaderThemeOverrides& overrides,
                                               const ReaderTheme& global) {
  ReaderTheme theme = global;
  for (const auto& [id, value] : overrides.entries) {
    BQ_CHECK(apply_book_reader_theme_entry(theme, id, value));
  }
  // Runs once after all entries, because some repairs depend on several members together, such as
  // a colour mode with its custom colour.
  BQ_CHECK(validate_reader_theme(theme));
  return theme;
}

// Changes `overrides` after every step that can fail, so an error leaves them as they were.
// Overrides that cannot be applied as they stand make this fail too, even when the new value is
// fine.
Status set_book_reader_theme_entry(BookReaderThemeOverrides& overrides, const ReaderTheme& global,
                                   std::string_view entry_id, const json& value) {
  if (!is_book_reader_theme_entry_id(entry_id)) return fail(unknown_entry(entry_id));
  // Starts from the book's effective theme, not the global one, so the new value is normalised
  // beside the book's other settings.
  ReaderTheme effective = BQ_TRY(apply_book_theme_overrides(overrides, global));
  BQ_CHECK(apply_book_reader_theme_entry(effective, entry_id, value));
  BQ_CHECK(validate_reader_theme(effective));
  // Read back after normalising, so the stored value may differ from the one passed in. Setting
  // "typography.writing_mode" to "diagonal" yields "original"; if the global theme has "original"
  // as well, the entry is erased.
  const json stored = BQ_TRY(book_reader_theme_entry_value(effective, entry_id));
  const json global_value = BQ_TRY(book_reader_theme_entry_value(global, entry_id));
  // Without an entry the book follows later changes of the global theme; storing an equal value
  // would pin it to today's.
  if (stored == global_value) {
    overrides.entries.erase(std::string(entry_id));
  } else {
    overrides.entries[std::string(entry_id)] = stored;
  }
  overrides.schema_version = kBookReaderThemeOverridesVersion;
  return {};
}

}  // namespace bq::domain
