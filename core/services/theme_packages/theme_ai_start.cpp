/*
 * Gathers what a theme run needs before the model is involved. start_theme_ai_generation goes
 * through the request, the model configuration and the font list first and takes the session last,
 * because a failure after that step would leave the session busy with no run to release it. The
 * finished ThemeAiRun then carries the session and its cancel flag to the tool loop.
 */
#include "core/services/theme_packages/theme_ai_start.h"

#include "core/ai/ai_config.h"
#include "core/db/rows/fonts/user_font_rows.h"

namespace bq::theme_packages {

namespace fs = std::filesystem;

Result<std::vector<ThemeAiFontOption>> theme_ai_font_catalogue(db::Connection& conn,
                                                               const fs::path& app_directory) {
  std::vector<ThemeAiFontOption> catalogue = {
      {"builtin:classic", "Classic — Source Han Serif / Times New Roman", std::nullopt},
      {"builtin:modern", "Modern — system sans serif", std::nullopt},
      {"builtin:source-han-serif", "Source Han Serif / 思源宋体", std::nullopt}};
  const auto rows = BQ_TRY(db::list_user_fonts_rows(conn, false));
  for (const db::UserFontRecord& listed : rows) {
    // Read again: a font removed since the listing is simply left out.
    auto font = db::get_user_font(conn, listed.uuid);
    // A read error on one font skips that font instead of failing the list.
    if (!font || !*font || (*font)->deleted_at) continue;
    auto path = db::resolve_user_font_path(app_directory, **font);
    if (!path) continue;
    catalogue.push_back({(*font)->uuid, (*font)->display_name, *path});
  }
  return catalogue;
}

Result<ThemeAiRun> start_theme_ai_generation(const settings::SettingsStore& store,
                                             const fs::path& app_directory,
                                             ThemeAiRequest request) {
  BQ_CHECK(check_theme_ai_request(request));
  const ai::LlmTierConfigs configs =
      ai::resolve_ai_feature_config(store, std::nullopt, "theme_package_generate");
  BQ_CHECK(
      ai::validate_llm_config(configs.professional, true, ai::read_llm_transport_rules(store)));
  std::vector<ThemeAiFontOption> catalogue =
      BQ_TRY(theme_ai_font_catalogue(store.db, app_directory));
  // Last step that can fail; from here the holder of the run must release the session.
  auto [session, stop] = BQ_TRY(begin_theme_ai_generation(app_directory, request));
  ThemeAiRun run;
  {
    auto guard = session->lock();
    // Copied under the lock, so the run works from a fixed history; a poisoned lock leaves it
    // empty.
    if (!guard.poisoned()) run.history = guard->history;
  }
  // Moved after begin_theme_ai_generation, which still reads the request's ids, draft and prompt.
  run.request = std::move(request);
  run.config = configs.professional;
  run.catalogue = std::move(catalogue);
  run.app_directory = app_directory;
  run.session = std::move(session);
  run.stop = std::move(stop);
  return run;
}

}  // namespace bq::theme_packages
