/*
 * Checks that pieces of a reader theme can be read, stored and applied one entry at a time.
 * Appearance halves are swapped in place, single entry values are dumped as text, and override
 * documents go through parsing, setting, applying and writing. The table-driven tests compare
 * serialised text, so member order and number form count as part of the result. Rejected settings
 * are also checked for leaving the document as it was.
 */
#include "core/domain/reader_theme_entries.h"

#include <gtest/gtest.h>

#include <string>

#include "core/domain/appearance_defaults.h"

namespace bq::domain {
namespace {

using nlohmann::json;

TEST(ReaderThemeAppearanceEntries, HalvesReplaceOnlyTheirOwnMembers) {
  ReaderThemeAppearance appearance = default_light_appearance();
  appearance.content_brightness = 0.5;
  appearance.background.kind = "texture";
  appearance.background.texture_preset = "linen";

  // The dark colour half is laid over a light appearance whose brightness and backdrop were
  // changed first, so a setter that copied too much would overwrite 0.5 or "texture".
  ReaderThemeColorEntry color = color_entry_of_appearance(default_dark_appearance());
  set_appearance_color_entry(appearance, color);
  EXPECT_EQ(appearance.background.color, "#1D1D1D");
  EXPECT_EQ(appearance.color_temperature, "neutral");
  EXPECT_EQ(appearance.content_brightness, 0.5);
  EXPECT_EQ(appearance.background.kind, "texture");

  // Both optionals are empty, so the old "linen" preset has to be cleared, while the colour from
  // the previous step survives.
  set_appearance_background_entry(appearance, {"color", std::nullopt, std::nullopt});
  EXPECT_EQ(appearance.background.kind, "color");
  EXPECT_FALSE(appearance.background.texture_preset);
  EXPECT_EQ(appearance.background.color, "#1D1D1D");
}

TEST(ReaderThemeAppearanceEntries, EntryValuesHoldEveryMember) {
  const ReaderTheme theme = default_reader_theme_values();
  // nlohmann::json keeps object members sorted by key, which is why the expected text runs image,
  // kind, texturePreset and not in the order of the record's fields.
  EXPECT_EQ(book_reader_theme_entry_value(theme, "appearances.light.background")->dump(),
            R"({"image":null,"kind":"color","texturePreset":null})");
  EXPECT_EQ(book_reader_theme_entry_value(theme, "appearances.dark.color")->dump(),
            R"({"color":"#1D1D1D","colorMode":"global","colorTemperature":"neutral",)"
            R"("customColor":null,"eyeComfort":0.0,"grayscale":0.0,"hue":159.0,"tint":0.3})");
  EXPECT_EQ(book_reader_theme_entry_value(theme, "typography.font")->dump(),
            R"({"fallbackFontId":"builtin:source-han-serif","kind":"classic","localFontId":null})");
  EXPECT_EQ(book_reader_theme_entry_value(theme, "typography.first_line_indent")->dump(), "-1");
  // The scale is a double and dumps with a fraction, unlike the integer indent above; a change of
  // field type would show up here.
  EXPECT_EQ(book_reader_theme_entry_value(theme, "typography.font_scale")->dump(), "100.0");
  EXPECT_EQ(book_reader_theme_entry_value(theme, "margin").error().display(),
            "unknown book reader theme entry: margin");
}

TEST(BookReaderThemeOverrides, ParsingUpgradesOlderDocuments) {
  // Version 1 line spacing is an old index: 3 becomes 100, and 40 runs past the table and takes
  // its last value, 200. The number 3.0 is not a JSON integer and stays. An indent of 0 becomes -1
  // from version 0 but is kept when the version is absent. A repeated top-level member is an
  // error, whereas a repeated entry id keeps the last value.
  const struct {
    const char* text;
    const char* written;  // nullptr: the parse fails with `error`
    const char* error;
  } cases[] = {
      {"", nullptr, "invalid book reader theme JSON"},
      {"{} x", nullptr, "invalid book reader theme JSON"},
      {R"({"schemaVersion":1,"schemaVersion":1})", nullptr, "invalid book reader theme JSON"},
      {R"({"schemaVersion":"2"})", nullptr, "invalid book reader theme JSON"},
      {"{}", R"({"schemaVersion":2,"entries":{}})", nullptr},
      {R"({"schemaVersion":1,"entries":{}})", R"({"schemaVersion":2,"entries":{}})", nullptr},
      {R"({"schemaVersion":1,"entries":{"typography.line_spacing":3}})",
       R"({"schemaVersion":2,"entries":{"typography.line_spacing":100}})", nullptr},
      {R"({"schemaVersion":1,"entries":{"typography.line_spacing":40}})",
       R"({"schemaVersion":2,"entries":{"typography.line_spacing":200}})", nullptr},
      {R"({"schemaVersion":1,"entries":{"typography.line_spacing":3.0}})",
       R"({"schemaVersion":2,"entries":{"typography.line_spacing":3.0}})", nullptr},
      {R"({"schemaVersion":2,"entries":{"typography.line_spacing":3}})",
       R"({"schemaVersion":2,"entries":{"typography.line_spacing":3}})", nullptr},
      {R"({"entries":{"typography.first_line_indent":0}})",
       R"({"schemaVersion":2,"entries":{"typography.first_line_indent":0}})", nullptr},
      {R"({"schemaVersion":0,"entries":{"typography.first_line_indent":0}})",
       R"({"schemaVersion":2,"entries":{"typography.first_line_indent":-1}})", nullptr},
      {R"({"entries":{"typography.disable_double_column":true}})",
       R"({"schemaVersion":2,"entries":{"typography.double_column":false}})", nullptr},
      {R"({"entries":{"typography.disable_double_column":true,"typography.double_column":true}})",
       R"({"schemaVersion":2,"entries":{"typography.double_column":true}})", nullptr},
      {R"({"entries":{"theme_mode":"dark","theme_mode":"light"}})",
       R"({"schemaVersion":2,"entries":{"theme_mode":"light"}})", nullptr},
      {R"({"entries":{"theme_mode":"dark","margin":1}})", nullptr,
       "unknown book reader theme entry"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_book_reader_theme_overrides(c.text);
    if (c.written == nullptr) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().message, c.error) << c.text;
    } else {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().display();
      // Comparing the whole text also proves that the version was raised to 2 and that the
      // replaced disable_double_column id is gone.
      EXPECT_EQ(serialize_book_reader_theme_overrides(*parsed), c.written) << c.text;
    }
  }
}

TEST(BookReaderThemeOverrides, SettingAnEntryStoresItsNormalisedValue) {
  const ReaderTheme global = default_reader_theme_values();
  // Values are normalised before they are compared with the global theme. For example, justify
  // false becomes "original", the global value, so nothing is stored, while true is stored as
  // "on". Line spacing 500 is stored as 200, and a "custom" font without a local id falls back to
  // "classic", which again equals the global theme.
  const struct {
    const char* id;
    const char* value;
    const char* stored;  // "-" for no entry, nullptr when it fails with `error`
    const char* error;
  } cases[] = {
      {"typography.justify", "false", "-", nullptr},
      {"typography.justify", "true", R"("on")", nullptr},
      {"theme_mode", R"("sepia")", "-", nullptr},
      {"theme_mode", R"("dark")", R"("dark")", nullptr},
      {"typography.line_spacing", "500", "200", nullptr},
      {"typography.line_spacing", "1.5", nullptr, nullptr},
      {"typography.font", R"({"kind":"custom"})", "-", nullptr},
      {"typography.font", R"({"kind":"modern"})",
       R"({"fallbackFontId":"builtin:source-han-serif","kind":"modern","localFontId":null})",
       nullptr},
      {"theme_package_id", R"("abc")", nullptr, "invalid theme package UUID"},
      {"theme_package_id", R"("6F9619FF-8B86-D011-B42D-00C04FC964FF")", nullptr,
       "theme package id must be a canonical UUID"},
      {"theme_package_id", "null", "-", nullptr},
      {"appearances.light.content_brightness", "0.2", nullptr,
       "content brightness must be between 0.3 and 1"},
      {"appearances.light.color",
       R"({"colorTemperature":"warm","color":"#FFFFFF","colorMode":"gray","grayscale":0,"eyeComfort":0,"tint":0})",
       nullptr, nullptr},
      {"appearances.dark.background",
       R"({"kind":"image","image":{"id":"x","storedFilename":"a/b.png"}})", nullptr,
       "invalid theme image filename"},
      {"appearances.dark.background", R"({"kind":"texture","texturePreset":"sand"})",
       R"({"image":null,"kind":"texture","texturePreset":"paper"})", nullptr},
      {"margin", "1", nullptr, "unknown book reader theme entry: margin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " = " + c.value);
    BookReaderThemeOverrides overrides;
    // An unrelated entry is present from the start, so the checks below can tell a change to one
    // id from a rewrite of the document.
    overrides.entries["typography.column_gap"] = 100;
    const std::string before = serialize_book_reader_theme_overrides(overrides);
    auto set = set_book_reader_theme_entry(overrides, global, c.id, json::parse(c.value));
    if (c.stored == nullptr) {
      ASSERT_FALSE(set);
      // No message is given for the fractional line spacing and for the colour value without
      // "hue"; for these the failure alone is checked.
      if (c.error != nullptr) {
        EXPECT_EQ(set.error().message, c.error);
      }
      EXPECT_EQ(serialize_book_reader_theme_overrides(overrides), before);
      continue;
    }
    ASSERT_TRUE(set) << set.error().display();
    EXPECT_EQ(overrides.entries.count("typography.column_gap"), 1u);
    // The id must be absent here, since an entry equal to the global value would pin the book to
    // it when the global theme changes later.
    if (std::string_view(c.stored) == "-") {
      EXPECT_EQ(overrides.entries.count(c.id), 0u);
    } else {
      ASSERT_EQ(overrides.entries.count(c.id), 1u);
      EXPECT_EQ(overrides.entries.at(c.id).dump(), c.stored);
    }
  }
}

TEST(BookReaderThemeOverrides, LaterIdsWinWhereEntriesOverlap) {
  ReaderTheme global = default_reader_theme_values();
  BookReaderThemeOverrides overrides;
  overrides.entries["typography.cjk_sans_font"] = "cjk-own";
  overrides.entries["typography.latin_serif_font"] = "latin-own";
  // In byte order this id falls between the other two: "cjk_sans_font", "language_fonts",
  // "latin_serif_font". The group therefore overrides the first and is overridden by the last.
  overrides.entries["typography.language_fonts"] = {{"latinSerifFontId", "from-group"},
                                                    {"chineseGlyph", "hant"}};
  auto theme = apply_book_theme_overrides(overrides, global);
  ASSERT_TRUE(theme) << theme.error().display();
  // The group value names no CJK sans font, and applying it clears the member instead of merging
  // with "cjk-own".
  EXPECT_FALSE(theme->typography.font.cjk_sans_font_id);  // replaced by the group entry
  EXPECT_EQ(theme->typography.font.latin_serif_font_id, "latin-own");
  EXPECT_EQ(theme->typography.font.chinese_glyph, "hant");

  // A stored value of the wrong kind fails the whole application; the entry is not skipped.
  overrides.entries["typography.line_spacing"] = "wide";
  EXPECT_FALSE(apply_book_theme_overrides(overrides, global));
}

// The ids are inserted in reverse, so the expected order comes from the sorted map and not from
// insertion. The outer members do not follow that rule: schemaVersion is written ahead of entries.
TEST(BookReaderThemeOverrides, WrittenInByteOrderOfIdsAndMembers) {
  BookReaderThemeOverrides overrides;
  overrides.entries["typography.justify"] = "on";
  overrides.entries["theme_mode"] = "dark";
  EXPECT_EQ(serialize_book_reader_theme_overrides(overrides),
            R"({"schemaVersion":2,"entries":{"theme_mode":"dark","typography.justify":"on"}})");
}

}  // namespace
}  // namespace bq::domain
