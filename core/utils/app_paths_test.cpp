/*
 * Checks the path helpers at two levels. The first tests feed strings to functions and need no
 * files, while the AppDirTest ones build a real tree in the temporary directory, because links,
 * deletion and permissions only show on disk. Refusal takes two forms, std::nullopt from some
 * functions and an empty path or string from others, so the expected values are not
 * interchangeable. The removal functions also report success for paths they decline to touch, so
 * their tests judge by which files still exist.
 */
#include "core/utils/app_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/utils/path_parts.h"

namespace bq {
namespace {

namespace fs = std::filesystem;
using OptPath = std::optional<fs::path>;

TEST(PathParts, ComponentsParentsAndPrefixes) {
  EXPECT_EQ(path_final_name("/a/b.txt"), "b.txt");
  EXPECT_EQ(path_final_name("/a/b/"), "b");
  // A path ending in ".." has no final name, just like the root.
  EXPECT_EQ(path_final_name("/a/.."), std::nullopt);
  EXPECT_EQ(path_final_name("/"), std::nullopt);
  EXPECT_EQ(path_parent("/a/b"), "/a");
  EXPECT_EQ(path_parent("/a"), "/");
  // A single relative name has the empty path as parent, whereas the root has no parent at all.
  EXPECT_EQ(path_parent("a"), "");
  // The "." component is dropped; parent_path() of std::filesystem would give "a/." here.
  EXPECT_EQ(path_parent("a/./b"), "a");
  EXPECT_EQ(path_parent("/"), std::nullopt);
  EXPECT_EQ(path_with_final_name("/d/book.md", "manifest.json"), "/d/manifest.json");
  // With no final name to replace, the new one is appended after the "..".
  EXPECT_EQ(path_with_final_name("/d/..", "manifest.json"), "/d/../manifest.json");
  EXPECT_TRUE(path_starts_with("/data/app/x", "/data/app"));
  EXPECT_TRUE(path_starts_with("/data/app", "/data/app/"));
  // Prefixes are compared by whole components: "/data/app2" shares the characters of "/data/app"
  // but not its last component.
  EXPECT_FALSE(path_starts_with("/data/app2/x", "/data/app"));
  EXPECT_FALSE(path_starts_with("data/app", "/data/app"));
  EXPECT_FALSE(path_strictly_inside("/data/app", "/data/app"));
}

// Each ".." cancels the component before it, and the path is refused as soon as nothing is left to
// cancel. So "/a/../../b" is refused at its second "..", although a file system would stay at the
// root there and reach "/b". The empty path is a valid result, that of "a/..", and must be kept
// apart from std::nullopt.
TEST(NormalizePathLexically, AppliesDotsWithoutEscaping) {
  const std::pair<const char*, OptPath> cases[] = {
      {"/a/./b/../c/", fs::path("/a/c")},
      {"a/..", fs::path("")},
      {"", fs::path("")},
      {"./a//b", fs::path("a/b")},
      {"/", fs::path("/")},
      {"/a/..", fs::path("/")},
      {"..", std::nullopt},
      {"a/../..", std::nullopt},
      {"/..", std::nullopt},
      {"/a/../../b", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_path_lexically(in), out) << in;
}

// A relative value is taken from the base, and an absolute one must already lie under it. Dots are
// applied before the comparison: "/data/app/../app2/a.epub" begins with the base as text but
// becomes "/data/app2/a.epub" and is refused. An empty value and "x/.." give the base itself, so a
// caller that needs a file must rule that out.
TEST(ResolveAppRelativePath, StaysInsideTheBase) {
  const std::pair<const char*, OptPath> cases[] = {
      {"src/../covers/x.jpg", fs::path("/data/app/covers/x.jpg")},
      {"/data/app/src/a.epub", fs::path("/data/app/src/a.epub")},
      {"/data/app/./src//a.epub", fs::path("/data/app/src/a.epub")},
      {"", fs::path("/data/app")},
      {"x/..", fs::path("/data/app")},
      {"../etc/passwd", std::nullopt},
      {"src/../../app2/a", std::nullopt},
      {"/data/other/a.epub", std::nullopt},
      {"/data/app2/a.epub", std::nullopt},
      {"/data/app/../app2/a.epub", std::nullopt},
      {"/etc/passwd", std::nullopt},
  };
  for (const auto& [stored, out] : cases)
    EXPECT_EQ(resolve_app_relative_path("/data/app", stored), out) << stored;
  EXPECT_EQ(resolve_app_relative_path("/data/app/", "a"), fs::path("/data/app/a"));
  // A base that climbs above the root cannot be normalized, so nothing resolves under it.
  EXPECT_EQ(resolve_app_relative_path("/..", "a"), std::nullopt);
}

TEST(RelativePathWithin, ReturnsRemainder) {
  EXPECT_EQ(relative_path_within("/old/app", "/old/app/src/incoming/a.epub"),
            fs::path("src/incoming/a.epub"));
  // Equal paths leave an empty remainder, which differs from the std::nullopt given for a path
  // outside.
  EXPECT_EQ(relative_path_within("/old/app/", "/old/app"), fs::path(""));
  EXPECT_EQ(relative_path_within("/old/app", "/old/app2/a"), std::nullopt);
  EXPECT_EQ(relative_path_within("/old/app", "/old/app/../x"), std::nullopt);
  // The base is normalized too: "/old/.." becomes "/", which leaves "old/app" of the second path.
  EXPECT_EQ(relative_path_within("/old/..", "/old/app"), fs::path("old/app"));
}

// The empty string answers both for a path outside and for the app directory itself, so a result
// that is not empty names something below the directory.
TEST(AppRelativeStoragePath, StoredFormOrEmpty) {
  const std::pair<std::string, std::string> cases[] = {
      {"covers/b/b.cover-1.png", "covers/b/b.cover-1.png"},
      {"/data/app/covers/b/x.jpg", "covers/b/x.jpg"},
      {"/data/other/x.jpg", ""},
      {"../app2/x.jpg", ""},
      {"/data/app", ""},
  };
  for (const auto& [path, out] : cases) {
    EXPECT_EQ(app_relative_storage_path("/data/app", path), out) << path;
  }
}

// Surrounding white space is trimmed, and a blank value means no path, unlike
// resolve_app_relative_path, where an empty value gives the base. An escape gives the same empty
// path, so the caller cannot tell the two apart.
TEST(ResolveOptionalAppPath, EmptyPathForNone) {
  EXPECT_EQ(resolve_optional_app_path("/data/app", "  covers/a.png\n"),
            fs::path("/data/app/covers/a.png"));
  EXPECT_EQ(resolve_optional_app_path("/data/app", " \t"), fs::path());
  EXPECT_EQ(resolve_optional_app_path("/data/app", "../x"), fs::path());
}

TEST(SanitizePathComponent, KeepsSafeAscii) {
  // Replacement goes by character, not by byte: the three bytes "\xE4\xB9\xA6" form one UTF-8
  // character and give one "-", as does the invalid byte "\xFF". Replacing dots turns ".." into
  // "--", which can no longer climb, and "item" keeps the component from being empty.
  const std::pair<const char*, const char*> cases[] = {
      {"", "item"}, {"abc-DEF_123", "abc-DEF_123"}, {"a/b.c", "a-b-c"},
      {"..", "--"}, {"\xE4\xB9\xA6x", "-x"},        {"\xFF", "-"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_path_component(in), out) << in;
  // The sanitized name serves as both directory and file stem, so the slash in "b/1" adds no extra
  // level.
  EXPECT_EQ(derived_markdown_path("/root", "b/1"), fs::path("/root/md/b-1/b-1.derived.md"));
  EXPECT_EQ(derived_markdown_path("/root", ""), fs::path("/root/md/item/item.derived.md"));
}

// Gives each test a fresh root_ with the app directory inside it, so that files written to root_
// beside app_ serve as the ones outside that must survive.
class AppDirTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing X characters in place, so it needs a writable string, and
    // the pattern holds the real directory name only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "bq_app_paths_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    app_ = root_ / "app";
    fs::create_directories(app_);
  }
  // remove_all deletes symbolic links without following them, so the links back to root_ made by
  // some tests do no harm here.
  void TearDown() override { fs::remove_all(root_); }
  // Creates missing parents, so a test can name a deep path in one call. The stream is a temporary
  // that closes at the end of its statement, so the content is written out before the path is
  // returned.
  fs::path write(const fs::path& path, const std::string& content = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  fs::path root_;
  fs::path app_;
};

TEST_F(AppDirTest, StoredSourcePathMovesRecordedDirectoryAndRefusesEscapes) {
  const fs::path book = write(app_ / "src/incoming/a.epub");
  // This directory is never created. It is the recorded former location, and a stored path below
  // it is expected to resolve to the same relative place under app_.
  const fs::path old_app = root_ / "old-app";
  const std::string app = app_.string();

  EXPECT_EQ(resolve_stored_source_path(app_, old_app, "src/incoming/a.epub"), book);
  EXPECT_EQ(resolve_stored_source_path(app_, old_app, " " + book.string() + " "), book);
  EXPECT_EQ(resolve_stored_source_path(app_, old_app, (old_app / "src/incoming/a.epub").string()),
            book);
  // Missing files resolve lexically all the same.
  EXPECT_EQ(resolve_stored_source_path(app_, old_app, "src/incoming/later.epub"),
            app_ / "src/incoming/later.epub");

  // The sibling made with "2/a.epub" only shares leading characters with app_, and the last entry
  // starts with the recorded directory but leaves it through "..". A blank value is refused here
  // rather than resolved to the app directory.
  const std::string escapes[] = {
      "",
      "  ",
      "../outside.epub",
      (root_ / "elsewhere/a.epub").string(),
      app + "2/a.epub",
      (old_app / "../elsewhere/a.epub").string(),
  };
  for (const std::string& stored : escapes) {
    EXPECT_EQ(resolve_stored_source_path(app_, old_app, stored), fs::path()) << stored;
  }

  // A symbolic link inside the directory that leads out of it is refused.
  const fs::path outside = write(root_ / "secret.txt");
  fs::create_symlink(outside, app_ / "src/incoming/link.epub");
  EXPECT_EQ(resolve_stored_source_path(app_, old_app, "src/incoming/link.epub"), fs::path());
  // The link may also be a directory in the middle of the path: "up" leads to root_, so
  // "up/secret.txt" names an existing file outside although its text stays inside.
  fs::create_directory_symlink(root_, app_ / "up");
  EXPECT_EQ(resolve_stored_source_path(app_, old_app, "up/secret.txt"), fs::path());
  // A link that stays inside is accepted, and the unresolved path is returned.
  fs::create_symlink(book, app_ / "src/incoming/inner.epub");
  EXPECT_EQ(resolve_stored_source_path(app_, old_app, "src/incoming/inner.epub"),
            app_ / "src/incoming/inner.epub");
}

TEST_F(AppDirTest, RemoveDerivedMarkdownFileAndManifest) {
  const fs::path md = write(app_ / "md/b/b.derived.md");
  // The manifest beside the derived file goes with it, while an unrelated file in the same
  // directory stays.
  const fs::path manifest = write(app_ / "md/b/manifest.json");
  const fs::path other = write(app_ / "md/b/other.txt");
  // A blank path counts as nothing to remove and succeeds.
  EXPECT_TRUE(remove_derived_markdown_file(""));
  EXPECT_TRUE(remove_derived_markdown_file("  \n"));
  ASSERT_TRUE(remove_derived_markdown_file(" " + md.string() + " "));
  EXPECT_FALSE(fs::exists(md));
  EXPECT_FALSE(fs::exists(manifest));
  EXPECT_TRUE(fs::exists(other));
  // Already gone: nothing to do.
  EXPECT_TRUE(remove_derived_markdown_file(md.string()));
  // A directory named like the file is left alone.
  fs::create_directories(app_ / "md/c/c.derived.md");
  EXPECT_TRUE(remove_derived_markdown_file((app_ / "md/c/c.derived.md").string()));
  EXPECT_TRUE(fs::is_directory(app_ / "md/c/c.derived.md"));
}

TEST_F(AppDirTest, RemoveCloudCacheFilePrunesUpToTheCache) {
  const fs::path cache = app_ / "cloud-cache";
  const fs::path file = write(cache / "books/x/a.bin");
  write(cache / "books/keep.bin");
  // Directories left empty are removed on the way up: "books/x" goes, and the climb stops at
  // "books", which still holds keep.bin.
  ASSERT_TRUE(remove_cloud_cache_file(app_, "cloud-cache/books/x/a.bin"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(cache / "books/x"));
  EXPECT_TRUE(fs::exists(cache / "books/keep.bin"));

  // An absolute path is accepted as well. Removing keep.bin empties "books", which is then pruned
  // too.
  ASSERT_TRUE(remove_cloud_cache_file(app_, (cache / "books/keep.bin").string()));
  EXPECT_FALSE(fs::exists(cache / "books"));
  EXPECT_TRUE(fs::is_directory(cache));  // never the cache itself

  // The cache root and anything outside it are left alone.
  const fs::path outside = write(app_ / "covers/c.jpg");
  const fs::path beside = write(root_ / "app/cloud-cache2/z.bin");
  // "cloud-cache/../covers/c.jpg" begins with the cache's name but resolves to a file beside it.
  // The cache is empty by now, so its survival below shows that naming it directly does not delete
  // it either.
  for (const std::string& stored :
       {std::string(""), std::string("cloud-cache"), std::string("covers/c.jpg"),
        std::string("cloud-cache/../covers/c.jpg"), std::string("../outside"), beside.string(),
        std::string("cloud-cache2/z.bin")}) {
    EXPECT_TRUE(remove_cloud_cache_file(app_, stored)) << stored;
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(beside));
  EXPECT_TRUE(fs::is_directory(cache));

  // With the cache directory missing and an otherwise empty app directory,
  // the app directory is not pruned.
  const fs::path bare = root_ / "bare";
  fs::create_directories(bare);
  EXPECT_TRUE(remove_cloud_cache_file(bare, "cloud-cache"));
  EXPECT_TRUE(remove_cloud_cache_file(bare, "cloud-cache/gone.bin"));
  EXPECT_TRUE(fs::is_directory(bare));
}

TEST_F(AppDirTest, CleanupIncomingStagingRemovesOnlyInsideStaging) {
  const fs::path staging = app_ / "src/incoming";
  const fs::path staged = write(staging / "job1/book.epub");
  // The job's own directory is pruned once empty, but the staging directory stays even though
  // nothing is left in it.
  ASSERT_TRUE(cleanup_incoming_staging(app_, "src/incoming/job1/book.epub"));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_FALSE(fs::exists(staging / "job1"));
  EXPECT_TRUE(fs::is_directory(staging));

  // Outside the staging area, missing, or reached through a link out of it: untouched.
  const fs::path library = write(app_ / "books/kept.epub");
  const fs::path outside = write(root_ / "outside.epub");
  fs::create_symlink(library, staging / "link.epub");
  fs::create_directory_symlink(root_, staging / "up");
  // The call returns true for each of these, so the result does not say whether anything was
  // deleted; the existence checks after the loop do.
  for (const std::string& stored :
       {std::string("books/kept.epub"), std::string("src/incoming/../../books/kept.epub"),
        std::string("src/incoming/missing.epub"), std::string("src/incoming/link.epub"),
        std::string("src/incoming/up/outside.epub"), outside.string(),
        std::string("src/incoming")}) {
    EXPECT_TRUE(cleanup_incoming_staging(app_, stored)) << stored;
  }
  EXPECT_TRUE(fs::exists(library));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_directory(staging));

  // No staging directory: nothing to do.
  const fs::path other_app = root_ / "other";
  const fs::path loose = write(other_app / "src/a.epub");
  EXPECT_TRUE(cleanup_incoming_staging(other_app, "src/a.epub"));
  EXPECT_TRUE(fs::exists(loose));
}

TEST_F(AppDirTest, RemoveStagedImportInputsStopsAtFirstError) {
  // The function accepts a vector of this local type, so it depends on the two member names and
  // not on a particular struct.
  struct Input {
    std::string app_directory;
    std::string incoming_source_path;
  };
  const fs::path first = write(app_ / "src/incoming/a.epub");
  const fs::path second = write(app_ / "src/incoming/b.epub");
  // The app directory is trimmed before use, as the space and newline around the first one show.
  std::vector<Input> inputs = {{" " + app_.string() + "\n", "src/incoming/a.epub"},
                               {app_.string(), (app_ / "src/incoming/b.epub").string()}};
  ASSERT_TRUE(remove_staged_import_inputs(inputs));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));

  // A staged entry that cannot be deleted fails the call; later inputs stay.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const fs::path locked_dir = app_ / "src/incoming/locked";
  const fs::path locked = write(locked_dir / "c.epub");
  const fs::path later = write(app_ / "src/incoming/d.epub");
  // Deleting a file needs write permission on its directory, not on the file. Read and execute
  // remain, so the file can still be found and the failure comes from the removal.
  fs::permissions(locked_dir, fs::perms::owner_read | fs::perms::owner_exec);
  inputs = {{app_.string(), "src/incoming/locked/c.epub"}, {app_.string(), "src/incoming/d.epub"}};
  auto status = remove_staged_import_inputs(inputs);
  // Permissions are restored before the assertions, because a failing ASSERT returns at once and
  // TearDown must still be able to delete the tree.
  fs::permissions(locked_dir, fs::perms::owner_all);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().sys_errno, EACCES);
  EXPECT_TRUE(fs::exists(locked));
  // This file lies in a writable directory and could have been deleted, so its survival shows that
  // the loop stopped at the failure.
  EXPECT_TRUE(fs::exists(later));
}

}  // namespace
}  // namespace bq
