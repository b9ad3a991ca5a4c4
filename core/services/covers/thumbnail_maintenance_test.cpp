/*
 * Runs the maintenance functions on a temporary cache filled with hand-made files and checks which
 * survive. No images are generated: the sweep judges by name, type, time and registered identity,
 * so a few bytes under a suitable name will do. Identities are put into the shared registry
 * directly where a test needs one.
 */
#include "core/services/covers/thumbnail_maintenance.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/services/covers/cover_test_support.h"
#include "core/services/covers/thumbnail_cache.h"
#include "core/utils/sha256.h"

namespace bq::covers {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

class ThumbnailMaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache_ = tmp_.path() / "cache";
    root_ = cover_thumbnail_cache_dir(cache_);
  }
  fs::path book_dir(const std::string& uuid) { return root_ / book_thumbnail_dir_name(uuid); }
  // A thumbnail file of the book under an artifact-shaped name.
  fs::path thumb(const std::string& uuid, const std::string& seed, const char* ext = ".jpg",
                 std::chrono::seconds age = std::chrono::seconds(0)) {
    // The digest comes from the seed and not from a cache key, so the name has the right form
    // without matching any registered identity. Different seeds give one book several thumbnails.
    const fs::path p = book_dir(uuid) / (sha256_hex(seed) + ext);
    // Three marker bytes followed by the seed, so a file's size is 3 plus the seed's length; the
    // byte totals below depend on that.
    write_file(p, "\xFF\xD8\xFF" + seed);
    // Sets the age explicitly, as files written in quick succession would have nearly the same
    // time.
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
    return p;
  }
  void register_identity(const std::string& uuid, const std::string& identity) {
    cover_thumbnail_registry().set_identity(
        CoverThumbnailRegistry::key(root_, book_thumbnail_dir_name(uuid)), identity);
  }
  TempDir tmp_;
  fs::path cache_, root_;
};

TEST_F(ThumbnailMaintenanceTest, RemovingABooksThumbnailsForgetsItsIdentity) {
  // A book without any thumbnails is a success, so callers need not check first.
  EXPECT_TRUE(remove_book_cover_thumbnails(cache_, "nothing-here"));
  const fs::path t = thumb("b1", "x");
  register_identity("b1", "cover-v3|b1|x|image/jpeg");
  ASSERT_TRUE(remove_book_cover_thumbnails(cache_, "b1"));
  EXPECT_FALSE(fs::exists(t.parent_path()));
  EXPECT_FALSE(cover_thumbnail_registry().identity(
      CoverThumbnailRegistry::key(root_, book_thumbnail_dir_name("b1"))));
}

TEST_F(ThumbnailMaintenanceTest, ClearingAndTheLegacyGenerationReportWhatWentAway) {
  thumb("a", "1");
  thumb("b", "22");
  thumb("c", "333");
  write_file(cache_ / "BookCoverThumbnails" / "v2" / "old" / "f.jpg", "12345");
  const auto cleared = clear_cover_thumbnail_cache(cache_);
  ASSERT_TRUE(cleared);
  // Three files in three book directories, with 3 x 3 marker bytes and seeds of 1, 2 and 3 bytes,
  // 15 in all. The cache root is removed too but not counted.
  EXPECT_EQ(*cleared, (DirectoryUsage{3, 3, 3 * 3 + 1 + 2 + 3}));
  EXPECT_FALSE(fs::exists(root_));
  // One file of 5 bytes in the subdirectory "old"; v2 itself is not counted. The second call finds
  // nothing and reports zeros without an error.
  EXPECT_EQ(*remove_legacy_cover_thumbnails(cache_), (DirectoryUsage{1, 1, 5}));
  EXPECT_EQ(*remove_legacy_cover_thumbnails(cache_), DirectoryUsage{});
  EXPECT_EQ(*sweep_cover_thumbnail_cache(cache_, {"a"}), 0u);  // no cache root at all
}

TEST_F(ThumbnailMaintenanceTest, TheSweepKeepsOneThumbnailPerLiveBookAndRemovesTheRest) {
  using std::chrono::hours;
  using std::chrono::minutes;
  // A book deleted while the program was closed.
  const fs::path gone = thumb("deleted", "g");
  // Two thumbnails of a live book: the newer stays.
  const fs::path older = thumb("live", "old", ".jpg", hours(3));
  // The newer file is a .png and the older a .jpg, so the choice goes by time and not by
  // extension.
  const fs::path newer = thumb("live", "new", ".png", hours(1));
  // Temporary files: ten minutes old stays, two hours old goes, future stays.
  const fs::path young_tmp = book_dir("live") / ".x.jpg.1.tmp";
  const fs::path stale_tmp = book_dir("live") / ".y.jpg.2.tmp";
  const fs::path future_tmp = book_dir("live") / ".z.jpg.3.tmp";
  write_file(young_tmp, "t");
  write_file(stale_tmp, "t");
  write_file(future_tmp, "t");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(young_tmp, now - minutes(10));
  fs::last_write_time(stale_tmp, now - hours(2));
  fs::last_write_time(future_tmp, now + hours(2));
  // Strays inside a live directory.
  write_file(book_dir("live") / "readme.txt", "r");
  // The name ends in .jpg, but the file sits in a subdirectory. The scan does not look inside for
  // thumbnails and lists the whole subdirectory for removal.
  write_file(book_dir("live") / "sub" / "deep.jpg", "d");
  // A live book whose directory holds only a stale temporary file.
  const fs::path only_tmp = book_dir("tmp-only") / ".a.jpg.4.tmp";
  // With its only file stale, nothing in this directory is worth keeping, so the directory goes
  // too although its book is live.
  write_file(only_tmp, "t");
  fs::last_write_time(only_tmp, now - hours(5));
  // A link at the top of the cache; its target must survive.
  write_file(tmp_.path() / "target.txt", "keep me");
  fs::create_symlink(tmp_.path() / "target.txt", root_ / "link");

  auto removed = sweep_cover_thumbnail_cache(cache_, {"live", "tmp-only"});
  ASSERT_TRUE(removed) << removed.error().display();
  EXPECT_FALSE(fs::exists(gone.parent_path()));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(newer));
  EXPECT_TRUE(fs::exists(young_tmp));
  EXPECT_FALSE(fs::exists(stale_tmp));
  EXPECT_TRUE(fs::exists(future_tmp));
  EXPECT_FALSE(fs::exists(book_dir("live") / "readme.txt"));
  EXPECT_FALSE(fs::exists(book_dir("live") / "sub"));
  EXPECT_FALSE(fs::exists(book_dir("tmp-only")));
  // symlink_status looks at the link itself. A plain exists() would follow it and answer for the
  // target, which is checked separately below.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "link")));
  EXPECT_TRUE(fs::exists(tmp_.path() / "target.txt"));
  // gone, older, stale, readme, deep, only_tmp, the link
  EXPECT_EQ(*removed, 7u);
}

TEST_F(ThumbnailMaintenanceTest, TheCurrentIdentitysThumbnailWinsOverANewerOne) {
  const std::string identity = "cover-v3|cur|abc|image/jpeg";
  // Built from the identity and the 256 bucket in the same way as a real artifact, so the sweep
  // finds this path among the expected ones.
  const fs::path current = cover_thumbnail_artifact_path(
      root_, book_thumbnail_dir_name("cur"), cover_thumbnail_cache_key(identity, 256), false);
  write_file(current, "\xFF\xD8\xFF");
  fs::last_write_time(current, fs::file_time_type::clock::now() - std::chrono::hours(9));
  // Nine hours newer than the current one, so it would win if only the times were compared.
  const fs::path newer = thumb("cur", "other");
  // Has to come before the sweep; with no identity registered neither file would be expected and
  // the newer one would stay.
  register_identity("cur", identity);
  ASSERT_TRUE(sweep_cover_thumbnail_cache(cache_, {"cur"}));
  EXPECT_TRUE(fs::exists(current));
  EXPECT_FALSE(fs::exists(newer));
}

TEST_F(ThumbnailMaintenanceTest, TheStartUpPassRemovesTheLegacyCacheAndSweeps) {
  write_file(cache_ / "BookCoverThumbnails" / "v2" / "f.jpg", "x");
  const fs::path orphan = thumb("orphan", "o");
  const fs::path kept = thumb("kept", "k");
  run_cover_thumbnail_maintenance(
      cache_, [] { return Result<std::vector<std::string>>(std::vector<std::string>{"kept"}); });
  EXPECT_FALSE(fs::exists(cache_ / "BookCoverThumbnails" / "v2"));
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(kept));
  // A failing book list leaves the sweep out.
  const fs::path again = thumb("orphan", "o");
  // The orphan is created again and the listing fails this time. That it survives shows that a
  // failure is not taken for a library without books.
  run_cover_thumbnail_maintenance(
      cache_, [] { return Result<std::vector<std::string>>(fail("database mutex was poisoned")); });
  EXPECT_TRUE(fs::exists(again));
}

}  // namespace
}  // namespace bq::covers
