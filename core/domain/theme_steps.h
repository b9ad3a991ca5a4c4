// Small steps of theme drafts and the theme-designing agent.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::domain {

struct ThemePackageLockState {};
using ThemePackageLock = PoisonedMutex<ThemePackageLockState>;
// The one lock that serialises changes to drafts and installed packages.
ThemePackageLock& theme_package_lock();
inline constexpr std::string_view kThemePackageLockFailed = "theme package lock failed";

// "invalid theme draft token" unless the token is a UUID; the directory is
// its canonical text under ReaderThemePackageDrafts.
Result<std::filesystem::path> resolve_theme_draft_dir(const std::filesystem::path& app_directory,
                                                      std::string_view token);

// Removes the draft's directory; a draft already gone is a success.
Status discard_theme_draft(const std::filesystem::path& app_directory, std::string_view token);

// The package's localised texts in the fixed order of candidate tags.
std::vector<std::pair<std::string, std::string>> localized_texts_in_order(
    const std::map<std::string, std::string>& texts);

struct ThemeAiState {
  std::optional<std::string> active_run_id;
  bool busy = false;
};

// Clears the active run and the busy marker when a run ends.
class ThemeAiRunGuard {
 public:
  explicit ThemeAiRunGuard(PoisonedMutex<ThemeAiState>& state) : state_(&state) {}
  ThemeAiRunGuard(const ThemeAiRunGuard&) = delete;
  ThemeAiRunGuard& operator=(const ThemeAiRunGuard&) = delete;
  ~ThemeAiRunGuard();

 private:
  PoisonedMutex<ThemeAiState>* state_;
};

}  // namespace bq::domain
