/*
 * Runs the guard against real files in a temporary directory. Each test lays out backups and
 * restored files, records them, lets the guard go out of scope and then looks at what is left on
 * disk. Together they cover rollback, commit, a backup that cannot be put back, and a moved guard.
 */
#include "core/domain/restore_rollback.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace bq::domain {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so a missing file shows up as a failed
// comparison.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of its statement, so the text is in the file before the
// caller goes on.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

class RestoreRollbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run in parallel out of each other's directories.
    root_ = fs::temp_directory_path() /
            ("bq_restore_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // Two levels deep, so that a test can tell removal of the guard's own directory from removal
    // of the shared parent.
    staging_ = root_ / "restore-staging" / "r1";
    fs::create_directories(staging_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_;
  fs::path staging_;
};

TEST_F(RestoreRollbackTest, ArmedGuardPutsBackupsBackAndRemovesNewFiles) {
  const fs::path a = root_ / "data" / "a.txt";
  const fs::path b = root_ / "data" / "b.txt";
  write(staging_ / "backup-1", "old a");
  write(a, "restored a");
  write(b, "restored b");
  {
    // The inner block ends the guard's life, so the clean-up is over before the expectations run.
    RestoreStagingGuard guard(staging_);
    guard.record_replacement(a, staging_ / "backup-1");
    guard.record_replacement(b, std::nullopt);
  }
  EXPECT_EQ(read(a), "old a");
  EXPECT_FALSE(fs::exists(b));
  EXPECT_FALSE(fs::exists(staging_));
  EXPECT_FALSE(fs::exists(root_ / "restore-staging"));
}

TEST_F(RestoreRollbackTest, RecreatesAVanishedParentAndSkipsAVanishedBackup) {
  const fs::path a = root_ / "data" / "fonts" / "x" / "a.ttf";
  const fs::path c = root_ / "data" / "c.txt";
  write(staging_ / "backup-a", "old a");
  write(c, "restored c");
  {
    RestoreStagingGuard guard(staging_);
    // The directory data/fonts/x does not exist at clean-up, so the file can return only if the
    // guard creates it first.
    guard.record_replacement(a, staging_ / "backup-a");
    // This backup was not written. The restored file is still removed, although nothing takes its
    // place.
    guard.record_replacement(c, staging_ / "backup-gone");
    fs::remove_all(root_ / "data" / "fonts");
  }
  EXPECT_EQ(read(a), "old a");
  EXPECT_FALSE(fs::exists(c));
}

TEST_F(RestoreRollbackTest, CommittedGuardKeepsTargetsAndSharedStagingParent) {
  const fs::path a = root_ / "data" / "a.txt";
  write(staging_ / "backup-1", "old a");
  write(a, "restored a");
  // A second restore's file keeps the parent from being empty, so the guard's plain remove of it
  // fails and leaves it there.
  write(root_ / "restore-staging" / "r2" / "other", "another restore");
  {
    RestoreStagingGuard guard(staging_);
    guard.record_replacement(a, staging_ / "backup-1");
    guard.commit();
  }
  EXPECT_EQ(read(a), "restored a");
  EXPECT_FALSE(fs::exists(staging_));
  EXPECT_TRUE(fs::exists(root_ / "restore-staging" / "r2" / "other"));
}

TEST_F(RestoreRollbackTest, BackupThatCannotBePutBackIsKept) {
  // A regular file where the target's directory should be makes the rename
  // back fail, whoever runs the test.
  const fs::path blocker = root_ / "data" / "fonts";
  const fs::path a = blocker / "a.ttf";
  const fs::path b = root_ / "data" / "b.txt";
  write(staging_ / "backup-a", "old a");
  write(staging_ / "backup-b", "old b");
  write(b, "restored b");
  {
    RestoreStagingGuard guard(staging_);
    // Recorded first and so rolled back last, after b has already been put back.
    guard.record_replacement(a, staging_ / "backup-a");
    guard.record_replacement(b, staging_ / "backup-b");
    // Written while the guard is alive, so that the path is blocked when the clean-up tries to
    // create the directory.
    write(blocker, "not a directory");
  }
  EXPECT_EQ(read(b), "old b");
  // The one failed rename keeps the staging directory, and with it the old text.
  EXPECT_EQ(read(staging_ / "backup-a"), "old a");
}

TEST_F(RestoreRollbackTest, MovedGuardCleansUpOnce) {
  const fs::path b = root_ / "data" / "b.txt";
  write(b, "restored b");
  std::optional<RestoreStagingGuard> kept;
  {
    RestoreStagingGuard guard(staging_);
    guard.record_replacement(b, std::nullopt);
    kept.emplace(std::move(guard));
  }
  // Still there after the moved-from guard was destroyed, which shows that this guard did nothing.
  EXPECT_TRUE(fs::exists(b));
  kept.reset();
  EXPECT_FALSE(fs::exists(b));
}

}  // namespace
}  // namespace bq::domain
