/*
 * Tests reading and writing settings against the store that the SettingsTest fixture supplies. A
 * table with one row per registry key drives the first test, which takes each key through a fresh
 * read, a refused update where the table has one, an accepted write and a second read. Several
 * later tests put rows in directly with upsert_setting_row, past validation, to see how reads
 * repair bad text and how a synced write is stamped. The last ones cover the cloud synchronisation
 * settings as one record. Table and registry run in step, so a new registry key needs a row at the
 * same position.
 */
#include "core/services/settings/settings_store.h"

#include <gtest/gtest.h>

#include <string>

#include "core/domain/settings_registry.h"
#include "core/services/settings/settings_service.h"
#include "testing/settings/settings_test_support.h"

namespace bq::settings {
namespace {

using test_support::SettingsTest;

// One registry key's passage through the table-driven test. The texts may be placeholders that
// expand() turns into longer ones. A null refused goes with a null message and skips the refusal
// step.
struct KeyCase {
  const char* key;
  // What a fresh library reads.
  const char* read_default;
  // A value the key takes, and how it reads back.
  const char* given;
  // What read_setting returns after given was written, so it includes trimming, validation and any
  // read rule: for app.color_tone_hue " +042 " comes back as "42", and for
  // ai.max_request_concurrency " 12 " comes back as "5".
  const char* stored;
  // A value the update refuses (none for free text), with the message.
  const char* refused;
  // Compared with the whole displayed error, not a part of it. For a key that is not writable this
  // is the refusal of the key itself, so its refused text may be a perfectly good value.
  const char* message;
};

// The default reader theme as it is stored.
constexpr const char* kDefaultThemeText =
    "{\"schemaVersion\":11,\"themePackageId\":null,\"themeMode\":\"system\",\"progressMode\":"
    "\"percent\",\"remainingTimeMode\":\"off\",\"showChapter\":true,\"allowJavaScript\":false,"
    "\"pageTurnMode\":\"opacity\",\"typography\":{\"fontScale\":100.0,\"font\":{\"kind\":"
    "\"classic\",\"localFontId\":null,\"fallbackFontId\":\"builtin:source-han-serif\","
    "\"latinSerifFontId\":null,\"latinSansFontId\":null,\"cjkSerifFontId\":null,\"cjkSansFontId\":"
    "null,\"chapterFontId\":null,\"progressFontId\":null,\"chineseGlyph\":\"original\"},"
    "\"fontWeightOffset\":0,\"doubleColumn\":true,\"originalFontPriority\":true,"
    "\"autoInvertTextColor\":true,\"autoInvertImageColor\":false,\"autoInvertPageColor\":false,"
    "\"fixedPageFullscreen\":false,\"justify\":\"original\",\"writingMode\":\"original\","
    "\"fixedReadingDirection\":\"original\",\"firstLineIndent\":-1,\"letterSpacing\":0,"
    "\"lineSpacing\":100,\"paragraphSpacing\":100,\"horizontalMargin\":50,\"columnGap\":88,"
    "\"verticalMargin\":50,\"margin\":50,\"marginScaleVersion\":4},\"appearances\":{\"light\":{"
    "\"contentBrightness\":1.0,\"colorTemperature\":\"cool\",\"background\":{\"kind\":\"color\","
    "\"color\":\"#FAFAFA\",\"colorMode\":\"global\",\"customColor\":null,\"grayscale\":0."
    "16666666666666666,\"eyeComfort\":0.0,\"hue\":159.0,\"tint\":0.3,\"texturePreset\":null,"
    "\"image\":null}},\"dark\":{\"contentBrightness\":1.0,\"colorTemperature\":\"neutral\","
    "\"background\":{\"kind\":\"color\",\"color\":\"#1D1D1D\",\"colorMode\":\"global\","
    "\"customColor\":null,\"grayscale\":0.0,\"eyeComfort\":0.0,\"hue\":159.0,\"tint\":0.3,"
    "\"texturePreset\":null,\"image\":null}}}}";

// One row per registry key, in registry order. "<heading pattern>" stands
// for the built-in heading pattern, "<1025 bytes>" for a pattern one byte
// over the limit, and "<default theme>" for the default reader theme (with
// ", dark" in dark mode).
const KeyCase kKeyCases[] = {
    {"app.theme_mode", "system", " dark ", "dark", "Dark",
     "invalid enum setting value for app.theme_mode"},
    {"app.color_tone", "default", " colorful ", "colorful", "Colorful",
     "invalid enum setting value for app.color_tone"},
    {"app.color_tone_intensity", "standard", " rich ", "rich", "Rich",
     "invalid enum setting value for app.color_tone_intensity"},
    {"app.color_tone_hue", "210", " +042 ", "42", "361", "invalid color tone hue"},
    {"app.accent_palette", "brindle_quay", " light_and_darkness ", "light_and_darkness",
     "Light_and_darkness", "invalid enum setting value for app.accent_palette"},
    {"app.icon_follow_accent", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for app.icon_follow_accent"},
    {"app.startup_tab", "reading", " library ", "library", "Library",
     "invalid enum setting value for app.startup_tab"},
    {"app.open_on_launch", "reading", " library ", "library", "Library",
     "invalid enum setting value for app.open_on_launch"},
    {"app.start_from_library", "0", " TRUE ", "1", " TRUE ",
     "setting is not writable: app.start_from_library"},
    {"app.hide_overview_tab", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for app.hide_overview_tab"},
    {"app.annotation_presentation", "popover", " panel ", "panel", "Panel",
     "invalid enum setting value for app.annotation_presentation"},
    {"reader.workspace_presentation", "default", " sheet ", "sheet", "Sheet",
     "invalid enum setting value for reader.workspace_presentation"},
    {"app.ui_icon_home", "tent", " house ", "house", "House",
     "invalid enum setting value for app.ui_icon_home"},
    {"app.ui_icon_bar", "auto", " outline ", "outline", "Outline",
     "invalid enum setting value for app.ui_icon_bar"},
    {"app.ui_icon_labels", "hidden", " visible ", "visible", "Visible",
     "invalid enum setting value for app.ui_icon_labels"},
    {"app.ideas_search_text_size", "default", " larger ", "larger", "Larger",
     "invalid enum setting value for app.ideas_search_text_size"},
    {"app.title_font", "source_han_serif", " system ", "system", "System",
     "invalid enum setting value for app.title_font"},
    {"app.book_content_font", "source_han_serif", " system ", "system", "System",
     "invalid enum setting value for app.book_content_font"},
    {"app.disable_page_serif", "0", " TRUE ", "1", " TRUE ",
     "setting is not writable: app.disable_page_serif"},
    {"app.hide_ideas_tab", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for app.hide_ideas_tab"},
    {"app.hide_search_tab", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for app.hide_search_tab"},
    {"ideas.view_mode", "all", " books ", "books", "Books",
     "invalid enum setting value for ideas.view_mode"},
    {"reader.always_new_note", "1", " false ", "0", "yes",
     "invalid bool setting value for reader.always_new_note"},
    {"reader.shortcuts.v1", "", " text ", "text", nullptr, nullptr},
    {"reader.always_new_ask_book_conversation", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for reader.always_new_ask_book_conversation"},
    {"desktop.single_window", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for desktop.single_window"},
    {"reader.split_large_sections", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for reader.split_large_sections"},
    {"reader.mark_all_notes", "1", " false ", "0", "yes",
     "invalid bool setting value for reader.mark_all_notes"},
    {"reader.tap_to_turn", "1", " false ", "0", "yes",
     "invalid bool setting value for reader.tap_to_turn"},
    {"reader.volume_keys_to_turn", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for reader.volume_keys_to_turn"},
    {"reader.tap_always_next_page", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for reader.tap_always_next_page"},
    {"reader.tap_to_view_image", "1", " false ", "0", "yes",
     "invalid bool setting value for reader.tap_to_view_image"},
    {"reader.hyphenation", "1", " false ", "0", "yes",
     "invalid bool setting value for reader.hyphenation"},
    {"reader.hover_preview", "1", " false ", "0", "yes",
     "invalid bool setting value for reader.hover_preview"},
    {"reader.page_turn_mode", "opacity", " pan ", "pan", "Pan",
     "invalid enum setting value for reader.page_turn_mode"},
    {"reader.cover_animation_mode", "efficient", " fast ", "fast", "Fast",
     "invalid enum setting value for reader.cover_animation_mode"},
    {"reader.quick_action", "bookmark", " none ", "none", "None",
     "invalid enum setting value for reader.quick_action"},
    {"reader.use_traditional_toc", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for reader.use_traditional_toc"},
    {"reader.text_menu.v1",
     "{\"actions\":[\"copy\",\"note\",\"auto\"],\"highlightAsMenuItem\":false}",
     "[\"copy\",\"note\",\"ask\"]",
     "{\"actions\":[\"copy\",\"note\",\"ask\"],\"highlightAsMenuItem\":false}",
     "[\"note\",\"copy\",\"ask\"]", "text menu requires three to five actions with copy first"},
    {"reader.lookup_action", "ai", " web ", "web", "Web",
     "invalid enum setting value for reader.lookup_action"},
    {"reader.screen_brightness.v1", "{\"mode\":\"system\",\"level\":null}", "[\"manual\",0.25]",
     "{\"mode\":\"manual\",\"level\":0.25}", "{\"mode\":\"manual\"}",
     "manual screen brightness requires a level"},
    {"reader.default_theme_scope", "global", " book ", "book", "Book",
     "invalid enum setting value for reader.default_theme_scope"},
    {"reader.restore_on_launch", "1", " false ", "0", "yes",
     "invalid bool setting value for reader.restore_on_launch"},
    {"reader.prevent_auto_lock", "1", " false ", "0", "yes",
     "invalid bool setting value for reader.prevent_auto_lock"},
    {"reader.show_status_bar", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for reader.show_status_bar"},
    {"reader.highlight_click_action", "menu", " view ", "view", "View",
     "invalid enum setting value for reader.highlight_click_action"},
    {"reader.note_click_action", "menu", " view ", "view", "View",
     "invalid enum setting value for reader.note_click_action"},
    {"reader.hide_scrollbars", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for reader.hide_scrollbars"},
    {"reader.always_show_translation", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for reader.always_show_translation"},
    {"reader.wheel_to_turn", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for reader.wheel_to_turn"},
    {"reader.book_simulation", "1", " false ", "0", "yes",
     "invalid bool setting value for reader.book_simulation"},
    {"reader.library_show_progress", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for reader.library_show_progress"},
    {"reader.show_random_book", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for reader.show_random_book"},
    {"reader.hide_finished_books", "1", " false ", "0", "yes",
     "invalid bool setting value for reader.hide_finished_books"},
    {"library.show_add_book", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for library.show_add_book"},
    {"reader.bookmark_sort", "added_time", " chapter_position ", "chapter_position",
     "Chapter_position", "invalid enum setting value for reader.bookmark_sort"},
    {"reader.highlight_sort", "added_time", " chapter_position ", "chapter_position",
     "Chapter_position", "invalid enum setting value for reader.highlight_sort"},
    {"reader.web_search_url_template", "", " text ", "text", nullptr, nullptr},
    {"ai.reading_prompts.v1",
     "{\"version\":1,\"items\":[\"humanities\",\"spoiler_free\",\"plain_explanation\",\"knowledge_"
     "structure\",\"critical_reading\",\"guided_thinking\"]}",
     "{\"version\":1,\"items\":[\"humanities\",\"spoiler_free\",{\"custom\":{\"id\":\"mine\","
     "\"name\":\" Mine \",\"instruction\":\"Read slowly.\"}}]}",
     "{\"version\":1,\"items\":[\"humanities\",\"spoiler_free\",{\"custom\":{\"id\":\"mine\","
     "\"name\":\"Mine\",\"instruction\":\"Read slowly.\"}}]}",
     "{\"version\":1,\"items\":[\"humanities\",\"spoiler_free\",{\"custom\":{\"id\":\"mine\","
     "\"name\":\" Mine \",\"instruction\":\"Read slowly.\"}}]}",
     "setting is not writable: ai.reading_prompts.v1"},
    {"reader.highlight_palette.v1",
     "{\"version\":1,\"items\":[{\"id\":\"yellow\",\"name\":\"yellow\",\"color\":\"#F6D768\"},{"
     "\"id\":\"green\",\"name\":\"green\",\"color\":\"#77C98F\"},{\"id\":\"pink\",\"name\":"
     "\"pink\",\"color\":\"#ED8FB4\"},{\"id\":\"blue\",\"name\":\"blue\",\"color\":\"#82B1FF\"}]}",
     "{\"version\":1,\"items\":[{\"id\":\"a\",\"name\":\"A\",\"color\":\"#aabbcc\"},{\"id\":\"b\","
     "\"name\":\"B\",\"color\":\"#000000\"},{\"id\":\"c\",\"name\":\"C\",\"color\":\"#111111\"},{"
     "\"id\":\"d\",\"name\":\"D\",\"color\":\"#222222\"}]}",
     "{\"version\":1,\"items\":[{\"id\":\"a\",\"name\":\"A\",\"color\":\"#AABBCC\"},{\"id\":\"b\","
     "\"name\":\"B\",\"color\":\"#000000\"},{\"id\":\"c\",\"name\":\"C\",\"color\":\"#111111\"},{"
     "\"id\":\"d\",\"name\":\"D\",\"color\":\"#222222\"}]}",
     "{\"version\":1,\"items\":[]}", "highlight palette must contain between 4 and 8 items"},
    {"library.default_cover.v1",
     "{\"version\":1,\"mode\":\"system\",\"title_alignment\":\"center\",\"author_position\":"
     "\"bottom\",\"author_alignment\":\"center\",\"show_author\":true,\"show_publisher\":false,"
     "\"show_text\":true,\"images\":[]}",
     "{\"mode\":\"custom\"}",
     "{\"version\":1,\"mode\":\"custom\",\"title_alignment\":\"center\",\"author_position\":"
     "\"bottom\",\"author_alignment\":\"center\",\"show_author\":true,\"show_publisher\":false,"
     "\"show_text\":true,\"images\":[]}",
     "{\"version\":2}", "unsupported default cover version"},
    {"reader.theme.v1", "<default theme>",
     "{\"typography\":{},\"themeMode\":\"dark\",\"schemaVersion\":11}", "<default theme, dark>",
     "not json", "invalid reader theme JSON"},
    {"tts.enabled", "0", " TRUE ", "1", "yes", "invalid bool setting value for tts.enabled"},
    {"tts.provider", "system", " custom ", "custom", "Custom", "invalid TTS provider"},
    {"tts.base_url", "", " text ", "text", nullptr, nullptr},
    {"tts.api_key", "", " tts-key ", "tts-key", nullptr, nullptr},
    {"tts.model", "", " text ", "text", nullptr, nullptr},
    {"tts.voice", "", " alloy ", "alloy", nullptr, nullptr},
    {"tts.speed", "1.0", " text ", "text", nullptr, nullptr},
    {"tts.auto_page_turn", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for tts.auto_page_turn"},
    {"tts.private_http_confirmed", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for tts.private_http_confirmed"},
    {"tts.skip_extras", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for tts.skip_extras"},
    {"llm.fast.base_url", "", " text ", "text", nullptr, nullptr},
    {"llm.fast.api_key", "", "fast-key", "fast-key", nullptr, nullptr},
    {"llm.fast.model", "", " text ", "text", nullptr, nullptr},
    {"llm.fast.anthropic_compatible", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for llm.fast.anthropic_compatible"},
    {"llm.professional.base_url", "", " text ", "text", nullptr, nullptr},
    {"llm.professional.api_key", "", "pro-key", "pro-key", nullptr, nullptr},
    {"llm.professional.model", "", " text ", "text", nullptr, nullptr},
    {"llm.professional.anthropic_compatible", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for llm.professional.anthropic_compatible"},
    {"llm.provider", "", " custom ", "custom", "Custom", "invalid LLM provider"},
    {"llm.model.base_url", "", " text ", "text", nullptr, nullptr},
    {"llm.model.api_key", "", "sk-model", "sk-model", nullptr, nullptr},
    {"llm.model.model", "", " text ", "text", nullptr, nullptr},
    {"llm.model.anthropic_compatible", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for llm.model.anthropic_compatible"},
    {"llm.model.protocol", "", " google ", "google", "Google", "invalid LLM protocol"},
    {"llm.feature_overrides.v1", "{}", " {\"reader_lookup\":{\"model\":\"m\"}} ",
     "{\"reader_lookup\":{\"model\":\"m\"}}", "{\"summary\":{}}", "invalid LLM feature override"},
    {"ai.enabled", "0", " TRUE ", "1", "yes", "invalid bool setting value for ai.enabled"},
    {"ai.auto_suggest_questions", "1", " false ", "0", "yes",
     "invalid bool setting value for ai.auto_suggest_questions"},
    {"ai.auto_optimize_suggested_questions", "1", " false ", "0", "yes",
     "invalid bool setting value for ai.auto_optimize_suggested_questions"},
    {"ai.max_request_concurrency", "3", " 12 ", "5", nullptr, nullptr},
    {"llm.private_http_confirmed", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for llm.private_http_confirmed"},
    {"library.sort.v1", "{\"field\":\"recent_read\",\"order\":\"descending\"}",
     "[\"author\",\"descending\"]", "{\"field\":\"author\",\"order\":\"descending\"}",
     "{\"field\":\"title\"}", "invalid library sort preference JSON"},
    {"library.display_style", "grid", " list ", "list", "List",
     "invalid enum setting value for library.display_style"},
    {"library.display_density", "comfortable", " compact ", "compact", "Compact",
     "invalid enum setting value for library.display_density"},
    {"library.show_title", "1", " false ", "0", "yes",
     "invalid bool setting value for library.show_title"},
    {"library.show_author", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for library.show_author"},
    {"library.show_tag_filter", "1", " false ", "0", "yes",
     "invalid bool setting value for library.show_tag_filter"},
    {"app.predictive_back", "1", " false ", "0", "yes",
     "invalid bool setting value for app.predictive_back"},
    {"interaction.haptics", "1", " false ", "0", "yes",
     "invalid bool setting value for interaction.haptics"},
    {"library.cover_shadow", "default", " soft ", "soft", "Soft",
     "invalid enum setting value for library.cover_shadow"},
    {"library.uniform_cover_ratio", "1", " false ", "0", "yes",
     "invalid bool setting value for library.uniform_cover_ratio"},
    {"library.exclude_from_ai_profile", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for library.exclude_from_ai_profile"},
    {"reading.goal.v1", "{\"daily_read_minutes\":30,\"yearly_finished_book_count\":12}",
     "{\"daily_read_minutes\":1440,\"yearly_finished_book_count\":10000}",
     "{\"daily_read_minutes\":1440,\"yearly_finished_book_count\":10000}",
     "{\"daily_read_minutes\":1441,\"yearly_finished_book_count\":10001}",
     "daily reading goal must be between 0 and 1440 minutes"},
    {"home.cards.v1",
     "{\"kinds\":[\"reading_goal\",\"reading_streak\",\"reading_volume\",\"library_collection\","
     "\"reading_habit\"],\"version\":1}",
     "{\"version\":1,\"kinds\":[\"reading_habit\",\"reading_goal\",\"reading_habit\"]}",
     "{\"kinds\":[\"reading_habit\",\"reading_goal\"],\"version\":1}",
     "{\"version\":2,\"kinds\":[]}", "invalid home cards schema version"},
    {"import.text_heading_regex", "<heading pattern>", "   ", "<heading pattern>", "<1025 bytes>",
     "text sectioning rule pattern is empty or too long"},
    {"cloud.local_books.import_sync_mode", "sync", " ask ", "ask", "Ask",
     "invalid enum setting value for cloud.local_books.import_sync_mode"},
    {"cloud.sync.enabled", "0", " TRUE ", "1", " TRUE ",
     "setting is not writable: cloud.sync.enabled"},
    {"cloud.sync.provider_preset", "", " s3 ", "s3", " s3 ",
     "setting is not writable: cloud.sync.provider_preset"},
    {"cloud.sync.provider_account_id", "", " text ", "text", " text ",
     "setting is not writable: cloud.sync.provider_account_id"},
    {"profile.auto_build_opt_in", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for profile.auto_build_opt_in"},
    {"onboarding.completed", "0", " TRUE ", "1", "yes",
     "invalid bool setting value for onboarding.completed"},
    {"app.language", "", " ru ", "ru", "Ru", "invalid enum setting value for app.language"},
};

// Turns a table cell into the text it stands for; a cell that is no placeholder comes back
// unchanged. Placeholders must match in full, so "<default theme>" inside a longer cell would stay
// as it is.
std::string expand(const char* text) {
  // A string_view cannot be built from a null pointer, so this check has to come first.
  if (text == nullptr) return {};
  const std::string_view value(text);
  // Taken from the domain constant, so the table follows a change of the built-in pattern.
  if (value == "<heading pattern>") return std::string(domain::kDefaultTextHeadingPattern);
  // Repeated letters form an ordinary pattern, so its length is the one thing the refusal can be
  // about.
  if (value == "<1025 bytes>") return std::string(1025, 'a');
  if (value == "<default theme>") return kDefaultThemeText;
  if (value == "<default theme, dark>") {
    std::string dark = kDefaultThemeText;
    // This text must occur in kDefaultThemeText. If it did not, find would return npos and replace
    // would throw std::out_of_range. Nothing but the mode changes, which fits the given JSON: it
    // sets themeMode to dark and leaves typography empty, so the other fields keep their defaults.
    const std::string_view mode = "\"themeMode\":\"system\"";
    return dark.replace(dark.find(mode), mode.size(), "\"themeMode\":\"dark\"");
  }
  return std::string(value);
}

class RegistryKeys : public SettingsTest {};

// Order matters within a round: the default is read while nothing has been written, the refusal
// comes next at time 50, and the accepted write at time 100 is last, so each check sees just the
// steps before it.
TEST_F(RegistryKeys, EveryKeyReadsItsDefaultTakesAValueAndRefusesABadOne) {
  // The loop uses the position in the table as the index into the registry, so a table longer than
  // the registry would run past its end, and a shorter one would leave keys untested.
  ASSERT_EQ(std::size(kKeyCases), domain::settings_registry().size());
  size_t index = 0;
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.key);
    // Each key in a library of its own: the old model keys feed the new
    // ones the first time those are read.
    fresh_library();
    const domain::SettingDefinition& definition = domain::settings_registry()[index++];
    // Catches a row inserted or moved out of registry order, which the equal sizes above cannot
    // show. Past this point definition and c describe the same key.
    ASSERT_EQ(definition.key, c.key);

    auto fresh = read_setting(store(), c.key);
    ASSERT_TRUE(fresh) << fresh.error().display();
    // The value is held against the table and default_value against the registry, since
    // normalisation and read rules stand between the registry's text and what a read returns.
    EXPECT_EQ(fresh->value, expand(c.read_default));
    EXPECT_EQ(fresh->default_value, definition.default_value);
    EXPECT_EQ(fresh->secret, definition.secret);
    EXPECT_EQ(fresh->sync_scope, definition.sync_scope);

    // Free-text keys have no refused value, and neither does ai.max_request_concurrency, where a
    // number out of range comes back as the nearest limit instead of being refused.
    if (c.refused != nullptr) {
      auto refused = update_setting_value(store(), c.key, expand(c.refused), 50);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().display(), c.message);
      // A key the page may not write is refused under the code the
      // interface says so by.
      if (definition.writable == 0) EXPECT_EQ(refused.error().code, "setting_not_writable");
      // The refused update must leave the stored state alone, so the key still reads its default.
      EXPECT_EQ(read_setting(store(), c.key)->value, expand(c.read_default));
    }

    // A key that is not writable is refused by update_setting_value, so its value goes in through
    // write_setting, which does not look at the writable flag. In rows such as
    // app.start_from_library the same " TRUE " is refused by one and taken by the other, which
    // shows that the flag decides and not the value.
    if (definition.writable != 0) {
      auto updated = update_setting_value(store(), c.key, expand(c.given), 100);
      ASSERT_TRUE(updated) << updated.error().display();
    } else {
      auto written = write_setting(store(), definition, expand(c.given), 100);
      ASSERT_TRUE(written) << written.error().display();
    }
    // Reads again through read_setting instead of using the write's result, because write_setting
    // returns the value without the key's read rule.
    auto read = read_setting(store(), c.key);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->value, expand(c.stored));
    // Holds for synced keys too: in a new library no row is stamped later than 100, so the write
    // keeps the time it was given.
    EXPECT_EQ(read->updated_at, 100);
  }
}

// The keys miss the registry in different ways: a version suffix that is not registered, a leading
// space, and a name that is not listed at all. The space matters because the lookup does not trim:
// " dark " is accepted as a value of app.theme_mode, while " app.theme_mode" is not accepted as a
// key.
TEST_F(RegistryKeys, KeysOutsideTheRegistryAreRefused) {
  for (const char* key : {"reader.theme.v2", " app.theme_mode", "cloud.device_kind.abc"}) {
    EXPECT_EQ(read_setting(store(), key).error().display(),
              std::string("unknown setting key: ") + key);
    EXPECT_EQ(update_setting_value(store(), key, "1", 1).error().display(),
              std::string("unknown setting key: ") + key);
    EXPECT_EQ(update_setting_value(store(), key, "1", 1).error().code, "unknown_setting_key");
  }
}

class SettingsReads : public SettingsTest {};

// Rows are written straight into the database, past validation, to get text there that an update
// may not accept. Reading has to turn it into a usable value and still succeed, so a damaged row
// does not make a setting unreadable.
TEST_F(SettingsReads, StoredValuesAreRepairedWithTheirKeysRules) {
  const struct {
    const char* key;
    const char* stored;
    // Null means that the read must succeed but its value is not compared inside the loop; the
    // broken theme is checked after it.
    const char* reads;
  } cases[] = {
      {"reader.tap_to_turn", " TRUE ", "1"},
      {"reader.tap_to_turn", "yes", "1"},  // the registry default
      {"app.theme_mode", "Dark", "system"},
      {"tts.provider", "Custom", "system"},
      {"ai.max_request_concurrency", "0", "1"},
      {"ai.max_request_concurrency", " 4 ", "4"},
      {"ai.max_request_concurrency", "+2", "2"},
      {"ai.max_request_concurrency", "12", "5"},
      {"ai.max_request_concurrency", "-1", "3"},
      {"ai.max_request_concurrency", "abc", "3"},
      {"ai.max_request_concurrency", "", "3"},
      {"home.cards.v1", R"({"version":1,"kinds":["reading_goal"]})",
       R"({"kinds":["reading_goal"],"version":1})"},
      {"reader.theme.v1", "{broken", nullptr},
  };
  // The cases share one library. Each starts by overwriting the row of its key, so repeated keys
  // such as ai.max_request_concurrency do not affect one another.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.stored);
    ASSERT_TRUE(db::upsert_setting_row(conn_, c.key, c.stored, 5));
    // Letter case counts for words but not for booleans: "Dark" falls back to "system" while "
    // TRUE " becomes "1". For ai.max_request_concurrency the outcome is that of concurrency_digit:
    // "0" is raised to "1" and "12" lowered to "5", while "-1", "abc" and the empty text are not
    // unsigned numbers and give "3".
    auto read = read_setting(store(), c.key);
    ASSERT_TRUE(read) << read.error().display();
    if (c.reads != nullptr) {
      EXPECT_EQ(read->value, c.reads);
    }
    // Repair changes the value a read returns, not its time, so the row's 5 is reported.
    EXPECT_EQ(read->updated_at, 5);
  }
  // The last case left "{broken" in the row. An unreadable theme is expected to read like an empty
  // object, that is, as the theme with its defaults filled in. The expected text is built by the
  // parser and serialiser instead of being spelled out, so it follows changes in the theme format.
  EXPECT_EQ(read_setting_value(store(), "reader.theme.v1"),
            *domain::serialize_reader_theme(*domain::parse_reader_theme("{}")));
}

TEST_F(SettingsReads, SystemVoiceReadsEmptyOnlyWithTheSystemProvider) {
  ASSERT_TRUE(db::upsert_setting_row(conn_, "tts.voice", "system", 1));
  // With no row for tts.provider its default "system" applies, and the voice "system" is cleared
  // to an empty text.
  EXPECT_EQ(read_setting_value(store(), "tts.voice"), "");
  ASSERT_TRUE(db::upsert_setting_row(conn_, "tts.provider", "custom", 1));
  // The voice row has not been touched since; changing the provider alone brings "system" back,
  // which shows that the clearing happens on reading and is not stored.
  EXPECT_EQ(read_setting_value(store(), "tts.voice"), "system");
}

TEST_F(SettingsReads, BooleanReadsAcceptOnlyOneAndZero) {
  // No rows are written, so the defaults decide: "1" for reader.tap_to_turn and "0" for
  // reader.show_status_bar.
  EXPECT_EQ(read_bool_setting(store(), "reader.tap_to_turn"), true);
  EXPECT_EQ(read_bool_setting(store(), "reader.show_status_bar"), false);
  // tts.speed reads "1.0" by default. As a number that equals one, but it is not exactly the text
  // "1", so the result is an error and not true.
  EXPECT_EQ(read_bool_setting(store(), "tts.speed").error().display(),
            "invalid bool setting value for tts.speed");
}

// A synced setting changed while the value it replaces is stamped later
// than the computer's clock (the clock was set back) is stamped just past
// that value, so that the value it replaced does not come back from the
// account over it; a local setting keeps the time it was given.
TEST_F(SettingsReads, ASyncedSettingChangedAfterTheClockWentBackStaysTheNewest) {
  const struct {
    const char* name;
    const char* key;
    // The time given to the second write; the value it replaces is stamped 10000 in all cases.
    int64_t second_at;
    // The time the row must end up with. An hour back, 6400 lies before 10000 and becomes 10001
    // for a synced key; the same second stays 10000, as an equal stamp is not moved; the local key
    // keeps 6400.
    int64_t stamped;
  } cases[] = {
      {"synced, clock set back an hour", "import.text_heading_regex", 10000 - 3600, 10001},
      {"synced, the same second", "import.text_heading_regex", 10000, 10000},
      {"synced, later", "import.text_heading_regex", 10050, 10050},
      {"local, clock set back", "reader.tap_to_turn", 10000 - 3600, 10000 - 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* definition = domain::setting_definition_for_key(c.key);
    ASSERT_NE(definition, nullptr);
    // Ties the case's name to the registry, so that a key whose sync scope changed fails here and
    // not only through a puzzling time stamp further down.
    EXPECT_EQ(definition->sync_scope == domain::kSettingSynced,
              std::string_view(c.name).starts_with("synced"));
    // The two keys need values that suit their kind: a heading pattern for the text key, "0" and
    // "1" for the boolean.
    const bool text = std::string_view(c.key) == "import.text_heading_regex";
    // Sets the replaced value and its time directly, which also undoes what the case before left
    // in the row.
    ASSERT_TRUE(db::upsert_setting_row(conn_, c.key, text ? "^Part one" : "0", 10000));
    auto written = write_setting(store(), *definition, text ? "^Part two" : "1", c.second_at);
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(written->value, text ? "^Part two" : "1");
    EXPECT_EQ(written->updated_at, c.stamped);
    // write_setting does not mark a local key pending, so there is nothing to look up for it.
    if (!text) continue;
    // The lookup gets the same time as the write, 6400 in the first case, although the row is
    // stamped 10001: a stamp ahead of the clock must not keep the change from being listed.
    auto due = db::list_due_synced_settings(conn_, 10, c.second_at, {});
    ASSERT_TRUE(due) << due.error().display();
    // One entry, even in the second and third case, because the synced cases change one and the
    // same key.
    ASSERT_EQ(due->size(), 1u);
    // The pending entry must carry the stamp of the row, not the raw time given to the write.
    EXPECT_EQ((*due)[0].updated_at, c.stamped);
  }
}

TEST_F(SettingsReads, CloudSynchronisationSettings) {
  // In a fresh library the preset reads as blank and no account is set, so both stay unset instead
  // of becoming empty texts.
  auto none = read_cloud_sync_settings(store());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->enabled);
  EXPECT_FALSE(none->provider_preset);
  EXPECT_FALSE(none->provider_account_id);

  // The padding shows that the values are trimmed on the way out. These keys cannot be set through
  // update_setting_value, so the rows are written directly.
  ASSERT_TRUE(db::upsert_setting_row(conn_, "cloud.sync.provider_preset", " webdav ", 1));
  ASSERT_TRUE(db::upsert_setting_row(conn_, "cloud.sync.provider_account_id", "  acct ", 1));
  auto webdav = read_cloud_sync_settings(store());
  ASSERT_TRUE(webdav);
  // Needs the provider to be supported as well as known, since read_cloud_sync_settings leaves an
  // unsupported one unset.
  EXPECT_EQ(webdav->provider_preset, CloudProviderPreset::kWebdav);
  EXPECT_EQ(webdav->provider_account_id, "acct");

  // Normalisation turns an unknown provider into the empty default on read,
  // while the row read directly refuses it.
  ASSERT_TRUE(db::upsert_setting_row(conn_, "cloud.sync.provider_preset", "dropbox", 1));
  // Unset without an error: the preset has become empty before parse_cloud_provider_preset could
  // see it, and a blank preset skips the parsing.
  EXPECT_FALSE(read_cloud_sync_settings(store())->provider_preset);
  EXPECT_EQ(read_stored_provider_preset(store()).error().display(),
            "invalid cloud sync provider preset");
  // Spaces count as no provider even in the direct read, in contrast to the unknown name above,
  // which is an error there.
  ASSERT_TRUE(db::upsert_setting_row(conn_, "cloud.sync.provider_preset", "  ", 1));
  auto blank = read_stored_provider_preset(store());
  ASSERT_TRUE(blank);
  EXPECT_FALSE(*blank);
}

TEST_F(SettingsReads, CloudSynchronisationWriteBypassesTheReadOnlyFlag) {
  // The account is given with spaces around it on purpose, for the check of the stored text at the
  // end.
  CloudSyncSettings settings{true, CloudProviderPreset::kS3, std::string(" account ")};
  // The table above has these three keys refused by update_setting_value as not writable; this
  // call takes them as one record and has to succeed nonetheless.
  auto written = write_cloud_sync_settings(store(), settings, 9);
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_TRUE(written->enabled);
  EXPECT_EQ(written->provider_preset, CloudProviderPreset::kS3);
  // Looks at the row itself with SQL. A read might trim the text and hide the spaces, whereas this
  // shows that they were gone before storing.
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'cloud.sync.provider_account_id'"),
            "account");
}

}  // namespace
}  // namespace bq::settings
