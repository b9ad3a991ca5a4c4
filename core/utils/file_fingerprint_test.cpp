/*
 * Exercises the fingerprint and database size functions on real files. Each test gets an empty
 * folder under the system's temporary directory, made in SetUp and removed with its contents in
 * TearDown, so the tests leave nothing for each other.
 */
#include "core/utils/file_fingerprint.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace bq {
namespace {

namespace fs = std::filesystem;

class FileFingerprintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("bq_fingerprint_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  fs::path dir_;
};

TEST_F(FileFingerprintTest, DatabaseSizeAddsTheWriteAheadLog) {
  const fs::path db = dir_ / "data.db";
  // Neither file exists yet, and a missing file adds 0 instead of failing.
  EXPECT_EQ(database_file_size(db), 0u);
  write(db, "12345");
  EXPECT_EQ(database_file_size(db), 5u);
  write(dir_ / "data.db-wal", "abc");
  // 5 bytes of database and 3 of log.
  EXPECT_EQ(database_file_size(db), 8u);
}

TEST_F(FileFingerprintTest, OnlyRegularFilesHaveFingerprints) {
  const fs::path file = dir_ / "book.epub";
  write(file, "content");
  fs::create_symlink(file, dir_ / "link");
  fs::create_symlink(dir_ / "missing", dir_ / "broken");
  EXPECT_FALSE(source_fingerprint_of_path(dir_));
  EXPECT_FALSE(source_fingerprint_of_path(dir_ / "missing"));
  EXPECT_FALSE(source_fingerprint_of_path(dir_ / "broken"));
  auto direct = source_fingerprint_of_path(file);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->size, 7u);
  EXPECT_TRUE(direct->modified);
  // The link is followed, so both paths report the same device, inode, size and times.
  EXPECT_EQ(source_fingerprint_of_path(dir_ / "link"), direct);
}

TEST_F(FileFingerprintTest, ChangesShowInTheFingerprint) {
  const fs::path file = dir_ / "book.epub";
  write(file, "content");
  auto first = source_fingerprint_of_path(file);
  EXPECT_EQ(source_fingerprint_of_path(file), first);

  // Same size and time, new inode.
  const fs::path other = dir_ / "other";
  write(other, "CONTENT");
  // With equal size and modification time, those two fields cannot tell the files apart and the
  // inode has to.
  fs::last_write_time(other, fs::last_write_time(file));
  const fs::path keep = dir_ / "keep";
  fs::rename(file, keep);  // keeps the old inode in use
  fs::rename(other, file);
  auto replaced = source_fingerprint_of_path(file);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->size, first->size);
  EXPECT_EQ(replaced->modified, first->modified);
  EXPECT_NE(replaced->inode, first->inode);
  EXPECT_NE(replaced, first);

  // The same inode and size this time; the modification time moves by five seconds, which is
  // enough to make the fingerprints differ.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  EXPECT_NE(source_fingerprint_of_path(file), replaced);
}

}  // namespace
}  // namespace bq
