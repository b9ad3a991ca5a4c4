/*
 * Makes and removes the scratch draft that one AI run edits. Preparation holds the theme package
 * lock, checks that the session's directory belongs to the same package, and fills a new directory
 * with the origin file and the listed resources. The draft record itself is copied in memory and
 * differs from the session's only in its token. If filling fails, the partly written directory is
 * removed before the error is returned.
 */
#include "core/services/theme_packages/theme_ai_working_copy.h"

#include "core/domain/theme_steps.h"
#include "core/services/theme_packages/package_files.h"
#include "core/services/theme_packages/package_path.h"
#include "core/utils/files.h"
#include "core/utils/uuid.h"

namespace bq::theme_packages {

namespace fs = std::filesystem;

namespace {

Status io_failure(const std::error_code& ec, const fs::path& path) {
  return fail(Error::from_error_code(ec).context("cannot write " + display_path(path)));
}

// The resource's path inside `root`, after the path rules, with no symbolic
// link on the way to the file.
Result<fs::path> resource_source(const fs::path& root, std::string_view path) {
  if (!check_theme_package_path(path) || !path.starts_with("assets/")) {
    return fail(std::string(kInvalidResourcePath));
  }
  // Tests each prefix in turn: for "assets/sub/x.png" that is assets, assets/sub and then the
  // file, so a linked directory is caught as well as a linked file. A part that doesn't exist is
  // no link and passes here; the copy then fails on it.
  fs::path current = root;
  for (const fs::path& part : fs::path(std::string(path))) {
    current /= part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(current, ec))) {
      return fail(std::string(kInvalidResourcePath));
    }
  }
  return current;
}

// May stop halfway and leave files behind; the caller does the clean-up.
Status fill_working_copy(const fs::path& source_dir, const fs::path& scratch_dir,
                         const std::string& origin, const ReaderThemePackageDraft& draft) {
  std::error_code ec;
  fs::create_directories(scratch_dir / "assets", ec);
  if (ec) return io_failure(ec, scratch_dir);
  BQ_CHECK(write_package_file(scratch_dir / kDraftOriginFileName, origin));
  for (const ReaderThemePackageResource& resource : draft.manifest.resources) {
    const fs::path from = BQ_TRY(resource_source(source_dir, resource.path));
    const fs::path to = scratch_dir / resource.path;
    // A resource may lie deeper than assets/, and copy_file doesn't create directories.
    fs::create_directories(to.parent_path(), ec);
    if (ec) return io_failure(ec, to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return io_failure(ec, to);
  }
  return {};
}

}  // namespace

Result<ReaderThemePackageDraft> prepare_theme_ai_working_copy(
    const fs::path& app_directory, const ReaderThemePackageDraft& session_draft) {
  auto lock = BQ_TRY(
      domain::theme_package_lock().lock_or_fail(std::string(domain::kThemePackageLockFailed)));
  const fs::path source_dir =
      BQ_TRY(domain::resolve_theme_draft_dir(app_directory, session_draft.token));
  // The raw bytes are kept so that the scratch origin is an exact copy; the parsed form below
  // serves only for the identity check.
  const std::string origin_bytes =
      BQ_TRY(read_draft_origin_bytes(source_dir / kDraftOriginFileName));
  const DraftOrigin origin = BQ_TRY(read_draft_origin(source_dir / kDraftOriginFileName));
  if (origin.id != session_draft.manifest.id) {
    return fail(std::string(kThemeDraftIdentityMismatch));
  }
  ReaderThemePackageDraft copy = session_draft;
  copy.token = new_uuid_string();
  const fs::path scratch_dir = BQ_TRY(domain::resolve_theme_draft_dir(app_directory, copy.token));
  if (auto filled = fill_working_copy(source_dir, scratch_dir, origin_bytes, session_draft);
      !filled) {
    // A separate error code, so a failed removal cannot replace the error that is returned.
    std::error_code ec;
    fs::remove_all(scratch_dir, ec);
    return tl::unexpected(filled.error());
  }
  return copy;
}

void discard_theme_ai_working_copy(const fs::path& app_directory, std::string_view scratch_token) {
  // Takes the theme package lock itself.
  (void)domain::discard_theme_draft(app_directory, scratch_token);
}

}  // namespace bq::theme_packages
