/*
 * Builds one small, consistent theme package for tests, as a manifest, a directory tree or a zip
 * writer. All forms draw on the same style sheet and image bytes, so the digest in the manifest
 * matches what is packed.
 */
#include "core/services/theme_packages/package_test_support.h"

#include <fstream>

#include "core/utils/sha256.h"

namespace bq::theme_packages::testing {

namespace fs = std::filesystem;

std::string png_bytes() {
  // Only the signature and the closing IEND resemble a PNG. The 76 bytes pass as one by their
  // start but cannot be decoded.
  return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x07') + "IEND";
}

std::string sample_css() {
  std::string css;
  for (int i = 0; i < 200; ++i) {
    css += "p.c" + std::to_string(i) + " { color: #333; line-height: 1.6 }\n";
  }
  // This path must stay equal to the resource declared in sample_manifest.
  return css + R"(body { background: url("assets/paper.png") })" + "\n";
}

ReaderThemePackageManifest sample_manifest(const std::string& id) {
  ReaderThemePackageManifest m;
  m.id = id;
  m.name = "Paper";
  m.author = "Ann";
  m.styles.common = "styles/theme.css";
  // Computed from the bytes themselves, so changing png_bytes keeps the manifest valid.
  m.resources = {{"assets/paper.png", "image/png", sha256_hex(png_bytes())}};
  return m;
}

void write_package_tree(const fs::path& dir, const ReaderThemePackageManifest& manifest) {
  const auto put = [&](const std::string& name, const std::string& bytes) {
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name, std::ios::binary) << bytes;
  };
  put("theme.json", write_theme_package_manifest(manifest));
  put("styles/theme.css", sample_css());
  put("assets/paper.png", png_bytes());
}

formats::archive::testing::ZipWriter sample_package_writer(
    const ReaderThemePackageManifest& manifest) {
  formats::archive::testing::ZipWriter writer;
  writer.add_deflated("theme.json", write_theme_package_manifest(manifest))
      .add_deflated("styles/theme.css", sample_css())
      .add_stored("assets/paper.png", png_bytes());
  return writer;
}

}  // namespace bq::theme_packages::testing
