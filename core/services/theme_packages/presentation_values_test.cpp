/*
 * Checks how package presentation values are accepted, converted and refused, by applying them one
 * at a time to a default reader theme. Tables of cases cover the early range checks, the typed
 * readers and the comparison after validation; these stages can be told apart by their messages.
 * Other tests inspect the resulting theme fields, and the failure tables for malformed and
 * rewritten values also require the theme to be unchanged.
 */
#include "core/services/theme_packages/presentation_values.h"

#include <gtest/gtest.h>

#include <string>

#include "core/domain/appearance_defaults.h"

namespace bq::theme_packages {
namespace {

using domain::ReaderTheme;
using nlohmann::json;

// Gives "ok" or the error text, so that accepted and refused values fit in the same table. The
// theme is changed in place on success.
std::string apply(ReaderTheme& theme, std::string_view id, json value) {
  auto status = resolve_theme_package_values(theme, id, std::move(value));
  return status ? std::string("ok") : status.error().display();
}

// A complete colour value that is accepted as it stands; the tests derive bad ones by altering a
// single member. It leaves out customColor, which is therefore optional.
json light_color() {
  return {{"colorTemperature", "warm"},
          {"color", "#F5EBDC"},
          {"colorMode", "global"},
          {"grayscale", 0.5},
          {"eyeComfort", 0.25},
          {"hue", 40},
          {"tint", 0.3}};
}

// Starts from a valid image background. Each override replaces the member of that name or, as with
// "extra", adds an undeclared one.
json image_background(json overrides = json::object()) {
  json value = {{"kind", "image"},       {"resource", "assets/bg/paper.png"},
                {"displayMode", "tile"}, {"position", "top_left"},
                {"opacity", 0.8},        {"overlayOpacity", 0.25}};
  value.update(overrides);
  return value;
}

TEST(ThemePackagePresentation, ChecksValuesBeforeApplying) {
  struct Case {
    std::string id;
    json value;
    std::string expected;
  };
  // Ranges are probed at their ends and one step outside. Numbers such as 150.0 and 100.0 are
  // refused for being floating point, not for their size. The brightness and image filename
  // messages belong to theme validation, which shows that values passing the early checks are
  // still refused there.
  const Case cases[] = {
      {"typography.line_spacing", 70, "ok"},
      {"typography.line_spacing", 200, "ok"},
      {"typography.line_spacing", 69, "invalid v1 presentation range: typography.line_spacing"},
      {"typography.line_spacing", 201, "invalid v1 presentation range: typography.line_spacing"},
      {"typography.line_spacing", 150.0, "invalid v1 presentation range: typography.line_spacing"},
      {"typography.line_spacing", "150", "invalid v1 presentation range: typography.line_spacing"},
      {"typography.first_line_indent", -1, "ok"},
      {"typography.first_line_indent", -2,
       "invalid v1 presentation range: typography.first_line_indent"},
      {"typography.column_gap", 221, "invalid v1 presentation range: typography.column_gap"},
      {"typography.horizontal_margin", 19,
       "invalid v1 presentation range: typography.horizontal_margin"},
      {"typography.paragraph_spacing", 400, "ok"},
      {"typography.font_weight_offset", -300, "ok"},
      {"typography.font_weight_offset", 150, "invalid v1 font weight offset"},
      {"typography.font_weight_offset", 100.0, "invalid v1 font weight offset"},
      {"typography.font_weight_offset", "100", "invalid v1 font weight offset"},
      {"typography.justify", true, "invalid package enum: typography.justify"},
      {"typography.justify", "on", "ok"},
      {"typography.writing_mode", "diagonal", "invalid package enum: typography.writing_mode"},
      {"typography.auto_invert_text_color", false, "ok"},
      {"appearances.dark.content_brightness", 0.2, "content brightness must be between 0.3 and 1"},
      {"typography.font",
       {{"kind", "userFont"}, {"id", "0F8E3A52-6C1D-4B7E-9A25-3D4C5B6A7F80"}},
       "invalid presentation font reference"},
      {"typography.font",
       {{"kind", "builtin"}, {"id", "builtin:comic"}},
       "invalid presentation font reference"},
      {"appearances.light.background", image_background({{"resource", "images/bg.png"}}),
       "background must reference a package asset"},
      {"appearances.light.background", image_background({{"resource", "assets/../bg.png"}}),
       "unsafe theme package path"},
      {"appearances.light.background", image_background({{"opacity", 1.5}}),
       "invalid theme background presentation"},
      {"appearances.light.background", image_background({{"position", "middle"}}),
       "invalid theme background presentation"},
      {"appearances.light.background", image_background({{"resource", "assets/a..b.png"}}),
       "invalid theme image filename"},
  };
  for (const Case& c : cases) {
    // A fresh theme for each case, so that an accepted value cannot influence the next one.
    ReaderTheme theme = domain::default_reader_theme_values();
    EXPECT_EQ(apply(theme, c.id, c.value), c.expected) << c.id << " " << c.value.dump();
  }
}

// The exact wording comes from the JSON reader and is not pinned; what counts is that the value is
// refused and the theme stays as it was.
TEST(ThemePackagePresentation, ReaderErrorsForMalformedTypedValues) {
  // Covers a missing member, an unknown kind and an undeclared member for the typed forms, and a
  // wrong JSON type for a value without one.
  const std::pair<std::string, json> cases[] = {
      {"typography.font", {{"kind", "builtin"}}},
      {"typography.font", {{"kind", "system"}, {"id", "x"}}},
      {"typography.font", {{"kind", "builtin"}, {"id", "builtin:modern"}, {"weight", 3}}},
      {"typography.language_fonts", {{"latinSerif", nullptr}, {"emoji", nullptr}}},
      {"appearances.light.color",
       [] {
         // Copies the valid colour and drops one member, so the missing hue is the sole reason for
         // refusal.
         json v = light_color();
         v.erase("hue");
         return v;
       }()},
      {"appearances.light.color",
       [] {
         json v = light_color();
         // Here the colour is complete and only the extra member is wrong.
         v["shade"] = 1;
         return v;
       }()},
      {"appearances.light.background", {{"kind", "texture"}}},
      {"appearances.light.background", image_background({{"extra", 1}})},
      {"typography.auto_invert_text_color", "yes"},
  };
  for (const auto& [id, value] : cases) {
    ReaderTheme theme = domain::default_reader_theme_values();
    EXPECT_NE(apply(theme, id, value), "ok") << id << " " << value.dump();
    EXPECT_EQ(theme, domain::default_reader_theme_values()) << id;
  }
}

// Applies several font overrides to one theme in turn, so later steps also show what an earlier
// one leaves behind.
TEST(ThemePackagePresentation, FontsBecomeTheThemeFontRecords) {
  ReaderTheme theme = domain::default_reader_theme_values();
  ASSERT_EQ(apply(theme, "typography.font", {{"kind", "builtin"}, {"id", "builtin:modern"}}), "ok");
  EXPECT_EQ(theme.typography.font.kind, "modern");
  ASSERT_EQ(
      apply(theme, "typography.font", {{"kind", "builtin"}, {"id", "builtin:source-han-serif"}}),
      "ok");
  // The theme has no kind of its own for this font, so it is stored as classic and the id itself
  // is not kept.
  EXPECT_EQ(theme.typography.font.kind, "classic");
  // A built-in font must not carry a local font id.
  EXPECT_FALSE(theme.typography.font.local_font_id);

  const std::string user_font = "0f8e3a52-6c1d-4b7e-9a25-3d4c5b6a7f80";
  ASSERT_EQ(apply(theme, "typography.font", {{"kind", "userFont"}, {"id", user_font}}), "ok");
  EXPECT_EQ(theme.typography.font.kind, "custom");
  EXPECT_EQ(theme.typography.font.local_font_id, user_font);
  // The override does not mention a fallback, yet the resulting record has to hold one.
  EXPECT_EQ(theme.typography.font.fallback_font_id, "builtin:source-han-serif");

  // Seeds two slots that the next override does not name, to show that it clears them. They are
  // overwritten before validation runs, so they need not be real font ids.
  theme.typography.font.latin_serif_font_id = "old-serif";
  theme.typography.font.cjk_serif_font_id = "old-cjk";
  ASSERT_EQ(apply(theme, "typography.language_fonts",
                  {{"cjkSans", {{"kind", "builtin"}, {"id", "builtin:classic"}}}}),
            "ok");
  EXPECT_EQ(theme.typography.font.cjk_sans_font_id, "builtin:classic");
  // Members left out of the override count as null, so the seeded values are gone.
  EXPECT_FALSE(theme.typography.font.latin_serif_font_id);
  EXPECT_FALSE(theme.typography.font.latin_sans_font_id);
  EXPECT_FALSE(theme.typography.font.cjk_serif_font_id);
  // The main font is a different entry and stays.
  EXPECT_EQ(theme.typography.font.kind, "custom");
}

// Sets a background on each appearance and then a colour, checking after each step that the parts
// not addressed stay put.
TEST(ThemePackagePresentation, BackgroundsAndColoursLandOnTheirAppearance) {
  ReaderTheme theme = domain::default_reader_theme_values();
  ASSERT_EQ(apply(theme, "appearances.light.background", image_background()), "ok");
  // A reference into `theme`. A successful apply assigns to the same object, so the later checks
  // through `light` see the new values.
  const auto& light = theme.appearances.light.background;
  EXPECT_EQ(light.kind, "image");
  ASSERT_TRUE(light.image);
  // The id holds the full package path, while the stored filename below is only its last
  // component.
  EXPECT_EQ(light.image->id, "package:assets/bg/paper.png");
  EXPECT_EQ(light.image->stored_filename, "paper.png");
  // The package value names no media type, so the record's stays empty.
  EXPECT_EQ(light.image->mime_type, "");
  EXPECT_EQ(light.image->display_mode, "tile");
  EXPECT_EQ(light.image->position, "top_left");
  EXPECT_EQ(light.image->opacity, 0.8);
  EXPECT_EQ(light.image->overlay_opacity, 0.25);
  // The light override must not spill over into the dark appearance.
  EXPECT_EQ(theme.appearances.dark.background.kind, "color");

  ASSERT_EQ(apply(theme, "appearances.dark.background", {{"kind", "texture"}, {"preset", "linen"}}),
            "ok");
  EXPECT_EQ(theme.appearances.dark.background.kind, "texture");
  EXPECT_EQ(theme.appearances.dark.background.texture_preset, "linen");

  ASSERT_EQ(apply(theme, "appearances.light.color", light_color()), "ok");
  // Colour temperature sits on the appearance itself, while the colour and hue from the same value
  // sit in its background record.
  EXPECT_EQ(theme.appearances.light.color_temperature, "warm");
  EXPECT_EQ(light.color, "#F5EBDC");
  EXPECT_EQ(light.hue, 40.0);
  // The colour half leaves the backdrop half alone.
  EXPECT_EQ(light.kind, "image");
}

// These values are well formed and pass the early checks, but theme validation would change them.
// The error must name the entry, and the theme must stay at its defaults.
TEST(ThemePackagePresentation, RefusesValuesTheThemeValidationWouldRewrite) {
  struct Case {
    const char* what;
    std::string id;
    json value;
  };
  // Works on a fresh copy of the valid colour, so the changes of one case do not leak into
  // another.
  const auto color_with = [](json changes) {
    json v = light_color();
    v.update(changes);
    return v;
  };
  // The last two cases are separate because validation treats the presets differently: one is
  // renamed and the other dropped. Both count as a changed value.
  const Case cases[] = {
      {"unknown temperature", "appearances.light.color", color_with({{"colorTemperature", "hot"}})},
      {"lower-case custom colour", "appearances.light.color",
       color_with({{"colorMode", "custom"}, {"color", "#aabbcc"}, {"customColor", "#aabbcc"}})},
      {"unknown colour mode", "appearances.light.color", color_with({{"colorMode", "sepia"}})},
      {"hue above 360", "appearances.light.color", color_with({{"hue", 400}})},
      {"renamed texture", "appearances.dark.background", {{"kind", "texture"}, {"preset", "sand"}}},
      {"dropped texture", "appearances.dark.background", {{"kind", "texture"}, {"preset", "silk"}}},
  };
  for (const Case& c : cases) {
    ReaderTheme theme = domain::default_reader_theme_values();
    EXPECT_EQ(apply(theme, c.id, c.value), "invalid theme package presentation value: " + c.id)
        << c.what;
    EXPECT_EQ(theme, domain::default_reader_theme_values()) << c.what;
  }
  // Counterpart of the lower-case colour above: the same digits in upper case survive validation
  // unchanged, so letter case alone decided that refusal.
  ReaderTheme theme = domain::default_reader_theme_values();
  EXPECT_EQ(apply(theme, "appearances.light.color",
                  color_with(
                      {{"colorMode", "custom"}, {"color", "#AABBCC"}, {"customColor", "#AABBCC"}})),
            "ok");
}

// The caller receives the validated copy as a whole, not just the one field it asked for.
TEST(ThemePackagePresentation, SuccessLeavesTheValidatedCopy) {
  ReaderTheme theme = domain::default_reader_theme_values();
  theme.typography.line_spacing = 500;  // out of range before the override
  ASSERT_EQ(apply(theme, "typography.letter_spacing", 4), "ok");
  EXPECT_EQ(theme.typography.letter_spacing, 4);
  // Validation brought 500 down to 200, the upper limit. Line spacing is not part of this
  // override, so the correction does not make the call fail.
  EXPECT_EQ(theme.typography.line_spacing, 200);
}

}  // namespace
}  // namespace bq::theme_packages
