/*
 * Opens a package file as an archive, reads its theme.json through a size limit, then parses and
 * validates the manifest. read_package_file_manifest is the step shared by the other public
 * functions, which go on to compare the manifest's id with the id they were given. Reads of one
 * package return their failure to the caller, while the session listing leaves the failed package
 * out.
 */
#include "core/services/theme_packages/installed_package.h"

#include <cstdint>
#include <span>
#include <system_error>

#include "core/services/theme_packages/uuid_text.h"
#include "core/utils/files.h"
#include "formats/archive/archive.h"

namespace bq::theme_packages {

namespace fs = std::filesystem;
namespace ar = bq::formats::archive;

namespace {

// The manifest text, never more than one byte past the limit whatever size
// the member claims.
Result<std::string> read_manifest_member(const ar::ArchiveIndex& index) {
  const ar::ArchiveEntry* entry = ar::find_entry_by_name(index, "theme.json");
  if (!entry || entry->is_directory) return fail("theme.json is missing");
  // Refuses early on the size the archive states. That number may be wrong, so the callback below
  // counts the real bytes again.
  if (entry->uncompressed_size > kThemeManifestMaxBytes) {
    return fail(std::string(kThemeManifestTooLarge));
  }
  std::string text;
  bool too_large = false;
  auto copied = ar::materialize_entry_to(
      index, entry->index, nullptr, nullptr, [&](std::span<const std::uint8_t> chunk) -> Status {
        // Room for one byte past the limit, so that an overrun shows. With 131,000 bytes held,
        // room is 73; a chunk of 500 adds 73, the size becomes 131,073 and the copy fails. At that
        // size room is 0, so the subtraction cannot wrap.
        const size_t room = kThemeManifestMaxBytes + 1 - text.size();
        const size_t take = std::min(room, chunk.size());
        text.append(reinterpret_cast<const char*>(chunk.data()), take);
        if (text.size() > kThemeManifestMaxBytes) {
          too_large = true;
          return fail(std::string(kThemeManifestTooLarge));
        }
        return {};
      });
  // Tested before `copied`, so that the caller gets the plain size message and not the extraction
  // error with a code prefix.
  if (too_large) return fail(std::string(kThemeManifestTooLarge));
  if (!copied) return fail(copied.error().with_code_prefix());
  return text;
}

}  // namespace

Result<ReaderThemePackageManifest> read_package_file_manifest(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a valid package has the type symlink and is
  // refused below.
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return fail(Error::from_error_code(ec).context("read metadata " + display_path(path)));
  if (status.type() != fs::file_type::regular) return fail("invalid package file");
  auto index = ar::open_archive(path, ar::kImportArchiveLimits, /*book_mode=*/false);
  if (!index) return fail(index.error().with_code_prefix());
  const std::string text = BQ_TRY(read_manifest_member(*index));
  ReaderThemePackageManifest manifest = BQ_TRY(read_theme_package_manifest(text));
  // Parsing settles only the JSON shape; the rules on ids, paths, digests and fonts are applied
  // here, before a caller sees the manifest.
  BQ_CHECK(validate_theme_package_manifest(manifest));
  return manifest;
}

Result<std::set<std::string>> read_installed_package_asset_digests(const fs::path& path,
                                                                   std::string_view expected_id) {
  std::error_code ec;
  // Looks at the type and not at `ec`: a missing package simply has no assets. Other failures fall
  // through to the read below, which reports them.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) {
    return std::set<std::string>{};
  }
  const ReaderThemePackageManifest manifest = BQ_TRY(read_package_file_manifest(path));
  if (manifest.id != expected_id) return fail("theme package identity mismatch");
  std::set<std::string> digests;
  for (const ReaderThemePackageResource& resource : manifest.resources) {
    // Resources with equal content share a digest, so the set can be smaller than the resource
    // list.
    digests.insert(resource.sha256);
  }
  return digests;
}

Result<InstalledThemePackage> read_installed_theme_package(const fs::path& app_directory,
                                                           std::string_view id) {
  // An id that is refused ends the chain before a file is touched. Both kinds of failure get the
  // same context, with the reason kept beneath it.
  auto manifest = parse_theme_package_id(app_directory, id).and_then(read_package_file_manifest);
  if (!manifest)
    return fail(std::move(manifest).error().context("invalid installed theme package"));
  // The file was found by its name, while this id comes from inside it; the two differ when a
  // package sits under another id's name.
  if (manifest->id != id) return fail("installed theme package id mismatch");
  return InstalledThemePackage{std::string(id), std::move(*manifest)};
}

std::vector<InstalledThemePackage> installed_theme_packages_of_session(
    const fs::path& app_directory, const std::set<std::string>& package_ids) {
  std::vector<InstalledThemePackage> out;
  for (const std::string& id : package_ids) {
    if (!is_canonical_uuid_text(id)) continue;
    auto package = read_installed_theme_package(app_directory, id);
    // A failure is dropped without a report, so a caller that needs to know which ids are absent
    // must compare the result with its own set.
    if (package) out.push_back(std::move(*package));
  }
  return out;
}

}  // namespace bq::theme_packages
