#include "core/domain/settings_registry.h"

#include <array>

namespace bq::domain {

const std::string_view kDefaultTextHeadingPattern =
    R"((?i:(?:第\s*[\p{Nd}零〇○一二两三四五六七八九十百千万亿IVXLCDM]+\s*[章回节卷部篇集話巻]|(?:chapter|part|book|volume|section)\s*[\p{Nd}IVXLCDM]+)(?:\s*[:：.．、)）\-–—]?\s*.*)?))";

namespace {

constexpr std::string_view kAppThemeModeValues[] = {"system", "light", "dark"};
constexpr std::string_view kAppColorToneValues[] = {"default", "warm", "accent", "colorful"};
constexpr std::string_view kAppColorToneIntensityValues[] = {"subtle", "standard", "rich"};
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
constexpr std::string_view kAppOpenOnLaunchValues[] = {"cover_flow", "reading", "library"};
constexpr std::string_view kAppAnnotationPresentationValues[] = {"popover", "panel"};
constexpr std::string_view kReaderWorkspacePresentationValues[] = {"default", "panel", "sheet"};
constexpr std::string_view kAppUiIconHomeValues[] = {"tent", "house"};
constexpr std::string_view kAppUiIconBarValues[] = {"auto", "filled", "outline"};
constexpr std::string_view kAppUiIconLabelsValues[] = {"hidden", "visible"};
constexpr std::string_view kAppIdeasSearchTextSizeValues[] = {"smaller", "default", "larger"};
constexpr std::string_view kAppTitleFontValues[] = {"source_han_serif", "system"};
constexpr std::string_view kAppBookContentFontValues[] = {"source_han_serif", "system"};
constexpr std::string_view kIdeasViewModeValues[] = {"all", "books"};
constexpr std::string_view kReaderPageTurnModeValues[] = {"curl",     "opacity", "no",
                                                          "disabled", "scroll",  "pan"};
constexpr std::string_view kReaderCoverAnimationModeValues[] = {"efficient", "morph", "fast"};
constexpr std::string_view kReaderQuickActionValues[] = {
    "bookmark", "ask_book", "highlight", "note", "toc", "search", "none"};
constexpr std::string_view kReaderLookupActionValues[] = {"ai", "system", "web"};
constexpr std::string_view kReaderDefaultThemeScopeValues[] = {"global", "book"};
constexpr std::string_view kReaderHighlightClickActionValues[] = {"menu", "view"};
constexpr std::string_view kReaderNoteClickActionValues[] = {"menu", "view"};
constexpr std::string_view kReaderBookmarkSortValues[] = {"added_time", "chapter_position"};
constexpr std::string_view kReaderHighlightSortValues[] = {"added_time", "chapter_position"};
constexpr std::string_view kTtsProviderValues[] = {"system", "custom"};
constexpr std::string_view kLlmProviderValues[] = {"", "apple_intelligence", "custom"};
constexpr std::string_view kLlmModelProtocolValues[] = {"", "openai", "anthropic", "google"};
constexpr std::string_view kLibraryDisplayStyleValues[] = {"grid", "list"};
constexpr std::string_view kLibraryDisplayDensityValues[] = {"comfortable", "compact"};
constexpr std::string_view kLibraryCoverShadowValues[] = {"default", "soft"};
constexpr std::string_view kCloudLocalBooksImportSyncModeValues[] = {"sync", "local_only", "ask"};
constexpr std::string_view kCloudSyncProviderPresetValues[] = {
    "", "i_cloud", "one_drive", "google_drive", "webdav", "s3"};
constexpr std::string_view kAppLanguageValues[] = {
    "", "zh-Hans", "zh-HK", "zh-TW", "en", "ja", "ko", "de", "fr", "es", "it", "pt", "ru"};

const SettingDefinition def(std::string_view key, std::string_view default_value,
                            std::span<const std::string_view> allowed, uint8_t group, uint8_t kind,
                            uint8_t sync_scope, uint8_t fourth_flag, uint8_t secret, uint8_t listed,
                            uint8_t writable) {
  return SettingDefinition{key,         default_value, allowed, group,    kind, sync_scope,
                           fourth_flag, secret,        listed,  writable, 0};
}

const std::array<SettingDefinition, 112> kRegistry = {
    def("app.theme_mode", "system", kAppThemeModeValues, 0, 2, 1, 1, 0, 1, 1),
    def("app.color_tone", "default", kAppColorToneValues, 0, 2, 1, 1, 0, 1, 1),
    def("app.color_tone_intensity", "standard", kAppColorToneIntensityValues, 0, 2, 1, 1, 0, 1, 1),
    def("app.color_tone_hue", "210", {}, 0, 1, 1, 1, 0, 1, 1),
    def("app.accent_palette", "brindle_quay", kAppAccentPaletteValues, 0, 2, 1, 1, 0, 1, 1),
    def("app.icon_follow_accent", "0", {}, 0, 0, 1, 1, 0, 1, 1),
    def("app.startup_tab", "reading", kAppStartupTabValues, 0, 2, 1, 1, 0, 1, 1),
    def("app.open_on_launch", "reading", kAppOpenOnLaunchValues, 0, 2, 1, 1, 0, 1, 1),
    def("app.start_from_library", "0", {}, 0, 0, 1, 1, 0, 0, 0),
    def("app.hide_overview_tab", "0", {}, 0, 0, 1, 1, 0, 1, 1),
    def("app.annotation_presentation", "popover", kAppAnnotationPresentationValues, 2, 2, 1, 1, 0,
        1, 1),
    def("reader.workspace_presentation", "default", kReaderWorkspacePresentationValues, 2, 2, 1, 1,
        0, 1, 1),
    def("app.ui_icon_home", "tent", kAppUiIconHomeValues, 0, 2, 1, 1, 0, 1, 1),
    def("app.ui_icon_bar", "auto", kAppUiIconBarValues, 0, 2, 1, 1, 0, 1, 1),
    def("app.ui_icon_labels", "hidden", kAppUiIconLabelsValues, 0, 2, 1, 1, 0, 1, 1),
    def("app.ideas_search_text_size", "default", kAppIdeasSearchTextSizeValues, 0, 2, 1, 1, 0, 1,
        1),
    def("app.title_font", "source_han_serif", kAppTitleFontValues, 0, 2, 1, 1, 0, 1, 1),
    def("app.book_content_font", "source_han_serif", kAppBookContentFontValues, 0, 2, 1, 1, 0, 1,
        1),
    def("app.disable_page_serif", "0", {}, 0, 0, 1, 1, 0, 0, 0),
    def("app.hide_ideas_tab", "0", {}, 0, 0, 1, 1, 0, 1, 1),
    def("app.hide_search_tab", "0", {}, 0, 0, 1, 1, 0, 1, 1),
    def("ideas.view_mode", "all", kIdeasViewModeValues, 5, 2, 1, 1, 0, 1, 1),
    def("reader.always_new_note", "1", {}, 1, 0, 1, 1, 0, 1, 1),
    def("reader.shortcuts.v1", "", {}, 1, 1, 1, 1, 0, 1, 1),
    def("reader.always_new_ask_book_conversation", "0", {}, 1, 0, 1, 1, 0, 1, 1),
    def("desktop.single_window", "0", {}, 1, 0, 1, 1, 0, 1, 1),
    def("reader.split_large_sections", "0", {}, 1, 0, 1, 1, 0, 1, 1),
    def("reader.mark_all_notes", "1", {}, 1, 0, 1, 1, 0, 1, 1),
    def("reader.tap_to_turn", "1", {}, 1, 0, 1, 1, 0, 1, 1),
    def("reader.volume_keys_to_turn", "0", {}, 1, 0, 1, 1, 0, 1, 1),
    def("reader.tap_always_next_page", "0", {}, 1, 0, 1, 1, 0, 1, 1),
    def("reader.tap_to_view_image", "1", {}, 1, 0, 1, 1, 0, 1, 1),
    def("reader.hover_preview", "1", {}, 1, 0, 1, 1, 0, 1, 1),
    def("reader.page_turn_mode", "opacity", kReaderPageTurnModeValues, 1, 2, 1, 1, 0, 1, 1),
    def("reader.cover_animation_mode", "efficient", kReaderCoverAnimationModeValues, 1, 2, 1, 1, 0,
        1, 1),
    def("reader.quick_action", "bookmark", kReaderQuickActionValues, 1, 2, 1, 1, 0, 1, 1),
    def("reader.use_traditional_toc", "0", {}, 1, 0, 1, 1, 0, 1, 1),
    def("reader.text_menu.v1", "[\"copy\",\"note\",\"auto\"]", {}, 1, 1, 1, 1, 0, 1, 1),
    def("reader.lookup_action", "ai", kReaderLookupActionValues, 1, 2, 1, 1, 0, 1, 1),
    def("reader.screen_brightness.v1", "{\"mode\":\"system\",\"level\":null}", {}, 1, 1, 1, 1, 0, 1,
        1),
    def("reader.default_theme_scope", "global", kReaderDefaultThemeScopeValues, 1, 2, 1, 1, 0, 1,
        1),
    def("reader.restore_on_launch", "1", {}, 1, 0, 1, 1, 0, 1, 1),
    def("reader.prevent_auto_lock", "1", {}, 1, 0, 1, 1, 0, 1, 1),
    def("reader.show_status_bar", "0", {}, 1, 0, 1, 1, 0, 1, 1),
    def("reader.highlight_click_action", "menu", kReaderHighlightClickActionValues, 1, 2, 1, 1, 0,
        1, 1),
    def("reader.note_click_action", "menu", kReaderNoteClickActionValues, 1, 2, 1, 1, 0, 1, 1),
    def("reader.hide_scrollbars", "0", {}, 1, 0, 1, 1, 0, 1, 1),
    def("reader.always_show_translation", "0", {}, 1, 0, 1, 1, 0, 1, 1),
    def("reader.wheel_to_turn", "0", {}, 1, 0, 1, 1, 0, 1, 1),
    def("reader.book_simulation", "1", {}, 1, 0, 1, 1, 0, 1, 1),
    def("reader.library_show_progress", "0", {}, 1, 0, 1, 1, 0, 1, 1),
    def("reader.show_random_book", "0", {}, 1, 0, 1, 1, 0, 1, 1),
    def("reader.hide_finished_books", "1", {}, 1, 0, 1, 1, 0, 1, 1),
    def("library.show_add_book", "0", {}, 5, 0, 1, 1, 0, 1, 1),
    def("reader.bookmark_sort", "added_time", kReaderBookmarkSortValues, 1, 2, 1, 1, 0, 1, 1),
    def("reader.highlight_sort", "added_time", kReaderHighlightSortValues, 1, 2, 1, 1, 0, 1, 1),
    def("reader.web_search_url_template", "", {}, 1, 1, 1, 1, 0, 1, 1),
    def("ai.reading_prompts.v1",
        "{\"version\":1,\"items\":[\"humanities\",\"spoiler_free\",\"plain_explanation\","
        "\"knowledge_structure\",\"critical_reading\",\"guided_thinking\"]}",
        {}, 4, 1, 0, 0, 0, 1, 0),
    def("reader.highlight_palette.v1",
        "{\"version\":1,\"items\":[{\"id\":\"yellow\",\"name\":\"yellow\",\"color\":\"#F6D768\"},{"
        "\"id\":\"green\",\"name\":\"green\",\"color\":\"#77C98F\"},{\"id\":\"pink\",\"name\":"
        "\"pink\",\"color\":\"#ED8FB4\"},{\"id\":\"blue\",\"name\":\"blue\",\"color\":\"#82B1FF\"}]"
        "}",
        {}, 1, 1, 0, 0, 0, 1, 1),
    def("library.default_cover.v1", "{}", {}, 5, 1, 0, 0, 0, 1, 1),
    def("reader.theme.v1", "{}", {}, 1, 1, 1, 1, 0, 1, 1),
    def("tts.enabled", "0", {}, 3, 0, 1, 0, 0, 1, 1),
    def("tts.provider", "system", kTtsProviderValues, 3, 1, 1, 0, 0, 1, 1),
    def("tts.base_url", "", {}, 3, 1, 1, 0, 0, 1, 1),
    def("tts.api_key", "", {}, 3, 1, 2, 0, 1, 1, 1),
    def("tts.model", "", {}, 3, 1, 1, 0, 0, 1, 1),
    def("tts.voice", "", {}, 3, 1, 1, 0, 0, 1, 1),
    def("tts.speed", "1.0", {}, 3, 1, 1, 0, 0, 1, 1),
    def("tts.auto_page_turn", "0", {}, 3, 0, 1, 0, 0, 1, 1),
    // The user's confirmation that the speech service's API key may go over
    // plain http to a host on a private network.
    def("tts.private_http_confirmed", "0", {}, 3, 0, 1, 0, 0, 1, 1),
    // A narrated book's page numbers, notes and sidebars are passed over
    // while its recording plays.
    def("tts.skip_extras", "0", {}, 3, 0, 1, 0, 0, 1, 1),
    def("llm.fast.base_url", "", {}, 4, 1, 1, 0, 0, 1, 1),
    def("llm.fast.api_key", "", {}, 4, 1, 2, 0, 1, 1, 1),
    def("llm.fast.model", "", {}, 4, 1, 1, 0, 0, 1, 1),
    def("llm.fast.anthropic_compatible", "0", {}, 4, 0, 1, 0, 0, 1, 1),
    def("llm.professional.base_url", "", {}, 4, 1, 1, 0, 0, 1, 1),
    def("llm.professional.api_key", "", {}, 4, 1, 2, 0, 1, 1, 1),
    def("llm.professional.model", "", {}, 4, 1, 1, 0, 0, 1, 1),
    def("llm.professional.anthropic_compatible", "0", {}, 4, 0, 1, 0, 0, 1, 1),
    def("llm.provider", "", kLlmProviderValues, 4, 2, 1, 0, 0, 1, 1),
    def("llm.model.base_url", "", {}, 4, 1, 1, 0, 0, 1, 1),
    def("llm.model.api_key", "", {}, 4, 1, 2, 0, 1, 1, 1),
    def("llm.model.model", "", {}, 4, 1, 1, 0, 0, 1, 1),
    def("llm.model.anthropic_compatible", "0", {}, 4, 0, 1, 0, 0, 1, 1),
    def("llm.model.protocol", "", kLlmModelProtocolValues, 4, 2, 1, 0, 0, 1, 1),
    def("llm.feature_overrides.v1", "{}", {}, 4, 1, 2, 0, 1, 1, 1),
    def("ai.enabled", "0", {}, 4, 0, 1, 1, 0, 1, 1),
    def("ai.auto_suggest_questions", "1", {}, 4, 0, 1, 0, 0, 1, 1),
    def("ai.auto_optimize_suggested_questions", "1", {}, 4, 0, 1, 0, 0, 1, 1),
    def("ai.max_request_concurrency", "3", {}, 4, 1, 1, 0, 0, 1, 1),
    // The user's confirmation that an API key may go over plain http to a
    // host on a private network.
    def("llm.private_http_confirmed", "0", {}, 4, 0, 1, 0, 0, 1, 1),
    def("library.sort.v1", "{\"field\":\"recent_read\",\"order\":\"descending\"}", {}, 5, 1, 1, 1,
        0, 1, 1),
    def("library.display_style", "grid", kLibraryDisplayStyleValues, 5, 2, 1, 1, 0, 1, 1),
    def("library.display_density", "comfortable", kLibraryDisplayDensityValues, 5, 2, 1, 1, 0, 1,
        1),
    def("library.show_title", "1", {}, 5, 0, 1, 1, 0, 1, 1),
    def("library.show_author", "0", {}, 5, 0, 1, 1, 0, 1, 1),
    def("library.show_tag_filter", "1", {}, 5, 0, 1, 1, 0, 1, 1),
    def("app.predictive_back", "1", {}, 0, 0, 1, 1, 0, 1, 1),
    def("interaction.haptics", "1", {}, 0, 0, 1, 1, 0, 1, 1),
    def("library.cover_shadow", "default", kLibraryCoverShadowValues, 5, 2, 1, 1, 0, 1, 1),
    def("library.uniform_cover_ratio", "1", {}, 5, 0, 1, 1, 0, 1, 1),
    def("library.exclude_from_ai_profile", "0", {}, 5, 0, 0, 0, 0, 1, 1),
    def("reading.goal.v1", "{\"daily_read_minutes\":30,\"yearly_finished_book_count\":12}", {}, 2,
        1, 0, 0, 0, 1, 1),
    def("home.cards.v1",
        "{\"version\":1,\"kinds\":[\"reading_goal\",\"reading_streak\",\"reading_volume\","
        "\"library_collection\",\"reading_habit\"]}",
        {}, 2, 1, 1, 1, 0, 1, 1),
    def("import.text_heading_regex", kDefaultTextHeadingPattern, {}, 5, 1, 0, 0, 0, 1, 1),
    def("cloud.local_books.import_sync_mode", "sync", kCloudLocalBooksImportSyncModeValues, 6, 2, 1,
        1, 0, 1, 1),
    def("cloud.sync.enabled", "0", {}, 6, 0, 1, 1, 0, 1, 0),
    def("cloud.sync.provider_preset", "", kCloudSyncProviderPresetValues, 6, 2, 1, 0, 0, 1, 0),
    def("cloud.sync.provider_account_id", "", {}, 6, 1, 1, 1, 0, 1, 0),
    def("profile.auto_build_opt_in", "0", {}, 7, 0, 1, 1, 0, 1, 1),
    def("onboarding.completed", "0", {}, 8, 0, 1, 1, 0, 1, 1),
    def("app.language", "", kAppLanguageValues, 8, 2, 1, 1, 0, 1, 1),
};

}  // namespace

std::span<const SettingDefinition> settings_registry() { return kRegistry; }

const SettingDefinition* setting_definition_for_key(std::string_view key) {
  for (const auto& entry : kRegistry) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

std::vector<const SettingDefinition*> list_setting_definitions(uint8_t group) {
  std::vector<const SettingDefinition*> out;
  for (const auto& entry : kRegistry) {
    if (group == kAllSettingGroups || entry.group == group) out.push_back(&entry);
  }
  return out;
}

std::vector<const SettingDefinition*> list_synced_setting_definitions() {
  std::vector<const SettingDefinition*> out;
  for (const auto& entry : kRegistry) {
    if (entry.sync_scope == kSettingSynced) out.push_back(&entry);
  }
  return out;
}

std::vector<std::string_view> list_structured_setting_keys() {
  std::vector<std::string_view> out;
  for (const auto* def : list_synced_setting_definitions()) out.push_back(def->key);
  return out;
}

bool is_llm_setting_key(std::string_view key) {
  static constexpr std::string_view kKeys[] = {"llm.provider",
                                               "llm.model.base_url",
                                               "llm.model.api_key",
                                               "llm.model.model",
                                               "llm.model.anthropic_compatible",
                                               "llm.model.protocol",
                                               "llm.feature_overrides.v1"};
  for (auto k : kKeys) {
    if (k == key) return true;
  }
  return false;
}

}  // namespace bq::domain
