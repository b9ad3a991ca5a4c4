/*
 * Pins down the stored text and the exact error wording of the setting values. One table drives
 * validate_setting_value through the registry lookup, so a case covers the key's row, its parser
 * and its encoder together. The other tests cover the repair of stored text, the agreement between
 * defaults in code and defaults in the registry, the messages of the record reader, and the choice
 * of a default cover image. Expected texts are compared as whole strings in most places, so a
 * changed member order, number format or message shows up here.
 */
#include "core/domain/setting_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/domain/appearance_defaults.h"
#include "core/domain/highlight_palette.h"
#include "core/domain/setting_values_validation.h"
#include "core/domain/settings_registry.h"
#include "core/utils/sha256.h"

namespace bq::domain {
namespace {

// One row of the validation table. The same field holds either outcome, and `ok` tells the loop
// whether to compare it with the value or with the error.
struct ValueCase {
  const char* key;
  std::string value;
  std::string expected;  // stored text, or the error's display text
  bool ok;
};

// Builds a digest of the right length, 64 characters, from one repeated character. 'a' gives
// lower-case hex that passes as an image hash, while 'A' gives the same length in upper case,
// which the table expects to be refused.
std::string digest(char c) { return std::string(64, c); }

// Builds a palette text that is already in canonical form, so palette_of(8) can stand as both
// input and expected output. Ids and colours are numbered to stay distinct: item 2 gets id c2 and
// colour #000002. The index supplies the sixth hex digit, so the count must stay at 10 or below
// for the colours to keep six digits.
std::string palette_of(int count) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    // The comma goes before each item except the first, so no trailing comma is left for the JSON
    // parser to refuse.
    if (i) items += ",";
    items += R"({"id":"c)" + std::to_string(i) + R"(","name":"n","color":"#00000)" +
             std::to_string(i) + R"("})";
  }
  return R"({"version":1,"items":[)" + items + "]}";
}

// Runs each row through the registry and the validator. A successful row shows the canonical text,
// which may differ from the input in blanks, member order, letter case or filled-in defaults; a
// refused row shows the full error text.
TEST(SettingValues, ValidateSettingValue) {
  // Rows sit at the edges of the rules. Hue 360 passes and 361 is out of range, while 70000
  // already fails for not fitting 16 bits. Repeated home cards collapse into the first one, but
  // repeated cover images, palette colours and menu actions are refused; #aabbcc and #AABBCC count
  // as the same colour. With 1441 minutes and 10001 books both limits are broken, and the row
  // fixes that the daily one is reported. The 65537 blanks must give the size error, not a JSON
  // error.
  const ValueCase cases[] = {
      // by kind
      {"app.theme_mode", " dark ", "dark", true},
      {"app.theme_mode", "Dark", "invalid enum setting value for app.theme_mode", false},
      {"reader.tap_to_turn", " TRUE ", "1", true},
      {"reader.tap_to_turn", "yes", "invalid bool setting value for reader.tap_to_turn", false},
      {"reader.tap_to_turn", "", "invalid bool setting value for reader.tap_to_turn", false},
      {"tts.voice", "  alto ", "alto", true},
      // colour tone hue
      {"app.color_tone_hue", "360", "360", true},
      {"app.color_tone_hue", " 007 ", "7", true},
      {"app.color_tone_hue", "+042", "42", true},
      {"app.color_tone_hue", "361", "invalid color tone hue", false},
      {"app.color_tone_hue", "-5", "invalid digit found in string", false},
      {"app.color_tone_hue", "70000", "number too large to fit in target type", false},
      {"app.color_tone_hue", "", "cannot parse integer from empty string", false},
      // home cards
      {"home.cards.v1", R"({"version":1,"kinds":["reading_habit","reading_goal","reading_habit"]})",
       R"({"kinds":["reading_habit","reading_goal"],"version":1})", true},
      {"home.cards.v1", R"({"version":2,"kinds":[]})", "invalid home cards schema version", false},
      {"home.cards.v1", R"({"version":1})", "home cards kinds must be an array", false},
      {"home.cards.v1", R"({"version":1,"kinds":[3]})", "invalid home card kind", false},
      {"home.cards.v1", R"({"version":1,"kinds":["weather"]})", "unknown home card kind", false},
      // library sort
      {"library.sort.v1", R"({"field":"manual","order":"descending"})",
       R"({"field":"manual","order":"ascending"})", true},
      {"library.sort.v1", R"(["author","descending"])",
       R"({"field":"author","order":"descending"})", true},
      {"library.sort.v1", R"({"field":"title"})", "invalid library sort preference JSON", false},
      {"library.sort.v1", R"({"field":"title","order":"ascending","x":1})",
       "invalid library sort preference JSON", false},
      {"library.sort.v1", R"({"field":"title","field":"size","order":"ascending"})",
       "invalid library sort preference JSON", false},
      // reading goal
      {"reading.goal.v1", R"( {"daily_read_minutes":1440,"yearly_finished_book_count":10000} )",
       R"({"daily_read_minutes":1440,"yearly_finished_book_count":10000})", true},
      {"reading.goal.v1", R"({"daily_read_minutes":1441,"yearly_finished_book_count":10001})",
       "daily reading goal must be between 0 and 1440 minutes", false},
      {"reading.goal.v1", R"({"daily_read_minutes":1,"yearly_finished_book_count":10001})",
       "yearly finished-book goal must be between 0 and 10000", false},
      {"reading.goal.v1", "{}", "missing field `daily_read_minutes`", false},
      // default cover
      {"library.default_cover.v1", "{}",
       R"({"version":1,"mode":"system","title_alignment":"center","author_position":"bottom","author_alignment":"center","show_author":true,"show_publisher":false,"show_text":true,"images":[]})",
       true},
      {"library.default_cover.v1",
       R"({"images":[{"sha256":")" + digest('a') + R"(","size_bytes":8388608}]})",
       R"({"version":1,"mode":"system","title_alignment":"center","author_position":"bottom","author_alignment":"center","show_author":true,"show_publisher":false,"show_text":true,"images":[{"sha256":")" +
           digest('a') + R"(","size_bytes":8388608,"cloud_path":""}]})",
       true},
      {"library.default_cover.v1", R"({"version":2})", "unsupported default cover version", false},
      {"library.default_cover.v1", R"({"mode":"fancy"})", "invalid default cover mode", false},
      {"library.default_cover.v1",
       R"({"images":[{"sha256":")" + digest('A') + R"(","size_bytes":1}]})",
       "invalid default cover image hash", false},
      {"library.default_cover.v1",
       R"({"images":[{"sha256":")" + digest('a') + R"(","size_bytes":1},{"sha256":")" +
           digest('a') + R"(","size_bytes":2}]})",
       "duplicate default cover image", false},
      {"library.default_cover.v1",
       R"({"images":[{"sha256":")" + digest('b') + R"(","size_bytes":0}]})",
       "invalid default cover image size", false},
      {"library.default_cover.v1",
       R"({"images":[{"sha256":")" + digest('b') +
           R"(","size_bytes":5,"cloud_path":"Brindlequay/v3/objects/covers/../x"}]})",
       "invalid cover object path", false},
      {"library.default_cover.v1", std::string(65537, ' '), "default cover preferences too large",
       false},
      // palette
      {"reader.highlight_palette.v1", palette_of(3),
       "highlight palette must contain between 4 and 8 items", false},
      {"reader.highlight_palette.v1", palette_of(9),
       "highlight palette must contain between 4 and 8 items", false},
      {"reader.highlight_palette.v1", palette_of(8), palette_of(8), true},
      {"reader.highlight_palette.v1",
       R"({"version":1,"items":[{"id":" a ","name":"n","color":" #aabbcc ","extra":1},{"id":"b","name":"n","color":"#000001"},{"id":"c","name":"n","color":"#000002"},{"id":"d","name":"n","color":"#000003"}]})",
       R"({"version":1,"items":[{"id":"a","name":"n","color":"#AABBCC"},{"id":"b","name":"n","color":"#000001"},{"id":"c","name":"n","color":"#000002"},{"id":"d","name":"n","color":"#000003"}]})",
       true},
      {"reader.highlight_palette.v1",
       R"({"version":1,"items":[{"id":"a","name":"n","color":"#aabbcc"},{"id":"b","name":"n","color":"#AABBCC"},{"id":"c","name":"n","color":"#000002"},{"id":"d","name":"n","color":"#000003"}]})",
       "duplicate highlight palette color", false},
      {"reader.highlight_palette.v1",
       R"({"version":1,"items":[{"id":"a","name":"n","color":"blue"},{"id":"b","name":"n","color":"#000001"},{"id":"c","name":"n","color":"#000002"},{"id":"d","name":"n","color":"#000003"}]})",
       "invalid highlight RGB color", false},
      {"reader.highlight_palette.v1", R"({"version":2,"items":[]})",
       "unsupported highlight palette version", false},
      // screen brightness
      {"reader.screen_brightness.v1", R"({"mode":"manual","level":1})",
       R"({"mode":"manual","level":1.0})", true},
      {"reader.screen_brightness.v1", R"(["manual",0.25])", R"({"mode":"manual","level":0.25})",
       true},
      {"reader.screen_brightness.v1", R"({"mode":"manual","level":null})",
       "manual screen brightness requires a level", false},
      {"reader.screen_brightness.v1", R"({"mode":"system","level":1.5})",
       "screen brightness must be between 0 and 1", false},
      // text menu
      {"reader.text_menu.v1", R"(["copy","note","auto"])",
       R"({"actions":["copy","note","auto"],"highlightAsMenuItem":false})", true},
      {"reader.text_menu.v1",
       R"({"actions":["copy","note","highlight"],"highlightAsMenuItem":true})",
       R"({"actions":["copy","note","highlight"],"highlightAsMenuItem":true})", true},
      {"reader.text_menu.v1", R"(["note","copy","auto"])",
       "text menu requires three to five actions with copy first", false},
      {"reader.text_menu.v1", R"(["copy","note","highlight"])",
       "highlight must be removed from the menu before restoring the palette row", false},
      {"reader.text_menu.v1", R"(["copy","note","note"])", "duplicate text menu action", false},
      {"reader.text_menu.v1", R"(["copy","note","Web"])", "unknown text menu action", false},
      {"reader.text_menu.v1", R"({"x":1})",
       "data did not match any variant of untagged enum StoredConfiguration", false},
      // heading pattern
      {"import.text_heading_regex", "   ", std::string(kDefaultTextHeadingPattern), true},
  };
  for (const auto& c : cases) {
    const SettingDefinition* definition = setting_definition_for_key(c.key);
    // A key that is not in the registry ends the test here, before the null pointer is
    // dereferenced in the next step. Rows after it are then not run.
    ASSERT_NE(definition, nullptr) << c.key;
    auto result = validate_setting_value(*definition, c.value);
    if (c.ok) {
      // An assertion that ends the test is needed, because the next line dereferences the result.
      // The streamed error is evaluated just when the assertion fails, which is when there is an
      // error to read.
      ASSERT_TRUE(result) << c.key << " " << c.value << ": " << result.error().display();
      EXPECT_EQ(*result, c.expected) << c.key << " " << c.value;
    } else {
      // The mirror of the branch above: the streamed value is read just when validation
      // unexpectedly succeeded, so there is a value to print.
      ASSERT_FALSE(result) << c.key << " " << c.value << " gave " << *result;
      EXPECT_EQ(result.error().display(), c.expected) << c.key << " " << c.value;
    }
  }
}

// Repair gives back a string in every case, so these checks compare the substitute itself and have
// no error to look at.
TEST(SettingValues, NormalizeStoredSettingRepairsInsteadOfFailing) {
  const auto* home = setting_definition_for_key("home.cards.v1");
  // The registry default is valid but not written in canonical form: it has `version` first, while
  // the encoder puts `kinds` first. Normalizing it therefore changes the text and keeps the
  // meaning.
  EXPECT_EQ(
      normalize_stored_setting(*home, home->default_value),
      R"({"kinds":["reading_goal","reading_streak","reading_volume","library_collection","reading_habit"],"version":1})");
  const auto* mode = setting_definition_for_key("app.theme_mode");
  // "sepia" is not among system, light and dark, so validation fails and the default of the row is
  // returned.
  EXPECT_EQ(normalize_stored_setting(*mode, "sepia"), "system");

  const auto* palette = setting_definition_for_key("reader.highlight_palette.v1");
  // Unreadable text falls back to the default palette, whose encoding has to equal the registry
  // text character for character.
  EXPECT_EQ(normalize_stored_setting(*palette, "not json"), palette->default_value);
  // A palette stored when there were three built-in colours gains blue.
  EXPECT_EQ(
      normalize_stored_setting(
          *palette,
          R"({"version":1,"items":[{"id":"yellow","name":"yellow","color":"#F6D768"},{"id":"green","name":"green","color":"#77C98F"},{"id":"pink","name":"pink","color":"#ED8FB4"}]})"),
      palette->default_value);

  const auto* theme = setting_definition_for_key("reader.theme.v1");
  std::string repaired = normalize_stored_setting(*theme, "{broken");
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test. It
  // shows that a broken theme becomes a full serialized theme and not the registry's `{}`, and
  // leaves the later members of the theme free to change.
  EXPECT_EQ(repaired.rfind(R"({"schemaVersion":11,"themePackageId":null,"themeMode":"system")", 0),
            0u)
      << repaired;
}

// Defaults exist twice, as values in code and as text in the registry. Encoding the first and
// comparing it with the second makes the test fail when just one of them is edited.
TEST(SettingValues, DefaultsMatchTheirRegistryText) {
  EXPECT_EQ(*encode_highlight_palette(default_highlight_palette()),
            setting_definition_for_key("reader.highlight_palette.v1")->default_value);
  // The registry text for covers is `{}`, which has nothing to compare with, so the fields are
  // checked one by one.
  const DefaultCoverSettings cover = default_cover_preferences();
  EXPECT_TRUE(cover.show_author);
  EXPECT_FALSE(cover.show_publisher);
  EXPECT_TRUE(cover.show_text);
  EXPECT_TRUE(cover.images.empty());
  EXPECT_EQ(encode_library_sort_preference(LibrarySortPreference{}),
            setting_definition_for_key("library.sort.v1")->default_value);
  EXPECT_EQ(*encode_reading_goal_settings(ReadingGoalSettings{}),
            setting_definition_for_key("reading.goal.v1")->default_value);
}

// The reader's own words reach the caller through the settings records.
TEST(SettingValues, RecordReaderVocabulary) {
  // The settings validator replaces these details with one general message for the library sort,
  // so this test calls the record reader directly to see the reader's own wording.
  struct Case {
    const char* text;
    const char* message;
  };
  // Each text is well-formed JSON with the wrong shape for the record. Arrays are read by
  // position, which is why ["title"] is reported as a wrong length and not as a missing field.
  const Case cases[] = {
      {R"({"field":"title","order":"ascending","x":1})",
       "unknown field `x`, expected `field` or `order`"},
      {R"({"field":"title"})", "missing field `order`"},
      {R"({"field":"name","order":"ascending"})",
       "unknown variant `name`, expected one of `recent_read`, `added_time`, `title`, `author`, "
       "`size`, `manual`"},
      {R"({"field":"title","order":"up"})",
       "unknown variant `up`, expected `ascending` or `descending`"},
      {R"(["title"])", "invalid length 1, expected struct LibrarySortPreference with 2 elements"},
      {R"(["title","ascending",1])", "invalid length 3, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct LibrarySortPreference"},
      {"null", "invalid type: null, expected struct LibrarySortPreference"},
      {R"({"field":3,"order":"ascending"})", "invalid type: integer `3`, expected string or map"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.text);
    // Parsing has to succeed here; otherwise a syntax error would be mistaken for the shape error
    // that the row is about.
    ASSERT_TRUE(value) << c.text;
    auto read = json::read_value<LibrarySortPreference>(*value);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().display(), c.message) << c.text;
  }
  // A repeated member is refused while the text is read.
  auto repeated = parse_reading_goal_settings(
      R"({"daily_read_minutes":1,"daily_read_minutes":2,"yearly_finished_book_count":3})");
  ASSERT_FALSE(repeated);
  // Looks for a part of the message, since a failure found while reading the text also carries its
  // position.
  EXPECT_NE(repeated.error().display().find("duplicate field `daily_read_minutes`"),
            std::string::npos);
  auto fraction =
      parse_reading_goal_settings(R"({"daily_read_minutes":1.5,"yearly_finished_book_count":3})");
  ASSERT_FALSE(fraction);
  // The repeated-member check above looks for a fragment; a shape failure has no position added,
  // so here the whole message can be compared.
  EXPECT_EQ(fraction.error().display(), "invalid type: floating point `1.5`, expected u64");
}

// The pick depends on the seed and the image digests, not on the place of an image in the list,
// except when scores are equal.
TEST(SettingValues, PickDefaultCoverImage) {
  DefaultCoverSettings settings;
  // With no images there is nothing to pick, and the result is empty.
  EXPECT_FALSE(pick_default_cover_image(settings, "pending-book"));
  settings.images = {{digest('a'), 1, ""}};
  EXPECT_EQ(pick_default_cover_image(settings, "pending-book")->sha256, digest('a'));

  settings.images = {{digest('a'), 1, ""}, {digest('b'), 2, ""}, {digest('c'), 3, ""}};
  // Same images in the opposite order: a pick that leaned on list position would differ between
  // the two for some seed.
  DefaultCoverSettings reversed = settings;
  std::reverse(reversed.images.begin(), reversed.images.end());
  for (const char* seed : {"pending-book", "0f8fad5b-d9cb-469f-a165-70867728950e", ""}) {
    const auto picked = pick_default_cover_image(settings, seed);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked, pick_default_cover_image(reversed, seed)) << seed;
    // The pick is the greatest score.
    std::string best;
    // Recomputes the score apart from the function under test. `best` starts empty, which sorts
    // below every digest, and digests of equal length can be ranked as plain text. The separator
    // is added as a character, since a "\0" literal would be read as a C string and add nothing.
    for (const auto& image : settings.images)
      best = std::max(best, sha256_hex(std::string(seed) + '\0' + image.sha256));
    // Compares scores, not images, so the check holds whichever position the winner has.
    EXPECT_EQ(sha256_hex(std::string(seed) + '\0' + picked->sha256), best) << seed;
  }
  // Equal scores: the later image wins.
  settings.images = {{digest('d'), 1, "Brindlequay/v3/objects/covers/x"}, {digest('d'), 2, ""}};
  // Both images share a digest and so a score; the size, 1 or 2, is what tells which of them was
  // taken.
  EXPECT_EQ(pick_default_cover_image(settings, "k")->size_bytes, 2u);
}

}  // namespace
}  // namespace bq::domain
