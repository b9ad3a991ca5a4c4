/*
 * Exercises the name patterns, the listing, the lock and the clean-up on real files in a test
 * library. The workspace tests go through save_prepared_export: one save is killed in a forked
 * child, one is held open on a thread while the clean-up runs, and one fails by itself. Between
 * them they show that the clean-up removes what a dead save left but not what a live one is using.
 */
#include "core/services/data_export/export_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/services/data_export/export_test_support.h"
#include "core/services/data_export/prepared_export.h"

namespace bq::data_export {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kUuid = "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

TEST(ExportLockNamesTest, ExportArchiveNames) {
  // "Brindlequay--17.zip" is accepted as the number -17. The twenty nines are all digits but
  // exceed a signed 64-bit value, and an upper-case ".ZIP" or a lower-case first letter is
  // refused.
  const std::pair<std::string, bool> cases[] = {
      {"Brindlequay-export-17.zip", true},
      {"Brindlequay-17.zip", true},
      {"Brindlequay--17.zip", true},
      {"Brindlequay-export-+17.zip", true},
      {"brindlequay-export-17.zip", false},
      {"Brindlequay-export-17.ZIP", false},
      {"Brindlequay-export-.zip", false},
      {"Brindlequay-export-1a.zip", false},
      {"Brindlequay-export-99999999999999999999.zip", false},
      {"Brindlequay-export-x-17.zip", false},
      {"Brindlequay-.zip", false},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(is_export_archive_name(name), expected) << name;
}

class ExportLockTest : public test_support::ExportLibraryTest {
 protected:
  // Returns bare names, sorted because the directory is read in no fixed order.
  std::vector<std::string> listed(const std::optional<fs::path>& target,
                                  const std::optional<std::string>& keep) {
    auto files = list_stale_export_files(data_, target, keep);
    EXPECT_TRUE(files) << files.error().chain();
    std::vector<std::string> names;
    if (files) {
      for (const auto& f : *files) names.push_back(f.name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ExportLockTest, ListsLeftoversByTheirNames) {
  const fs::path tmp = data_ / "tmp";
  // The first four names are leftovers. The others fail on a number that is not decimal, is absent
  // or is too large, on the lock file's different ending, or on a second side-file suffix.
  for (const std::string name :
       {"brindlequay-export-1700000000.db", "brindlequay-export-1700000000.db-wal",
        "brindlequay-export--5.db", "brindlequay-export-+5.db-journal", "brindlequay-export-abc.db",
        "brindlequay-export-.db", "brindlequay-export.lock",
        "brindlequay-export-99999999999999999999.db", "brindlequay-export-7.db-wal-shm"}) {
    write_file(tmp / name, "x");
  }
  // Both names fit the snapshot pattern, but a directory and a symbolic link are not regular files
  // and must stay out of the list.
  fs::create_directories(tmp / "brindlequay-export-8.db");
  fs::create_symlink(tmp / "brindlequay-export-1700000000.db", tmp / "brindlequay-export-9.db");
  const fs::path target = root_ / "out";
  // Three of these count: the UUID form, the copy of "library.zip" that the caller names below,
  // and the copy of an export archive. "other.zip" is neither, and the finished "library.zip" is
  // no temporary file.
  for (const std::string name : std::vector<std::string>{
           ".brindlequay-export-" + std::string(kUuid) + ".zip.tmp",
           ".brindlequay-export-nouuid.zip.tmp", ".library.zip." + std::string(kUuid) + ".tmp",
           ".Brindlequay-export-1700000000.zip." + std::string(kUuid) + ".tmp",
           ".other.zip." + std::string(kUuid) + ".tmp", "library.zip"}) {
    write_file(target / name, "y");
  }
  EXPECT_EQ(listed(std::nullopt, std::nullopt),
            (std::vector<std::string>{
                "brindlequay-export-+5.db-journal", "brindlequay-export--5.db",
                "brindlequay-export-1700000000.db", "brindlequay-export-1700000000.db-wal"}));
  const auto with_target = listed(target, std::string("library.zip"));
  // Four snapshots from tmp and three files from the target.
  EXPECT_EQ(with_target.size(), 7u);
  for (const std::string name :
       {".brindlequay-export-" + std::string(kUuid) + ".zip.tmp",
        ".library.zip." + std::string(kUuid) + ".tmp",
        ".Brindlequay-export-1700000000.zip." + std::string(kUuid) + ".tmp"}) {
    EXPECT_NE(std::find(with_target.begin(), with_target.end(), name), with_target.end()) << name;
  }
  // A missing target directory is skipped.
  EXPECT_EQ(listed(root_ / "nowhere", std::nullopt).size(), 4u);
}

TEST_F(ExportLockTest, CleanupRemovesSnapshotsAndCountsThem) {
  // No tmp yet: the lock creates it and nothing is removed.
  const CleanupCategory fresh = cleanup_data_export_staging(data_);
  EXPECT_EQ(fresh.kind, "data_exports");
  EXPECT_FALSE(fresh.error);
  EXPECT_EQ(fresh.removed_files, 0u);
  EXPECT_TRUE(fs::is_directory(data_ / "tmp"));

  // The two snapshot files hold 5 and 3 bytes, hence the 8 removed bytes below; "abc" is no
  // number, so the third file stays.
  write_file(data_ / "tmp" / "brindlequay-export-1700000000.db", "12345");
  write_file(data_ / "tmp" / "brindlequay-export-1700000000.db-wal", "123");
  write_file(data_ / "tmp" / "brindlequay-export-abc.db", "keep");
  const CleanupCategory cleared = cleanup_data_export_staging(data_);
  EXPECT_FALSE(cleared.error);
  EXPECT_EQ(cleared.removed_files, 2u);
  EXPECT_EQ(cleared.removed_dirs, 0u);
  EXPECT_EQ(cleared.removed_bytes, 8u);
  EXPECT_TRUE(fs::exists(data_ / "tmp" / "brindlequay-export-abc.db"));
  EXPECT_TRUE(fs::exists(data_ / "tmp" / "brindlequay-export.lock"));
}

TEST_F(ExportLockTest, TheLockIsExclusiveAndNotWaitedFor) {
  write_file(data_ / "tmp" / "brindlequay-export-1.db", "snapshot of a running export");
  {
    auto held = acquire_data_export_lock(data_);
    ASSERT_TRUE(held) << held.error().chain();
    // flock locks belong to separate openings of the file, so a second attempt conflicts even
    // within the same process.
    const auto second = acquire_data_export_lock(data_);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().chain(), "a data export is already running");
    // The clean-up needs the same lock, so it reports the running export as its error and leaves
    // the snapshot in place.
    const CleanupCategory during = cleanup_data_export_staging(data_);
    EXPECT_EQ(during.error, std::optional<std::string>("a data export is already running"));
    EXPECT_EQ(during.removed_files, 0u);
    EXPECT_TRUE(fs::exists(data_ / "tmp" / "brindlequay-export-1.db"));
  }
  // The scope's end closed the first lock, so it can be taken again.
  EXPECT_TRUE(acquire_data_export_lock(data_));
}

std::vector<fs::path> workspaces_in(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(kSaveWorkspacePrefix))
      found.push_back(entry.path());
  }
  return found;
}

// A save killed while it prepares its file leaves its workspace beside the
// destination; the next start's clean-up finds it through its record and
// removes it, and leaves a save that is still running alone.
TEST_F(ExportLockTest, TheStartRemovesTheWorkspaceOfAKilledSave) {
  const fs::path out = root_ / "out";
  fs::create_directories(out);
  // A separate process is needed because SIGKILL runs no destructors, so the save has no chance to
  // tidy up after itself.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)save_prepared_export(
        out / "library.zip",
        [](const fs::path& prepared) -> Status {
          // The temporary stream is closed at the end of this statement, so all 1000 bytes are in
          // the file before the signal; the clean-up's byte count relies on it.
          std::ofstream(prepared) << std::string(1000, 'a');
          ::raise(SIGKILL);
          return {};
        },
        data_);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Proves that the child died from the signal and did not get as far as _exit.
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(workspaces_in(out).size(), 1u);

  // A record that names a folder which is no workspace leaves the folder.
  write_file(root_ / "keep" / "file", "mine");
  write_file(data_ / "tmp" / kSaveWorkspaceRecordsDir / "forged.workspace",
             (root_ / "keep").string());

  // The two flags, guarded by the mutex, hold the second save in the middle: its callback sets
  // `prepared` and then blocks until the test sets `finish`.
  std::mutex mutex;
  std::condition_variable changed;
  bool prepared = false, finish = false;
  std::thread running([&] {
    const auto saved = save_prepared_export(
        out / "running.zip",
        [&](const fs::path& path) -> Status {
          std::ofstream(path) << "in progress";
          std::unique_lock lock(mutex);
          prepared = true;
          changed.notify_all();
          changed.wait(lock, [&] { return finish; });
          return {};
        },
        data_);
    EXPECT_TRUE(saved) << saved.error().chain();
  });
  {
    std::unique_lock lock(mutex);
    // The predicate covers the case where the thread has notified before this wait begins.
    changed.wait(lock, [&] { return prepared; });
  }
  const auto killed = workspaces_in(out);
  // One workspace is the killed save's, the other belongs to the save still waiting in its
  // callback.
  ASSERT_EQ(killed.size(), 2u);

  const CleanupCategory cleared = cleanup_data_export_staging(data_);
  EXPECT_FALSE(cleared.error) << *cleared.error;
  // Only the killed save is counted: its one file of 1000 bytes and its one directory. The folder
  // named by the forged record adds nothing.
  EXPECT_EQ(cleared.removed_files, 1u);
  EXPECT_EQ(cleared.removed_dirs, 1u);
  EXPECT_EQ(cleared.removed_bytes, 1000u);
  const auto left = workspaces_in(out);
  ASSERT_EQ(left.size(), 1u);
  // The prepared file lies in the workspace under its final name until the save completes.
  EXPECT_TRUE(fs::exists(left[0] / "running.zip"));
  EXPECT_EQ(read_file(root_ / "keep" / "file"), "mine");

  {
    std::lock_guard lock(mutex);
    finish = true;
  }
  changed.notify_all();
  // The destination may be read only after the join, when the save has returned.
  running.join();
  EXPECT_EQ(read_file(out / "running.zip"), "in progress");
  EXPECT_TRUE(workspaces_in(out).empty());
  // Every record went with its workspace.
  EXPECT_TRUE(fs::is_empty(data_ / "tmp" / kSaveWorkspaceRecordsDir));
}

// A save that fails takes its workspace and its record with it.
TEST_F(ExportLockTest, AFailedSaveLeavesNoWorkspaceAndNoRecord) {
  const fs::path out = root_ / "out";
  fs::create_directories(out);
  // The callback fails after writing part of its file, so there is both a file and a workspace to
  // remove.
  const auto saved = save_prepared_export(
      out / "library.zip",
      [](const fs::path& prepared) -> Status {
        std::ofstream(prepared) << "half";
        return fail("No space left on device (os error 28)");
      },
      data_);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(workspaces_in(out).empty());
  EXPECT_TRUE(fs::is_empty(data_ / "tmp" / kSaveWorkspaceRecordsDir));
}

}  // namespace
}  // namespace bq::data_export
