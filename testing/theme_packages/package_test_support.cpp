/*
 * Builds the parts of a sample theme package in memory and puts them together as a folder tree or
 * a ZIP archive. Both forms take their stylesheet and image from the same functions, and the
 * manifest hashes that same image, so the parts agree without fixed digests. The font builder
 * stands apart and writes its binary tables byte by byte, high byte first.
 */
#include "testing/theme_packages/package_test_support.h"

#include <fstream>

#include "core/utils/sha256.h"

namespace bq::theme_packages::testing {

namespace fs = std::filesystem;

// 76 bytes: the signature, 64 filler bytes and "IEND". There are no real chunks, so an image
// decoder cannot read it.
std::string png_bytes() {
  return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x07') + "IEND";
}

namespace {

void put16(std::string& out, uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

}  // namespace

std::string font_with_names(const std::vector<FontName>& names) {
  std::string strings;
  std::string table;
  put16(table, 0);
  put16(table, static_cast<uint32_t>(names.size()));
  // The strings begin after the 6-byte header and the 12-byte records: at 30 for two names. Each
  // record's offset counts from there.
  put16(table, static_cast<uint32_t>(6 + 12 * names.size()));
  for (const FontName& n : names) {
    std::string text;
    // Lengths are in bytes, two for each UTF-16 unit, so "Ann" is recorded as 6.
    for (char16_t c : n.text) put16(text, c);
    put16(table, 3);
    put16(table, 1);
    put16(table, n.language_id);
    put16(table, n.name_id);
    put16(table, static_cast<uint32_t>(text.size()));
    put16(table, static_cast<uint32_t>(strings.size()));
    strings += text;
  }
  table += strings;
  // The explicit length is needed because the literal contains zero bytes, where a plain C string
  // would end.
  std::string font("\x00\x01\x00\x00", 4);
  put16(font, 1);
  put16(font, 16);
  put16(font, 0);
  put16(font, 0);
  font += "name";
  put32(font, 0);
  // The table follows the 12-byte file header and its single 16-byte directory entry, at offset
  // 28.
  put32(font, 12 + 16);
  put32(font, static_cast<uint32_t>(table.size()));
  return font + table;
}

std::string sample_css() {
  std::string css;
  for (int i = 0; i < 200; ++i) {
    css += "p.c" + std::to_string(i) + " { color: #333; line-height: 1.6 }\n";
  }
  return css + R"(body { background: url("assets/paper.png") })" + "\n";
}

ReaderThemePackageManifest sample_manifest(const std::string& id) {
  ReaderThemePackageManifest m;
  m.id = id;
  m.name = "Paper";
  m.author = "Ann";
  m.styles.common = "styles/theme.css";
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

// The image is stored and the two text files are deflated, so one archive exercises both methods.
formats::archive::testing::ZipWriter sample_package_writer(
    const ReaderThemePackageManifest& manifest) {
  formats::archive::testing::ZipWriter writer;
  writer.add_deflated("theme.json", write_theme_package_manifest(manifest))
      .add_deflated("styles/theme.css", sample_css())
      .add_stored("assets/paper.png", png_bytes());
  return writer;
}

}  // namespace bq::theme_packages::testing
