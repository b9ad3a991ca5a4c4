/*
 * Builds zip archives in memory with a test writer and checks how the theme package reader
 * receives them. Faulty archives go through one table: each row finishes its writer, passes the
 * bytes to the reader as a string and compares the resulting text with the expected error. Most
 * rows start from the well-formed sample package and spoil one thing, so the message shows which
 * check refused it. The other tests cover stylesheets, the content hash, the match of asset bytes
 * to media types, and opening package files from disk.
 */
#include "core/services/theme_packages/package_archive.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "core/services/theme_packages/package_path.h"
#include "core/utils/text.h"
#include "testing/theme_packages/package_test_support.h"

namespace bq::theme_packages {
namespace {

namespace fs = std::filesystem;
namespace zt = bq::formats::archive::testing;
using testing::png_bytes;
using testing::sample_manifest;
using testing::sample_package_writer;

// Copies by iterator range, so zero bytes inside an archive survive the change of type.
std::string text_of(const zt::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Folds both outcomes into one string so that a table row can compare them directly. An accepted
// archive gives "ok", which no row expecting an error message can match.
std::string verdict(const zt::ZipWriter& writer) {
  auto package = read_theme_package_zip(text_of(writer.finish().bytes));
  return package ? "ok" : package.error().display();
}

// The change is applied before the writer is built, so theme.json carries it. A resource added
// this way gets no member of its own, which is what the missing resource row relies on.
zt::ZipWriter with_manifest(const std::function<void(ReaderThemePackageManifest&)>& change) {
  ReaderThemePackageManifest m = sample_manifest();
  change(m);
  return sample_package_writer(m);
}

// This is the control for the table below: the unspoiled sample has to be accepted, or the
// refusals there would prove nothing.
TEST(PackageArchive, AcceptsAWellFormedPackageWithEveryMember) {
  auto package = read_theme_package_zip(text_of(sample_package_writer().finish().bytes));
  ASSERT_TRUE(package) << package.error().display();
  EXPECT_EQ(package->manifest, sample_manifest());
  EXPECT_EQ(package->files.size(), 3u);
  EXPECT_EQ(package->files.at("assets/paper.png"), png_bytes());
}

TEST(PackageArchive, RefusesFaultyArchivesAndMembers) {
  struct Case {
    const char* what;
    // Held by value, because many rows are built from temporary writers that are gone by the time
    // the loop runs.
    zt::ZipWriter writer;
    std::string expected;
  };
  zt::ZipWriter many = sample_package_writer();
  // Adds x0 to x125, all distinct so that no duplicate is reported instead. With the sample's
  // three members this makes 129 entries.
  for (int i = 0; i < 126; ++i) many.add_stored("x" + std::to_string(i), "x");
  zt::ZipWriter link = sample_package_writer();
  // In the zip format the high byte of the creator version names the host system, here Unix, and
  // the upper half of the external attributes then holds the Unix mode. The mode marks a symbolic
  // link, and the member's data is its target.
  link.add({.name = "assets/link.png",
            .data = zt::to_bytes("paper.png"),
            .version_made_by = 3 << 8,
            .external_attributes = 0xA1FFu << 16});
  zt::ZipWriter encrypted;
  // Bit 0 of a zip member's flags marks it as encrypted.
  encrypted.add({.name = "theme.json", .data = zt::to_bytes("{}"), .flags = 1});
  zt::ZipWriter method;
  // The method number given here comes back in the expected message, which ends in 12.
  method.add({.name = "theme.json",
              .data = zt::to_bytes("{}"),
              .method = 12,
              .payload = zt::to_bytes("xx")});
  zt::ZipWriter bad_crc;
  bad_crc.add({.name = "theme.json", .data = zt::to_bytes("{}"), .crc32 = 7});
  zt::ZipWriter short_member = sample_package_writer();
  // Three bytes of data are declared as nine, so the content ends before the declared size is
  // reached.
  short_member.add({.name = "assets/x.png", .data = zt::to_bytes("abc"), .uncompressed_size = 9});
  zt::ZipWriter upper_manifest;
  // Differs from the required name by one capital, which shows that the manifest name is matched
  // with case.
  upper_manifest.add_stored("Theme.json", "{}");
  zt::ZipWriter huge_manifest;
  // One byte over the limit. Spaces alone are not valid JSON either, so the expected message also
  // shows that the size is judged before the text is parsed.
  huge_manifest.add_stored("theme.json", std::string(kThemeManifestMaxBytes + 1, ' '));

  zt::ZipWriter beyond_limit = sample_package_writer();
  // Only the declared size exceeds the limit; the data is a single byte, so the refusal needs no
  // large buffer.
  beyond_limit.add({.name = "assets/x.png",
                    .data = zt::to_bytes("x"),
                    .uncompressed_size = kThemePackageMaxBytes + 1});
  zt::ZipWriter longer = sample_package_writer();
  // The opposite of the short member: 65536 zero bytes compressed with deflate, method 8, but
  // declared as nine. Unpacking yields more than was announced.
  longer.add({.name = "assets/x.png",
              .data = zt::to_bytes(std::string(65536, '\0')),
              .method = 8,
              .uncompressed_size = 9});
  const std::string unsafe(kUnsafeThemePackagePath);

  const Case cases[] = {
      {"no entries", zt::ZipWriter(), "invalid number of theme package files"},
      {"129 entries", many, "invalid number of theme package files"},
      {"directory entry", sample_package_writer().add_directory("assets/"),
       "unsafe theme package path"},
      {"symbolic link", link, "invalid theme package member"},
      {"encrypted", encrypted, "Password required to decrypt file"},
      {"unknown method", method, "compression method not supported: 12"},
      {"duplicate name", sample_package_writer().add_stored("theme.json", "{}"),
       "duplicate or invalid theme package member"},
      {"bad checksum", bad_crc, "Invalid checksum"},
      {"short member", short_member, "duplicate or invalid theme package member"},
      {"manifest name in capitals", upper_manifest, "theme.json is missing"},
      {"large manifest", huge_manifest, "theme manifest is too large"},
      {"stray member", sample_package_writer().add_stored("styles/notes.txt", "x"),
       std::string(kUndeclaredOrMissingFiles)},
      {"missing resource", with_manifest([](auto& m) {
         // The digest has the usual 64 hexadecimal characters, so the row fails for the absent
         // member and not for a malformed digest.
         m.resources.push_back({"assets/gone.png", "image/png", std::string(64, 'a')});
       }),
       std::string(kUndeclaredOrMissingFiles)},
      {"digest mismatch", with_manifest([](auto& m) { m.resources[0].sha256.assign(64, 'a'); }),
       "theme asset SHA-256 mismatch"},
      {"climbing name", sample_package_writer().add_stored("../evil.css", "p{}"), unsafe},
      {"absolute name", sample_package_writer().add_stored("/evil.css", "p{}"), unsafe},
      {"backslashed name", sample_package_writer().add_stored("assets\\evil.png", "x"), unsafe},
      {"dotted name", sample_package_writer().add_stored("assets/./paper.png", "x"), unsafe},
      {"control in name", sample_package_writer().add_stored("assets/a\x01.png", "x"), unsafe},
      {"member beyond the package limit", beyond_limit, std::string(kInvalidThemePackageMember)},
      {"member longer than declared", longer, "duplicate or invalid theme package member"},
      {"PNG declared as JPEG",
       with_manifest([](auto& m) { m.resources[0].media_type = "image/jpeg"; }),
       std::string(kThemeAssetTypeMismatch)},
  };
  // The row's label is printed on a mismatch, and EXPECT lets the remaining rows run after a
  // failure.
  for (const Case& c : cases) EXPECT_EQ(verdict(c.writer), c.expected) << c.what;
}

TEST(PackageArchive, GuardsEveryStylesheet) {
  ReaderThemePackageManifest m = sample_manifest();
  // The dark stylesheet has to be declared, otherwise the added member would be refused as
  // undeclared before its CSS mattered.
  m.styles.dark = "styles/dark.css";
  zt::ZipWriter writer = sample_package_writer(m);
  writer.add_stored("styles/dark.css", "@import \"https://example.com/x.css\";");
  EXPECT_EQ(verdict(writer), "CSS @import is not allowed");
  zt::ZipWriter invalid = sample_package_writer(m);
  // The byte 0xff cannot occur in UTF-8. The check below looks only for "utf-8" in the message and
  // leaves the rest of its wording open.
  invalid.add_stored("styles/dark.css", "p{}\xff");
  EXPECT_NE(verdict(invalid).find("utf-8"), std::string::npos);
}

TEST(PackageArchive, ContentHashFollowsEveryByteOfTheFile) {
  const std::string a = text_of(sample_package_writer().finish().bytes);
  // The two archives hold the same members and differ only in the zip comment, so unequal hashes
  // show that the hash covers the file's raw bytes and not just the unpacked contents.
  const std::string b = text_of(sample_package_writer().comment("x").finish().bytes);
  EXPECT_EQ(read_theme_package_zip(a)->content_hash, read_theme_package_zip(a)->content_hash);
  EXPECT_NE(read_theme_package_zip(a)->content_hash, read_theme_package_zip(b)->content_hash);
}

TEST(PackageArchive, AssetContentMatchesItsMediaType) {
  struct Case {
    const char* media_type;
    std::string bytes;
    bool ok;
  };
  // Seven bytes of a PNG fail because its signature has eight. In WebP the four bytes after RIFF
  // are a size and may vary, while the tag after them may not. The TrueType row passes its length
  // of 4 explicitly, since a plain literal would end at its leading zero. The media type itself is
  // matched with case, as font/WOFF2 shows.
  const Case cases[] = {
      {"image/png", png_bytes(), true},
      {"image/png", png_bytes().substr(0, 7), false},
      {"image/jpeg", "\xFF\xD8\xFF", true},
      {"image/webp", "RIFF\x01\x02\x03\x04WEBP", true},
      {"image/webp", "RIFF\x01\x02\x03\x04WEBQ", false},
      {"image/gif", "GIF87a", true},
      {"image/gif", "GIF89a", true},
      {"font/ttf", std::string("\x00\x01\x00\x00", 4), true},
      {"font/ttf", "true", true},
      {"font/otf", "OTTO", true},
      {"font/woff", "wOFF", true},
      {"font/woff2", "wOF2", true},
      {"font/WOFF2", "wOF2", false},
      {"image/bmp", "BM", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_theme_asset_content(c.media_type, c.bytes).has_value(), c.ok) << c.media_type;
  }
}

TEST(PackageArchive, OpensOnlyRegularFilesWithinTheLimit) {
  zt::TempDir dir;
  const fs::path file = dir.path() / "a.bqtheme";
  zt::write_file(file, zt::to_bytes("abc"));
  EXPECT_EQ(*open_theme_package_file(file), "abc");
  // A link is followed to its target, so it opens like the file itself; a directory is refused
  // with the same message as an oversized file.
  fs::create_symlink(file, dir.path() / "link.bqtheme");
  EXPECT_EQ(*open_theme_package_file(dir.path() / "link.bqtheme"), "abc");
  EXPECT_EQ(open_theme_package_file(dir.path()).error().display(),
            "theme package is too large or not a file");
  // Growing the file in place takes it one byte past the limit without building its content in
  // memory.
  fs::resize_file(file, kThemePackageMaxBytes + 1);
  EXPECT_EQ(open_theme_package_file(file).error().display(),
            "theme package is too large or not a file");
  EXPECT_EQ(open_theme_package_file(dir.path() / "none").error().display(),
            "read theme package " + (dir.path() / "none").string());
}

}  // namespace
}  // namespace bq::theme_packages
