/*
 * Runs the Thoughts export writer against real temporary folders and checks the destination's
 * bytes, the reported errors and, in several cases, the names left in the folder, so that a
 * leftover staged file fails the test. The cases cover repeated replacement, paths that name no
 * file, a folder closed to new files, a read-only destination and a rename that cannot succeed.
 */
#include "core/services/thought_export/export_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/services/covers/cover_test_support.h"

namespace bq::thought_export {
namespace {

namespace fs = std::filesystem;
using covers::test_support::read_file;
using covers::test_support::TempDir;
using covers::test_support::write_file;

// Sorted because a directory iterator gives its entries in no specified order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ThoughtsExportFile, ReplacesTheDestinationWhole) {
  TempDir dir;
  const fs::path target = dir.path() / "thoughts.md";
  // The saves hit one path from long to short to empty, so bytes left over from a previous save
  // would show up.
  const struct {
    std::string bytes;
  } cases[] = {{"# First, a longer document\n\nwith two paragraphs\n"}, {"# Short\n"}, {""}};
  for (const auto& c : cases) {
    ASSERT_TRUE(write_thoughts_export_file(target, c.bytes));
    EXPECT_EQ(read_file(target), c.bytes);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"thoughts.md"});
  }
}

TEST(ThoughtsExportFile, ABadDestinationNamesNoFile) {
  // std::filesystem gives ".." and "." as the file names of the last two paths, so a test for an
  // empty name alone would let them through.
  for (const std::string path : {"/", "", "dir/..", "."}) {
    auto saved = write_thoughts_export_file(path, "x");
    ASSERT_FALSE(saved) << path;
    EXPECT_EQ(saved.error().display(), kMissingExportFilename) << path;
  }
}

// A folder that refuses new files: the existing file is never rewritten in
// place, so it keeps its content when the save fails.
TEST(ThoughtsExportFile, AFolderThatRefusesTheStagedFileLeavesTheDestinationAsItWas) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  const fs::path folder = dir.path() / "locked";
  fs::create_directories(folder);
  const fs::path target = folder / "thoughts.md";
  write_file(target, "old content");
  // Mode 0555 still lets the folder be listed and entered but not gain entries.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  // The result is kept and asserted after the mode is restored, since a failing ASSERT returns at
  // once and would leave the folder locked.
  auto saved = write_thoughts_export_file(target, "new content");
  ::chmod(folder.c_str(), 0755);
  ASSERT_FALSE(saved);
  // rfind with position 0 is a prefix test, so the chain may go on after this text.
  EXPECT_EQ(saved.error().chain().rfind("create staged Thoughts export: Permission denied", 0), 0u)
      << saved.error().chain();
  EXPECT_EQ(read_file(target), "old content");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"thoughts.md"});
}

TEST(ThoughtsExportFile, AReadOnlyDestinationInAWritableFolderIsReplaced) {
  TempDir dir;
  const fs::path target = dir.path() / "thoughts.md";
  write_file(target, "old");
  // A rename needs write permission on the folder, not on the file it replaces.
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  ASSERT_TRUE(write_thoughts_export_file(target, "new"));
  EXPECT_EQ(read_file(target), "new");
}

TEST(ThoughtsExportFile, AFailedRenameRemovesTheStagedFile) {
  TempDir dir;
  const fs::path target = dir.path() / "thoughts.md";
  // A file cannot be renamed over a directory, so the save gets as far as its last step and fails
  // there.
  fs::create_directories(target / "inside");
  auto saved = write_thoughts_export_file(target, "x");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "replace Thoughts export destination");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"thoughts.md"});
}

}  // namespace
}  // namespace bq::thought_export
