/*
 * Holds the table of settings and the lookups over it. Each row is built at its place in the table
 * from key, default, group and kind, and chained calls add what differs from a local, listed,
 * writable setting. Rows refer to the word lists above them through spans, and callers receive
 * pointers or views into the one table, so nothing here is copied or freed. The lookups scan the
 * table in order and filter by key, group or sync scope; checking a value against its row is left
 * to the validator.
 */
#include "core/domain/settings_registry.h"

#include <array>

namespace bq::domain {

// Matches a heading number in one of two forms, ignoring letter case, then an optional separator
// and title. "Chapter 12: Home" goes through the second form: the word, blanks, the digits 12,
// then the colon and the rest of the line. "第十二章" goes through the first: 第, the numerals 十二, then
// the unit 章. A word without a number, such as "Chapter" alone, does not match. The pattern has no
// anchors of its own. It is also the default of import.text_heading_regex, so an edit changes that
// default too.
const std::string_view kDefaultTextHeadingPattern =
    R"((?i:(?:第\s*[\p{Nd}零〇○一二两三四五六七八九十百千万亿IVXLCDM]+\s*[章回节卷部篇集話巻]|(?:chapter|part|book|volume|section)\s*[\p{Nd}IVXLCDM]+)(?:\s*[:：.．、)）\-–—]?\s*.*)?))";

namespace {

// The lists from here on hold the words a choice setting accepts. The validator compares them
// exactly after trimming, so " dark " passes and "Dark" does not. Rows keep a span over the list
// and no copy, which works because these arrays live as long as the program. Removing or renaming
// a word makes stored copies of it invalid, and normalizing them then gives the default of the
// row.
constexpr std::string_view kAppThemeModeValues[] = {"system", "light", "dark"};
constexpr std::string_view kAppColorToneValues[] = {"default", "warm", "accent", "colorful"};
// The place in a list says nothing about the default, which the row names itself: here it is
// "standard", the second word.
constexpr std::string_view kAppColorToneIntensityValues[] = {"subtle", "standard", "rich"};
// These words are what gets stored, so they work as lasting identifiers and not as display names.
// A new palette can be added anywhere in the list.
constexpr std::string_view kAppAccentPaletteValues[] = {"brindle_quay",
                                                        "in_a_grove",
                                                        "the_waste_land",
                                                        "one_hundred_years_of_solitude",
                                                        "the_setting_sun",
                                                        "dream_of_red_chamber",
                                                        "the_symposium",
                                                        "the_flowers_of_evil",
                                                        "smog",
                                                        "the_castle",
                                                        "white_nights",
                                                        "the_blue_bird",
                                                        "the_tempest",
                                                        "light_and_darkness"};
constexpr std::string_view kAppStartupTabValues[] = {"reading", "library"};
// Differs from the startup tab list by "cover_flow", so a value valid for app.open_on_launch is
// not always valid for app.startup_tab.
constexpr std::string_view kAppOpenOnLaunchValues[] = {"cover_flow", "reading", "library"};
constexpr std::string_view kAppAnnotationPresentationValues[] = {"popover", "panel"};
// "default" is an ordinary stored word here, accepted by the validator like the other two.
constexpr std::string_view kReaderWorkspacePresentationValues[] = {"default", "panel", "sheet"};
constexpr std::string_view kAppUiIconHomeValues[] = {"tent", "house"};
constexpr std::string_view kAppUiIconBarValues[] = {"auto", "filled", "outline"};
constexpr std::string_view kAppUiIconLabelsValues[] = {"hidden", "visible"};
constexpr std::string_view kAppIdeasSearchTextSizeValues[] = {"smaller", "default", "larger"};
constexpr std::string_view kAppTitleFontValues[] = {"source_han_serif", "system"};
constexpr std::string_view kAppBookContentFontValues[] = {"source_han_serif", "system"};
constexpr std::string_view kIdeasViewModeValues[] = {"all", "books"};
// "no" and "disabled" are two separate values; the validator keeps them apart and turns neither
// into the other. The default of the row, "opacity", has to stay in this list, because defaults
// are handed out without being validated.
constexpr std::string_view kReaderPageTurnModeValues[] = {"curl",     "opacity", "no",
                                                          "disabled", "scroll",  "pan"};
constexpr std::string_view kReaderCoverAnimationModeValues[] = {"efficient", "morph", "fast"};
// "none" is a word like the rest, so switching the quick action off is stored as text and needs no
// missing value.
constexpr std::string_view kReaderQuickActionValues[] = {
    "bookmark", "ask_book", "highlight", "note", "toc", "search", "none"};
constexpr std::string_view kReaderLookupActionValues[] = {"ai", "system", "web"};
constexpr std::string_view kReaderDefaultThemeScopeValues[] = {"global", "book"};
// Highlights and notes have a list each, although the words are the same today. A word added here
// is not accepted for reader.note_click_action until it is added there as well.
constexpr std::string_view kReaderHighlightClickActionValues[] = {"menu", "view"};
constexpr std::string_view kReaderNoteClickActionValues[] = {"menu", "view"};
// Used by the bookmark row alone; the highlight row has its own list below, to be edited
// separately.
constexpr std::string_view kReaderBookmarkSortValues[] = {"added_time", "chapter_position"};
constexpr std::string_view kReaderHighlightSortValues[] = {"added_time", "chapter_position"};
// The row that uses this list is of the text kind, not the choice kind. The validator therefore
// does not check against it: "other" passes as plain text for tts.provider. The list is there for
// the row's read rule, kSettingReadAllowedOrDefault.
constexpr std::string_view kTtsProviderValues[] = {"system", "custom"};
// The rows for this list and for the protocol list below carry a read rule tied to a migration.
// That concerns reading; a new value still goes through the usual exact comparison with these
// words.
constexpr std::string_view kLlmProviderValues[] = {"", "apple_intelligence", "custom"};
constexpr std::string_view kLlmModelProtocolValues[] = {"", "openai", "anthropic", "google"};
constexpr std::string_view kLibraryDisplayStyleValues[] = {"grid", "list"};
constexpr std::string_view kLibraryDisplayDensityValues[] = {"comfortable", "compact"};
constexpr std::string_view kLibraryCoverShadowValues[] = {"default", "soft"};
// A choice of three, so this setting cannot be handled as a bool: "1" or "true" would be refused.
constexpr std::string_view kCloudLocalBooksImportSyncModeValues[] = {"sync", "local_only", "ask"};
constexpr std::string_view kCloudSyncProviderPresetValues[] = {
    "", "i_cloud", "one_drive", "google_drive", "webdav", "s3"};
// Language tags are compared with their letter case, so "zh-Hans" is accepted and "zh-hans" is
// refused as an invalid enum value. A further language needs its exact tag here before it can be
// stored.
constexpr std::string_view kAppLanguageValues[] = {
    "", "zh-Hans", "zh-HK", "zh-TW", "en", "ja", "ko", "de", "fr", "es", "it", "pt", "ru"};

// A row of the table: a setting kept on this device, listed and writable,
// with what sets it apart from that said after it.
struct Row : SettingDefinition {
  // Fills in what most rows share, so that a row states just its exceptions. Fields not named
  // here, such as allowed_values, secret, interface_preference and read_rule, keep their initial
  // values. Designated initializers must follow the order in which SettingDefinition declares its
  // fields, so reordering that struct means reordering this list.
  constexpr Row(std::string_view key, std::string_view default_value, uint8_t group, uint8_t kind)
      : SettingDefinition{.key = key,
                          .default_value = default_value,
                          .group = group,
                          .kind = kind,
                          .sync_scope = kSettingLocal,
                          .listed = 1,
                          .writable = 1} {}
  // Like the other modifiers, this changes a copy and returns it, which lets calls be chained on a
  // temporary. Each modifier sets a field of its own, so their order in a chain does not matter.
  // The span refers to the caller's array, which has to outlive the table; a list built on the
  // spot would leave it dangling.
  constexpr Row choices(std::span<const std::string_view> values) const {
    Row row = *this;
    row.allowed_values = values;
    return row;
  }
  // Replaces the local scope set by the constructor. kSettingSynced is the value that brings a row
  // into list_synced_setting_definitions.
  constexpr Row scope(uint8_t sync_scope_value) const {
    Row row = *this;
    row.sync_scope = sync_scope_value;
    return row;
  }
  // Only sets a mark on the row; the lookups in this table do not filter by it, and the validator
  // does not read it.
  constexpr Row interface() const {
    Row row = *this;
    row.interface_preference = 1;
    return row;
  }
  constexpr Row secret() const {
    Row row = *this;
    // The qualified name is required: inside Row, `secret` means this method, which hides the
    // inherited field. Rows marked this way in the table also take the scope
    // kSettingLocalUnexported, which has to be given separately.
    row.SettingDefinition::secret = 1;
    return row;
  }
  constexpr Row unlisted() const {
    Row row = *this;
    // The row stays in the table and is still found by key, and list_setting_definitions returns
    // it too. Callers that want to leave such rows out test `listed` themselves.
    row.listed = 0;
    return row;
  }
  // Not writable through the settings commands.
  constexpr Row fixed() const {
    // validate_setting_value does not look at this flag, so the text of a fixed row such as
    // cloud.sync.provider_preset is still checked against its choices. Refusing the write is up to
    // the caller.
    Row row = *this;
    row.writable = 0;
    return row;
  }
  constexpr Row read(uint8_t rule) const {
    Row row = *this;
    // Stores the rule for whoever reads the setting; neither the lookups nor the validator apply
    // it.
    row.read_rule = rule;
    return row;
  }
};

// Each Row is converted to its base as it enters the array, which loses nothing because Row adds
// no fields. The size must change together with the rows: one row too many does not compile, while
// one too few compiles and leaves a blank entry at the end. Keys must be unique, since a lookup
// stops at the first match. The prefix of a key does not decide its group: app.language belongs to
// onboarding. A default is returned unvalidated when stored text cannot be repaired, so it has to
// be a value the validator would accept.
const std::array<SettingDefinition, 113> kRegistry = {{
    Row("app.theme_mode", "system", kSettingGroupAppShell, kSettingKindChoice)
        .choices(kAppThemeModeValues)
        .interface(),
    Row("app.color_tone", "default", kSettingGroupAppShell, kSettingKindChoice)
        .choices(kAppColorToneValues)
        .interface(),
    Row("app.color_tone_intensity", "standard", kSettingGroupAppShell, kSettingKindChoice)
        .choices(kAppColorToneIntensityValues)
        .interface(),
    Row("app.color_tone_hue", "210", kSettingGroupAppShell, kSettingKindText).interface(),
    Row("app.accent_palette", "brindle_quay", kSettingGroupAppShell, kSettingKindChoice)
        .choices(kAppAccentPaletteValues)
        .interface(),
    Row("app.icon_follow_accent", "0", kSettingGroupAppShell, kSettingKindBool).interface(),
    Row("app.startup_tab", "reading", kSettingGroupAppShell, kSettingKindChoice)
        .choices(kAppStartupTabValues)
        .interface(),
    Row("app.open_on_launch", "reading", kSettingGroupAppShell, kSettingKindChoice)
        .choices(kAppOpenOnLaunchValues)
        .interface(),
    Row("app.start_from_library", "0", kSettingGroupAppShell, kSettingKindBool)
        .interface()
        .unlisted()
        .fixed(),
    Row("app.hide_overview_tab", "0", kSettingGroupAppShell, kSettingKindBool).interface(),
    Row("app.annotation_presentation", "popover", kSettingGroupReadingHome, kSettingKindChoice)
        .choices(kAppAnnotationPresentationValues)
        .interface(),
    Row("reader.workspace_presentation", "default", kSettingGroupReadingHome, kSettingKindChoice)
        .choices(kReaderWorkspacePresentationValues)
        .interface(),
    Row("app.ui_icon_home", "tent", kSettingGroupAppShell, kSettingKindChoice)
        .choices(kAppUiIconHomeValues)
        .interface(),
    Row("app.ui_icon_bar", "auto", kSettingGroupAppShell, kSettingKindChoice)
        .choices(kAppUiIconBarValues)
        .interface(),
    Row("app.ui_icon_labels", "hidden", kSettingGroupAppShell, kSettingKindChoice)
        .choices(kAppUiIconLabelsValues)
        .interface(),
    Row("app.ideas_search_text_size", "default", kSettingGroupAppShell, kSettingKindChoice)
        .choices(kAppIdeasSearchTextSizeValues)
        .interface(),
    Row("app.title_font", "source_han_serif", kSettingGroupAppShell, kSettingKindChoice)
        .choices(kAppTitleFontValues)
        .interface(),
    Row("app.book_content_font", "source_han_serif", kSettingGroupAppShell, kSettingKindChoice)
        .choices(kAppBookContentFontValues)
        .interface(),
    Row("app.disable_page_serif", "0", kSettingGroupAppShell, kSettingKindBool)
        .interface()
        .unlisted()
        .fixed(),
    Row("app.hide_ideas_tab", "0", kSettingGroupAppShell, kSettingKindBool).interface(),
    Row("app.hide_search_tab", "0", kSettingGroupAppShell, kSettingKindBool).interface(),
    Row("ideas.view_mode", "all", kSettingGroupLibrary, kSettingKindChoice)
        .choices(kIdeasViewModeValues)
        .interface(),
    Row("reader.always_new_note", "1", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.shortcuts.v1", "", kSettingGroupReader, kSettingKindText).interface(),
    Row("reader.always_new_ask_book_conversation", "0", kSettingGroupReader, kSettingKindBool)
        .interface(),
    Row("desktop.single_window", "0", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.split_large_sections", "0", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.mark_all_notes", "1", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.tap_to_turn", "1", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.volume_keys_to_turn", "0", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.tap_always_next_page", "0", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.tap_to_view_image", "1", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.hyphenation", "1", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.hover_preview", "1", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.page_turn_mode", "opacity", kSettingGroupReader, kSettingKindChoice)
        .choices(kReaderPageTurnModeValues)
        .interface(),
    Row("reader.cover_animation_mode", "efficient", kSettingGroupReader, kSettingKindChoice)
        .choices(kReaderCoverAnimationModeValues)
        .interface(),
    Row("reader.quick_action", "bookmark", kSettingGroupReader, kSettingKindChoice)
        .choices(kReaderQuickActionValues)
        .interface(),
    Row("reader.use_traditional_toc", "0", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.text_menu.v1", "[\"copy\",\"note\",\"auto\"]", kSettingGroupReader,
        kSettingKindText)
        .interface(),
    Row("reader.lookup_action", "ai", kSettingGroupReader, kSettingKindChoice)
        .choices(kReaderLookupActionValues)
        .interface(),
    Row("reader.screen_brightness.v1", "{\"mode\":\"system\",\"level\":null}", kSettingGroupReader,
        kSettingKindText)
        .interface(),
    Row("reader.default_theme_scope", "global", kSettingGroupReader, kSettingKindChoice)
        .choices(kReaderDefaultThemeScopeValues)
        .interface(),
    Row("reader.restore_on_launch", "1", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.prevent_auto_lock", "1", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.show_status_bar", "0", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.highlight_click_action", "menu", kSettingGroupReader, kSettingKindChoice)
        .choices(kReaderHighlightClickActionValues)
        .interface(),
    Row("reader.note_click_action", "menu", kSettingGroupReader, kSettingKindChoice)
        .choices(kReaderNoteClickActionValues)
        .interface(),
    Row("reader.hide_scrollbars", "0", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.always_show_translation", "0", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.wheel_to_turn", "0", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.book_simulation", "1", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.library_show_progress", "0", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.show_random_book", "0", kSettingGroupReader, kSettingKindBool).interface(),
    Row("reader.hide_finished_books", "1", kSettingGroupReader, kSettingKindBool).interface(),
    Row("library.show_add_book", "0", kSettingGroupLibrary, kSettingKindBool).interface(),
    Row("reader.bookmark_sort", "added_time", kSettingGroupReader, kSettingKindChoice)
        .choices(kReaderBookmarkSortValues)
        .interface(),
    Row("reader.highlight_sort", "added_time", kSettingGroupReader, kSettingKindChoice)
        .choices(kReaderHighlightSortValues)
        .interface(),
    Row("reader.web_search_url_template", "", kSettingGroupReader, kSettingKindText).interface(),
    Row("ai.reading_prompts.v1",
        "{\"version\":1,\"items\":[\"humanities\",\"spoiler_free\",\"plain_explanation\","
        "\"knowledge_structure\",\"critical_reading\",\"guided_thinking\"]}",
        kSettingGroupAi, kSettingKindText)
        .scope(kSettingSynced)
        .fixed(),
    Row("reader.highlight_palette.v1",
        "{\"version\":1,\"items\":[{\"id\":\"yellow\",\"name\":\"yellow\",\"color\":\"#F6D768\"},{"
        "\"id\":\"green\",\"name\":\"green\",\"color\":\"#77C98F\"},{\"id\":\"pink\",\"name\":"
        "\"pink\",\"color\":\"#ED8FB4\"},{\"id\":\"blue\",\"name\":\"blue\",\"color\":\"#82B1FF\"}"
        "]"
        "}",
        kSettingGroupReader, kSettingKindText)
        .scope(kSettingSynced),
    Row("library.default_cover.v1", "{}", kSettingGroupLibrary, kSettingKindText)
        .scope(kSettingSynced),
    Row("reader.theme.v1", "{}", kSettingGroupReader, kSettingKindText).interface(),
    Row("tts.enabled", "0", kSettingGroupReadAloud, kSettingKindBool),
    Row("tts.provider", "system", kSettingGroupReadAloud, kSettingKindText)
        .choices(kTtsProviderValues)
        .read(kSettingReadAllowedOrDefault),
    Row("tts.base_url", "", kSettingGroupReadAloud, kSettingKindText),
    Row("tts.api_key", "", kSettingGroupReadAloud, kSettingKindText)
        .scope(kSettingLocalUnexported)
        .secret(),
    Row("tts.model", "", kSettingGroupReadAloud, kSettingKindText),
    Row("tts.voice", "", kSettingGroupReadAloud, kSettingKindText).read(kSettingReadSystemVoice),
    Row("tts.speed", "1.0", kSettingGroupReadAloud, kSettingKindText),
    Row("tts.auto_page_turn", "0", kSettingGroupReadAloud, kSettingKindBool),
    // The user's confirmation that the speech service's API key may go over
    // plain http to a host on a private network.
    Row("tts.private_http_confirmed", "0", kSettingGroupReadAloud, kSettingKindBool),
    // A narrated book's page numbers, notes and sidebars are passed over
    // while its recording plays.
    Row("tts.skip_extras", "0", kSettingGroupReadAloud, kSettingKindBool),
    Row("llm.fast.base_url", "", kSettingGroupAi, kSettingKindText),
    Row("llm.fast.api_key", "", kSettingGroupAi, kSettingKindText)
        .scope(kSettingLocalUnexported)
        .secret(),
    Row("llm.fast.model", "", kSettingGroupAi, kSettingKindText),
    Row("llm.fast.anthropic_compatible", "0", kSettingGroupAi, kSettingKindBool),
    Row("llm.professional.base_url", "", kSettingGroupAi, kSettingKindText),
    Row("llm.professional.api_key", "", kSettingGroupAi, kSettingKindText)
        .scope(kSettingLocalUnexported)
        .secret(),
    Row("llm.professional.model", "", kSettingGroupAi, kSettingKindText),
    Row("llm.professional.anthropic_compatible", "0", kSettingGroupAi, kSettingKindBool),
    Row("llm.provider", "", kSettingGroupAi, kSettingKindChoice)
        .choices(kLlmProviderValues)
        .read(kSettingReadAfterLlmMigration),
    Row("llm.model.base_url", "", kSettingGroupAi, kSettingKindText)
        .read(kSettingReadAfterLlmMigration),
    Row("llm.model.api_key", "", kSettingGroupAi, kSettingKindText)
        .scope(kSettingLocalUnexported)
        .secret()
        .read(kSettingReadAfterLlmMigration),
    Row("llm.model.model", "", kSettingGroupAi, kSettingKindText)
        .read(kSettingReadAfterLlmMigration),
    Row("llm.model.anthropic_compatible", "0", kSettingGroupAi, kSettingKindBool)
        .read(kSettingReadAfterLlmMigration),
    Row("llm.model.protocol", "", kSettingGroupAi, kSettingKindChoice)
        .choices(kLlmModelProtocolValues)
        .read(kSettingReadAfterLlmMigration),
    Row("llm.feature_overrides.v1", "{}", kSettingGroupAi, kSettingKindText)
        .scope(kSettingLocalUnexported)
        .secret()
        .read(kSettingReadAfterLlmMigration),
    Row("ai.enabled", "0", kSettingGroupAi, kSettingKindBool).interface(),
    Row("ai.auto_suggest_questions", "1", kSettingGroupAi, kSettingKindBool),
    Row("ai.auto_optimize_suggested_questions", "1", kSettingGroupAi, kSettingKindBool),
    Row("ai.max_request_concurrency", "3", kSettingGroupAi, kSettingKindText)
        .read(kSettingReadConcurrency),
    // The user's confirmation that an API key may go over plain http to a
    // host on a private network.
    Row("llm.private_http_confirmed", "0", kSettingGroupAi, kSettingKindBool),
    Row("library.sort.v1", "{\"field\":\"recent_read\",\"order\":\"descending\"}",
        kSettingGroupLibrary, kSettingKindText)
        .interface(),
    Row("library.display_style", "grid", kSettingGroupLibrary, kSettingKindChoice)
        .choices(kLibraryDisplayStyleValues)
        .interface(),
    Row("library.display_density", "comfortable", kSettingGroupLibrary, kSettingKindChoice)
        .choices(kLibraryDisplayDensityValues)
        .interface(),
    Row("library.show_title", "1", kSettingGroupLibrary, kSettingKindBool).interface(),
    Row("library.show_author", "0", kSettingGroupLibrary, kSettingKindBool).interface(),
    Row("library.show_tag_filter", "1", kSettingGroupLibrary, kSettingKindBool).interface(),
    Row("app.predictive_back", "1", kSettingGroupAppShell, kSettingKindBool).interface(),
    Row("interaction.haptics", "1", kSettingGroupAppShell, kSettingKindBool).interface(),
    Row("library.cover_shadow", "default", kSettingGroupLibrary, kSettingKindChoice)
        .choices(kLibraryCoverShadowValues)
        .interface(),
    Row("library.uniform_cover_ratio", "1", kSettingGroupLibrary, kSettingKindBool).interface(),
    Row("library.exclude_from_ai_profile", "0", kSettingGroupLibrary, kSettingKindBool)
        .scope(kSettingSynced),
    Row("reading.goal.v1", "{\"daily_read_minutes\":30,\"yearly_finished_book_count\":12}",
        kSettingGroupReadingHome, kSettingKindText)
        .scope(kSettingSynced),
    Row("home.cards.v1",
        "{\"version\":1,\"kinds\":[\"reading_goal\",\"reading_streak\",\"reading_volume\","
        "\"library_collection\",\"reading_habit\"]}",
        kSettingGroupReadingHome, kSettingKindText)
        .interface(),
    Row("import.text_heading_regex", kDefaultTextHeadingPattern, kSettingGroupLibrary,
        kSettingKindText)
        .scope(kSettingSynced),
    Row("cloud.local_books.import_sync_mode", "sync", kSettingGroupCloud, kSettingKindChoice)
        .choices(kCloudLocalBooksImportSyncModeValues)
        .interface(),
    Row("cloud.sync.enabled", "0", kSettingGroupCloud, kSettingKindBool).interface().fixed(),
    Row("cloud.sync.provider_preset", "", kSettingGroupCloud, kSettingKindChoice)
        .choices(kCloudSyncProviderPresetValues)
        .fixed(),
    Row("cloud.sync.provider_account_id", "", kSettingGroupCloud, kSettingKindText)
        .interface()
        .fixed(),
    Row("profile.auto_build_opt_in", "0", kSettingGroupReadingProfile, kSettingKindBool)
        .interface(),
    Row("onboarding.completed", "0", kSettingGroupOnboarding, kSettingKindBool).interface(),
    Row("app.language", "", kSettingGroupOnboarding, kSettingKindChoice)
        .choices(kAppLanguageValues)
        .interface(),
}};

}  // namespace

// A view of the whole table in its written order. It stays valid while the program runs, and the
// caller frees nothing.
std::span<const SettingDefinition> settings_registry() { return kRegistry; }

// Walks the table from the top and compares the whole key, letter case included. The result points
// into the table, so it can be kept and is not to be freed. An unknown key gives null, which
// callers have to test before use.
const SettingDefinition* setting_definition_for_key(std::string_view key) {
  for (const auto& entry : kRegistry) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// Rows of one group are scattered over the table, so the whole of it is scanned. The result keeps
// table order, which means that moving a row changes the order callers see.
std::vector<const SettingDefinition*> list_setting_definitions(uint8_t group) {
  std::vector<const SettingDefinition*> out;
  for (const auto& entry : kRegistry) {
    // kAllSettingGroups stands for no filter and is tested first. With it, every row is returned;
    // a group number that no row uses gives an empty list and no error.
    if (group == kAllSettingGroups || entry.group == group) out.push_back(&entry);
  }
  return out;
}

// Scope alone decides here. Rows that are not writable through the settings commands are included,
// as ai.reading_prompts.v1 shows: it is both synced and fixed.
std::vector<const SettingDefinition*> list_synced_setting_definitions() {
  std::vector<const SettingDefinition*> out;
  for (const auto& entry : kRegistry) {
    // Both local scopes are left out by this comparison, so the API keys, which are
    // kSettingLocalUnexported, do not appear in the result.
    if (entry.sync_scope == kSettingSynced) out.push_back(&entry);
  }
  return out;
}

std::vector<std::string_view> list_structured_setting_keys() {
  std::vector<std::string_view> out;
  // The list of pointers is temporary and goes away after the loop, but the pointers lead into the
  // table and the keys are views of its literals, so the returned views stay valid.
  for (const auto* def : list_synced_setting_definitions()) out.push_back(def->key);
  return out;
}

}  // namespace bq::domain
