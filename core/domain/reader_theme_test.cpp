/*
 * Drives parse_reader_theme with small documents and checks the normalised theme or the error text
 * that comes back. A schemaVersion of 11 keeps numbers as values, while older or unversioned
 * documents have them treated as positions in earlier scales, and flat prefixed keys are accepted
 * too. Many expectations lean on the defaults, because a member that a case leaves out has to come
 * back with them. Small helpers turn success or failure into plain values, so each check reads as
 * input against outcome.
 */
#include "core/domain/reader_theme.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/domain/appearance_defaults.h"

namespace bq::domain {
namespace {

// A current-form document with the given typography members.
std::string current(const std::string& typography, const std::string& extra = "") {
  // `extra` is pasted after the typography object, so it must begin with its own comma.
  return R"({"schemaVersion":11,"typography":{)" + typography + "}" + extra + "}";
}

ReaderTheme parse_ok(const std::string& text) {
  auto theme = parse_reader_theme(text);
  EXPECT_TRUE(theme) << text << ": " << (theme ? "" : theme.error().display());
  // After a failed parse a default-constructed theme is returned, so the remaining checks still
  // run and the failure is reported once with its text.
  return theme ? *theme : ReaderTheme{};
}

std::string parse_error(const std::string& text) {
  auto theme = parse_reader_theme(text);
  EXPECT_FALSE(theme) << text;
  // The empty string cannot match an expected message, so an unexpected success fails the caller's
  // comparison too.
  return theme ? "" : theme.error().display();
}

TEST(ReaderThemeDefaults, SerialisedDefaultsSpotChecks) {
  const std::string text = *serialize_reader_theme(default_reader_theme_values());
  const auto json = nlohmann::json::parse(text);
  // rfind with position 0 tests for a prefix, which also fixes the order in which the first
  // members are written.
  EXPECT_EQ(text.rfind(R"({"schemaVersion":11,"themePackageId":null,"themeMode":"system")", 0), 0u);
  EXPECT_EQ(json["showChapter"], true);
  EXPECT_EQ(json["allowJavaScript"], false);
  // Searched in the text because the parsed number would compare equal to 100 and hide the lost
  // fraction.
  EXPECT_NE(text.find(R"("fontScale":100.0)"), std::string::npos);
  EXPECT_EQ(json["typography"]["firstLineIndent"], -1);
  EXPECT_EQ(json["typography"]["fontWeightOffset"], 0);
  EXPECT_EQ(json["typography"]["columnGap"], 88);
  EXPECT_EQ(json["typography"]["horizontalMargin"], 50);
  EXPECT_EQ(json["typography"]["font"]["fallbackFontId"], "builtin:source-han-serif");
  EXPECT_TRUE(json["typography"]["font"]["localFontId"].is_null());
  EXPECT_EQ(json["appearances"]["light"]["background"]["color"], "#FAFAFA");
  EXPECT_EQ(json["appearances"]["dark"]["background"]["color"], "#1D1D1D");
  EXPECT_EQ(json["appearances"]["dark"]["colorTemperature"], "neutral");
  EXPECT_NE(text.find(R"("grayscale":0.16666666666666666)"), std::string::npos);
  EXPECT_NE(text.find(R"("hue":159.0)"), std::string::npos);

  const ReaderThemeImage image = default_reader_theme_image();
  EXPECT_EQ(image.display_mode, "stretch");
  EXPECT_EQ(image.position, "center");
  EXPECT_EQ(image.opacity, 1.0);
  EXPECT_EQ(image.overlay_opacity, 0.75);
  const PresentationMainFont font = default_presentation_main_font();
  EXPECT_EQ(font.kind, "classic");
  EXPECT_FALSE(font.local_font_id);
  EXPECT_EQ(font.fallback_font_id, "builtin:source-han-serif");
}

TEST(ReaderTheme, RoundTripIsStable) {
  const std::string text = *serialize_reader_theme(default_reader_theme_values());
  EXPECT_EQ(parse_ok(text), default_reader_theme_values());
  // 112.5 has an exact binary form, so it must be written back unchanged.
  ReaderTheme custom =
      parse_ok(current(R"("fontScale":112.5,"lineSpacing":150)", R"(,"themeMode":"dark")"));
  const std::string written = *serialize_reader_theme(custom);
  EXPECT_NE(written.find(R"("fontScale":112.5)"), std::string::npos);
  // Compared with the first output and not with the input: parsing fills in defaults, and a second
  // pass must change nothing more.
  EXPECT_EQ(*serialize_reader_theme(parse_ok(written)), written);
}

TEST(ReaderTheme, TextErrors) {
  for (const char* text : {"", "{", "{} x", "[1,"})
    EXPECT_EQ(parse_error(text), "invalid reader theme JSON") << text;
  // Whitespace around the document is allowed, unlike the trailing "x" above.
  EXPECT_EQ(parse_ok(" \n{}\t "), default_reader_theme_values());
  // The brackets are balanced, and a short array such as [1,2] is accepted elsewhere in these
  // tests, so it is the depth of nesting that is refused.
  EXPECT_EQ(parse_error(std::string(1000, '[') + std::string(1000, ']')),
            "invalid reader theme JSON");
  // Type and range errors carry the JSON reader's own words.
  EXPECT_NE(parse_error(R"({"typography":"x"})").find("invalid type"), std::string::npos);
  // These numbers do not fit the field's integer type and fail while the record is read. A value
  // that fits but is out of range, such as an offset of 1000, is clamped instead.
  EXPECT_NE(parse_error(current(R"("fontWeightOffset":70000)")).find("i16"), std::string::npos);
  EXPECT_NE(parse_error(current(R"("firstLineIndent":200)")).find("i8"), std::string::npos);
  EXPECT_NE(parse_error(current(R"("lineSpacing":-1)")).find("u16"), std::string::npos);
}

TEST(ReaderTheme, TypographyNormalisation) {
  struct Case {
    const char* typography;
    int weight, indent, line, horizontal, margin;
    double scale;
  };
  // Columns that a case does not touch hold the defaults 0, -1, 100, 50, 50 and 100.0. Weight
  // offsets snap to hundreds with halves going up, so 150 gives 200 and -150 gives -100. A
  // fontWeight of 150 snaps to 200 and, less 400, gives -200. The horizontal margin is raised from
  // 10 to 20 and then replaces the conflicting margin of 100.
  const Case cases[] = {
      {R"("fontWeightOffset":150)", 200, -1, 100, 50, 50, 100.0},
      {R"("fontWeightOffset":-150)", -100, -1, 100, 50, 50, 100.0},
      {R"("fontWeightOffset":1000)", 300, -1, 100, 50, 50, 100.0},
      {R"("firstLineIndent":-5)", 0, -1, 100, 50, 50, 100.0},
      {R"("firstLineIndent":9)", 0, 4, 100, 50, 50, 100.0},
      {R"("lineSpacing":3)", 0, -1, 70, 50, 50, 100.0},
      {R"("fontScale":50)", 0, -1, 100, 50, 50, 70.0},
      {R"("fontScale":300)", 0, -1, 100, 50, 50, 250.0},
      {R"("fontScale":99.5)", 0, -1, 100, 50, 50, 99.5},
      {R"("horizontalMargin":10,"margin":100)", 0, -1, 100, 20, 20, 100.0},
      {R"("boldText":true,"fontWeight":300)", 200, -1, 100, 50, 50, 100.0},
      {R"("fontWeight":150)", -200, -1, 100, 50, 50, 100.0},
      {R"("fontWeight":250)", -100, -1, 100, 50, 50, 100.0},
      {R"("fontWeight":1.5)", 0, -1, 100, 50, 50, 100.0},
  };
  for (const auto& c : cases) {
    const ReaderThemeTypography t = parse_ok(current(c.typography)).typography;
    EXPECT_EQ(t.font_weight_offset, c.weight) << c.typography;
    EXPECT_EQ(t.first_line_indent, c.indent) << c.typography;
    EXPECT_EQ(t.line_spacing, c.line) << c.typography;
    EXPECT_EQ(t.horizontal_margin, c.horizontal) << c.typography;
    EXPECT_EQ(t.margin, c.margin) << c.typography;
    EXPECT_EQ(t.font_scale, c.scale) << c.typography;
  }
}

TEST(ReaderTheme, OlderScalesAndMemberNamesAreMigrated) {
  // No schemaVersion: numbers are old scale indexes.
  ReaderThemeTypography t = parse_ok(R"({"typography":{"lineSpacing":100}})").typography;
  // 100 is taken as a position past the end of the old scale, so the last value, 200, is used.
  EXPECT_EQ(t.line_spacing, 200);
  t = parse_ok(R"({"typography":{"lineSpacing":70000}})").typography;
  // 70000 would not fit the 16-bit field, so this passes because the conversion happens on the
  // JSON tree before the record is read.
  EXPECT_EQ(t.line_spacing, 200);
  t = parse_ok(
          R"({"schemaVersion":6,"typography":{"margin":2,"lineSpacing":3,"firstLineIndent":0,"letterSpacing":3}})")
          .typography;
  // Position 2 in the old margin scale is 36, and the single margin serves both directions.
  EXPECT_EQ(t.horizontal_margin, 36);
  EXPECT_EQ(t.vertical_margin, 36);
  EXPECT_EQ(t.margin, 36);
  EXPECT_EQ(t.line_spacing, 100);
  EXPECT_EQ(t.first_line_indent, -1);
  EXPECT_EQ(t.letter_spacing, 6);
  EXPECT_EQ(parse_ok(R"({"typography":{}})"), default_reader_theme_values());

  EXPECT_FALSE(parse_ok(current(R"("disableDoubleColumn":true)")).typography.double_column);
  // When both names are present, the newer doubleColumn wins.
  EXPECT_TRUE(parse_ok(current(R"("disableDoubleColumn":true,"doubleColumn":true)"))
                  .typography.double_column);
}

TEST(ReaderTheme, PackageIdAndBrightnessChecks) {
  EXPECT_TRUE(parse_ok(current("", R"(,"themePackageId":"0f8fad5b-d9cb-469f-a165-70867728950e")"))
                  .theme_package_id);
  // A well-formed id in capitals gets a different message from a malformed one; it is refused and
  // not lowered.
  EXPECT_EQ(parse_error(current("", R"(,"themePackageId":"0F8FAD5B-D9CB-469F-A165-70867728950E")")),
            "theme package id must be a canonical UUID");
  EXPECT_EQ(parse_error(current("", R"(,"themePackageId":"abc")")), "invalid theme package UUID");
  // An empty string is an error and does not count as no package.
  EXPECT_EQ(parse_error(current("", R"(,"themePackageId":"")")), "invalid theme package UUID");
  // The lower bound itself is accepted.
  EXPECT_EQ(parse_ok(current("", R"(,"appearances":{"light":{"contentBrightness":0.3}})"))
                .appearances.light.content_brightness,
            0.3);
  // Brightness outside the range is an error, unlike the font scale, which is clamped.
  EXPECT_EQ(parse_error(current("", R"(,"appearances":{"dark":{"contentBrightness":1.01}})")),
            "content brightness must be between 0.3 and 1");
}

TEST(ReaderTheme, FontNormalisation) {
  ReaderThemeFont f =
      parse_ok(current(R"("font":{"kind":"custom","localFontId":"  "})")).typography.font;
  // "custom" needs a local font, and a blank id counts as none, so the kind falls back.
  EXPECT_EQ(f.kind, "classic");
  EXPECT_FALSE(f.local_font_id);
  f = parse_ok(
          current(
              R"("font":{"kind":"Custom","localFontId":"x","fallbackFontId":"builtin:modern","latinSerifFontId":"","cjkSansFontId":" a "})"))
          .typography.font;
  // Kinds are case-sensitive: "Custom" is not recognised even with a font id, yet the id itself is
  // kept.
  EXPECT_EQ(f.kind, "classic");
  EXPECT_EQ(f.local_font_id, "x");
  EXPECT_EQ(f.fallback_font_id, "builtin:source-han-serif");
  EXPECT_FALSE(f.latin_serif_font_id);
  // An empty id becomes absent, but spaces around a non-blank id are not trimmed.
  EXPECT_EQ(f.cjk_sans_font_id, " a ");
}

TEST(ReaderTheme, AppearanceNormalisation) {
  ReaderThemeAppearances a =
      parse_ok(current("", R"(,"appearances":{"dark":{"contentBrightness":0.8}})")).appearances;
  // An appearance left out altogether gets its full defaults.
  EXPECT_EQ(a.light, default_light_appearance());
  EXPECT_EQ(a.dark.content_brightness, 0.8);
  // A dark appearance that is only partly given is filled with "cool" and "#FAFAFA", not with the
  // dark defaults "neutral" and "#1D1D1D".
  EXPECT_EQ(a.dark.color_temperature, "cool");
  EXPECT_EQ(a.dark.background.color, "#FAFAFA");

  auto light = [](const std::string& background) {
    return parse_ok(current("", R"(,"appearances":{"light":{"background":{)" + background + "}}}"))
        .appearances.light.background;
  };
  ReaderThemeBackground b = light(R"("colorMode":"custom","customColor":"#aabbcc")");
  // In custom mode customColor supplies the effective colour, and both are written in capitals.
  EXPECT_EQ(b.color, "#AABBCC");
  EXPECT_EQ(b.custom_color, "#AABBCC");
  b = light(R"("color":"#aabbcc")");  // colorMode "custom" added by the migration
  EXPECT_EQ(b.color_mode, "custom");
  EXPECT_EQ(b.custom_color, "#AABBCC");
  b = light(R"("color":"#aabbccdd","colorMode":"custom")");
  // An eight-digit colour is not accepted; the mode drops to "global" and the colour returns to
  // its default.
  EXPECT_EQ(b.color_mode, "global");
  EXPECT_EQ(b.color, "#FAFAFA");
  EXPECT_FALSE(b.custom_color);
  b = light(R"("color":"#aabbcc","colorMode":"custom","customColor":"red")");
  // A bad customColor is enough to leave custom mode, although `color` is valid.
  EXPECT_EQ(b.color_mode, "global");
  b = light(R"("color":"#aabbcc","colorMode":"gray","hue":400,"tint":-0.2)");
  // Outside custom mode the colour keeps its spelling, while hue and tint are clamped to their
  // ranges.
  EXPECT_EQ(b.color, "#aabbcc");
  EXPECT_EQ(b.hue, 360.0);
  EXPECT_EQ(b.tint, 0.0);
  b = light(R"("kind":"texture","texturePreset":"sand")");
  // An unknown preset is replaced by "paper", but a texture without any preset falls back to a
  // plain colour, as the next case shows.
  EXPECT_EQ(b.texture_preset, "paper");
  b = light(R"("kind":"texture")");
  EXPECT_EQ(b.kind, "color");
  b = light(R"("kind":"image","image":null,"texturePreset":"linen")");
  EXPECT_EQ(b.kind, "color");
  // The fallback to "color" changes the kind and leaves the unused preset stored.
  EXPECT_EQ(b.texture_preset, "linen");
  b = light(
      R"("kind":"image","image":{"id":"i","storedFilename":"p.png","displayMode":"fill","position":"middle","opacity":1.5})");
  // Stops the test here if the image is absent, since the checks below dereference it.
  ASSERT_TRUE(b.image);
  EXPECT_EQ(b.image->display_mode, "stretch");
  EXPECT_EQ(b.image->position, "center");
  EXPECT_EQ(b.image->opacity, 1.0);

  // Two consecutive dots are refused even without a path separator. A bad filename is an error,
  // whereas an absent image merely changes the kind.
  const std::string image =
      R"(,"appearances":{"light":{"background":{"kind":"image","image":{"id":"i","storedFilename":"a..b.png"}}}})";
  EXPECT_EQ(parse_error(current("", image)), "invalid theme image filename");
  const std::string blank =
      R"(,"appearances":{"light":{"background":{"kind":"image","image":{"id":"  ","storedFilename":"a.png"}}}})";
  EXPECT_EQ(parse_error(current("", blank)), "image background requires id and storedFilename");
}

TEST(ReaderThemeLegacy, FlatForm) {
  // Values that are not objects are accepted and yield the defaults.
  for (const char* text : {"{}", "null", "3", "[1,2]"})
    EXPECT_EQ(parse_ok(text), default_reader_theme_values()) << text;

  struct Case {
    const char* flat;
    int line, paragraph, letter, indent, horizontal, vertical;
  };
  // Without version 1 the numbers are positions: line spacing 5 gives 120 and 99 gives the last
  // entry, 200. Version 1.0 is not an integer and is treated the same way. A lone horizontalMargin
  // leaves the vertical one at 50 in the index form, but version 1 copies it, so 60 gives 60 and
  // 60.
  const Case cases[] = {
      {R"({"numericValueVersion":1,"lineSpacing":150})", 150, 100, 0, -1, 50, 50},
      {R"({"lineSpacing":5})", 120, 100, 0, -1, 50, 50},
      {R"({"lineSpacing":99})", 200, 100, 0, -1, 50, 50},
      {R"({"numericValueVersion":1.0,"lineSpacing":5})", 120, 100, 0, -1, 50, 50},
      {R"({"firstLineIndent":0,"letterSpacing":3,"paragraphSpacing":13})", 100, 350, 6, -1, 50, 50},
      {R"({"firstLineIndent":5})", 100, 100, 0, 0, 50, 50},
      {R"({"margin":9})", 100, 100, 0, -1, 124, 124},
      {R"({"horizontalMargin":0})", 100, 100, 0, -1, 24, 50},
      {R"({"numericValueVersion":1,"horizontalMargin":60})", 100, 100, 0, -1, 60, 60},
      {R"({"numericValueVersion":1,"horizontalMargin":300})", 100, 100, 0, -1, 124, 124},
  };
  for (const auto& c : cases) {
    const ReaderThemeTypography t = parse_ok(c.flat).typography;
    EXPECT_EQ(t.line_spacing, c.line) << c.flat;
    EXPECT_EQ(t.paragraph_spacing, c.paragraph) << c.flat;
    EXPECT_EQ(t.letter_spacing, c.letter) << c.flat;
    EXPECT_EQ(t.first_line_indent, c.indent) << c.flat;
    EXPECT_EQ(t.horizontal_margin, c.horizontal) << c.flat;
    // The plain margin is expected to mirror the horizontal one in both forms.
    EXPECT_EQ(t.margin, c.horizontal) << c.flat;
    EXPECT_EQ(t.vertical_margin, c.vertical) << c.flat;
  }

  EXPECT_EQ(parse_ok(R"({"justify":true})").typography.justify, "on");
  EXPECT_EQ(parse_ok(R"({"justify":false})").typography.justify, "original");
  EXPECT_EQ(parse_ok(R"({"justify":1})").typography.justify, "original");
  EXPECT_EQ(parse_ok(R"({"fontStyle":"original"})").typography.font.kind, "classic");
  EXPECT_EQ(parse_ok(R"({"fontWeightOffset":250})").typography.font_weight_offset, 300);
  // The fractional offset is unusable, so boldText decides and gives 200.
  EXPECT_EQ(parse_ok(R"({"fontWeightOffset":1.5,"boldText":true})").typography.font_weight_offset,
            200);
  EXPECT_EQ(parse_ok(R"({"fontWeight":700})").typography.font_weight_offset, 300);
  // doubleColumn is a proper boolean here and wins; the inverted flag alone would have given true.
  EXPECT_FALSE(
      parse_ok(R"({"doubleColumn":false,"disableDoubleColumn":false})").typography.double_column);
  // The text "x" is not a boolean, so the inverted flag is used.
  EXPECT_FALSE(
      parse_ok(R"({"doubleColumn":"x","disableDoubleColumn":true})").typography.double_column);
  EXPECT_EQ(parse_error(R"({"themePackageId":""})"), "invalid theme package UUID");
  // A number reads as no id at all, while the empty string above is kept and then rejected.
  EXPECT_FALSE(parse_ok(R"({"themePackageId":5})").theme_package_id);

  ReaderThemeBackground b =
      parse_ok(R"({"lightBackgroundColor":"#102030","lightColorMode":"global"})")
          .appearances.light.background;
  EXPECT_EQ(b.color, "#102030");
  // The colour first sets "custom", and the explicit mode then replaces it.
  EXPECT_EQ(b.color_mode, "global");
  b = parse_ok(
          R"({"lightBackgroundColor":"#102030","lightColorMode":"global","lightAppearance":{"color":"#405060"}})")
          .appearances.light.background;
  // The nested object is read last, so its colour beats both flat members and puts the mode back
  // to "custom".
  EXPECT_EQ(b.color, "#405060");
  EXPECT_EQ(b.color_mode, "custom");
  // A preset on its own is enough to switch the backdrop kind.
  EXPECT_EQ(parse_ok(R"({"darkTexturePreset":"linen"})").appearances.dark.background.kind,
            "texture");
}

}  // namespace
}  // namespace bq::domain
