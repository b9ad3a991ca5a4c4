// The private copy of a theme draft that one theme AI run edits: a scratch
// draft directory beside the session's draft holding its origin and the
// resource files its manifest lists. Only the run's commit copies anything
// back; the scratch directory is removed however the run ends.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/services/theme_packages/draft.h"
#include "core/utils/error.h"

namespace bq::theme_packages {

inline constexpr std::string_view kInvalidResourcePath = "invalid resource path";
inline constexpr std::string_view kThemeDraftIdentityMismatch = "theme draft identity mismatch";

// Under the theme package lock: a new scratch directory with the session
// draft's origin.json and resource files; returns the draft under the
// scratch token. A resource path that is unsafe, outside assets/ or reached
// through a symbolic link is refused with "invalid resource path". On any
// failure no scratch directory is left.
Result<ReaderThemePackageDraft> prepare_theme_ai_working_copy(
    const std::filesystem::path& app_directory, const ReaderThemePackageDraft& session_draft);

// Removes the scratch directory under the theme package lock; errors are
// ignored.
void discard_theme_ai_working_copy(const std::filesystem::path& app_directory,
                                   std::string_view scratch_token);

}  // namespace bq::theme_packages
