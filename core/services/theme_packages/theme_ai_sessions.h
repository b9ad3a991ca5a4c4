// Theme AI sessions: the in-memory registry of sessions that design a theme
// draft with the model, their busy, closed and stopped states and the checks
// a generation passes before any model call. Sessions live only in memory.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json/record.h"
#include "core/services/theme_packages/draft.h"
#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::theme_packages {

inline constexpr size_t kThemeAiContextLimit = 131'072;
inline constexpr std::string_view kThemeAiLockFailed = "theme AI lock";

struct ThemeAiSession {
  std::filesystem::path app_directory;
  std::string token;
  bool busy = false;
  bool closed = false;
  std::optional<std::string> active_request_id;
  std::set<std::string> stopped_request_ids;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  // (prompt, summary) of each finished generation.
  std::vector<std::pair<std::string, std::string>> history;
};
using SharedThemeAiSession = std::shared_ptr<PoisonedMutex<ThemeAiSession>>;

struct ThemeAiRequest {
  std::string session_id;
  std::string request_id;
  ReaderThemePackageDraft draft;
  std::string prompt;
  std::string locale;
};
BQ_JSON_STRICT_OBJECT_RECORD(ThemeAiRequest, "ThemeAiRequest",
                             field("sessionId", &ThemeAiRequest::session_id),
                             field("requestId", &ThemeAiRequest::request_id),
                             field("draft", &ThemeAiRequest::draft),
                             field("prompt", &ThemeAiRequest::prompt),
                             field("locale", &ThemeAiRequest::locale))

// A new idle session for the draft `token`, whose origin.json must exist.
Result<std::string> create_theme_ai_session(const std::filesystem::path& app_directory,
                                            std::string_view token);

Result<SharedThemeAiSession> find_theme_ai_session(const std::filesystem::path& app_directory,
                                                   std::string_view session_id);

// Records a stop (and closes the session when `close`); a running generation
// sees its cancel flag.
Status stop_theme_ai(const std::filesystem::path& app_directory, std::string_view session_id,
                     bool close, const std::optional<std::string>& request_id);

// The checks that need no model, in order: the prompt and the payload size.
Status check_theme_ai_request(const ThemeAiRequest& request);

// Marks the session busy for the request after the session checks; returns
// the session and its fresh cancel flag.
Result<std::pair<SharedThemeAiSession, std::shared_ptr<std::atomic<bool>>>>
begin_theme_ai_generation(const std::filesystem::path& app_directory,
                          const ThemeAiRequest& request);

// Makes the session idle again, however the generation ended.
void release_theme_ai_generation(const SharedThemeAiSession& session);

}  // namespace bq::theme_packages
