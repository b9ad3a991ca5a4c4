// Small theme packages for tests: a manifest with one stylesheet and one PNG
// resource, written as a tree of files or as an archive of the project's
// test ZIP writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/services/theme_packages/manifest.h"
#include "testing/archive/zip_writer.h"

namespace bq::theme_packages::testing {

inline constexpr const char* kPackageId = "1b2c3d4e-5f60-4718-8293-a4b5c6d7e8f9";

// Begins with the PNG signature; enough for the content check.
std::string png_bytes();
// A stylesheet long enough for compressors to choose a real method.
std::string sample_css();
ReaderThemePackageManifest sample_manifest(const std::string& id = kPackageId);

// A TrueType file holding only a naming table: each (Windows language id,
// name id, text) as one UTF-16BE record.
struct FontName {
  uint16_t language_id;
  uint16_t name_id;
  std::u16string text;
};
std::string font_with_names(const std::vector<FontName>& names);

// theme.json, styles/theme.css and assets/paper.png in `dir`.
void write_package_tree(const std::filesystem::path& dir,
                        const ReaderThemePackageManifest& manifest = sample_manifest());

// The same members, deflated.
formats::archive::testing::ZipWriter sample_package_writer(
    const ReaderThemePackageManifest& manifest = sample_manifest());

}  // namespace bq::theme_packages::testing
