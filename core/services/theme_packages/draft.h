// Theme drafts as far as other steps need them: the draft record exchanged
// with the front end, the draft's origin and its identity check, and the
// removal of a package file from a draft.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/services/theme_packages/manifest.h"
#include "core/utils/error.h"

namespace bq::theme_packages {

inline constexpr std::string_view kThemeDraftIdentityChanged = "theme draft identity changed";

struct ReaderThemePackageDraft {
  std::string token;
  ReaderThemePackageManifest manifest;
  std::string common_css;
  std::optional<std::string> light_css;
  std::optional<std::string> dark_css;
  // Family of each package-font alias to its display names by locale key.
  std::map<std::string, std::map<std::string, std::string>> font_names;
};

BQ_JSON_STRICT_OBJECT_RECORD(ReaderThemePackageDraft, "ReaderThemePackageDraft",
                             field("token", &ReaderThemePackageDraft::token),
                             field("manifest", &ReaderThemePackageDraft::manifest),
                             field("commonCss", &ReaderThemePackageDraft::common_css),
                             field("lightCss", &ReaderThemePackageDraft::light_css,
                                   null_when_absent),
                             field("darkCss", &ReaderThemePackageDraft::dark_css, null_when_absent),
                             field("fontNames", &ReaderThemePackageDraft::font_names, defaulted))

// `origin.json` of a draft directory, written when the draft is opened.
struct DraftOrigin {
  std::string id;
  std::optional<std::string> content_hash;
};

BQ_JSON_STRICT_OBJECT_RECORD(DraftOrigin, "DraftOrigin", field("id", &DraftOrigin::id),
                             field("content_hash", &DraftOrigin::content_hash, null_when_absent))

inline constexpr std::string_view kDraftOriginFileName = "origin.json";

// The draft directory's origin.json, whole and parsed.
Result<std::string> read_draft_origin_bytes(const std::filesystem::path& file);
Result<DraftOrigin> read_draft_origin(const std::filesystem::path& file);

// Checks that the draft directory of `draft.token` was opened for the
// draft's manifest id; "theme draft identity changed" otherwise. Takes no
// lock: callers hold the theme package lock.
Status load_theme_draft_origin(const std::filesystem::path& app_directory,
                               const ReaderThemePackageDraft& draft);

// Under the theme package lock and after the identity check: drops the
// resources at `path`, the font aliases whose package font is that path and
// the font names no remaining alias has. Files in the draft directory stay.
Result<ReaderThemePackageDraft> remove_draft_package_file(
    const std::filesystem::path& app_directory, ReaderThemePackageDraft draft,
    std::string_view path);

}  // namespace bq::theme_packages
