#include "core/services/books/drain.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <new>

#include "core/db/rows/jobs/import_job_rows.h"
#include "core/services/books/host_import.h"
#include "core/services/covers/cover_renderer.h"
#include "testing/books/books_test_support.h"
#include "testing/sync_recording_env.h"
#ifdef BQ_TEST_PDFIUM_LIBRARY
#include "formats/pdf/pdf_test_support.h"
#endif

namespace bq::books {
namespace {

namespace fs = std::filesystem;

class DrainTest : public test_support::BookImportTest {
 protected:
  ImportDrainContext counting_context() {
    ImportDrainContext context;
    context.publish = [this](db::Connection&, const std::vector<std::string>& completed,
                             const std::vector<std::string>&, domain::CoreDomainChangeBatch) {
      ++events_;
      for (const auto& c : completed) completed_events_.push_back(c);
      return Status{};
    };
    return context;
  }
  int events_ = 0;
  std::vector<std::string> completed_events_;
};

TEST_F(DrainTest, DrainsGoodAndBadJobsAndHandsBooksToTheIndexQueue) {
  const std::string good = enqueue_file("a.epub", test_support::small_epub("Drained"), "A.epub");
  const std::string novel = enqueue_file("n.txt", "some words", "Novel.TXT");
  const std::string broken = enqueue_file("b.epub", "not a zip", "B.epub");
  const std::string docx = enqueue_file("c.docx", "whatever", "C.docx");
  auto result = run_import_drain(runtime_, conn_, counting_context(), 500);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(result->processed_count, 4u);
  EXPECT_EQ(result->failed_count, 2u);
  EXPECT_EQ(result->completed_book_uuids, (std::vector<std::string>{good, novel}));
  EXPECT_EQ(result->index_worker_request, QueueWake::Spawn);
  EXPECT_EQ(text("SELECT title FROM books WHERE uuid = '" + good + "'"), "Drained");
  EXPECT_EQ(text("SELECT author FROM books WHERE uuid = '" + good + "'"), "An Author");
  EXPECT_EQ(text("SELECT title FROM books WHERE uuid = '" + novel + "'"), "Novel");
  EXPECT_EQ(text("SELECT status FROM book_index_jobs WHERE book_uuid = '" + good + "'"), "queued");
  EXPECT_EQ(text("SELECT failure_code FROM book_import_jobs WHERE book_uuid = '" + broken + "'"),
            "invalid_archive");
  EXPECT_EQ(text("SELECT failure_code FROM book_import_jobs WHERE book_uuid = '" + docx + "'"),
            "unsupported_format");
  EXPECT_EQ(text("SELECT last_error FROM book_import_jobs WHERE book_uuid = '" + docx + "'"),
            "unsupported book metadata format: docx");
  EXPECT_EQ(integer("SELECT completed_at FROM book_import_jobs WHERE book_uuid = '" + good + "'"),
            500);
  // Per job: claim and ingest start; per done job one more; per failure one;
  // and one at the end.
  EXPECT_EQ(events_, 4 * 2 + 2 + 2 + 1);
  EXPECT_EQ(completed_events_, (std::vector<std::string>{good, novel}));
  EXPECT_FALSE(import_queue_busy(runtime_));
}

TEST_F(DrainTest, AStopEndsTheDrainBetweenJobsAndLeavesTheRestQueued) {
  const std::string first = enqueue_file("a.txt", "first words", "A.txt");
  const std::string second = enqueue_file("b.txt", "second words", "B.txt");
  ImportDrainContext context = counting_context();
  // The stop arrives while the first job is being imported.
  context.stop_requested = [this] { return !completed_events_.empty(); };
  auto result = run_import_drain(runtime_, conn_, context, 500);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(result->completed_book_uuids, (std::vector<std::string>{first}));
  EXPECT_EQ(text("SELECT status FROM book_import_jobs WHERE book_uuid = '" + first + "'"), "done");
  EXPECT_EQ(text("SELECT status FROM book_import_jobs WHERE book_uuid = '" + second + "'"),
            "queued");
  EXPECT_TRUE(fs::exists(dir_ / "src" / "incoming" / "b.txt"));
}

#ifdef BQ_TEST_PDFIUM_LIBRARY
TEST_F(DrainTest, APdfReadCutOffByTheStopLeavesItsJobQueued) {
  formats::pdf::testing::use_test_pdfium();
  const fs::path made = dir_ / "made.pdf";
  formats::pdf::testing::write_pdf(made, {{"A page"}}, "Made");
  std::ifstream in(made, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string book = enqueue_file("p.pdf", bytes, "P.pdf");
  ImportDrainContext context = counting_context();
  // The stop arrives once the job is claimed, while its PDF is read in the
  // helper process, which it ends.
  int asked = 0;
  context.stop_requested = [&asked] { return ++asked > 1; };
  auto result = run_import_drain(runtime_, conn_, context, 500);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_TRUE(result->completed_book_uuids.empty());
  EXPECT_EQ(result->failed_count, 0u);
  EXPECT_EQ(text("SELECT status FROM book_import_jobs WHERE book_uuid = '" + book + "'"), "queued");
  EXPECT_EQ(text("SELECT COALESCE(failure_code, '') FROM book_import_jobs WHERE book_uuid = '" +
                 book + "'"),
            "");
  EXPECT_TRUE(fs::exists(dir_ / "src" / "incoming" / "p.pdf"));
}
#endif

TEST_F(DrainTest, BrokenMobiFilesFailAsInvalidArchives) {
  std::string noise(300, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 37 + 11) % 251);
  const std::string cases[] = {noise, "tiny", std::string(78, '\0')};
  std::vector<std::string> books;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "m" + std::to_string(i) + ".mobi";
    books.push_back(enqueue_file(name, cases[i], name));
  }
  auto result = run_import_drain(runtime_, conn_, counting_context(), 500);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(result->failed_count, std::size(cases));
  for (const auto& book : books) {
    EXPECT_EQ(text("SELECT failure_code FROM book_import_jobs WHERE book_uuid = '" + book + "'"),
              "invalid_archive");
  }
  EXPECT_EQ(text("SELECT last_error FROM book_import_jobs WHERE book_uuid = '" + books[2] + "'"),
            "invalid PalmDB record table: invalid_mobi: PalmDB has no records");
}

TEST_F(DrainTest, UnreadableInputAndLegacyRebuildJobsFail) {
  exec(
      "INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, queued_at, "
      "queue_position, updated_at) VALUES ('j1', 'b1', 'local', '{oops', 1, 1, 1), ('j2', 'b2', "
      "'index_rebuild', '{\"source_kind\":\"index_rebuild\",\"app_directory\":\"/x\","
      "\"incoming_source_path\":\"src/incoming/z.epub\",\"original_filename\":\"z.epub\"}', 1, 2, "
      "1)");
  auto result = run_import_drain(runtime_, conn_, counting_context(), 9);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(text("SELECT failure_code FROM book_import_jobs WHERE uuid = 'j1'"), "generic");
  EXPECT_TRUE(text("SELECT last_error FROM book_import_jobs WHERE uuid = 'j1'")
                  ->starts_with("invalid book import input payload: "));
  EXPECT_EQ(text("SELECT failure_code FROM book_import_jobs WHERE uuid = 'j2'"), "metadata");
  EXPECT_EQ(text("SELECT last_error FROM book_import_jobs WHERE uuid = 'j2'"),
            "legacy index rebuild job must be migrated before worker execution");
}

TEST_F(DrainTest, JobWhosePublishFailsAfterTheClaimReturnsToTheQueue) {
  enqueue_file("a.epub", test_support::small_epub("Again"), "A.epub");
  ImportDrainContext failing;
  failing.publish = [](db::Connection&, const std::vector<std::string>&,
                       const std::vector<std::string>&,
                       domain::CoreDomainChangeBatch) -> Status { return fail("window gone"); };
  auto result = run_import_drain(runtime_, conn_, failing, 7);
  ASSERT_FALSE(result);
  EXPECT_EQ(text("SELECT status FROM book_import_jobs"), "queued");
  EXPECT_EQ(integer("SELECT claimed_at FROM book_import_jobs"), std::nullopt);
  // The next drain finishes it.
  auto second = run_import_drain(runtime_, conn_, counting_context(), 8);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(text("SELECT status FROM book_import_jobs"), "done");
}

TEST_F(DrainTest, MissingStagedFileIsReplacedByTheStoredSource) {
  const std::string book = enqueue_file("a.epub", test_support::small_epub("Kept"), "A.epub");
  ASSERT_TRUE(run_import_drain(runtime_, conn_, counting_context(), 10));
  // Re-queue the finished job with an input whose staged file is gone.
  exec(
      "UPDATE book_import_jobs SET status = 'queued', input_json = json_set(input_json, "
      "'$.incoming_source_path', 'src/incoming/gone.epub', '$.title', 'Input title')");
  auto result = run_import_drain(runtime_, conn_, counting_context(), 20);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(text("SELECT status FROM book_import_jobs"), "done");
  EXPECT_EQ(text("SELECT title FROM books"), "Kept");
}

// A job whose staged file under an unpacked archive's folder is gone (moved
// into the store by a run cut off, say) takes that folder away once it ends,
// done from the stored source or failed; a folder that still holds a file
// stays.
TEST_F(DrainTest, AnEmptiedArchiveFolderGoesWithItsJobDoneOrFailed) {
  const std::string book = enqueue_file("a.epub", test_support::small_epub("Kept"), "A.epub");
  ASSERT_TRUE(run_import_drain(runtime_, conn_, counting_context(), 10));
  const fs::path incoming = dir_ / "src" / "incoming";
  for (const char* folder : {"zip-done", "zip-failed", "zip-held"}) {
    fs::create_directories(incoming / folder);
  }
  std::ofstream(incoming / "zip-held" / "queued.epub") << "still waiting";
  exec(
      "UPDATE book_import_jobs SET status = 'queued', input_json = json_set(input_json, "
      "'$.incoming_source_path', 'src/incoming/zip-done/gone.epub')");
  // Jobs of books not in the library, copied from the first job's input.
  for (const auto& [job, folder] : {std::pair{"j-failed", "zip-failed"}, {"j-held", "zip-held"}}) {
    exec(fmt::format(
        "INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, status, "
        "attempt_count, queued_at, queue_position, updated_at) SELECT '{0}', '{0}-book', "
        "source_kind, json_set(json_remove(input_json, '$.book_uuid'), '$.incoming_source_path', "
        "'src/incoming/{1}/gone.epub'), 'queued', 0, 30, 99, 30 FROM book_import_jobs "
        "WHERE book_uuid = '{2}'",
        job, folder, book));
  }
  auto result = run_import_drain(runtime_, conn_, counting_context(), 20);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(text("SELECT status FROM book_import_jobs WHERE book_uuid = '" + book + "'"), "done");
  EXPECT_EQ(text("SELECT status FROM book_import_jobs WHERE uuid = 'j-failed'"), "failed");
  EXPECT_EQ(text("SELECT status FROM book_import_jobs WHERE uuid = 'j-held'"), "failed");
  EXPECT_FALSE(fs::exists(incoming / "zip-done"));
  EXPECT_FALSE(fs::exists(incoming / "zip-failed"));
  EXPECT_TRUE(fs::exists(incoming / "zip-held" / "queued.epub"));
  EXPECT_TRUE(fs::exists(incoming));
}

// Runs out of memory drawing the cover of the book titled "Huge"; draws no
// cover for the others.
class ExhaustedRenderer : public covers::CoverRenderer {
 public:
  Result<std::optional<covers::RenderedCover>> render_generated_cover(
      const covers::GeneratedCoverLayout& layout) const override {
    if (layout.title == "Huge") throw std::bad_alloc();
    return std::optional<covers::RenderedCover>();
  }
};

TEST_F(DrainTest, AJobWhoseIngestThrowsFailsAndTheNextJobRuns) {
  const std::string huge = enqueue_file("h.epub", test_support::small_epub("Huge"), "H.epub");
  const std::string next = enqueue_file("n.epub", test_support::small_epub("Next"), "N.epub");
  const ExhaustedRenderer renderer;
  ImportDrainContext context = counting_context();
  context.cover_renderer = &renderer;
  auto result = run_import_drain(runtime_, conn_, context, 500);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(result->failed_count, 1u);
  EXPECT_EQ(result->completed_book_uuids, std::vector<std::string>{next});
  const std::string where = " FROM book_import_jobs WHERE book_uuid = '" + huge + "'";
  EXPECT_EQ(text("SELECT status" + where), "failed");
  EXPECT_EQ(text("SELECT failure_code" + where), "storage");
  EXPECT_EQ(text("SELECT last_error" + where), "book import task failed: std::bad_alloc");
  EXPECT_EQ(integer("SELECT completed_at" + where), 500);
  EXPECT_FALSE(import_queue_busy(runtime_));
}

// A book's row is written only once its file is on the disk: the files of
// the queued books are placed and synced together, ahead of their turn, and
// a book whose file did not reach the disk then is synced alone at its turn.
TEST_F(DrainTest, EachBookRowWaitsForItsFileAndAFailedSyncFailsThatBookAlone) {
  struct Case {
    const char* name;
    // Book 1's path whose syncs are refused: its stored file or its folder.
    bool refuse_folder = false;
    // How many of those syncs are refused; -1 for all of them.
    int refusals = 0;
    bool second_done = true;
  };
  const Case cases[] = {
      {"every sync taken"},
      // Synced again, alone, at its turn: the book is stored all the same.
      {"a stored file refused once", false, 1},
      {"a book's folder refused", true, -1, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fs::path> staged;
    std::vector<std::string> books;
    // Three books, and a fourth whose metadata cannot be read.
    for (int k = 0; k < 4; ++k) {
      const std::string name = fmt::format("durable-{}-{}.epub", n, k);
      books.push_back(
          enqueue_file(name, k < 3 ? test_support::small_epub(name) : "not a zip", name));
      staged.push_back(dir_ / "src" / "incoming" / name);
    }
    ++n;
    const auto stored = [&](int k) {
      return dir_ / "src" / books[k] / (books[k] + ".source.epub");
    };
    ::bq::test_support::SyncRecordingEnv env;
    int refusals = c.refusals;
    const fs::path refused = c.refuse_folder ? stored(1).parent_path() : stored(1);
    env.refused = [&](const fs::path& p) {
      if (p != refused || refusals == 0) return false;
      --refusals;
      return true;
    };
    // For each sync, the books that had a row by then.
    std::vector<std::pair<fs::path, std::string>> syncs;
    env.before_sync = [&](const fs::path& p) {
      syncs.emplace_back(p, text("SELECT group_concat(uuid) FROM books WHERE uuid IN ('" +
                                 books[0] + "', '" + books[1] + "', '" + books[2] + "')")
                                .value_or(""));
    };
    const auto synced_without_row = [&](const fs::path& p, const std::string& book) {
      return std::any_of(syncs.begin(), syncs.end(), [&](const auto& s) {
        return s.first == p && s.second.find(book) == std::string::npos;
      });
    };
    ImportDrainContext context = counting_context();
    context.env = &env;
    ASSERT_TRUE(run_import_drain(runtime_, conn_, context, 500));
    // The books' files went to the disk before the first row was written,
    // up to the one whose sync was refused (the rest of the batch waits for
    // its own turn then).
    const int ahead = c.refusals == 0 || c.refuse_folder ? 3 : 1;
    for (int k = 0; k < ahead; ++k) {
      EXPECT_TRUE(std::any_of(syncs.begin(), syncs.end(), [&](const auto& s) {
        return s.first == stored(k) && s.second.empty();
      })) << k;
    }
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      const std::string where = " FROM book_import_jobs WHERE book_uuid = '" + books[k] + "'";
      if (k == 1 && !c.second_done) {
        EXPECT_EQ(text("SELECT status" + where), "failed");
        EXPECT_NE(text("SELECT last_error" + where).value_or("").find(kBookFileNotOnDisk),
                  std::string::npos)
            << text("SELECT last_error" + where).value_or("");
        EXPECT_EQ(integer("SELECT COUNT(*) FROM books WHERE uuid = '" + books[k] + "'"), 0);
        EXPECT_TRUE(fs::is_regular_file(staged[k]));
        EXPECT_FALSE(fs::exists(stored(k)));
        continue;
      }
      EXPECT_EQ(text("SELECT status" + where), "done");
      EXPECT_EQ(dir_ / text("SELECT path FROM books WHERE uuid = '" + books[k] + "'").value_or(""),
                stored(k));
      for (const fs::path& p : {stored(k), stored(k).parent_path(), dir_ / "src", dir_}) {
        EXPECT_TRUE(synced_without_row(p, books[k])) << p;
      }
      EXPECT_FALSE(fs::exists(staged[k]));
    }
    // The book that failed before its turn to be stored leaves nothing
    // placed behind, and keeps its staged file.
    EXPECT_EQ(text("SELECT status FROM book_import_jobs WHERE book_uuid = '" + books[3] + "'"),
              "failed");
    EXPECT_FALSE(fs::exists(stored(3).parent_path()));
    EXPECT_TRUE(fs::is_regular_file(staged[3]));
  }
}

// A book whose stored file meets a full disk (or a used-up quota) fails as
// the disk's fault, which the user can mend by freeing space, and not as a
// book file that cannot be read; nothing of it is kept in the library.
TEST_F(DrainTest, ABookThatMeetsAFullDiskFailsAsTheDisksFaultNotTheFiles) {
  class FullDisk : public Env {
   public:
    explicit FullDisk(int error) : error_(error) {}
    Status sync_to_disk(const fs::path& path) override {
      if (path.filename().string().ends_with(".source.epub"))
        return fail(Error::from_errno(error_));
      return Env::sync_to_disk(path);
    }

   private:
    int error_;
  };
  int n = 0;
  for (const int error : {ENOSPC, EDQUOT}) {
    SCOPED_TRACE(error);
    const std::string name = fmt::format("full-{}.epub", n++);
    const std::string book = enqueue_file(name, test_support::small_epub(name), name);
    FullDisk disk(error);
    ImportDrainContext context = counting_context();
    context.env = &disk;
    ASSERT_TRUE(run_import_drain(runtime_, conn_, context, 500));
    const std::string where = " FROM book_import_jobs WHERE book_uuid = '" + book + "'";
    EXPECT_EQ(text("SELECT status" + where), "failed");
    EXPECT_EQ(text("SELECT failure_code" + where), "disk_full");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM books WHERE uuid = '" + book + "'"), 0);
    EXPECT_TRUE(fs::is_regular_file(dir_ / "src" / "incoming" / name));
  }
}

}  // namespace
}  // namespace bq::books
