/*
 * Exercises the guard's ways out on a real directory: dropped, dropped after a cache was created
 * again, committed, and abandoned when the second move fails. The inner braces matter, because the
 * rollback runs when the guard goes out of scope and the checks after them look at its result.
 */
#include "core/utils/cache_clearing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace bq {
namespace {

namespace fs = std::filesystem;

class CacheClearingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, and the removal below clears what an earlier run
    // with the same id may have left.
    dir_ = fs::temp_directory_path() / ("bq_cache_clearing_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cloud-cache" / "books");
    fs::create_directories(dir_ / "cloud-sync");
    std::ofstream(dir_ / "cloud-cache" / "books" / "a") << "a";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Counts top-level entries only, so a directory left aside shows up as one more.
  size_t entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }
  fs::path dir_;
};

TEST_F(CacheClearingTest, DroppedGuardPutsDirectoriesBack) {
  {
    auto guard = move_cloud_caches_aside(dir_);
    ASSERT_TRUE(guard) << guard.error().display();
    ASSERT_EQ(guard->moves().size(), 2u);
    EXPECT_FALSE(fs::exists(dir_ / "cloud-cache"));
    EXPECT_NE(guard->moves()[0].second.filename().string().find("cloud-cache.clearing."),
              std::string::npos);
  }
  EXPECT_TRUE(fs::exists(dir_ / "cloud-cache" / "books" / "a"));
  EXPECT_TRUE(fs::is_directory(dir_ / "cloud-sync"));
  EXPECT_EQ(entries(), 2u);
}

TEST_F(CacheClearingTest, RollbackLeavesARecreatedDirectoryAlone) {
  {
    auto guard = move_cloud_caches_aside(dir_);
    ASSERT_TRUE(guard);
    // Takes the old place, so the rollback cannot return the first cache, but must still return
    // the second.
    fs::create_directories(dir_ / "cloud-cache");
  }
  EXPECT_FALSE(fs::exists(dir_ / "cloud-cache" / "books"));
  EXPECT_TRUE(fs::is_directory(dir_ / "cloud-sync"));
  EXPECT_EQ(entries(), 3u);  // the moved-aside cache stays beside it
}

TEST_F(CacheClearingTest, CommitDeletesWhatIsLeftAndDisarms) {
  {
    auto guard = move_cloud_caches_aside(dir_);
    ASSERT_TRUE(guard);
    // One moved tree is already gone, so the commit has to pass over it and still delete the
    // other.
    fs::remove_all(guard->moves()[0].second);
    commit_cache_clearing(*guard);
    EXPECT_FALSE(guard->armed());
    EXPECT_EQ(guard->moves().size(), 2u);
  }
  EXPECT_EQ(entries(), 0u);
}

TEST_F(CacheClearingTest, AFileWhereACacheBelongsFails) {
  // "cloud-sync" is handled second, so the failure comes after "cloud-cache" has been moved.
  fs::remove_all(dir_ / "cloud-sync");
  std::ofstream(dir_ / "cloud-sync") << "x";
  auto guard = move_cloud_caches_aside(dir_);
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().display(), (dir_ / "cloud-sync").string() + " is not a directory");
  EXPECT_TRUE(fs::exists(dir_ / "cloud-cache" / "books" / "a"));  // first move rolled back
}

}  // namespace
}  // namespace bq
