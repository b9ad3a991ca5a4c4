#include "core/services/books/startup_recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>

#include "core/db/rows/jobs/import_job_rows.h"
#include "core/db/rows/jobs/index_job_rows.h"
#include "core/services/books/failure_codes.h"
#include "testing/books/books_test_support.h"

namespace bq::books {
namespace {

namespace fs = std::filesystem;

void set_mtime(const fs::path& path, int64_t secs) {
  struct utimbuf times {};
  times.actime = secs;
  times.modtime = secs;
  ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

class StartupRecoveryTest : public test_support::BookImportTest {};

TEST_F(StartupRecoveryTest, SweepRemovesEveryStagedFileNoJobNamesAndEmptyFolders) {
  enqueue_file("queued.epub", "queued", "Q.epub");
  fs::path old = stage("stale.epub", "stale");
  // Left by a process killed a moment ago, between staging and its job.
  fs::path recent = stage("recent.epub", "recent");
  fs::path in_folder = stage("zip-1/inside.epub", "inside");
  fs::create_directories(dir_ / "src/incoming/empty-folder");
  fs::path future = stage("future.epub", "f");
  // Files and folders made by the test carry the real clock's time: the
  // sweep's start is read after them, so that a second passing meanwhile
  // does not date them after it.
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  set_mtime(old, now - 30 * 86400);
  // Dated after the start (a clock set back): not this sweep's to judge.
  set_mtime(future, now + 3600);

  auto removed = clean_import_staging_area(conn_, dir_, now);
  ASSERT_TRUE(removed) << removed.error().chain();
  EXPECT_EQ(*removed, 3u);
  EXPECT_TRUE(fs::exists(dir_ / "src/incoming/queued.epub"));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(recent));
  EXPECT_FALSE(fs::exists(in_folder.parent_path()));
  EXPECT_FALSE(fs::exists(dir_ / "src/incoming/empty-folder"));
  EXPECT_TRUE(fs::exists(future));
  EXPECT_TRUE(fs::is_directory(dir_ / "src/incoming"));
}

TEST_F(StartupRecoveryTest, WritesCutOffInABooksFoldersAreSweptAndItsFilesKept) {
  const std::string id = "sha256-ab";
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const struct {
    const char* path;
    bool swept;
  } cases[] = {
      // What a write cut off before its rename leaves, in each area.
      {"covers/sha256-ab/.sha256-ab.cover-1f.png.0f8fad5b-d9cb-469f-a165-70867728950e.tmp", true},
      {"src/sha256-ab/.sha256-ab.source.epub.0f8fad5b-d9cb-469f-a165-70867728950e.tmp", true},
      {"md/sha256-ab/.sections.0f8fad5b-d9cb-469f-a165-70867728950e.tmp", true},
      {"reader-cache/sha256-ab/.x.epub.0f8fad5b-d9cb-469f-a165-70867728950e.tmp", true},
      // The book's own files, and names only like a staged one.
      {"covers/sha256-ab/sha256-ab.cover-1f.png", false},
      {"src/sha256-ab/sha256-ab.source.epub", false},
      {"md/sha256-ab/sha256-ab.derived.manifest.json", false},
      {"md/sha256-ab/..0f8fad5b-d9cb-469f-a165-70867728950e.tmp", false},
      {"md/sha256-ab/.notes.0F8FAD5B-D9CB-469F-A165-70867728950E.tmp", false},
      {"md/sha256-ab/.notes.tmp", false},
      {"md/sha256-ab/notes.0f8fad5b-d9cb-469f-a165-70867728950e.tmp", false},
      // Outside a book's folder: other sweeps' business.
      {"src/incoming/.a.epub.0f8fad5b-d9cb-469f-a165-70867728950e.tmp", false},
      {"covers/.top.0f8fad5b-d9cb-469f-a165-70867728950e.tmp", false},
      {"src/sha256-ab/deeper/.x.0f8fad5b-d9cb-469f-a165-70867728950e.tmp", false},
  };
  for (const auto& c : cases) {
    fs::create_directories((dir_ / c.path).parent_path());
    std::ofstream(dir_ / c.path) << "bytes";
  }
  // A folder with a staged file's name is no file to remove.
  const fs::path folder = dir_ / "covers" / id / ("." + id + ".dir." + uuid + ".tmp");
  fs::create_directories(folder);

  auto removed = sweep_book_folder_leftovers(dir_);
  ASSERT_TRUE(removed) << removed.error().chain();
  EXPECT_EQ(*removed, 4u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ / c.path), !c.swept) << c.path;
  EXPECT_TRUE(fs::is_directory(folder));
  // A data directory without these areas has nothing to sweep.
  auto empty = sweep_book_folder_leftovers(dir_ / "nowhere");
  ASSERT_TRUE(empty) << empty.error().chain();
  EXPECT_EQ(*empty, 0u);
}

TEST_F(StartupRecoveryTest, WritesCutOffInTheirStoresLeaveNoShortStagedFile) {
  const std::vector<fs::path> folders = {dir_ / "ReaderThemePackages", dir_ / "ReaderThemeAssets",
                                         dir_ / "DefaultCoverImages", dir_ / "covers-cache", dir_};
  const struct {
    const char* path;
    bool swept;
  } cases[] = {
      // What a write cut off before its rename or link leaves, in each store.
      {"ReaderThemePackages/.tmpA1b2C3", true},
      {"ReaderThemeAssets/.tmpzzzzzz", true},
      {"DefaultCoverImages/.tmp000000", true},
      {"covers-cache/.tmpQwErTy", true},
      {".tmp9x8Y7w", true},
      // The stores' own files, and names only like a staged one.
      {"ReaderThemePackages/0f8fad5b-d9cb-469f-a165-70867728950e.bqtheme", false},
      {"ReaderThemeAssets/.tmpA1b2C", false},
      {"ReaderThemeAssets/.tmpA1b2C3d", false},
      {"DefaultCoverImages/.tmpA1-2C3", false},
      {"DefaultCoverImages/tmpA1b2C3", false},
      {"covers-cache/.TMPA1b2C3", false},
      {"library.sqlite3", false},
      // Deeper than a store's own level, or in a folder not listed.
      {"ReaderThemePackages/inner/.tmpA1b2C3", false},
      {"covers/.tmpA1b2C3", false},
  };
  for (const auto& c : cases) {
    fs::create_directories((dir_ / c.path).parent_path());
    std::ofstream(dir_ / c.path) << "bytes";
  }
  // A folder with a staged file's name is no file to remove.
  fs::create_directories(dir_ / "ReaderThemeAssets" / ".tmpFolder");

  auto removed = sweep_short_staged_files(folders);
  ASSERT_TRUE(removed) << removed.error().chain();
  EXPECT_EQ(*removed, 5u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ / c.path), !c.swept) << c.path;
  EXPECT_TRUE(fs::is_directory(dir_ / "ReaderThemeAssets" / ".tmpFolder"));
  // Stores not made yet have nothing to sweep.
  auto none = sweep_short_staged_files({dir_ / "nowhere", dir_ / "library.sqlite3"});
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_EQ(*none, 0u);
}

// A sync download cut off by a kill leaves the provider's staged file in
// the book's folder of the download store, one or more levels down: the
// sweep reaches every folder below the stores, and only the staged files go.
TEST_F(StartupRecoveryTest, SyncDownloadsCutOffLeaveNoStagedFileAtAnyDepth) {
  const struct {
    const char* path;
    bool swept;
  } cases[] = {
      {"CloudBookDownloads/acct/book1/.tmpA1b2C3", true},
      {"cloud-cache/acct/book1/0123abcd/.tmpzzzzzz", true},
      {"cloud-cache/.tmp000000", true},
      // What the downloads keep: a book checked and renamed into place, a
      // download staged for its check, a cached copy.
      {"CloudBookDownloads/acct/book1/0123abcd-tide.epub", false},
      {"CloudBookDownloads/acct/book1/0123abcd-tide.epub.download", false},
      {"cloud-cache/acct/book1/0123abcd/book.epub.partial", false},
      {"CloudBookDownloads/acct/book1/.tmpA1b2C", false},
      // Beside the stores, not in them.
      {"src/book1/.tmpA1b2C3", false},
      {"outside/.tmpA1b2C3", false},
  };
  for (const auto& c : cases) {
    fs::create_directories((dir_ / c.path).parent_path());
    std::ofstream(dir_ / c.path) << "bytes";
  }
  // A link inside a store to a folder elsewhere is not followed.
  fs::create_directory_symlink(dir_ / "outside", dir_ / "cloud-cache" / "acct" / "elsewhere");

  auto removed = sweep_short_staged_files_below(
      {dir_ / "CloudBookDownloads", dir_ / "cloud-cache", dir_ / "not-made-yet"});
  ASSERT_TRUE(removed) << removed.error().chain();
  EXPECT_EQ(*removed, 3u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ / c.path), !c.swept) << c.path;
}

TEST_F(StartupRecoveryTest, FoldersOfBooksNoLongerInTheLibraryGoAndOthersStay) {
  exec("INSERT INTO books (uuid, title, path) VALUES ('live', 'T', 'src/live/live.source.epub'), "
       "('odd.name', 'T', 'src/odd-name/odd-name.source.epub')");
  exec("INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, status, queued_at, "
       "updated_at) VALUES ('j1', 'coming', 'local', '{}', 'ingesting', 1, 1), "
       "('j2', 'imported-then-deleted', 'local', '{}', 'done', 1, 1)");
  exec("INSERT INTO cloud_book_buffer (uuid, book_uuid, book_json, created_at, updated_at) "
       "VALUES ('c1', 'downloading', '{}', 1, 1)");
  const struct {
    const char* folder;
    bool stays;
  } cases[] = {
      {"src/live", true},
      {"covers/live", true},
      {"md/live", true},
      {"reader-cache/live", true},
      // Named as the library names the folder of an id with other characters.
      {"src/odd-name", true},
      // Its import is under way: the file may be placed before the row.
      {"src/coming", true},
      {"covers/downloading", true},
      {"src/incoming", true},
      // A deletion cut off after its commit.
      {"src/deleted", false},
      {"covers/deleted", false},
      {"md/deleted", false},
      {"reader-cache/deleted", false},
      {"src/imported-then-deleted", false},
  };
  for (const auto& c : cases) {
    fs::create_directories(dir_ / c.folder / "inner");
    std::ofstream(dir_ / c.folder / "inner" / "file") << "bytes";
  }
  // A file beside the folders is no book's folder.
  std::ofstream(dir_ / "covers" / "loose") << "bytes";

  auto removed = remove_folders_of_deleted_books(conn_, dir_);
  ASSERT_TRUE(removed) << removed.error().chain();
  EXPECT_EQ(*removed, 5u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ / c.folder), c.stays) << c.folder;
  EXPECT_TRUE(fs::exists(dir_ / "covers" / "loose"));
}

TEST_F(StartupRecoveryTest, UnreadablePendingInputTurnsTheSweepOff) {
  const int64_t now = 2'000'000'000;
  fs::path stale = stage("stale.epub", "stale");
  set_mtime(stale, 1);
  exec(
      "INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, status, "
      "queued_at, updated_at) VALUES ('d', 'bd', 'local', 'broken', 'done', 1, 1)");
  auto removed = clean_import_staging_area(conn_, dir_, now);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 1u);  // a done job with unreadable input does not count
  stale = stage("stale2.epub", "stale2");
  set_mtime(stale, 1);
  exec(
      "INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, status, "
      "queued_at, updated_at) VALUES ('q', 'bq', 'local', 'broken', 'queued', 1, 1)");
  removed = clean_import_staging_area(conn_, dir_, now);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 0u);
  EXPECT_TRUE(fs::exists(stale));
}

TEST_F(StartupRecoveryTest, InputOfAMovedDataDirectoryIsRewrittenKeepingUpdatedAt) {
  const std::string old_input =
      R"({"source_kind":"local","app_directory":"/old/place","incoming_source_path":"/old/place/src/incoming/a.epub"})";
  exec(
      "INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, queued_at, "
      "updated_at) VALUES ('j', 'b', 'local', '" +
      old_input + "', 1, 77)");
  ASSERT_TRUE(clean_import_staging_area(conn_, dir_, 1000));
  auto input = deserialize_book_ingest_input(*text("SELECT input_json FROM book_import_jobs"));
  ASSERT_TRUE(input);
  EXPECT_EQ(input->app_directory, dir_.string());
  EXPECT_EQ(input->incoming_source_path, "src/incoming/a.epub");
  EXPECT_EQ(integer("SELECT updated_at FROM book_import_jobs"), 77);
}

TEST_F(StartupRecoveryTest, IndexPhaseJobsMoveOnByWhetherTheirBookExists) {
  const std::string input =
      R"({"source_kind":"local","app_directory":"/d","incoming_source_path":"src/incoming/a.epub"})";
  exec("INSERT INTO books (uuid, title, path) VALUES ('with-book', 'T', 'src/x')");
  exec(
      "INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, status, "
      "indexing_started_at, queued_at, updated_at) VALUES "
      "('a', 'with-book', 'local', '" +
      input +
      "', 'indexing', 5, 1, 1), "
      "('b', 'no-book', 'local', '" +
      input +
      "', 'indexing', 5, 1, 1), "
      "('c', 'failed-late', 'local', '" +
      input +
      "', 'failed', 5, 1, 1), "
      "('d', 'untouched', 'local', 'broken', 'indexing', 5, 1, 1)");
  auto changed = recover_index_phase_import_jobs(conn_, 900);
  ASSERT_TRUE(changed) << changed.error().chain();
  EXPECT_EQ(*changed, 3);
  EXPECT_EQ(text("SELECT status FROM book_import_jobs WHERE uuid = 'a'"), "done");
  EXPECT_EQ(text("SELECT work_kind FROM book_index_jobs WHERE book_uuid = 'with-book'"),
            "book_index");
  EXPECT_EQ(text("SELECT status FROM book_import_jobs WHERE uuid = 'b'"), "queued");
  EXPECT_EQ(text("SELECT status FROM book_import_jobs WHERE uuid = 'c'"), "queued");
  EXPECT_EQ(text("SELECT status FROM book_import_jobs WHERE uuid = 'd'"), "indexing");
}

TEST_F(StartupRecoveryTest, JobCaughtIngestingByACrashResumesAndFinishes) {
  const std::string book = enqueue_file("a.epub", test_support::small_epub("Resumed"), "A.epub");
  auto claimed = db::claim_next_book_import_job(conn_, 10);
  ASSERT_TRUE(claimed && *claimed);
  ASSERT_TRUE(db::mark_book_import_job_ingesting(conn_, (*claimed)->uuid, 11));
  // The process dies here. The next start-up:
  ASSERT_TRUE(clean_import_staging_area(conn_, dir_, 20));
  ASSERT_TRUE(recover_index_phase_import_jobs(conn_, 20));
  ASSERT_TRUE(requeue_interrupted_import_jobs(conn_, 20));
  EXPECT_EQ(text("SELECT status FROM book_import_jobs"), "queued");
  auto result = run_import_drain(runtime_, conn_, {}, 21);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(result->completed_book_uuids, std::vector<std::string>{book});
  EXPECT_EQ(text("SELECT title FROM books"), "Resumed");
  EXPECT_EQ(integer("SELECT attempt_count FROM book_import_jobs"), 2);
}

TEST_F(StartupRecoveryTest, AJobCutOffAtEveryClaimFailsOnceItsAttemptsAreUsedUp) {
  const std::string doomed = enqueue_file("a.epub", test_support::small_epub("Doomed"), "A.epub");
  const std::string next = enqueue_file("b.epub", test_support::small_epub("Next"), "B.epub");
  for (int64_t attempt = 1; attempt <= kMaxImportAttempts; ++attempt) {
    auto claimed = db::claim_next_book_import_job(conn_, 10 * attempt);
    ASSERT_TRUE(claimed && *claimed);
    ASSERT_EQ((*claimed)->book_uuid, doomed);
    ASSERT_TRUE(db::mark_book_import_job_ingesting(conn_, (*claimed)->uuid, 10 * attempt));
    // The process dies in the job; the next start-up:
    auto requeued = requeue_interrupted_import_jobs(conn_, 10 * attempt + 5);
    ASSERT_TRUE(requeued) << requeued.error().chain();
    EXPECT_EQ(*requeued, attempt < kMaxImportAttempts ? 1 : 0);
  }
  const std::string where = " FROM book_import_jobs WHERE book_uuid = '" + doomed + "'";
  EXPECT_EQ(text("SELECT status" + where), "failed");
  EXPECT_EQ(text("SELECT failure_code" + where), "storage");
  EXPECT_EQ(text("SELECT last_error" + where), "book import did not finish in 3 attempts");
  EXPECT_EQ(integer("SELECT completed_at" + where), 35);
  const auto shown = book_import_failure_code(true, text("SELECT failure_code" + where),
                                              text("SELECT last_error" + where));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->user_message_key, "activity.import.error.storage");
  EXPECT_EQ(shown->error_detail, "book import did not finish in 3 attempts");

  // The queue goes on without it.
  auto result = run_import_drain(runtime_, conn_, {}, 40);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(result->completed_book_uuids, std::vector<std::string>{next});
  EXPECT_EQ(text("SELECT status" + where), "failed");
}

TEST_F(StartupRecoveryTest, OnlyWorkingJobsWithTheirAttemptsUsedUpFail) {
  const struct {
    const char* uuid;
    const char* status;
    const char* failure_code;
    int attempts;
    const char* after;
    const char* code_after;
  } cases[] = {
      {"meta", "awaiting_metadata", nullptr, 3, "failed", "metadata"},
      {"ingest", "ingesting", nullptr, 4, "failed", "storage"},
      {"early", "ingesting", nullptr, 2, "queued", nullptr},
      // Held for default-cover images: each hold took a claim, none was cut off.
      {"held", "awaiting_metadata", "default_cover_pending", 7, "queued", nullptr},
      {"waiting", "queued", nullptr, 9, "queued", nullptr},
      {"over", "failed", "invalid_archive", 3, "failed", "invalid_archive"},
  };
  for (const auto& c : cases) {
    const std::string input = R"({"source_kind":"local","app_directory":")" + dir_.string() +
                              R"(","incoming_source_path":"src/incoming/x.epub",)"
                              R"("original_filename":"x.epub"})";
    auto stmt = conn_.prepare(
        "INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, status, "
        "failure_code, attempt_count, queued_at, updated_at) VALUES (?1, ?1, 'local', ?2, ?3, ?4, "
        "?5, 1, 1)");
    ASSERT_TRUE(stmt);
    stmt->bind_all(c.uuid, input, c.status,
                   c.failure_code ? std::optional<std::string>(c.failure_code) : std::nullopt,
                   static_cast<int64_t>(c.attempts));
    ASSERT_TRUE(stmt->run());
  }
  auto requeued = requeue_interrupted_import_jobs(conn_, 50);
  ASSERT_TRUE(requeued) << requeued.error().chain();
  EXPECT_EQ(*requeued, 2);
  for (const auto& c : cases) {
    const std::string where = std::string(" FROM book_import_jobs WHERE uuid = '") + c.uuid + "'";
    EXPECT_EQ(text("SELECT status" + where), c.after) << c.uuid;
    EXPECT_EQ(text("SELECT failure_code" + where),
              c.code_after ? std::optional<std::string>(c.code_after) : std::nullopt)
        << c.uuid;
  }
}

}  // namespace
}  // namespace bq::books
