/*
 * Ties a draft held by the caller to its directory on disk and edits its manifest in memory. The
 * token leads to the directory, whose origin file is read with a size cap and parsed, and the id
 * found there must equal the id in the draft's manifest. The removal takes the package lock first
 * and runs that check before it touches anything. It changes only the record it returns; the
 * caller has to keep that result, because nothing is written.
 */
#include "core/services/theme_packages/draft.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/domain/theme_steps.h"
#include "core/services/theme_packages/package_errors.h"
#include "core/utils/files.h"

namespace bq::theme_packages {

namespace fs = std::filesystem;

namespace {

// origin.json holds two short texts; anything near this size is not one.
constexpr uint64_t kDraftOriginMaxBytes = 64 * 1024;

}  // namespace

Result<std::string> read_draft_origin_bytes(const fs::path& file) {
  auto bytes = read_file_bounded(file, kDraftOriginMaxBytes);
  if (!bytes) {
    const FileReadError& e = bytes.error();
    const std::string what = "read " + display_path(file);
    switch (e.kind) {
      case FileReadError::Kind::kNotRegular:
        return fail(Error(what + ": not a regular file"));
      case FileReadError::Kind::kTooLarge:
        return fail(Error(what + ": file is too large"));
      // Only this kind of failure carries a system error number worth reporting.
      default:
        return fail(Error::from_errno(e.sys_errno).context(what));
    }
  }
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

Result<DraftOrigin> read_draft_origin(const fs::path& file) {
  const std::string text = BQ_TRY(read_draft_origin_bytes(file));
  return bq::json::read_text<DraftOrigin>(text);
}

Status load_theme_draft_origin(const fs::path& app_directory,
                               const ReaderThemePackageDraft& draft) {
  const fs::path dir = BQ_TRY(domain::resolve_theme_draft_dir(app_directory, draft.token));
  const DraftOrigin origin = BQ_TRY(read_draft_origin(dir / kDraftOriginFileName));
  // The manifest comes from the caller, so a changed id would otherwise let one draft's directory
  // be used for another theme.
  if (origin.id != draft.manifest.id) {
    return fail(
        Error(std::string(kThemeDraftChangedCode), std::string(kThemeDraftIdentityChanged)));
  }
  return {};
}

Result<ReaderThemePackageDraft> remove_draft_package_file(const fs::path& app_directory,
                                                          ReaderThemePackageDraft draft,
                                                          std::string_view path) {
  auto lock = BQ_TRY(
      domain::theme_package_lock().lock_or_fail(std::string(domain::kThemePackageLockFailed)));
  BQ_CHECK(load_theme_draft_origin(app_directory, draft));

  ReaderThemePackageManifest& manifest = draft.manifest;
  std::erase_if(manifest.resources,
                [&](const ReaderThemePackageResource& r) { return r.path == path; });
  std::erase_if(manifest.font_aliases, [&](const ReaderThemePackageFontAlias& alias) {
    // Aliases with any other kind of source give null here and stay.
    const auto* package = std::get_if<PackageFontSource>(&alias.source);
    return package && package->path == path;
  });
  // The views point into the alias list, so the list must not change until the font names are
  // filtered.
  std::set<std::string_view> families;
  for (const ReaderThemePackageFontAlias& alias : manifest.font_aliases) {
    families.insert(alias.family);
  }
  std::erase_if(draft.font_names, [&](const auto& entry) { return !families.count(entry.first); });
  return draft;
}

}  // namespace bq::theme_packages
