/*
 * Checks which file names count as theme assets and what start-up maintenance deletes or keeps,
 * using real files in a temporary directory and a database connection. Each maintenance test first
 * puts files and, where needed, one book's theme overrides in place, then runs the session start
 * and the cleaning through maintain() and looks at what is left on disk. The lock file that
 * maintain() returns has to stay in a variable for as long as a test needs the session held,
 * because its destruction releases the lock.
 */
#include "core/services/theme_packages/theme_assets.h"

#include <gtest/gtest.h>
#include <sys/file.h>

#include "core/services/theme_packages/package_store.h"
#include "testing/settings/settings_test_support.h"
#include "testing/theme_packages/package_test_support.h"

namespace bq::theme_packages {
namespace {

namespace fs = std::filesystem;
namespace zt = bq::formats::archive::testing;
using testing::kPackageId;

constexpr const char* kStored = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kGoneId = "9e8d7c6b-5a49-4382-9170-6f5e4d3c2b1a";

// Case matters in the UUID and in the extension, while the digest of a package copy may be
// upper-case, as the 64 'A' characters show. digest.substr(1) leaves 63 characters, one too few.
TEST(ThemeAssetNames, OnlyTheTwoWrittenFormsAreAssets) {
  const std::string digest(64, 'A');
  struct Case {
    std::string name;
    ThemeAssetNameKind kind;
  };
  const Case cases[] = {
      {std::string(kStored) + ".png", ThemeAssetNameKind::kStoredBackground},
      {"mobile-" + std::string(kStored) + ".jpeg", ThemeAssetNameKind::kStoredBackground},
      {std::string(kStored) + ".PNG", ThemeAssetNameKind::kNotAsset},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E.png", ThemeAssetNameKind::kNotAsset},
      {std::string(kStored) + "-" + digest + ".webp", ThemeAssetNameKind::kPackageBackgroundCopy},
      {std::string(kStored) + "-" + digest.substr(1) + ".webp", ThemeAssetNameKind::kNotAsset},
      {"notes.txt", ThemeAssetNameKind::kNotAsset},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_theme_asset_name(c.name).kind, c.kind) << c.name;
  // The id itself contains hyphens, so the name must not be split at its first one: that would
  // give "0f8fad5b" instead of the whole 36 characters.
  EXPECT_EQ(classify_theme_asset_name(std::string(kStored) + "-" + digest + ".png").package_id,
            kStored);
}

class ThemeAssetMaintenanceTest : public settings::test_support::SettingsTest {
 protected:
  fs::path app() const { return dir_.path() / "app"; }
  fs::path asset(const std::string& name) const { return app() / "ReaderThemeAssets" / name; }
  void put(const fs::path& path) const {
    fs::create_directories(path.parent_path());
    zt::write_file(path, zt::to_bytes("x"));
  }
  // The text is pasted between single quotes of the SQL statement, so it must not contain a single
  // quote. The book row is inserted first because the theme row names its uuid.
  void book_override(const std::string& json) {
    exec(
        "INSERT INTO books(uuid, title, path, size, added_at, updated_at) VALUES ('b1', 't', 'p', "
        "1, 1, 1)");
    exec(
        "INSERT INTO book_reader_themes (book_uuid, follows_global, overrides_json, updated_at) "
        "VALUES ('b1', 0, '" +
        json + "', 1)");
  }
  // A failed session start is handed on as the result, so tests see errors of both steps in one
  // place. The nullopt means that no references besides those in the database are passed in.
  Result<ThemeAssetLockFile> maintain() {
    auto start = begin_theme_asset_session(app());
    if (!start) return fail(start.error());
    return maintain_theme_assets(std::move(*start), conn_, app(), std::nullopt);
  }

  zt::TempDir dir_;
};

TEST_F(ThemeAssetMaintenanceTest, RemovesWhatNothingRefersToAndKeepsTheRest) {
  const fs::path source = dir_.path() / "p.bqtheme";
  zt::write_file(source, testing::sample_package_writer().finish().bytes);
  ASSERT_TRUE(install_theme_package_file(app(), source));
  const std::string declared = testing::sample_manifest().resources[0].sha256;
  const std::string referenced = std::string(kStored) + ".png";
  const std::string loose = "11111111-2222-4333-8444-555555555555.jpg";
  const std::string current_copy = std::string(kPackageId) + "-" + declared + ".png";
  // old_copy names the installed package with a digest its manifest does not declare; gone_copy
  // has a declared digest but a package that is not installed. Both parts of the name must match
  // for a copy to stay.
  const std::string old_copy = std::string(kPackageId) + "-" + std::string(64, 'c') + ".png";
  const std::string gone_copy = std::string(kGoneId) + "-" + declared + ".png";
  for (const auto& name : {referenced, loose, current_copy, old_copy, gone_copy}) put(asset(name));
  put(asset("keep-me.txt"));
  // This nested string is the only thing that distinguishes the referenced image from the loose
  // one, which has the same form of name and must go.
  book_override(
      R"({"schemaVersion":2,"entries":{"appearances.light.background":{"image":{"storedFilename":")" +
      referenced + R"("}}}})");
  const fs::path versions = app() / "ReaderThemePackageCache" / kPackageId;
  // Three kinds of leftovers: another version of the installed package, a dot-prefixed directory
  // beside the versions, and a whole package directory without an installation.
  put(versions / std::string(64, 'd') / "theme.json");
  put(versions / ("." + std::string(kStored)) / "theme.json");
  put(app() / "ReaderThemePackageCache" / kGoneId / std::string(64, 'e') / "theme.json");

  auto session = maintain();
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_TRUE(fs::exists(asset(referenced)));
  EXPECT_FALSE(fs::exists(asset(loose)));
  EXPECT_TRUE(fs::exists(asset(current_copy)));
  EXPECT_FALSE(fs::exists(asset(old_copy)));
  EXPECT_FALSE(fs::exists(asset(gone_copy)));
  EXPECT_TRUE(fs::exists(asset("keep-me.txt")));
  EXPECT_FALSE(fs::exists(versions / std::string(64, 'd')));
  EXPECT_FALSE(fs::exists(versions / ("." + std::string(kStored))));
  // With both planted directories gone, the single remaining entry is the version the installation
  // unpacked, so the cleaning did not take that one too.
  EXPECT_EQ(std::distance(fs::directory_iterator(versions), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(app() / "ReaderThemePackageCache" / kGoneId));
  // A closed or empty lock file would make this call return -1. LOCK_NB turns a conflicting lock
  // into a failure instead of a test that hangs.
  EXPECT_NE(::flock(session->fd(), LOCK_SH | LOCK_NB), -1);
}

TEST_F(ThemeAssetMaintenanceTest, AnotherHolderOfTheSessionMeansNoCleaning) {
  put(asset(std::string(kStored) + ".png"));
  // `first` stays in scope, so its shared lock is still held when the second session starts. Locks
  // taken with flock belong to the open file description, which lets two separate opens conflict
  // even within one process. The first run was alone and removed the unreferenced image, hence the
  // second put().
  auto first = maintain();
  ASSERT_TRUE(first);
  put(asset(std::string(kStored) + ".png"));
  auto second = maintain();
  ASSERT_TRUE(second);
  EXPECT_TRUE(fs::exists(asset(std::string(kStored) + ".png")));
}

TEST_F(ThemeAssetMaintenanceTest, AReferenceDocumentThatIsNoObjectStopsOnlyItsPhase) {
  put(asset(std::string(kStored) + ".png"));
  // An array is valid JSON but not an object, so the references cannot be collected. The image
  // then stays although nothing refers to it, and maintain() still succeeds, leaving only a
  // message on standard error.
  book_override("[]");
  ::testing::internal::CaptureStderr();
  auto session = maintain();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(session);
  EXPECT_TRUE(fs::exists(asset(std::string(kStored) + ".png")));
  EXPECT_NE(err.find("Reader theme asset maintenance skipped: theme references must be a JSON "
                     "object"),
            std::string::npos);
}

TEST_F(ThemeAssetMaintenanceTest, LockFilesMustBeRegularFiles) {
  fs::create_directories(app() / ".reader-theme-assets-locks");
  // The name exists but leads to a character device, so opening the gate must be refused rather
  // than locking whatever the link points to.
  fs::create_symlink("/dev/null", app() / ".reader-theme-assets-locks" / "gate");
  EXPECT_EQ(maintain().error().display(), "invalid theme asset lock file");
}

}  // namespace
}  // namespace bq::theme_packages
