// One theme AI generation: the model edits a private working copy of the
// session's draft through the five theme tools, in rounds, with native tool
// calls or with calls written as JSON in its reply text; a successful
// theme.finish brings the copy back into the session's draft. Nothing is
// saved as a package here.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/ai/clients/llm_records.h"
#include "core/domain/llm_config.h"
#include "core/json/record.h"
#include "core/services/theme_packages/theme_ai_sessions.h"
#include "core/services/theme_packages/theme_ai_tools.h"

namespace bq::theme_packages {

inline constexpr unsigned kThemeAiModelCalls = 8;
inline constexpr size_t kThemeAiToolCalls = 24;
inline constexpr unsigned kThemeAiFailedValidations = 3;
inline constexpr size_t kThemeAiTranscriptBytes = 262'144;
inline constexpr double kThemeAiTemperature = 0.2;
inline constexpr std::string_view kFinishOnlyBudget =
    "Only the final theme.finish call remains in the tool budget.";

// What a started generation hands to the loop.
struct ThemeAiRun {
  ThemeAiRequest request;
  domain::LlmConfig config;
  std::vector<ThemeAiFontOption> catalogue;
  // The session's earlier (prompt, summary) turns, oldest first.
  std::vector<std::pair<std::string, std::string>> history;
  std::filesystem::path app_directory;
  SharedThemeAiSession session;
  std::shared_ptr<std::atomic<bool>> stop;
};

struct ThemeAiResult {
  std::string session_id;
  std::string request_id;
  // Under the session's own token.
  ReaderThemePackageDraft draft;
  std::string summary;
};
BQ_JSON_STRICT_OBJECT_RECORD(ThemeAiResult, "ThemeAiResult",
                             field("sessionId", &ThemeAiResult::session_id),
                             field("requestId", &ThemeAiResult::request_id),
                             field("draft", &ThemeAiResult::draft),
                             field("summary", &ThemeAiResult::summary))

// Blocking; runs the request to its end. However it ends, the scratch
// directory is gone and the session is idle again; only a success changes
// the session's draft directory and history.
Result<ThemeAiResult> run_theme_ai_tool_loop(const ai::clients::LlmClientSet& clients,
                                             ThemeAiRun run);

}  // namespace bq::theme_packages
