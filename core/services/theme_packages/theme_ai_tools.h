// The five tools through which the theme-designing model edits the working
// copy of a theme draft: their definitions as the model sees them, the views
// of a draft and of the App fonts that they return, and the code that runs a
// checked call against the working draft. Nothing here saves a package.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "core/ai/tool_schema.h"
#include "core/services/theme_packages/draft.h"

namespace bq::theme_packages {

// One font the model may pick: a built-in font (no file) or a user font.
struct ThemeAiFontOption {
  std::string id;
  std::string display_name;
  std::optional<std::filesystem::path> file_path;
};

inline constexpr size_t kThemeFontPageSize = 30;
inline constexpr size_t kThemeEditValueMaxChars = 131'072;
inline constexpr size_t kThemeSummaryMaxBytes = 4'096;

// Effect classes of the theme tools.
inline constexpr uint8_t kThemeToolReadOnly = 0;
inline constexpr uint8_t kThemeToolChangesDraft = 1;

// "theme." + `short_name`; read and fonts are read-only, the others change
// the working draft.
ai::AiToolDefinition make_theme_tool_definition(
    std::string_view short_name, std::string description,
    std::vector<std::pair<std::string, ai::AiToolSchema>> parameters,
    std::vector<std::string> required);

// theme.read, theme.fonts, theme.add_font, theme.update, theme.finish.
std::vector<ai::AiToolDefinition> theme_tool_definitions();

// What the model sees of a draft: no token, id, paths or font names.
nlohmann::json theme_draft_snapshot_json(const ReaderThemePackageDraft& draft);

// `count` catalogue entries from `offset` on.
nlohmann::json theme_font_list_json(const std::vector<ThemeAiFontOption>& catalogue, size_t offset,
                                    size_t count);

struct ThemeToolFailure {
  std::string message;
  // A theme.finish whose draft did not validate; the loop counts these.
  bool failed_validation = false;
};

// What one run of the agent keeps between its calls.
struct ThemeToolContext {
  ReaderThemePackageDraft& draft;
  // App font id to the CSS family it was added under during this run.
  std::map<std::string, std::string>& added_fonts;
  const std::vector<ThemeAiFontOption>& catalogue;
  const std::filesystem::path& app_directory;
};

// Runs the tool `name` (one of the five) with arguments already checked
// against its schema. A failure leaves the draft record as it was.
tl::expected<nlohmann::json, ThemeToolFailure> run_theme_tool(std::string_view name,
                                                              const nlohmann::json& arguments,
                                                              size_t calls_in_reply,
                                                              ThemeToolContext& context);

}  // namespace bq::theme_packages
