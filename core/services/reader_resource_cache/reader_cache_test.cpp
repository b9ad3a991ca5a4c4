/*
 * Drives the cache's leasing, trimming, staging sweeps, atomic writes and key hashing against real
 * files in a temporary directory. The fixture fabricates books straight on disk, a directory below
 * `books` and a lock file of the same name below `locks`, so a test can pick size and age without
 * taking a lease. The tests then call the cache functions and compare the names left in both
 * directories. Holders are played by leases or by a second open file on the lock, which works
 * within one process because the locks belong to the open file and not to the process.
 */
#include "core/services/reader_resource_cache/reader_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/services/reader_resource_cache/cache_files.h"
#include "core/services/reader_resource_cache/cache_test_support.h"
#include "testing/archive/zip_writer.h"

namespace bq::reader_resource_cache {
namespace {

namespace fs = std::filesystem;
using formats::archive::SourceFingerprint;

// The byte budget of 134217728 is 128 of these, which is what the sizes below are chosen against.
constexpr std::uint64_t kMiB = 1 << 20;

using testing::names_in;
using testing::write_text;

// Sets access and modification time alike, in whole seconds. The assertion needs a function
// returning void, and its failure leaves only this helper, not the calling test.
void set_mtime(const fs::path& path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. Fractions
// of a second are dropped.
std::int64_t mtime_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim.tv_sec;
}

class ReaderCacheTest : public ::testing::Test {
 protected:
  // The layout is written out here separately from the code under test, so renaming `books`,
  // `locks` or `access` there makes these tests fail.
  fs::path cache_dir() const { return dir_.path() / kReaderCacheDir; }
  fs::path book_dir(const std::string& key) const { return cache_dir() / "books" / key; }
  fs::path lock_path(const std::string& key) const { return cache_dir() / "locks" / key; }

  // An idle book of `bytes` (a sparse file counts its full size) with its
  // lock file, stamped at `stamp` seconds when given.
  void make_book(const std::string& key, std::uint64_t bytes, std::optional<std::int64_t> stamp) {
    // Only the book directory is made explicitly; `locks` appears because write_text creates
    // missing parents.
    fs::create_directories(book_dir(key));
    write_text(lock_path(key), "");
    write_text(book_dir(key) / "data", "");
    // The lock and `access` files are empty, so the book's total size is exactly `bytes`.
    fs::resize_file(book_dir(key) / "data", bytes);
    // Without a stamp there is no `access` file at all, which is a different case from a very old
    // one. The time is set after the write, since writing would renew it.
    if (stamp) {
      write_text(book_dir(key) / "access", "");
      set_mtime(book_dir(key) / "access", *stamp);
    }
  }

  std::set<std::string> books() const { return names_in(cache_dir() / "books"); }
  std::set<std::string> locks() const { return names_in(cache_dir() / "locks"); }

  formats::archive::testing::TempDir dir_;
};

// Seven books of 1 MiB stay far below the byte budget, so only the limit of six books acts and
// exactly one has to go. In the first case that is b1 with stamp 1000; in the second b3 has no
// stamp and goes although b1 is still the oldest stamped book.
TEST_F(ReaderCacheTest, TrimRemovesTheLeastRecentlyUsedOfSevenBooks) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> third_stamp;
    std::string removed;
  };
  const std::vector<Case> cases = {
      {"all stamped: the oldest stamp goes", 5000, "b1"},
      {"an unstamped book goes before every stamped one", std::nullopt, "b3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // b3 survives the first case, and its `access` file would still carry 5000 when the second
    // case needs it to have none.
    fs::remove_all(cache_dir());
    const std::vector<std::optional<std::int64_t>> stamps = {2000, 1000, 3000, c.third_stamp,
                                                             4000, 6000, 7000};
    for (std::size_t i = 0; i < stamps.size(); ++i) {
      make_book("b" + std::to_string(i), kMiB, stamps[i]);
    }
    ASSERT_TRUE(trim_reader_resource_cache(dir_.path(), false));
    std::set<std::string> expected = {"b0", "b1", "b2", "b3", "b4", "b5", "b6"};
    expected.erase(c.removed);
    EXPECT_EQ(books(), expected);
    // The lock file leaves together with its book, so both listings must match.
    EXPECT_EQ(locks(), expected);
  }
}

// With equal stamps the eviction order must fall back on the directory listing, so sorting the
// books has to be stable.
TEST_F(ReaderCacheTest, TrimKeepsTheListingOrderAmongEqualStamps) {
  for (int i = 0; i < 7; ++i) make_book("s" + std::to_string(i), kMiB, 1000);
  const std::set<std::string> before = books();
  std::string first_listed;
  // The order of a directory listing is unspecified, so the test reads the first name itself
  // instead of assuming s0. Nothing changes the directory between this pass and the trim.
  for (const auto& entry : fs::directory_iterator(cache_dir() / "books")) {
    first_listed = entry.path().filename().string();
    break;
  }
  ASSERT_TRUE(trim_reader_resource_cache(dir_.path(), false));
  std::set<std::string> expected = before;
  expected.erase(first_listed);
  EXPECT_EQ(books(), expected);
}

// Two books are within the count limit, so only size decides: 200 MiB exceeds 128, and removing
// the older one leaves 100, which fits.
TEST_F(ReaderCacheTest, TrimHonoursTheByteBudget) {
  make_book("old", 100 * kMiB, 1000);
  make_book("new", 100 * kMiB, 2000);
  ASSERT_TRUE(trim_reader_resource_cache(dir_.path(), false));
  EXPECT_EQ(books(), std::set<std::string>{"new"});
}

// A purge ignores age and budget: the recently used book goes like the idle one, while the two
// held books stay despite a stamp of 1.
TEST_F(ReaderCacheTest, PurgeRemovesEveryBookThatNobodyHolds) {
  make_book("young", 10, 9000);
  make_book("held-by-lease", 10, 1);
  make_book("held-by-open-file", 10, 1);
  make_book("idle", 100 * kMiB, std::nullopt);
  // Another open file of this process holding the lock counts as a holder.
  auto other = open_locked(lock_path("held-by-open-file"), LockMode::kShared);
  ASSERT_TRUE(other);
  auto lease = lock_reader_resource_gate(dir_.path(), "held-by-lease");
  ASSERT_TRUE(lease);
  // Taking a lease trims as well. Four books of about 100 MiB together are within both limits, so
  // all must still be here, and what disappears later is the purge's doing.
  ASSERT_EQ(books().size(), 4u);

  ASSERT_TRUE(trim_reader_resource_cache(dir_.path(), true));
  const std::set<std::string> held = {"held-by-lease", "held-by-open-file"};
  EXPECT_EQ(books(), held);
  EXPECT_EQ(locks(), held);

  // A leased book above the whole budget stays through an ordinary trim too.
  fs::resize_file(book_dir("held-by-lease") / "data", 200 * kMiB);
  ASSERT_TRUE(trim_reader_resource_cache(dir_.path(), false));
  EXPECT_TRUE(fs::exists(book_dir("held-by-lease") / "data"));

  *lease = BookCacheLease();
  other->close();
  // With the lease and the other open file both gone, nothing protects the last two books.
  ASSERT_TRUE(trim_reader_resource_cache(dir_.path(), true));
  EXPECT_TRUE(books().empty());
  EXPECT_TRUE(locks().empty());
}

// An orphan is a lock file without a book directory. A held one must stay: if it were unlinked,
// the next opener would create a new file under the same name and lock that, without ever meeting
// the holder. An entry that is a directory is passed over.
TEST_F(ReaderCacheTest, OrphanSweepRemovesOnlyUnheldLocksWithoutBooks) {
  write_text(lock_path("orphan"), "");
  write_text(lock_path("orphan-held"), "");
  write_text(lock_path("with-book"), "");
  fs::create_directories(book_dir("with-book"));
  fs::create_directories(lock_path("a-directory"));
  auto held = open_locked(lock_path("orphan-held"), LockMode::kShared);
  ASSERT_TRUE(held);

  ASSERT_TRUE(remove_orphan_book_locks(cache_dir()));
  EXPECT_EQ(locks(), (std::set<std::string>{"a-directory", "orphan-held", "with-book"}));
}

// A missing `books` directory is no error and is not created by the trim. The `gate` file does
// appear, since the trim locks it first, and it stays.
TEST_F(ReaderCacheTest, TrimWithoutBooksDirectoryOnlySweepsOrphanLocks) {
  write_text(lock_path("orphan"), "");
  ASSERT_TRUE(trim_reader_resource_cache(dir_.path(), false));
  EXPECT_FALSE(fs::exists(cache_dir() / "books"));
  EXPECT_TRUE(locks().empty());
  EXPECT_TRUE(fs::exists(cache_dir() / "gate"));
}

TEST_F(ReaderCacheTest, LeaseCreatesTheLayoutAndRenewsTheStamp) {
  make_book("k", 10, 1000);
  auto lease = lock_reader_resource_gate(dir_.path(), "k");
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->directory(), book_dir("k"));
  // Stamp 1000 lies minutes after the 1970 epoch, so any renewal to the current time is larger.
  EXPECT_GT(mtime_of(book_dir("k") / "access"), 1000);
  EXPECT_TRUE(fs::is_regular_file(cache_dir() / "gate"));
  EXPECT_TRUE(fs::is_regular_file(lock_path("k")));

  // The lease holds a shared lock: an exclusive try from another open file fails,
  // a shared one succeeds.
  auto probe = open_lock_file(lock_path("k"));
  ASSERT_TRUE(probe);
  EXPECT_FALSE(try_lock_exclusive(*probe));
  EXPECT_TRUE(lock_file(*probe, LockMode::kShared));
  // The probe's own shared lock goes with it, so the next failed exclusive try can only come from
  // the moved lease.
  probe->close();

  // Moving the lease keeps the lock; dropping it releases the lock.
  BookCacheLease moved = std::move(*lease);
  probe = open_lock_file(lock_path("k"));
  EXPECT_FALSE(try_lock_exclusive(*probe));
  moved = BookCacheLease();
  // The same open probe that was refused a moment ago now succeeds, so assigning an empty lease
  // released the lock at once.
  EXPECT_TRUE(try_lock_exclusive(*probe));
}

// The sweep needs the book to itself, so it runs for the first lease and is skipped while another
// is held.
TEST_F(ReaderCacheTest, LeaseOfAnUnusedBookSweepsStaleStaging) {
  struct Case {
    const char* path;
    bool is_directory;
    bool stays;
  };
  // Two rules are told apart here. A directory whose name starts with `.building-` goes with all
  // its contents, while plain `.building` stays. A regular file ending in `.partial` goes at any
  // depth, but a directory so named stays and is searched, so `x.partial/y.partial` goes and
  // `x.partial/keep.txt` remains. Rows are created in order, so a directory must come before the
  // files in it.
  const std::vector<Case> cases = {
      {".building-1234", true, false},
      {".building-1234/inner", false, false},
      {".building", true, true},
      {".building/a.partial", false, false},
      {".building/kept", false, true},
      {"sub/deep/f.partial", false, false},
      {"sub/deep/f.partialx", false, true},
      {"x.partial", true, true},
      {"x.partial/y.partial", false, false},
      {"x.partial/keep.txt", false, true},
      {"top.partial", false, false},
      {"manifest.json", false, true},
  };
  for (const Case& c : cases) {
    const fs::path p = book_dir("k") / c.path;
    if (c.is_directory) {
      fs::create_directories(p);
    } else {
      write_text(p, "x");
    }
  }
  // A symbolic link named like staging is not a directory and stays.
  fs::create_directory_symlink(dir_.path(), book_dir("k") / ".building-link");

  auto lease = lock_reader_resource_gate(dir_.path(), "k");
  ASSERT_TRUE(lease);
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(book_dir("k") / c.path), c.stays) << c.path;
  }
  EXPECT_TRUE(fs::is_symlink(book_dir("k") / ".building-link"));

  // A second lease while the first is held skips the sweep and still gets its lock.
  write_text(book_dir("k") / "late.partial", "x");
  auto second = lock_reader_resource_gate(dir_.path(), "k");
  ASSERT_TRUE(second);
  EXPECT_TRUE(fs::exists(book_dir("k") / "late.partial"));
  *lease = BookCacheLease();
  *second = BookCacheLease();
  // Both earlier leases are dropped by now, so this one sweeps again. It is a temporary and is
  // released at the end of the statement.
  ASSERT_TRUE(lock_reader_resource_gate(dir_.path(), "k"));
  EXPECT_FALSE(fs::exists(book_dir("k") / "late.partial"));
}

// A build cut off by a kill in a book that is not opened again would keep
// its staging until the book is evicted: the start removes it from every
// book nobody holds, and leaves a book another process reads now alone.
TEST_F(ReaderCacheTest, TheStartSweepsStaleStagingOfEveryBookNobodyHolds) {
  // No cache directory exists yet, as on a first start, and that must count as success.
  ASSERT_TRUE(remove_stale_staging_of_idle_books(dir_.path()));
  // The lease is taken before the leftovers are written, because its own sweep would otherwise
  // remove them and the check on `read` would prove nothing.
  auto held = lock_reader_resource_gate(dir_.path(), "read");
  ASSERT_TRUE(held);
  make_book("idle", 10, 1);
  for (const std::string key : {"idle", "read"}) {
    write_text(book_dir(key) / "entries" / ".page.xhtml.1234.partial", "x");
    fs::create_directories(book_dir(key) / "publications" / ".building-k-1");
    write_text(book_dir(key) / "entries" / "page.xhtml", "kept");
  }
  ASSERT_TRUE(remove_stale_staging_of_idle_books(dir_.path()));
  EXPECT_FALSE(fs::exists(book_dir("idle") / "entries" / ".page.xhtml.1234.partial"));
  EXPECT_FALSE(fs::exists(book_dir("idle") / "publications" / ".building-k-1"));
  EXPECT_TRUE(fs::exists(book_dir("read") / "entries" / ".page.xhtml.1234.partial"));
  EXPECT_TRUE(fs::exists(book_dir("read") / "publications" / ".building-k-1"));
  for (const std::string key : {"idle", "read"}) {
    EXPECT_TRUE(fs::exists(book_dir(key) / "entries" / "page.xhtml")) << key;
  }
}

// With `new` there are eight books against a limit of six, so eviction starts with `broken`, whose
// stamp 1 is the oldest, and fails on its lock. Cleanup inside a lease is best effort: the error
// becomes one warning and the book still opens.
TEST_F(ReaderCacheTest, FailedEvictionInsideALeaseIsLoggedAndTheLeaseGranted) {
  for (int i = 0; i < 6; ++i) make_book("b" + std::to_string(i), 10, 5000 + i);
  // The oldest book's lock path is a directory, so it cannot be opened.
  make_book("broken", 10, 1);
  // make_book left a regular file here, which has to go before a directory can take its name.
  fs::remove(lock_path("broken"));
  fs::create_directories(lock_path("broken"));

  ::testing::internal::CaptureStderr();
  auto lease = lock_reader_resource_gate(dir_.path(), "new");
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(lease);
  EXPECT_EQ(log, "WARN Reader derived cache cleanup deferred: Is a directory (os error 21)\n");
  EXPECT_TRUE(fs::exists(book_dir("broken")));
  // The same failure is returned to a caller that asked for the trim itself.
  EXPECT_FALSE(trim_reader_resource_cache(dir_.path(), false));
}

// The total is 5 + 3 = 8 bytes. Following `file-link` would add 1000, and `dir-link` leads back to
// a parent of `d`, so following it would count the tree again. A missing directory has size 0, but
// a path that is a file is an error.
TEST_F(ReaderCacheTest, DirectorySizeCountsFilesAndSubdirectoriesButNotLinks) {
  const fs::path d = dir_.path() / "d";
  write_text(d / "a", "12345");
  write_text(d / "sub" / "b", "123");
  write_text(dir_.path() / "outside", std::string(1000, 'x'));
  fs::create_symlink(dir_.path() / "outside", d / "file-link");
  fs::create_directory_symlink(dir_.path(), d / "dir-link");
  EXPECT_EQ(directory_size(d), 8u);
  EXPECT_EQ(directory_size(dir_.path() / "missing"), 0u);
  EXPECT_FALSE(directory_size(d / "a"));
}

// Neither `new` nor `parents` exists at first, so the first write creates them and the second
// replaces an existing file. The listings afterwards show that no temporary file is left, on
// success or on failure.
TEST_F(ReaderCacheTest, AtomicWriteReplacesTheFileAndLeavesNoStagedFile) {
  const fs::path target = dir_.path() / "new" / "parents" / "m.json";
  ASSERT_TRUE(write_cache_file_atomically(target, "first"));
  ASSERT_TRUE(write_cache_file_atomically(target, "second"));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
  EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"m.json"});

  // A directory in the way: the rename fails and the staged file goes.
  const fs::path blocked = dir_.path() / "blocked";
  fs::create_directories(blocked / "inside");
  EXPECT_FALSE(write_cache_file_atomically(blocked, "x"));
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"blocked", "new"}));

  // Neither path names a file inside a directory, so there is no place for a temporary beside it.
  for (const char* no_parent : {"", "/"}) {
    auto failed = write_cache_file_atomically(no_parent, "x");
    ASSERT_FALSE(failed) << no_parent;
    EXPECT_EQ(failed.error().code, "invalid_input");
  }
}

TEST(ReaderErrorPayload, IsCompactWithSortedKeys) {
  EXPECT_EQ(reader_error_payload("io_error", "open"),
            R"({"code":"io_error","phase":"open","protocol_version":1})");
  EXPECT_EQ(reader_error_payload("a\"b", "\xff"),
            "{\"code\":\"a\\\"b\",\"phase\":\"\xEF\xBF\xBD\",\"protocol_version\":1}");
}

// Rebuilds the hashed bytes by hand, so a change in order, width or byte order shows up here. Such
// a change would give every cached book a new directory name.
TEST(ArchiveCacheKey, HashesEveryPartInItsByteLayout) {
  formats::archive::testing::TempDir dir;
  const fs::path source = dir.path() / "book.epub";
  write_text(source, "x");
  SourceFingerprint fp;
  fp.size = 0x0102;
  // The time is 128 bits wide. Different halves, 7 above and 5 below, reveal a swap: the low half
  // comes first in the expected bytes.
  fp.modified_ns = (static_cast<formats::archive::Nanos>(7) << 64) | 5;
  fp.device = 3;
  fp.inode = 4;

  std::vector<std::uint8_t> bytes;
  auto append = [&](std::string_view text) { bytes.insert(bytes.end(), text.begin(), text.end()); };
  auto le = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  append("archive-v1");
  append("uuid-1");
  append("epub");
  // The path is hashed in canonical form, since the temporary directory may itself be reached
  // through a link.
  append(fs::canonical(source).string());
  le(0x0102);
  le(5);
  le(7);
  // The creation time was not set above and still takes its full 16 bytes, as zeros.
  le(0);
  le(0);
  bytes.push_back(1);
  le(3);
  le(4);
  const std::string key = archive_cache_key("uuid-1", "epub", source, fp);
  EXPECT_EQ(key, sha256_hex(bytes));

  // A link to the source names the same book; any other part changes the key.
  fs::create_symlink(source, dir.path() / "link.epub");
  EXPECT_EQ(archive_cache_key("uuid-1", "epub", dir.path() / "link.epub", fp), key);
  // Each copy differs from `fp` in a single field, so a field left out of the hash would repeat
  // the original key.
  std::vector<SourceFingerprint> changed(5, fp);
  changed[0].size += 1;
  changed[1].modified_ns.reset();
  changed[2].created_ns = 1;
  changed[3].device += 1;
  changed[4].inode += 1;
  std::set<std::string> keys = {key, archive_cache_key("uuid-2", "epub", source, fp),
                                archive_cache_key("uuid-1", "cbz", source, fp),
                                archive_cache_key("uuid-1", "epub", dir.path() / "gone", fp)};
  for (const SourceFingerprint& other : changed) {
    keys.insert(archive_cache_key("uuid-1", "epub", source, other));
  }
  // The original, three changed arguments and five changed fingerprints make 9; any two equal keys
  // would shrink the set. The path `gone` does not resolve and is hashed as given.
  EXPECT_EQ(keys.size(), 9u);
  for (const std::string& k : keys) EXPECT_EQ(k.size(), 64u);
}

}  // namespace
}  // namespace bq::reader_resource_cache
