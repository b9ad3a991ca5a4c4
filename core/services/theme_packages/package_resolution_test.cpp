/*
 * Installs sample packages into a temporary app directory and resolves themes that name them,
 * checking the effective theme, the copied background files and the warnings. The packages go
 * through the real install and load path, including the process-wide cache of loaded packages,
 * which is keyed by file path. Within a test the installs share one package id, so a later install
 * replaces the earlier one.
 */
#include "core/services/theme_packages/package_resolution.h"

#include <gtest/gtest.h>

#include "testing/theme_packages/package_test_support.h"

namespace bq::theme_packages {
namespace {

namespace fs = std::filesystem;
namespace zt = bq::formats::archive::testing;
using testing::kPackageId;

class PackageResolutionTest : public ::testing::Test {
 protected:
  fs::path app() const { return dir_.path() / "app"; }
  // A failed ASSERT here returns from this helper only, and the calling test runs on to its own
  // check of the resolution.
  void install(const ReaderThemePackageManifest& manifest) const {
    const fs::path source = dir_.path() / "p.bqtheme";
    zt::write_file(source, testing::sample_package_writer(manifest).finish().bytes);
    ASSERT_TRUE(install_theme_package_file(app(), source));
  }
  static domain::ReaderTheme naming(const std::string& id) {
    domain::ReaderTheme theme;
    theme.theme_package_id = id;
    return theme;
  }
  static nlohmann::json image_background() {
    return {{"kind", "image"},       {"resource", "assets/paper.png"},
            {"displayMode", "tile"}, {"position", "top"},
            {"opacity", 1.0},        {"overlayOpacity", 0.5}};
  }

  zt::TempDir dir_;
};

// Covers a theme without a package, a package not installed, an id in the wrong form and a working
// package; the missing case has to come before install().
TEST_F(PackageResolutionTest, TheFourOutcomes) {
  EXPECT_FALSE(resolve_reader_theme_package(app(), domain::ReaderTheme{}).package_id);
  const auto missing = resolve_reader_theme_package(app(), naming(kPackageId));
  EXPECT_EQ(missing.warning, "selected theme package is missing");
  EXPECT_FALSE(missing.resolution);
  std::string upper = kPackageId;
  // The id is refused for its form before the store is searched: nothing is installed yet, and
  // still the warning is not the missing one.
  upper[0] = 'B';
  EXPECT_EQ(resolve_reader_theme_package(app(), naming(upper)).warning,
            "theme package id must be canonical");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(resolve_reader_theme_package_logged(app(), naming(kPackageId)));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARN reader theme package: selected theme package is missing\n");

  install(testing::sample_manifest());
  const auto resolved = resolve_reader_theme_package(app(), naming(kPackageId));
  ASSERT_TRUE(resolved.resolution) << resolved.warning.value_or("");
  // The string form goes through a lossy UTF-8 conversion, which leaves a path of valid UTF-8
  // unchanged.
  EXPECT_EQ(resolved.resolution->asset_directory,
            resolved.resolution->runtime.asset_directory.string());
}

TEST_F(PackageResolutionTest, BackgroundsAreCopiedOnceUnderThePackageAndDigestName) {
  ReaderThemePackageManifest manifest = testing::sample_manifest();
  // Both appearances use the same resource, so they have to end up with the same stored filename.
  manifest.presentation.overrides["appearances.light.background"] = image_background();
  manifest.presentation.overrides["appearances.dark.background"] = image_background();
  install(manifest);
  const auto resolved = resolve_reader_theme_package(app(), naming(kPackageId));
  ASSERT_TRUE(resolved.resolution) << resolved.warning.value_or("");
  const std::string digest = manifest.resources[0].sha256;
  const std::string name = std::string(kPackageId) + "-" + digest + ".png";
  const auto& light = resolved.resolution->effective_theme.appearances.light.background;
  ASSERT_TRUE(light.image);
  EXPECT_EQ(light.image->stored_filename, name);
  EXPECT_EQ(light.image->id, "package:" + std::string(kPackageId) + ":" + digest);
  EXPECT_EQ(light.image->mime_type, "image/png");
  EXPECT_EQ(light.image->display_mode, "tile");
  EXPECT_EQ(resolved.resolution->effective_theme.appearances.dark.background.image->stored_filename,
            name);
  const fs::path copy = app() / "ReaderThemeAssets" / name;
  EXPECT_EQ(zt::read_file(copy), zt::to_bytes(testing::png_bytes()));
  // An unchanged time after a second resolution shows that an existing copy is kept and not
  // written again.
  const auto written = fs::last_write_time(copy);
  ASSERT_TRUE(resolve_reader_theme_package(app(), naming(kPackageId)).resolution);
  EXPECT_EQ(fs::last_write_time(copy), written);
}

TEST_F(PackageResolutionTest, ThePolicyDecidesFontScaleAndPublicationFonts) {
  struct Case {
    std::string font_scale;
    std::string publication_fonts;
    double expected_scale;
    bool expected_priority;
  };
  const Case cases[] = {
      {"fixed", "replace", 100.0, false},
      {"relative", "preserveEmbedded", 150.0, true},
  };
  for (const Case& c : cases) {
    ReaderThemePackageManifest manifest = testing::sample_manifest();
    manifest.policy.font_scale = c.font_scale;
    manifest.policy.publication_fonts = c.publication_fonts;
    // The second row replaces the package of the first under the same id, so the load must not
    // return the first row's cached policy.
    install(manifest);
    domain::ReaderTheme theme = naming(kPackageId);
    theme.typography.font_scale = 150.0;
    // Starts from the opposite of the expected value, so a policy that was not applied would fail
    // the check.
    theme.typography.original_font_priority = !c.expected_priority;
    const auto resolved = resolve_reader_theme_package(app(), theme);
    ASSERT_TRUE(resolved.resolution) << resolved.warning.value_or("");
    EXPECT_EQ(resolved.resolution->effective_theme.typography.font_scale, c.expected_scale);
    EXPECT_EQ(resolved.resolution->effective_theme.typography.original_font_priority,
              c.expected_priority);
  }
}

}  // namespace
}  // namespace bq::theme_packages
