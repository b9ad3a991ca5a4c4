/*
 * Exercises the directory moves on real files below a temporary directory made for each test. The
 * tests let the guard go out of scope, disarm it, make the second move fail or recreate a home
 * path, and then look at which names remain on disk.
 */
#include "core/sync/local_state/book_files/cloud_cache_dirs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace bq::sync::local_state {
namespace {

namespace fs = std::filesystem;

class CloudCacheDirsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which
    // afterwards holds the real path.
    std::string tmpl = (fs::temp_directory_path() / "bq_cache_dirs_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
  }
  void TearDown() override { fs::remove_all(base_); }
  void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(base_)) out.push_back(entry.path().filename());
    // Directory iteration has no fixed order; sorting lets the tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path base_;
};

TEST_F(CloudCacheDirsTest, NothingToMove) {
  auto clearing = cloud_cache_dirs(base_);
  ASSERT_TRUE(clearing);
  EXPECT_TRUE(clearing->moves.empty());
  EXPECT_TRUE(names().empty());
}

TEST_F(CloudCacheDirsTest, MovesBothAndPutsThemBackUnlessKept) {
  write(base_ / "cloud-cache" / "a" / "book.epub", "a");
  write(base_ / "cloud-sync" / "state.json", "s");
  {
    // The inner scope ends the guard's life while it is still armed, so the checks after it see
    // the directories restored.
    auto clearing = cloud_cache_dirs(base_);
    ASSERT_TRUE(clearing) << clearing.error().display();
    ASSERT_EQ(clearing->moves.size(), 2u);
    EXPECT_EQ(clearing->moves[0].first, base_ / "cloud-cache");
    const std::string staged = clearing->moves[0].second.filename();
    EXPECT_TRUE(staged.starts_with("cloud-cache.clearing."));
    // One token for both directories.
    EXPECT_EQ(clearing->moves[1].second.filename().string(),
              "cloud-sync" + staged.substr(std::string("cloud-cache").size()));
    EXPECT_FALSE(fs::exists(base_ / "cloud-cache"));
    EXPECT_TRUE(fs::exists(clearing->moves[0].second / "a" / "book.epub"));
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"cloud-cache", "cloud-sync"}));
  EXPECT_TRUE(fs::exists(base_ / "cloud-cache" / "a" / "book.epub"));

  auto kept = cloud_cache_dirs(base_);
  ASSERT_TRUE(kept);
  kept->armed = false;
  const auto staging = kept->moves[0].second;
  // Nothing exists under "elsewhere", so the new guard has no moves. Assigning it discards the old
  // one, which would have put "cloud-cache" back had it still been armed.
  kept = cloud_cache_dirs(base_ / "elsewhere");  // drops the unarmed guard
  EXPECT_FALSE(fs::exists(base_ / "cloud-cache"));
  EXPECT_TRUE(fs::exists(staging));
}

TEST_F(CloudCacheDirsTest, AFileInTheWayUndoesEarlierMoves) {
  write(base_ / "cloud-cache" / "x", "x");
  // "cloud-sync" is handled second, so "cloud-cache" has already been renamed when this plain file
  // causes the failure.
  write(base_ / "cloud-sync", "not a directory");
  auto clearing = cloud_cache_dirs(base_);
  ASSERT_FALSE(clearing);
  EXPECT_EQ(clearing.error().display(), (base_ / "cloud-sync").string() + " is not a directory");
  EXPECT_EQ(names(), (std::vector<std::string>{"cloud-cache", "cloud-sync"}));
  EXPECT_TRUE(fs::exists(base_ / "cloud-cache" / "x"));
}

TEST_F(CloudCacheDirsTest, RecreatedHomeKeepsTheStagedCopy) {
  write(base_ / "cloud-cache" / "old", "old");
  fs::path staging;
  {
    auto clearing = cloud_cache_dirs(base_);
    ASSERT_TRUE(clearing);
    staging = clearing->moves[0].second;
    // Occupies the home path before the guard ends. Restoring must then skip the move: the new
    // directory stays and the old content remains under the staging name.
    write(base_ / "cloud-cache" / "new", "new");
  }
  EXPECT_TRUE(fs::exists(base_ / "cloud-cache" / "new"));
  EXPECT_FALSE(fs::exists(base_ / "cloud-cache" / "old"));
  EXPECT_TRUE(fs::exists(staging / "old"));
}

}  // namespace
}  // namespace bq::sync::local_state
