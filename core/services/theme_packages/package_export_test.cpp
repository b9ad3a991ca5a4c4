/*
 * Runs the exporter end to end: a theme is written as a package file in a temporary directory, the
 * file is opened and parsed again, and the assertions look at the parsed package and not at what
 * the exporter held in memory. A failure in exporting, opening or parsing comes back through the
 * same Result, so the success and error tests share one helper. Background images have to be put
 * into ReaderThemeAssets before an export that names them.
 */
#include "core/services/theme_packages/package_export.h"

#include <gtest/gtest.h>

#include "core/services/theme_packages/package_archive.h"
#include "testing/theme_packages/package_test_support.h"

namespace bq::theme_packages {
namespace {

namespace fs = std::filesystem;
namespace zt = bq::formats::archive::testing;

class PackageExportTest : public ::testing::Test {
 protected:
  fs::path app() const { return dir_.path() / "app"; }
  // The parent directories of the target do not exist on the first call, so the export has to
  // create them; a second call in the same test writes to the same path.
  Result<ReaderThemePackage> export_and_read(const domain::ReaderTheme& theme) const {
    const fs::path out = dir_.path() / "new" / "dir" / "theme.bqtheme";
    BQ_CHECK(export_theme_package_file(app(), theme, out));
    const std::string bytes = BQ_TRY(open_theme_package_file(out));
    return read_theme_package_zip(bytes);
  }
  void background_file(const std::string& name, const std::string& bytes) const {
    fs::create_directories(app() / "ReaderThemeAssets");
    zt::write_file(app() / "ReaderThemeAssets" / name, zt::to_bytes(bytes));
  }
  // The optional must hold an image before its filename can be assigned.
  static void image_background(domain::ReaderThemeBackground& background, const std::string& name) {
    background.kind = "image";
    background.image = domain::ReaderThemeImage{};
    background.image->stored_filename = name;
  }

  zt::TempDir dir_;
};

TEST_F(PackageExportTest, ADefaultThemeBecomesAPackageOfTwoMembers) {
  domain::ReaderTheme theme;
  theme.typography.font.kind = "modern";
  theme.typography.original_font_priority = false;
  auto package = export_and_read(theme);
  ASSERT_TRUE(package) << package.error().display();
  EXPECT_EQ(package->files.size(), 2u);
  EXPECT_EQ(package->files.at("styles/theme.css"),
            "/* Visual reader settings are declared in theme.json. */\n");
  const auto& overrides = package->manifest.presentation.overrides;
  // The count is exact, so a presentation value added to or dropped from the export needs this
  // number changed.
  EXPECT_EQ(overrides.size(), 19u);
  EXPECT_EQ(overrides.at("typography.font"),
            (nlohmann::json{{"kind", "builtin"}, {"id", "builtin:modern"}}));
  EXPECT_EQ(overrides.at("appearances.light.background"), (nlohmann::json{{"kind", "color"}}));
  EXPECT_EQ(package->manifest.policy.publication_fonts, "replace");
  EXPECT_EQ(package->manifest.name, "Brindlequay Theme");
  // The same theme exported twice gets two ids, so an id cannot be used to recognise a theme.
  auto again = export_and_read(theme);
  EXPECT_NE(again->manifest.id, package->manifest.id);
}

TEST_F(PackageExportTest, BackgroundImagesTravelAsResources) {
  background_file("bg.png", testing::png_bytes());
  domain::ReaderTheme theme;
  // Both appearances name one file, which has to yield a single resource and not two.
  image_background(theme.appearances.light.background, "bg.png");
  image_background(theme.appearances.dark.background, "bg.png");
  auto package = export_and_read(theme);
  ASSERT_TRUE(package) << package.error().display();
  ASSERT_EQ(package->manifest.resources.size(), 1u);
  EXPECT_EQ(package->manifest.resources[0].path, "assets/bg.png");
  EXPECT_EQ(package->manifest.resources[0].media_type, "image/png");

  struct Case {
    const char* what;
    std::string filename;
    std::string kind;
    std::string expected;
  };
  // The bitmap is there on disk, so the first case fails on its format and not for a missing file.
  background_file("bg.bmp", "BM....");
  const Case cases[] = {
      {"bitmap", "bg.bmp", "image", "unsupported theme background image"},
      {"bad name", "../bg.png", "image", "invalid theme background filename"},
      {"texture without preset", "", "texture", "missing theme texture"},
  };
  for (const Case& c : cases) {
    domain::ReaderTheme faulty;
    if (c.kind == "image") {
      image_background(faulty.appearances.dark.background, c.filename);
    } else {
      faulty.appearances.dark.background.kind = c.kind;
    }
    auto failed = export_and_read(faulty);
    ASSERT_FALSE(failed) << c.what;
    EXPECT_EQ(failed.error().display(), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace bq::theme_packages
