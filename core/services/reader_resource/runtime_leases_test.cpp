/*
 * Checks which entries a sweep moves, deletes or leaves, and what clearing the cache and dropping
 * a service do to leases on disk. The fixture builds lease directories in a temporary directory,
 * while a forked child or a second open file plays the other holder of a lock. The set of held
 * directories belongs to the process and outlives a test, so a test that inserts a path must see
 * it removed again. The last test covers format names, error conversion and resource ids without
 * the fixture.
 */
#include "core/services/reader_resource/runtime_leases.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

#include "core/services/reader_resource/reader_resource_service.h"
#include "core/services/reader_resource_cache/cache_files.h"
#include "core/services/reader_resource_cache/cache_test_support.h"
#include "core/services/reader_resource_cache/reader_cache.h"
#include "testing/archive/zip_writer.h"

namespace bq::reader_resource {
namespace {

namespace fs = std::filesystem;
namespace cache = reader_resource_cache;

using reader_resource_cache::testing::names_in;
using reader_resource_cache::testing::write_text;

// ".trash-" has 7 characters and an id has 32, so a name has 39 in all, and the search for a
// character that is not a hex digit starts at index 7.
bool is_trash_name(const std::string& name) {
  if (!name.starts_with(".trash-") || name.size() != 7 + 32) return false;
  return name.find_first_not_of("0123456789abcdef", 7) == std::string::npos;
}

// A child process that holds an exclusive lock on `path` until destroyed.
class LockingChild {
 public:
  // Two pipes keep the processes in step: `ready` carries the child's answer about the lock, and
  // `release` keeps the child waiting. The constructor returns only after that answer, so a sweep
  // that follows cannot run before the lock is taken.
  explicit LockingChild(const fs::path& path) {
    int ready[2], release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDWR);
      // LOCK_NB makes a lock that is already taken answer 'n' at once, where a blocking call would
      // hang both processes.
      const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      // This read blocks until the parent closes its write end and end of file arrives. The child
      // had to close its own copy of that end first, or end of file would never come. `_exit` then
      // leaves without running the exit handlers inherited from the test program.
      char byte;
      (void)!::read(release[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    char ok = 'n';
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    ::close(ready[0]);
  }
  // Closing the write end lets the child's read return; waiting for its exit means that the lock
  // is gone and no zombie is left when the destructor returns.
  ~LockingChild() {
    ::close(release_fd_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
};

class RuntimeLeasesTest : public ::testing::Test {
 protected:
  fs::path area() const { return dir_.path() / kRuntimeAreaDir; }

  // The manifest gives a test something to look for after the sweep, to see that the directory was
  // moved with its contents.
  fs::path make_lease_dir(const std::string& name) {
    write_text(area() / name / "lease", "");
    write_text(area() / name / "manifests" / "s.json", "{}");
    return area() / name;
  }

  formats::archive::testing::TempDir dir_;
};

TEST_F(RuntimeLeasesTest, SweepMovesOnlyDirectoriesThatNobodyHolds) {
  make_lease_dir("other-process");
  LockingChild child(area() / "other-process" / "lease");
  make_lease_dir("other-open-file");
  // The sweep opens the lease file anew, so even a lock held through another open file of this
  // same process stops it.
  auto other_file =
      cache::open_locked(area() / "other-open-file" / "lease", cache::LockMode::kExclusive);
  ASSERT_TRUE(other_file);
  // Held by this process: skipped even though its lease is not locked here.
  const fs::path held = make_lease_dir("held");
  insert_held_lease_dir(held);
  make_lease_dir("unlocked");
  write_text(area() / "no-lease" / "manifests" / "s.json", "{}");
  // Here `lease` is a directory, so opening it as a lock file fails with an error other than
  // ENOENT, and the entry must stay.
  fs::create_directories(area() / "lease-unopenable" / "lease");
  fs::create_directories(area() / ".trash-left-over");
  write_text(area() / "download.partial", "x");
  write_text(area() / "notes.txt", "x");
  write_text(area() / "gate", "");

  auto moved = sweep_stale_runtime_leases(area());
  // This comes before the assertions, so that a failing one cannot leave the path in the set for
  // later tests.
  remove_held_lease_dir(held);
  ASSERT_TRUE(moved) << moved.error().display();

  std::set<std::string> remaining = names_in(area());
  // The three are "unlocked", "no-lease" and ".trash-left-over". The first two carry a manifest
  // and the third is empty, hence the count of 2 below.
  ASSERT_EQ(moved->size(), 3u);
  std::size_t with_manifest = 0;
  for (const fs::path& path : *moved) {
    EXPECT_EQ(path.parent_path(), area());
    EXPECT_TRUE(is_trash_name(path.filename().string())) << path;
    EXPECT_TRUE(fs::is_directory(path));
    if (fs::exists(path / "manifests" / "s.json")) ++with_manifest;
    // With the new trash names taken out, the final comparison also proves that "download.partial"
    // and the old trash name are gone.
    remaining.erase(path.filename().string());
  }
  EXPECT_EQ(with_manifest, 2u);
  EXPECT_EQ(remaining, (std::set<std::string>{"other-process", "other-open-file", "held",
                                              "lease-unopenable", "notes.txt", "gate"}));
}

TEST_F(RuntimeLeasesTest, SweepOfAMissingAreaFails) {
  EXPECT_FALSE(sweep_stale_runtime_leases(area()));
}

// Two inserts are undone by one removal: the set does not count holders.
TEST_F(RuntimeLeasesTest, HeldLeaseDirsAreASet) {
  const fs::path a = dir_.path() / "a";
  insert_held_lease_dir(a);
  insert_held_lease_dir(a);
  EXPECT_EQ(held_lease_dirs().count(a), 1u);
  remove_held_lease_dir(a);
  EXPECT_EQ(held_lease_dirs().count(a), 0u);
}

// The area must not appear as a side effect of clearing.
TEST_F(RuntimeLeasesTest, ClearingWithoutRuntimeAreaOnlyPurgesTheReaderCache) {
  const fs::path book = dir_.path() / cache::kReaderCacheDir / "books" / "k";
  write_text(book / "data", "x");
  ASSERT_TRUE(clear_reader_runtime_cache(dir_.path()));
  EXPECT_FALSE(fs::exists(book));
  EXPECT_FALSE(fs::exists(area()));
}

TEST_F(RuntimeLeasesTest, ClearingRemovesStaleLeaseDirectoriesAndKeepsLiveOnes) {
  make_lease_dir("stale");
  make_lease_dir("alive");
  auto alive = cache::open_locked(area() / "alive" / "lease", cache::LockMode::kExclusive);
  ASSERT_TRUE(alive);
  ASSERT_TRUE(clear_reader_runtime_cache(dir_.path()));
  // No test code wrote `gate`; taking the gate's lock created it, and it stays for the next
  // holder.
  EXPECT_EQ(names_in(area()), (std::set<std::string>{"alive", "gate"}));
  EXPECT_TRUE(fs::exists(area() / "alive" / "manifests" / "s.json"));
}

// Dropping the last reference to the service must delete its lease directory, take the path out of
// the held set and trim the reader cache.
TEST_F(RuntimeLeasesTest, ReleasingTheServiceGivesUpItsLease) {
  const fs::path lease_dir = make_lease_dir(new_resource_id());
  auto lease = cache::open_locked(lease_dir / "lease", cache::LockMode::kExclusive);
  ASSERT_TRUE(lease);
  insert_held_lease_dir(lease_dir);
  // Seven idle books: the release trims the cache back to six.
  for (int i = 0; i < 7; ++i) {
    const std::string key = "b" + std::to_string(i);
    write_text(dir_.path() / cache::kReaderCacheDir / "books" / key / "data", "x");
  }

  // `release()` hands the lock over to the service, so `lease` no longer decides when it ends.
  auto service = std::make_shared<ReaderResourceService>(lease_dir, dir_.path(), lease->release());
  auto session = std::make_shared<ReaderResourceSession>();
  session->session_id = "s";
  service->sessions.emplace("s", session);
  // A book entry may hold a null publication, and the teardown has to cope with it.
  service->book_entries.emplace("k", nullptr);
  service.reset();

  EXPECT_FALSE(fs::exists(lease_dir));
  EXPECT_EQ(held_lease_dirs().count(lease_dir), 0u);
  EXPECT_EQ(names_in(dir_.path() / cache::kReaderCacheDir / "books").size(), 6u);
  // A session still held elsewhere is forgotten, not closed.
  EXPECT_FALSE(session->closed);
  // A count of 1 shows that the service's table has let go of its reference.
  EXPECT_EQ(session.use_count(), 1);
  // A sweep fails on a missing area, so its success also shows that only the lease directory was
  // removed, not the area around it.
  auto swept = sweep_stale_runtime_leases(area());
  ASSERT_TRUE(swept);
  EXPECT_TRUE(swept->empty());
}

TEST(ReaderResourceRecords, FormatNamesAndErrors) {
  const std::pair<ReaderFormat, std::string_view> formats[] = {{ReaderFormat::kEpub, "epub"},
                                                               {ReaderFormat::kCbz, "cbz"},
                                                               {ReaderFormat::kFbz, "fbz"},
                                                               {ReaderFormat::kFb2, "fb2"},
                                                               {ReaderFormat::kMobi, "mobi"}};
  for (const auto& [format, name] : formats) EXPECT_EQ(reader_format_name(format), name);

  Error error("source_changed", "the file changed");
  error.phase = "source";
  // Only the code and the phase are carried over; the message text is dropped.
  EXPECT_EQ(to_resource_error(error), (ReaderResourceError{"source_changed", "source"}));

  const std::string id = new_resource_id();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Without hyphens the UUID groups begin at digits 0, 8, 12, 16 and 20, so index 12 is the
  // version digit.
  EXPECT_EQ(id[12], '4');
  EXPECT_NE(new_resource_id(), id);
}

}  // namespace
}  // namespace bq::reader_resource
