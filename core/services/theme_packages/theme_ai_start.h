// The start of a theme AI generation: the request checks, the model
// configuration of theme design, the fonts the model may choose from and the
// session's move to busy. Run under the library connection lock; the model
// work that follows runs without it.
#pragma once

#include <filesystem>
#include <vector>

#include "core/services/settings/settings_store.h"
#include "core/services/theme_packages/theme_ai_tool_loop.h"

namespace bq::theme_packages {

// The three built-in fonts, then the user's live fonts whose file resolves.
Result<std::vector<ThemeAiFontOption>> theme_ai_font_catalogue(
    db::Connection& conn, const std::filesystem::path& app_directory);

// Fails, changing nothing, on an empty prompt, an oversized request, a
// missing or unusable professional-tier model, or a session that cannot
// take the request; otherwise the session is busy and the run is ready.
Result<ThemeAiRun> start_theme_ai_generation(const settings::SettingsStore& store,
                                             const std::filesystem::path& app_directory,
                                             ThemeAiRequest request);

}  // namespace bq::theme_packages
