// Editing theme packages as drafts: a draft directory under
// ReaderThemePackageDrafts/{token} holds origin.json and the draft's files;
// the manifest and stylesheet texts travel in the draft record. Every
// operation here holds the theme package lock for its whole run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/services/theme_packages/draft.h"
#include "core/services/theme_packages/package_files.h"
#include "core/services/theme_packages/package_store.h"
#include "core/utils/error.h"

namespace bq::theme_packages {

inline constexpr std::string_view kThemeDraftsDirName = "ReaderThemePackageDrafts";
// Drafts untouched for longer than this are removed by the next opening.
inline constexpr int64_t kStaleDraftSeconds = 604'800;

struct ThemeDraftValidation {
  bool valid = false;
  // The problem's sentence, for the log and for a model editing the draft.
  std::optional<std::string> diagnostic;
  // The problem itself, with its code and fields, for the interface; the
  // command layer replies it as it replies a failure.
  std::optional<Error> problem;
};
BQ_JSON_RECORD(ThemeDraftValidation, "ThemeDraftValidation",
               field("valid", &ThemeDraftValidation::valid),
               field("diagnostic", &ThemeDraftValidation::diagnostic, null_when_absent))

enum class DraftFileKind { kResource, kFont };

// A new draft: a copy of the installed package `id`, or an untitled theme.
// Drafts older than seven days (by `now`, Unix seconds) are removed first.
Result<ReaderThemePackageDraft> open_theme_package_draft(const std::filesystem::path& app_directory,
                                                         const std::optional<std::string>& id,
                                                         int64_t now);

// Rebuilds `font_names` from the package fonts in the draft directory. The
// caller holds the lock.
Status refresh_theme_draft_font_names(const std::filesystem::path& app_directory,
                                      ReaderThemePackageDraft& draft);

// Writes the draft as a package file at `output`. The caller holds the lock.
// A package written only to be read back and checked is stored: the
// members' compression has no bearing on their validity.
Status write_theme_draft_package(const std::filesystem::path& app_directory,
                                 const ReaderThemePackageDraft& draft,
                                 const std::filesystem::path& output,
                                 PackageCompression compression = PackageCompression::kDeflated);

// Builds the package as saving would and reads it back; a failure is the
// diagnostic. A poisoned lock or a bad token is an error.
Result<ThemeDraftValidation> validate_theme_draft(const std::filesystem::path& app_directory,
                                                  const ReaderThemePackageDraft& draft);

// Installs the draft when the installed package is still the one the draft
// was opened from, then removes the draft directory.
Result<ReaderThemePackageSummary> save_theme_draft(const std::filesystem::path& app_directory,
                                                   const ReaderThemePackageDraft& draft);

// Adds an image resource or a font file to the draft.
Result<ReaderThemePackageDraft> add_theme_draft_file(const std::filesystem::path& app_directory,
                                                     ReaderThemePackageDraft draft,
                                                     const std::filesystem::path& source,
                                                     const std::optional<std::string>& filename,
                                                     DraftFileKind kind);

// Drops a font family; its package font files leave the manifest unless
// another alias still uses them. Files stay in the draft directory.
Result<ReaderThemePackageDraft> remove_theme_draft_font(const std::filesystem::path& app_directory,
                                                        ReaderThemePackageDraft draft,
                                                        std::string_view family);

// Brings a working copy of `draft` back: copies the resources the draft lacks
// and returns the copy's record under the draft's token.
Result<ReaderThemePackageDraft> merge_theme_draft_copy(const std::filesystem::path& app_directory,
                                                       const ReaderThemePackageDraft& draft,
                                                       ReaderThemePackageDraft copy);

}  // namespace bq::theme_packages
