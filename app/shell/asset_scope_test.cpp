/*
 * Checks the scope with the program's own patterns, with a directory added at run time, and the
 * glob matcher by itself. Paths are plain text here; none of them has to exist.
 */
#include "app/shell/asset_scope.h"

#include <gtest/gtest.h>

namespace bq::app::shell {
namespace {

TEST(AssetScope, ServesTheSevenDirectoriesAndNothingElse) {
  const AssetScope scope("/data/com.morvai.brindlequay", default_asset_scope_patterns());
  struct Case {
    const char* path;
    bool allowed;
  };
  // Among the refused paths, "src" itself fails because a final "**" needs a component below it,
  // "srcx" because components are compared whole, and "src/../data.db" because it is not in normal
  // form. Dot names are refused at any depth below an allowed directory.
  const Case cases[] = {
      {"/data/com.morvai.brindlequay/src/book.epub", true},
      {"/data/com.morvai.brindlequay/reader-cache/a/b/c/part.xhtml", true},
      {"/data/com.morvai.brindlequay/src/incoming/x.pdf", true},
      {"/data/com.morvai.brindlequay/cloud-cache/f", true},
      {"/data/com.morvai.brindlequay/cache/tts/clip.mp3", true},
      {"/data/com.morvai.brindlequay/ReaderThemeAssets/t/bg.png", true},
      {"/data/com.morvai.brindlequay/ReaderThemePackageCache/p/theme.css", true},
      {"/data/com.morvai.brindlequay/data.db", false},
      {"/data/com.morvai.brindlequay/covers/c.jpg", false},
      {"/data/com.morvai.brindlequay/cache/tts/.secret", false},
      {"/data/com.morvai.brindlequay/src/.hidden/book.epub", false},
      {"/data/com.morvai.brindlequay/src", false},
      {"/data/com.morvai.brindlequay/src/../data.db", false},
      {"/data/com.morvai.brindlequay/srcx/book.epub", false},
      {"/other/src/book.epub", false},
      {"relative/src/book.epub", false},
  };
  for (const Case& c : cases) EXPECT_EQ(scope.is_allowed(c.path), c.allowed) << c.path;
}

TEST(AssetScope, AllowedDirectoriesCoverEverythingBelowThem) {
  AssetScope scope("/data/app", default_asset_scope_patterns());
  EXPECT_FALSE(scope.is_allowed("/cache/app/BookCoverThumbnails/v3/a/b.webp"));
  scope.allow_directory("/cache/app/BookCoverThumbnails/v3/");
  EXPECT_TRUE(scope.is_allowed("/cache/app/BookCoverThumbnails/v3/a/b.webp"));
  // A sibling directory stays refused: "v2" does not match the literal component "v3".
  EXPECT_FALSE(scope.is_allowed("/cache/app/BookCoverThumbnails/v2/a.webp"));
}

TEST(GlobPath, WildcardsStayInsideTheirComponentAndSkipDotNames) {
  EXPECT_TRUE(glob_path_matches("/a/*.epub", "/a/b.epub"));
  EXPECT_FALSE(glob_path_matches("/a/*.epub", "/a/b/c.epub"));
  // "**" may take no component at all, so "*.epub" matches "c.epub" directly below "/a"; the next
  // case has it take "x" and "y".
  EXPECT_TRUE(glob_path_matches("/a/**/*.epub", "/a/c.epub"));
  EXPECT_TRUE(glob_path_matches("/a/**/*.epub", "/a/x/y/c.epub"));
  EXPECT_FALSE(glob_path_matches("/a/*", "/a/.git"));
  EXPECT_TRUE(glob_path_matches("/a/.*", "/a/.git"));
  EXPECT_TRUE(glob_path_matches("/a/b?d", "/a/bcd"));
}

}  // namespace
}  // namespace bq::app::shell
