/*
 * Tests reading installed packages from small archives written to a temporary directory. The
 * fixture's install takes the file's id and the manifest text separately, so a test can place a
 * valid manifest under the wrong name. The cases cover digests, refused files, the size limit, the
 * installed record and the listing for a session. Where the error text comes from a lower layer, a
 * test asserts only that the read fails.
 */
#include "core/services/theme_packages/installed_package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/archive/zip_writer.h"

namespace bq::theme_packages {
namespace {

namespace fs = std::filesystem;
namespace zt = bq::formats::archive::testing;

// Sorts before kIdB, which the session test relies on when it checks the order of its results.
constexpr const char* kIdA = "1b2c3d4e-5f60-4718-8293-a4b5c6d7e8f9";
constexpr const char* kIdB = "9e8d7c6b-5a49-4382-9170-6f5e4d3c2b1a";
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

std::string manifest_text(const std::string& id) {
  ReaderThemePackageManifest m;
  m.id = id;
  m.name = "Paper";
  m.styles.common = "styles/theme.css";
  // The first and third resource share a digest, so three resources yield two distinct digests.
  m.resources = {{"assets/a.png", "image/png", kDigestA},
                 {"assets/b.woff2", "font/woff2", kDigestB},
                 {"assets/c.png", "image/png", kDigestA}};
  return write_theme_package_manifest(m);
}

class InstalledPackageTest : public testing::Test {
 protected:
  fs::path packages_dir() const { return dir_.path() / "ReaderThemePackages"; }

  // Adds no asset files to the archive, although the manifest declares three. Reading a manifest
  // does not look for them, so these packages still count as valid here.
  fs::path install(const std::string& file_id, const std::string& theme_json) const {
    fs::create_directories(packages_dir());
    const auto image = zt::ZipWriter()
                           .add_deflated("theme.json", theme_json)
                           .add_stored("styles/theme.css", "body{}")
                           .finish();
    const fs::path path = packages_dir() / (file_id + ".bqtheme");
    zt::write_file(path, image.bytes);
    return path;
  }

  zt::TempDir dir_;
};

// Folds success and failure into one string, so that a comparison that fails prints the actual
// error.
std::string error_of(const Result<std::set<std::string>>& result) {
  return result ? std::string("ok") : result.error().display();
}

TEST_F(InstalledPackageTest, AssetDigestsOfAValidPackage) {
  const fs::path path = install(kIdA, manifest_text(kIdA));
  auto digests = read_installed_package_asset_digests(path, kIdA);
  ASSERT_TRUE(digests) << digests.error().display();
  EXPECT_EQ(*digests, (std::set<std::string>{kDigestA, kDigestB}));
}

TEST_F(InstalledPackageTest, AssetDigestsOfAMissingPackageAreEmpty) {
  // Nothing is installed in this test, so even the parent directory is absent; that too counts as
  // a missing package.
  auto digests = read_installed_package_asset_digests(packages_dir() / "gone.bqtheme", kIdA);
  ASSERT_TRUE(digests) << digests.error().display();
  EXPECT_TRUE(digests->empty());
}

TEST_F(InstalledPackageTest, AssetDigestsRefuseWhatIsNotTheExpectedRegularPackage) {
  const fs::path real = install(kIdA, manifest_text(kIdA));
  const fs::path link = packages_dir() / "link.bqtheme";
  // The target is a valid package with the expected id, so only the link itself can cause the
  // refusal.
  fs::create_symlink(real, link);
  const fs::path folder = packages_dir() / "folder.bqtheme";
  fs::create_directories(folder);
  // Lies outside the packages directory, which does not matter because the digest function takes a
  // full path.
  const fs::path junk = dir_.write("junk.bqtheme", zt::to_bytes("not a zip archive at all"));
  const fs::path no_manifest = dir_.write(
      "empty.bqtheme", zt::ZipWriter().add_stored("styles/theme.css", "body{}").finish().bytes);

  EXPECT_EQ(error_of(read_installed_package_asset_digests(link, kIdA)), "invalid package file");
  EXPECT_EQ(error_of(read_installed_package_asset_digests(folder, kIdA)), "invalid package file");
  EXPECT_EQ(error_of(read_installed_package_asset_digests(real, kIdB)),
            "theme package identity mismatch");
  EXPECT_NE(error_of(read_installed_package_asset_digests(junk, kIdA)), "ok");
  EXPECT_EQ(error_of(read_installed_package_asset_digests(no_manifest, kIdA)),
            "theme.json is missing");

  // The file name matches the expected id, so the failure has to come from the manifest's content.
  const fs::path invalid = install(kIdB, "{\"formatVersion\":2}");
  EXPECT_NE(error_of(read_installed_package_asset_digests(invalid, kIdB)), "ok");
}

TEST_F(InstalledPackageTest, ManifestIsReadThroughA128KiBLimit) {
  const std::string text = manifest_text(kIdA);
  // White space after the object is allowed, so padding brings a valid manifest to exactly 131,072
  // bytes. That size passes, and one more space is too large.
  const std::string at_limit = text + std::string(kThemeManifestMaxBytes - text.size(), ' ');
  EXPECT_EQ(error_of(read_installed_package_asset_digests(install(kIdA, at_limit), kIdA)), "ok");
  EXPECT_EQ(error_of(read_installed_package_asset_digests(install(kIdA, at_limit + " "), kIdA)),
            "theme manifest is too large");

  // A member that claims to be small but inflates past the limit.
  zt::ZipWriterEntry entry;
  entry.name = "theme.json";
  // Holds 231,072 bytes, 100,000 past the limit, while the entry states 10. The check on the
  // stated size lets it through, so a later step has to refuse it.
  entry.data = zt::to_bytes(at_limit + std::string(100'000, ' '));
  // Method 8 is deflate in the ZIP format.
  entry.method = 8;
  entry.uncompressed_size = 10;
  const fs::path lying =
      dir_.write("lying.bqtheme", zt::ZipWriter().add(std::move(entry)).finish().bytes);
  EXPECT_NE(error_of(read_installed_package_asset_digests(lying, kIdA)), "ok");
}

TEST_F(InstalledPackageTest, InstalledRecordChecksTheIdWithItsOwnTexts) {
  install(kIdA, manifest_text(kIdA));
  // A valid package of kIdA stored under the file name of kIdB.
  install(kIdB, manifest_text(kIdA));

  auto a = read_installed_theme_package(dir_.path(), kIdA);
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(a->id, kIdA);
  EXPECT_EQ(a->manifest.resources.size(), 3u);

  auto b = read_installed_theme_package(dir_.path(), kIdB);
  ASSERT_FALSE(b);
  // Not the text that the digest function uses for the same mismatch; the two messages are
  // separate.
  EXPECT_EQ(b.error().display(), "installed theme package id mismatch");

  // A well-formed id, so the failure comes from the absent file and not from parsing the id.
  const std::string missing = "00000000-0000-4000-8000-000000000000";
  auto gone = read_installed_theme_package(dir_.path(), missing);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "invalid installed theme package");
  // The outer message is the same for every unreadable package; the cause carries the reason.
  EXPECT_TRUE(gone.error().cause);
}

TEST_F(InstalledPackageTest, SessionListingSkipsBadIdsAndUnreadablePackages) {
  const std::string broken = "22222222-2222-4222-8222-222222222222";
  const std::string missing = "33333333-3333-4333-8333-333333333333";
  const std::string mismatched = "44444444-4444-4444-8444-444444444444";
  install(kIdB, manifest_text(kIdB));
  install(kIdA, manifest_text(kIdA));
  // Parses as an object but lacks required members such as id and name.
  install(broken, "{}");
  install(mismatched, manifest_text(kIdA));
  // The upper-case id names a file that holds a valid package of that id's
  // canonical form; it is still skipped.
  install("1B2C3D4E-5F60-4718-8293-A4B5C6D7E8F9", manifest_text(kIdA));

  // Seven ids of which two survive. The others are in upper case, have an unusable manifest, have
  // no file, name another package inside, or are no UUID.
  const std::set<std::string> ids = {kIdB,        kIdA,    "1B2C3D4E-5F60-4718-8293-A4B5C6D7E8F9",
                                     broken,      missing, mismatched,
                                     "not-a-uuid"};
  const auto packages = installed_theme_packages_of_session(dir_.path(), ids);
  ASSERT_EQ(packages.size(), 2u);
  // kIdA comes first although kIdB is listed first above, because the std::set hands out ids in
  // ascending order.
  EXPECT_EQ(packages[0].id, kIdA);
  EXPECT_EQ(packages[0].manifest.id, kIdA);
  EXPECT_EQ(packages[1].id, kIdB);
}

}  // namespace
}  // namespace bq::theme_packages
