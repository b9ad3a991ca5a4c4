/*
 * Turns a theme that names an installed package into the theme to display. The package is loaded,
 * its presentation overrides are applied to a copy of the theme, the images its backgrounds refer
 * to are copied into ReaderThemeAssets, the policy is applied and the outcome is validated. The
 * order matters, because the background step reads what the overrides set and the validation has
 * to see the final values. A failure at one step drops the whole effective theme, and the public
 * functions turn it into a warning or a log line.
 */
#include "core/services/theme_packages/package_resolution.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "core/services/theme_packages/package_export.h"
#include "core/services/theme_packages/presentation_values.h"
#include "core/utils/files.h"
#include "core/utils/log.h"
#include "core/utils/text.h"

namespace bq::theme_packages {

namespace fs = std::filesystem;

namespace {

// Takes the last suffix of the file name alone: "a/b.tar.jpg" gives "jpg", while a name without a
// dot falls back to "png".
std::string image_extension(const std::string& stored_filename) {
  const std::string name = fs::path(stored_filename).filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || !is_valid_utf8(name.substr(dot + 1))) return "png";
  return name.substr(dot + 1);
}

// Copies the package image that a background names into ReaderThemeAssets
// under a name made of the package id and the resource digest.
Status place_background(const fs::path& app_directory, const ReaderThemePackageRuntime& runtime,
                        std::string_view entry_id, domain::ReaderThemeBackground& background) {
  // The early successes here and below leave the background as it is: it shows no image, the
  // package does not override it, or the override names no resource listed in the manifest.
  if (background.kind != "image" || !background.image) return {};
  const auto& overrides = runtime.manifest.presentation.overrides;
  const auto entry = overrides.find(std::string(entry_id));
  if (entry == overrides.end() || !entry->second.is_object()) return {};
  const auto resource_name = entry->second.find("resource");
  if (resource_name == entry->second.end() || !resource_name->is_string()) return {};
  const ReaderThemePackageResource* resource = nullptr;
  for (const ReaderThemePackageResource& r : runtime.manifest.resources) {
    if (r.path == resource_name->get<std::string>()) resource = &r;
  }
  if (!resource) return {};
  // The digest ties the name to the content, so two appearances that use one resource share a
  // file, and a changed image gets a new name and does not meet the old copy.
  const std::string filename = runtime.manifest.id + "-" + resource->sha256 + "." +
                               image_extension(background.image->stored_filename);
  const fs::path target = app_directory / kThemeAssetsDirName / filename;
  std::error_code ec;
  if (!fs::exists(target, ec)) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      return fail(Error::from_error_code(ec).context("cannot create " +
                                                     display_path(target.parent_path())));
    }
    // Staged and renamed, so a file under this name always holds the
    // resource's bytes.
    const auto bytes = BQ_TRY(read_file_bytes(runtime.asset_directory / resource->path));
    BQ_CHECK(write_file_atomically(
        target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  }
  // Set even when the file was already there, since the theme has to name the copy; the display
  // mode and other fields of the image are left alone.
  domain::ReaderThemeImage& image = *background.image;
  image.id = "package:" + runtime.manifest.id + ":" + resource->sha256;
  image.stored_filename = filename;
  image.mime_type = resource->media_type;
  image.content_hash = resource->sha256;
  return {};
}

Result<ReaderThemePackageResolution> resolve(const fs::path& app_directory,
                                             const domain::ReaderTheme& theme,
                                             const std::string& id, bool& missing) {
  const fs::path path = BQ_TRY(parse_theme_package_id(app_directory, id));
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Tested ahead of ec, which is also set for a file that does not exist.
  if (status.type() == fs::file_type::not_found) {
    missing = true;
    return fail("selected theme package is missing");
  }
  if (ec) return fail(Error::from_error_code(ec).context("cannot read " + display_path(path)));
  if (status.type() != fs::file_type::regular) return fail("installed theme package is not a file");
  ReaderThemePackageResolution out;
  out.runtime = BQ_TRY(load_installed_theme_package(app_directory, path));
  out.effective_theme = theme;
  for (const auto& [entry_id, value] : out.runtime.manifest.presentation.overrides) {
    BQ_CHECK(resolve_theme_package_values(out.effective_theme, entry_id, value));
  }
  BQ_CHECK(place_background(app_directory, out.runtime, "appearances.light.background",
                            out.effective_theme.appearances.light.background));
  BQ_CHECK(place_background(app_directory, out.runtime, "appearances.dark.background",
                            out.effective_theme.appearances.dark.background));
  const ReaderThemePackagePolicy& policy = out.runtime.manifest.policy;
  // A scale of 150.0 becomes 100.0 under "fixed" and stays 150.0 under "relative". The font
  // priority below is overwritten in both directions, whatever the theme asked for.
  if (policy.font_scale == "fixed") out.effective_theme.typography.font_scale = 100.0;
  out.effective_theme.typography.original_font_priority =
      policy.publication_fonts == "preserveEmbedded";
  BQ_CHECK(domain::validate_reader_theme(out.effective_theme));
  out.asset_directory = utf8_lossy(out.runtime.asset_directory.string());
  return out;
}

}  // namespace

ResolvedReaderThemePackage resolve_reader_theme_package(const fs::path& app_directory,
                                                        const domain::ReaderTheme& theme) {
  ResolvedReaderThemePackage out;
  if (!theme.theme_package_id) return out;
  out.package_id = *theme.theme_package_id;
  bool missing = false;
  auto resolved = resolve(app_directory, theme, *out.package_id, missing);
  // With a package id set, exactly one of resolution and warning is filled.
  if (resolved) {
    out.resolution = std::move(*resolved);
  } else {
    out.warning = resolved.error().display();
  }
  return out;
}

std::optional<ReaderThemePackageResolution> resolve_reader_theme_package_logged(
    const fs::path& app_directory, const domain::ReaderTheme& theme) {
  ResolvedReaderThemePackage resolved = resolve_reader_theme_package(app_directory, theme);
  // No package and an unusable package both come back empty; the log line is what tells them
  // apart.
  if (resolved.warning) log::warn("reader theme package: {}", *resolved.warning);
  return std::move(resolved.resolution);
}

}  // namespace bq::theme_packages
