/*
 * Runs the clearing against a library in a temporary tree and checks both the report and what is
 * left on disk. Most tests write files under the data or cache directory, call the fixture's
 * `clear()` and look up one category by its kind. They pin exact counts, the order of the
 * categories, and that a failure in one category leaves the others working. Where a test clears
 * twice, the second call works on the state the first one left.
 */
#include "core/services/cache_clearing/persistent_caches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/services/data_export/export_test_support.h"

namespace bq::cache_clearing {
namespace {

namespace fs = std::filesystem;

class PersistentCachesTest : public data_export::test_support::ExportLibraryTest {
 protected:
  fs::path cache() const { return root_ / "cache"; }
  Result<CacheClearReport> clear() { return clear_persistent_caches(conn_, data_, cache()); }
  // The reference points into the report, so the report must outlive it. For an unknown kind the
  // test is marked as failed but goes on; the static empty category gives it something valid to
  // read.
  static const CacheClearCategory& find(const CacheClearReport& report, std::string_view kind) {
    for (const auto& c : report.categories) {
      if (c.kind == kind) return c;
    }
    static const CacheClearCategory none;
    ADD_FAILURE() << "no category " << kind;
    return none;
  }
};

// Also fixes the order of the kinds, and that leaving out the cache directory drops the last three
// of the eight.
TEST_F(PersistentCachesTest, AFreshLibraryListsEightEmptyCategories) {
  const auto report = clear();
  ASSERT_TRUE(report) << report.error().chain();
  std::vector<std::string> kinds;
  for (const auto& c : report->categories) {
    kinds.push_back(c.kind);
    EXPECT_FALSE(c.error) << c.kind << ": " << *c.error;
    EXPECT_EQ(c.removed_files + c.removed_dirs + c.removed_bytes, 0u) << c.kind;
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"data_exports", "kindle_import_history",
                                             "text_epub_cache", "cloud_file_cache",
                                             "sync_terminal_history", "book_cover_thumbnails",
                                             "reader_resource_cache", "online_library_covers"}));
  // Comparing the start of the text pins the order of the keys, which a lookup by key would not
  // notice.
  EXPECT_TRUE(cache_clear_report_json(*report).dump().starts_with(
      R"({"removed_files":0,"removed_dirs":0,"removed_bytes":0,"categories":[{"kind":"data_exports",)"));
  const auto without_cache = clear_persistent_caches(conn_, data_, std::nullopt);
  ASSERT_TRUE(without_cache);
  EXPECT_EQ(without_cache->categories.size(), 5u);
}

TEST_F(PersistentCachesTest, AUsedLibraryLosesItsCachesAndKeepsTheRest) {
  const fs::path raw = data_ / "kindle" / "clippings" / "raw";
  // The flag says whether the file should be gone afterwards. The rejected names each miss one
  // condition: a space in place of the hyphen, an upper-case extension, another extension, another
  // prefix.
  const std::pair<std::string, bool> kindle[] = {
      {"MyClippings-.txt", true},      {"MyClippings-2024.json", true},
      {"MyClippings 2024.txt", false}, {"MyClippings-2024.JSON", false},
      {"MyClippings-2024.csv", false}, {"Other.txt", false},
  };
  for (const auto& [name, removed] : kindle) write_file(raw / name, "12345");
  // A directory whose name fits the pattern has to survive, because only regular files are taken.
  fs::create_directories(raw / "MyClippings-dir.txt");
  write_file(data_ / "reader-cache" / "a" / "one.xhtml", "1234567890");
  write_file(data_ / "reader-cache" / "two", "12");
  write_file(data_ / "tmp" / "brindlequay-export-5.db", "abc");
  write_file(cache() / "online-library-covers-v1" / "x.jpg", "cover");
  write_file(data_ / "src" / "book.epub", "the library's own");

  const auto report = clear();
  ASSERT_TRUE(report) << report.error().chain();
  for (const auto& [name, removed] : kindle) EXPECT_EQ(fs::exists(raw / name), !removed) << name;
  EXPECT_TRUE(fs::is_directory(raw / "MyClippings-dir.txt"));
  const auto& clippings = find(*report, "kindle_import_history");
  // Two of the six names match and each file holds 5 bytes, hence 10.
  EXPECT_EQ(clippings.removed_files, 2u);
  EXPECT_EQ(clippings.removed_bytes, 10u);
  const auto& epub = find(*report, "text_epub_cache");
  // The files hold 10 and 2 bytes; the two directories are "a" and "reader-cache" itself.
  EXPECT_EQ(epub.removed_files, 2u);
  EXPECT_EQ(epub.removed_dirs, 2u);
  EXPECT_EQ(epub.removed_bytes, 12u);
  EXPECT_FALSE(fs::exists(data_ / "reader-cache"));
  EXPECT_EQ(find(*report, "data_exports").removed_files, 1u);
  EXPECT_EQ(find(*report, "online_library_covers").removed_files, 1u);
  // Clippings, text cache, export leftover and cover image, in that order; the remaining
  // categories must add nothing.
  EXPECT_EQ(report->removed_files, 2u + 2u + 1u + 1u);
  EXPECT_EQ(read_file(data_ / "src" / "book.epub"), "the library's own");
}

// What a cleared cache directory counts: its own root among the
// directories, a file in its place as one file, a link as nothing (the file
// it points to stays).
TEST_F(PersistentCachesTest, ACacheDirectoryCountsWhatWasRemovedAtItsPath) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& at)> make;
    uint64_t files, dirs, bytes;
  };
  // Large enough that following the link, in measuring or in removing, would show up in the counts
  // or in the final size check.
  const fs::path large = root_ / "large.bin";
  write_file(large, std::string(50000, 'x'));
  const std::vector<Case> cases = {
      {"a regular file in its place", [](const fs::path& at) { write_file(at, "1234567890"); }, 1,
       0, 10},
      {"an empty directory", [](const fs::path& at) { fs::create_directories(at); }, 0, 1, 0},
      {"a 10-byte file and an empty subdirectory",
       [](const fs::path& at) {
         write_file(at / "ten", "1234567890");
         fs::create_directories(at / "empty");
       },
       1, 2, 10},
      {"a link to a large file", [&](const fs::path& at) { fs::create_symlink(large, at); }, 0, 0,
       0},
  };
  // All cases use the same path, so each one depends on the previous clearing having emptied it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = data_ / "reader-cache";
    c.make(at);
    const auto report = clear();
    ASSERT_TRUE(report) << report.error().chain();
    const auto& epub = find(*report, "text_epub_cache");
    EXPECT_FALSE(epub.error);
    EXPECT_EQ(epub.removed_files, c.files);
    EXPECT_EQ(epub.removed_dirs, c.dirs);
    EXPECT_EQ(epub.removed_bytes, c.bytes);
    // symlink_status does not follow links, so a link left behind would be noticed even if its
    // target were missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
  }
  EXPECT_EQ(fs::file_size(large), 50000u);
}

TEST_F(PersistentCachesTest, ARunningExportFailsOnlyItsCategory) {
  write_file(data_ / "tmp" / "brindlequay-export-5.db", "snapshot of the running export");
  write_file(data_ / "reader-cache" / "x", "1");
  // The lock is held by this variable until the test ends, so the export category meets it during
  // the clearing.
  auto held = data_export::acquire_data_export_lock(data_);
  ASSERT_TRUE(held);
  const auto report = clear();
  ASSERT_TRUE(report) << report.error().chain();
  // The message comes from the export cleanup and must reach the report unchanged, while the
  // reader cache is still removed in the same call.
  EXPECT_EQ(find(*report, "data_exports").error,
            std::optional<std::string>("a data export is already running"));
  EXPECT_TRUE(fs::exists(data_ / "tmp" / "brindlequay-export-5.db"));
  EXPECT_FALSE(fs::exists(data_ / "reader-cache"));
  EXPECT_NE(
      cache_clear_report_json(*report).dump().find(
          R"("kind":"data_exports","removed_files":0,"removed_dirs":0,"removed_bytes":0,"error":"a data export is already running")"),
      std::string::npos);
}

TEST_F(PersistentCachesTest, PendingSyncWorkStopsItOnlyWithACloudCache) {
  // One outstanding queue entry is enough to refuse, and it is the 1 at the end of the expected
  // message.
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, "
      "created_at, updated_at) VALUES ('q', 'note', 'n', 'upsert', 'push', 1, 1)");
  write_file(data_ / "reader-cache" / "x", "1");
  write_file(data_ / "cloud-cache" / "book.epub", "downloaded");
  const auto refused = clear();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "cloud_sync_has_pending_work:1");
  // The reader cache has nothing to do with synchronisation; that it survives shows the refusal
  // comes before the first removal.
  EXPECT_TRUE(fs::exists(data_ / "reader-cache" / "x"));
  EXPECT_TRUE(fs::exists(data_ / "cloud-cache" / "book.epub"));
  // The queue entry is still there, so only the absence of the cloud cache lets the second call
  // through.
  fs::remove_all(data_ / "cloud-cache");
  ASSERT_TRUE(clear());
  EXPECT_FALSE(fs::exists(data_ / "reader-cache"));
}

TEST_F(PersistentCachesTest, TheCloudCacheGoesWholeAndTheSyncStagingStays) {
  write_file(data_ / "cloud-cache" / "reader" / "bk-1" / "d1" / "book.epub.partial", "12345");
  write_file(data_ / "cloud-cache" / "reader" / "bk-2" / "d2" / "book.pdf.partial", "123");
  write_file(data_ / "cloud-sync" / "file-backed-staging" / "probe", "held by a pass");
  // Lists each entry of the data directory whose name starts with "cloud-", so a directory left
  // under such a name after the move would show. Sorting is needed because directory iteration has
  // no fixed order.
  const auto siblings = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data_)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("cloud-")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };

  const auto report = clear();
  ASSERT_TRUE(report) << report.error().chain();
  const auto& cloud = find(*report, "cloud_file_cache");
  EXPECT_FALSE(cloud.error) << *cloud.error;
  EXPECT_EQ(cloud.removed_files, 2u);
  // 5 and 3 bytes from the two partial files; the probe under "cloud-sync" must not be counted.
  EXPECT_EQ(cloud.removed_bytes, 8u);
  EXPECT_EQ(siblings(), std::vector<std::string>{"cloud-sync"});
  EXPECT_EQ(read_file(data_ / "cloud-sync" / "file-backed-staging" / "probe"), "held by a pass");

  // A "cloud-sync" that is no directory fails only this category, and the
  // cache stays where it was.
  write_file(data_ / "cloud-cache" / "reader" / "bk-1" / "book.epub.partial", "12345");
  fs::remove_all(data_ / "cloud-sync");
  write_file(data_ / "cloud-sync", "not a directory");
  // The call as a whole still succeeds, since the other categories end without an error. The
  // comparisons after it show that the cache is back, or still, under its own name with its
  // content intact.
  const auto refused = clear();
  ASSERT_TRUE(refused) << refused.error().chain();
  EXPECT_EQ(find(*refused, "cloud_file_cache").error,
            std::optional<std::string>((data_ / "cloud-sync").string() + " is not a directory"));
  EXPECT_EQ(read_file(data_ / "cloud-cache" / "reader" / "bk-1" / "book.epub.partial"), "12345");
  EXPECT_EQ(siblings(), (std::vector<std::string>{"cloud-cache", "cloud-sync"}));
}

TEST_F(PersistentCachesTest, AnOpenTransactionFailsTheHistoryCategory) {
  exec("BEGIN");
  const auto report = clear();
  // Rolled back before the assertions, so that a failing one cannot leave the transaction open for
  // the fixture's teardown.
  exec("ROLLBACK");
  ASSERT_TRUE(report);
  EXPECT_EQ(find(*report, "sync_terminal_history").error,
            std::optional<std::string>("cache maintenance requires an idle transaction"));
}

}  // namespace
}  // namespace bq::cache_clearing
