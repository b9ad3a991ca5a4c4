/*
 * Builds small trees in a fresh temporary directory and compares the measured totals with expected
 * ones, then checks the error text for a path that cannot be examined. The table gives its totals
 * in the order files, directories, bytes.
 */
#include "core/utils/path_usage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace bq {
namespace {

namespace fs = std::filesystem;

class PathUsageTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so it needs a writable string, and
    // dir_ is taken from it afterwards.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "bq_path_usage_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Creates the parent directories too, so a case can name a deep path directly.
  static void write(const fs::path& path, size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  }

  fs::path dir_;
};

TEST_F(PathUsageTest, CountsFilesDirectoriesAndBytesWithoutFollowingLinks) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& at)> make;
    PathUsage expected;
  };
  // Lies beside the case paths, not under them, so its 100000 bytes would appear in a total only
  // if a link were followed.
  const fs::path large = dir_ / "large.bin";
  write(large, 100000);
  const std::vector<Case> cases = {
      {"missing path", [](const fs::path&) {}, {0, 0, 0}},
      {"regular file", [](const fs::path& at) { write(at, 10); }, {1, 0, 10}},
      {"empty directory", [](const fs::path& at) { fs::create_directories(at); }, {0, 1, 0}},
      {"a 10-byte file and an empty subdirectory",
       [](const fs::path& at) {
         // Two directories are expected here: the case path itself and "empty".
         write(at / "ten", 10);
         fs::create_directories(at / "empty");
       },
       {1, 2, 10}},
      {"nested directories",
       [](const fs::path& at) {
         // The case path, "a", "b" and "c" make four directories, and 3 + 4 bytes make seven.
         write(at / "a" / "b" / "c" / "three", 3);
         write(at / "a" / "four", 4);
       },
       {2, 4, 7}},
      {"symbolic link to a large file",
       [&](const fs::path& at) { fs::create_symlink(large, at); },
       {0, 0, 0}},
      {"directory of links to a large file and to a directory",
       [&](const fs::path& at) {
         fs::create_directories(at);
         fs::create_symlink(large, at / "file-link");
         // Points at an ancestor of the case path, so a walk that followed it would come back to
         // itself.
         fs::create_directory_symlink(dir_, at / "dir-link");
       },
       {0, 1, 0}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new path for each case keeps one case's files out of the next one's total.
    const fs::path at = dir_ / ("case-" + std::to_string(n++));
    c.make(at);
    const auto usage = measure_path_usage(at);
    ASSERT_TRUE(usage) << usage.error().chain();
    EXPECT_EQ(*usage, c.expected) << usage->files << " " << usage->directories << " "
                                  << usage->bytes;
  }
}

TEST_F(PathUsageTest, AnUnreadablePathIsAnErrorNamingIt) {
  write(dir_ / "file", 1);
  // Going through a regular file gives "not a directory" instead of "no such file", so it must be
  // reported and not counted as a missing path.
  const fs::path below_a_file = dir_ / "file" / "child";
  const auto usage = measure_path_usage(below_a_file);
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().chain(), "cannot read metadata for " + below_a_file.string() +
                                       ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace bq
