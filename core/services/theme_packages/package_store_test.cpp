/*
 * Drives install, list, load and export of theme packages against real files, with a fresh
 * temporary directory for each test. Source archives are built outside the app directory, by the
 * test zip writer or by a 7z process, then handed to the store, and the outcome is read back from
 * disk. Failures are checked by their full display text. The cache of loaded packages is shared by
 * the whole process, so the test that counts evictions has to clear it first.
 */
#include "core/services/theme_packages/package_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/services/theme_packages/package_export.h"
#include "core/utils/sha256.h"
#include "testing/theme_packages/package_test_support.h"

namespace bq::theme_packages {
namespace {

namespace fs = std::filesystem;
namespace zt = bq::formats::archive::testing;
using testing::kPackageId;
using testing::sample_manifest;
using testing::sample_package_writer;

// Differs from the sample manifest's id, so a package copied to this name no longer matches the id
// inside it.
constexpr const char* kOtherId = "9e8d7c6b-5a49-4382-9170-6f5e4d3c2b1a";

class PackageStoreTest : public ::testing::Test {
 protected:
  fs::path app() const { return dir_.path() / "app"; }
  // Spells out the expected layout by hand instead of asking the store, so a change of directory
  // or file naming shows up as a failure.
  fs::path installed(const std::string& id = kPackageId) const {
    return app() / "ReaderThemePackages" / (id + ".bqtheme");
  }
  // The source name is free, because the installed name comes from the manifest id. Passing a name
  // again replaces the earlier source file.
  fs::path write_package(const std::string& name,
                         const ReaderThemePackageManifest& m = sample_manifest()) const {
    const fs::path path = dir_.path() / name;
    zt::write_file(path, sample_package_writer(m).finish().bytes);
    return path;
  }
  // Zips the files of `tree` named in `members` with 7-Zip, passing `options`.
  fs::path seven_zip(const fs::path& tree, const std::string& options, const std::string& members,
                     const std::string& name) const {
    const fs::path out = dir_.path() / name;
    // The shell changes into the tree first, so members are stored under relative names. Paths are
    // quoted, while options and members are left bare so that the shell splits them into separate
    // arguments.
    const std::string command = "cd '" + tree.string() + "' && 7z a -tzip " + options + " '" +
                                out.string() + "' " + members + " > /dev/null";
    // ASSERT_EQ would not compile here, since it returns void from a function that has a result.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out;
  }
  // Folds success and failure into one string, so a table of cases can compare either with a
  // single EXPECT_EQ.
  std::string error_of(const fs::path& source) const {
    auto summary = install_theme_package_file(app(), source);
    return summary ? "ok" : summary.error().display();
  }

  zt::TempDir dir_;
};

TEST_F(PackageStoreTest, ASevenZipDeflate64PackageImportsOnceAndExportsByteForByte) {
  // The shell's lookup gives a non-zero status when there is no 7z, and the test is then skipped
  // instead of failing.
  if (std::system("command -v 7z > /dev/null") != 0) GTEST_SKIP() << "7z is not installed";
  const fs::path tree = dir_.path() / "tree";
  testing::write_package_tree(tree);
  const std::string members = "theme.json styles/theme.css assets/paper.png";
  const fs::path source = seven_zip(tree, "-mm=Deflate64", members, "paper.bqtheme");

  auto summary = install_theme_package_file(app(), source);
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_EQ(summary->id, kPackageId);
  // The content hash covers the archive file as a whole, not its unpacked members.
  EXPECT_EQ(summary->content_hash, *sha256_file(source));
  EXPECT_EQ(zt::read_file(installed()), zt::read_file(source));

  // A second import of the same bytes must not rewrite the installed file. The pause lets a
  // rewrite show up as a later time; without it both writes could fall on the same clock tick.
  const auto written = fs::last_write_time(installed());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto again = install_theme_package_file(app(), source);
  ASSERT_TRUE(again);
  EXPECT_EQ(bq::json::write(*again), bq::json::write(*summary));
  EXPECT_EQ(fs::last_write_time(installed()), written);

  // The "out" directory does not exist yet, so the export has to create it.
  const fs::path exported = dir_.path() / "out" / "copy.bqtheme";
  ASSERT_TRUE(export_installed_theme_package(app(), kPackageId, exported));
  EXPECT_EQ(zt::read_file(exported), zt::read_file(source));

  // These are added after the good archive was made, so they can reach only the refused ones
  // below. The link target is relative to the assets directory.
  fs::create_symlink("paper.png", tree / "assets" / "link.png");
  fs::create_directories(tree / "notes");
  zt::write_file(tree / "notes" / "readme.txt", zt::to_bytes("hello"));
  struct Case {
    const char* what;
    std::string options;
    std::string members;
    std::string expected;
  };
  // Each case departs from the accepted archive in one respect: encryption, a link stored as a
  // link through -snl, or a member the manifest does not declare.
  const Case cases[] = {
      {"password", "-mm=Deflate64 -pSECRET", members, "Password required to decrypt file"},
      {"symbolic link", "-mm=Deflate64 -snl", members + " assets/link.png",
       "invalid theme package member"},
      {"undeclared file", "-mm=Deflate64", members + " notes/readme.txt",
       "theme package contains undeclared or missing files"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own output name, because "7z a" adds to an archive that already exists
    // instead of starting a new one.
    const fs::path bad =
        seven_zip(tree, c.options, c.members, "bad" + std::to_string(n++) + ".bqtheme");
    EXPECT_EQ(error_of(bad), c.expected) << c.what;
  }
  // The refused imports must leave the package installed earlier as it was.
  EXPECT_EQ(zt::read_file(installed()), zt::read_file(source));
}

TEST_F(PackageStoreTest, ImportChecksTheExtensionWithoutRegardToCase) {
  const fs::path upper = write_package("paper.BQTHEME");
  EXPECT_EQ(error_of(upper), "ok");
  EXPECT_TRUE(fs::is_regular_file(installed()));
  const std::string refused = "theme package must have a .bqtheme extension";
  // None of the refused files exists, so the extension has to be checked before the source is
  // opened. The name ".bqtheme" counts as a stem without an extension in std::filesystem, which is
  // why it is refused too.
  EXPECT_EQ(error_of(dir_.path() / "paper.zip"), refused);
  EXPECT_EQ(error_of(dir_.path() / ".bqtheme"), refused);
  EXPECT_EQ(error_of(dir_.path() / "paper"), refused);
}

TEST_F(PackageStoreTest, ListingSortsByNameAndSkipsWhatItCannotUse) {
  // Nothing has created the package directory yet; that must give an empty list, not an error.
  EXPECT_TRUE(list_installed_theme_packages(app())->empty());
  const char* ids[] = {"00000000-0000-4000-8000-000000000003",
                       "00000000-0000-4000-8000-000000000001",
                       "00000000-0000-4000-8000-000000000002"};
  // Byte order would put "Alpha" before "alpha". The expected order is alpha (id ending in 1),
  // Alpha (ending in 2), beta, so case does not count and the tie agrees with id order.
  const char* names[] = {"beta", "alpha", "Alpha"};
  for (int i = 0; i < 3; ++i) {
    ReaderThemePackageManifest m = sample_manifest(ids[i]);
    m.name = names[i];
    ASSERT_TRUE(install_theme_package_file(app(), write_package("p.bqtheme", m)));
  }
  // Three files the listing must pass over without failing: a valid package under another id's
  // name, a file that is no zip, and a copy whose extension is in upper case and whose stem is not
  // its id.
  fs::copy_file(installed(ids[0]),
                app() / "ReaderThemePackages" / (std::string(kOtherId) + ".bqtheme"));
  zt::write_file(app() / "ReaderThemePackages" / "broken.bqtheme", zt::to_bytes("not a zip"));
  fs::copy_file(installed(ids[0]), app() / "ReaderThemePackages" / "upper.BQTHEME");
  auto listed = list_installed_theme_packages(app());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].id, ids[1]);
  EXPECT_EQ((*listed)[1].id, ids[2]);
  EXPECT_EQ((*listed)[2].name, "beta");
  // Pins the serialized form, including member order and a null for the absent description.
  EXPECT_EQ(bq::json::write((*listed)[2]),
            std::string(R"({"id":")") + ids[0] +
                R"(","name":"beta","author":"Ann","description":null,"contentHash":")" +
                (*listed)[2].content_hash + R"("})");
}

TEST_F(PackageStoreTest, LoadingUsesTheCacheUntilTheFileOrItsDirectoryChanges) {
  ASSERT_TRUE(install_theme_package_file(app(), write_package("p.bqtheme")));
  auto first = load_installed_theme_package(app(), installed());
  ASSERT_TRUE(first) << first.error().display();
  // The extraction directory ends in the content hash, so two versions of a package never share
  // one.
  EXPECT_EQ(first->asset_directory,
            app() / "ReaderThemePackageCache" / kPackageId / first->info.content_hash);
  EXPECT_TRUE(fs::is_regular_file(first->asset_directory / "assets" / "paper.png"));
  EXPECT_EQ(first->common_css, testing::sample_css());

  // Same id, different name: this replaces the installed file and changes its hash, and the next
  // load must not answer from the cache.
  ReaderThemePackageManifest renamed = sample_manifest();
  renamed.name = "Paper two";
  ASSERT_TRUE(install_theme_package_file(app(), write_package("p2.bqtheme", renamed)));
  auto second = load_installed_theme_package(app(), installed());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->info.name, "Paper two");
  EXPECT_NE(second->asset_directory, first->asset_directory);
  // The older extraction stays on disk, so the paths held in `first` still lead to files.
  EXPECT_TRUE(fs::is_directory(first->asset_directory));

  // The package file is unchanged here and only its extracted files are gone, so a cached entry
  // must also be checked against its directory.
  fs::remove_all(second->asset_directory);
  auto third = load_installed_theme_package(app(), installed());
  ASSERT_TRUE(third);
  EXPECT_TRUE(fs::is_directory(third->asset_directory));

  // The file name claims one id and the manifest inside holds another, which loading refuses.
  fs::copy_file(installed(), installed(kOtherId));
  EXPECT_EQ(load_installed_theme_package(app(), installed(kOtherId)).error().display(),
            "installed theme package id mismatch");
}

TEST_F(PackageStoreTest, ANinthLoadedPackageEvictsTheSmallestPath) {
  // Stored members, so that a package renamed to a name of the same length
  // keeps its size; with its old time restored only a fresh read sees it.
  const auto stored_package = [](const std::string& id, const std::string& name) {
    ReaderThemePackageManifest m = sample_manifest(id);
    m.name = name;
    return zt::ZipWriter()
        .add_stored("theme.json", write_theme_package_manifest(m))
        .add_stored("styles/theme.css", testing::sample_css())
        .add_stored("assets/paper.png", testing::png_bytes())
        .finish()
        .bytes;
  };
  // Loads of other tests in this process would take part in the eviction.
  clear_theme_package_runtime_cache();
  std::vector<std::string> ids;
  // Zero padding to twelve digits makes path order equal to numeric order, which the eviction
  // below relies on.
  for (int i = 1; i <= 9; ++i) ids.push_back(fmt::format("00000000-0000-4000-8000-{:012}", i));
  // The packages are written straight to disk, without an install that would create the directory.
  fs::create_directories(installed(ids[0]).parent_path());
  for (const std::string& id : ids) zt::write_file(installed(id), stored_package(id, "Old"));
  for (const std::string& id : ids) ASSERT_TRUE(load_installed_theme_package(app(), installed(id)));
  const auto rename_quietly = [&](const std::string& id) {
    const auto time = fs::last_write_time(installed(id));
    zt::write_file(installed(id), stored_package(id, "New"));
    fs::last_write_time(installed(id), time);
  };
  // Nine loads leave ids[1] to ids[8] cached, ids[0] having been evicted. Loading ids[0] again
  // reads the file and evicts ids[1], so that one is read afresh as well and pushes ids[0] out.
  rename_quietly(ids[0]);
  rename_quietly(ids[1]);
  EXPECT_EQ(load_installed_theme_package(app(), installed(ids[0]))->info.name, "New");
  EXPECT_EQ(load_installed_theme_package(app(), installed(ids[1]))->info.name, "New");
  // ids[5] has been cached throughout, and with size and time unchanged its old name is still
  // returned.
  rename_quietly(ids[5]);
  EXPECT_EQ(load_installed_theme_package(app(), installed(ids[5]))->info.name, "Old");
}

}  // namespace
}  // namespace bq::theme_packages
