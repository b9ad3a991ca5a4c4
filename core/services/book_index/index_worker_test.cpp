#include "core/services/book_index/index_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "core/search/index_compaction.h"
#include "core/search/index_operations.h"
#include "core/search/open_search_index.h"
#include "core/services/book_index/book_index_fixture.h"
#include "core/services/book_index/index_attempt.h"
#include "core/services/book_index/index_manifest.h"
#include "core/services/book_index/index_passes.h"
#include "core/services/book_index/search_maintenance.h"
#include "core/services/books/retry_clear.h"
#include "core/services/reading_sessions/reading_session_runtime.h"
#include "formats/fb2/fb2_text.h"
#include "formats/pdf/pdf_test_support.h"
#include "testing/archive/zip_writer.h"
#include "testing/full_disk_env.h"
#include "testing/memory/peak_rss.h"

namespace bq::book_index {
namespace {

namespace fs = std::filesystem;
namespace zt = formats::archive::testing;
using namespace std::chrono_literals;
using test_support::BookIndexFixture;

std::vector<std::uint8_t> epub_with(const std::string& body) {
  return zt::make_epub(
             {{"META-INF/container.xml",
               R"(<container><rootfiles><rootfile full-path="content.opf"/></rootfiles></container>)"},
              {"content.opf",
               R"(<package><manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest><spine><itemref idref="c"/></spine></package>)"},
              {"c.xhtml", "<html><body><p>" + body + "</p></body></html>"}})
      .bytes;
}

std::vector<std::uint8_t> pdf_with(const fs::path& scratch, const std::string& line) {
  formats::pdf::testing::write_pdf(scratch, {{line}});
  std::ifstream in(scratch, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class IndexWorkerTest : public BookIndexFixture {
 protected:
  // A run whose damaged index is built again as the program's worker does
  // it, counted in heals_; its log is kept in log_.
  Result<BookIndexRunSummary> run_healing(const IndexAttempt& attempt) {
    const DamagedIndexHeal heal = [this](db::Connection& c) -> Status {
      ++heals_;
      BQ_TRY(reset_search_index(signal_, c, *index_, app_.string(), now()));
      return {};
    };
    ::testing::internal::CaptureStderr();
    auto summary = run_worker(attempt, {}, heal);
    log_ = ::testing::internal::GetCapturedStderr();
    return summary;
  }

  int heals_ = 0;
  std::string log_;
};

TEST_F(IndexWorkerTest, IndexesEveryStoredFormatAndFindsItsText) {
  formats::pdf::testing::use_test_pdfium();
  struct Case {
    std::string uuid;
    std::string extension;
    std::vector<std::uint8_t> bytes;
    std::string word;
  };
  const std::vector<Case> cases = {
      {"book-epub", "epub", epub_with("The lighthouse keeper fed a quokka."), "quokka"},
      {"book-txt", "txt", zt::to_bytes("Chapter 1\n\nA zeppelin drifted over the bay.\n"),
       "zeppelin"},
      {"book-md", "md", zt::to_bytes("# Breakfast\n\nToast with marmalade again.\n"), "marmalade"},
      {"book-fb2", "fb2",
       zt::to_bytes("<FictionBook><body><section><p>A tangerine rolled away.</p></section></body>"
                    "</FictionBook>"),
       "tangerine"},
      {"book-pdf", "pdf", pdf_with(dir_.path() / "scratch.pdf", "The xylophone player bowed."),
       "xylophone"},
  };
  for (const auto& c : cases) {
    add_book(c.uuid, c.extension, c.bytes);
    enqueue(c.uuid);
  }

  ::testing::internal::CaptureStderr();
  auto summary = run_worker();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_NE(log.find("[Brindlequay][BookImport][Indexing] book_uuid=book-epub total_ms="),
            std::string::npos)
      << log;
  EXPECT_EQ(summary->attempts, cases.size());
  EXPECT_EQ(summary->failed_attempts, 0u);
  EXPECT_EQ(summary->indexed_book_uuids.size(), cases.size());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    const auto job = job_of(c.uuid);
    EXPECT_EQ(job.status, "done");
    EXPECT_EQ(job.attempt_count, 1);
    const fs::path manifest_path = book_index_manifest_path(app_, c.uuid);
    auto manifest = parse_markdown_manifest(test_support::read_text_file(manifest_path));
    ASSERT_TRUE(manifest) << manifest.error().display();
    EXPECT_EQ(manifest->book_uuid, c.uuid);
    EXPECT_GE(manifest->section_count, 1u);
    EXPECT_GE(manifest->created_at, base_unix_);
    EXPECT_EQ(manifest->created_at, *job.claimed_at);
    EXPECT_EQ(test_support::file_names(manifest_path.parent_path()),
              std::vector<std::string>{manifest_path.filename().string()});
    EXPECT_EQ(books_found(c.word), std::vector<std::string>{c.uuid});
    auto chars = db::query_optional<std::optional<int64_t>>(
        conn_, "SELECT total_readable_chars FROM book_stats WHERE book_uuid = '" + c.uuid + "'",
        &db::Statement::optional_integer);
    ASSERT_TRUE(chars && *chars && **chars);
    EXPECT_GT(***chars, 10);
  }
  // The first publication comes before any attempt; every book is announced.
  ASSERT_FALSE(published_.empty());
  EXPECT_TRUE(published_.front().empty());
  size_t announced = 0;
  for (const auto& batch : published_) announced += batch.size();
  EXPECT_EQ(announced, cases.size());
}

// A book of many small sections (an FB2 of 100,000 of a few words each, some
// 6 MB) is indexed holding each section once, as its documents, where its
// extraction was held twice more (a copy for the documents, and the
// manifest's entries): the process grew by some 240 MB, now by some 165.
TEST_F(IndexWorkerTest, ABookOfManySmallSectionsIsIndexedHoldingEachSectionOnce) {
  if (!test_memory::reset_peak_resident_bytes()) GTEST_SKIP() << "no peak memory reset";
  // As many sections as an FB2 book may have: one more is refused.
  constexpr int kSections = static_cast<int>(formats::fb2::kFb2SectionLimit);
  std::string fb2 = "<FictionBook><body>";
  for (int i = 0; i < kSections; ++i) {
    fb2 += "<section><title><p>S" + std::to_string(i) + "</p></title><p>w" + std::to_string(i) +
           "</p></section>\n";
  }
  fb2 += "</body></FictionBook>";
  add_book("many", "fb2", zt::to_bytes(fb2));
  fb2.clear();
  fb2.shrink_to_fit();
  enqueue("many");
  const std::uint64_t before = test_memory::resident_bytes("VmRSS");
  ASSERT_TRUE(test_memory::reset_peak_resident_bytes());
  ::testing::internal::CaptureStderr();
  auto summary = run_worker();
  ::testing::internal::GetCapturedStderr();
  const std::uint64_t peak = test_memory::resident_bytes();
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_EQ(job_of("many").status, "done");
  // Some 2 kB a section, beside the worker's own buffers (about 10 MB
  // whatever the book), which weigh more now that a book holds at most
  // 50,000 sections.
  EXPECT_LT(peak - std::min(peak, before), std::uint64_t{kSections} * 2000 + (std::uint64_t{12} << 20))
      << "peak growth " << ((peak - std::min(peak, before)) >> 20) << " MiB";
}

TEST_F(IndexWorkerTest, ARunThatWroteEnoughCompactsTheIndexAfterwards) {
  // As if the books before had written a whole index's worth.
  {
    auto guard = index_->index_lock.lock();
    guard->index->documents_written = 10 * search::kCompactionMinDocuments;
  }
  add_book("book-txt", "txt", zt::to_bytes("Chapter 1\n\nA zeppelin drifted over the bay.\n"));
  enqueue("book-txt");

  ::testing::internal::CaptureStderr();
  auto summary = run_worker();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_NE(log.find("Search index compacted from "), std::string::npos) << log;
  EXPECT_EQ(books_found("zeppelin"), std::vector<std::string>{"book-txt"});
  EXPECT_FALSE(fs::exists(search::compacting_dir_of(index_->path())));
  {
    auto guard = index_->index_lock.lock();
    EXPECT_EQ(guard->index->documents_written, 0u);
  }

  // A run that wrote little leaves the index as it is.
  add_book("book-md", "md", zt::to_bytes("# Breakfast\n\nToast with marmalade again.\n"));
  enqueue("book-md");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run_worker());
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("Search index compact"),
            std::string::npos);
}

// The books of a run are searchable as each is indexed; their commits go to
// disk together as the run ends, the boot mark standing for them meanwhile.
TEST_F(IndexWorkerTest, TheRunsCommitsAreSyncedTogetherWhenItEnds) {
  const auto mark = index_->path() / std::string(search::kUnsyncedWritesFileName);
  add_book("book-a", "md", zt::to_bytes("# One\n\nA walrus on the pier.\n"));
  add_book("book-b", "md", zt::to_bytes("# Two\n\nA pelican on the mast.\n"));
  enqueue("book-a");
  enqueue("book-b");
  std::vector<bool> marked;
  std::vector<size_t> found;
  const auto synchronous = [&] {
    return db::query_optional(conn_, "PRAGMA synchronous", &db::Statement::integer).value().value();
  };
  const int64_t level_before = synchronous();
  std::vector<int64_t> levels;
  on_wait_ = [&] {
    marked.push_back(fs::exists(mark));
    found.push_back(books_found("walrus").size() + books_found("pelican").size());
    levels.push_back(synchronous());
  };
  // Each book takes long enough to be paused after.
  const IndexAttempt slow = [&](db::Connection& c, search::SearchIndexHandle& i,
                                const db::BookIndexJob& job, int64_t at) {
    mono_ += 100ms;
    return index_claimed_book(c, i, job, at);
  };
  ASSERT_TRUE(run_worker(slow));
  ASSERT_FALSE(marked.empty()) << "the pause after the first book";
  EXPECT_TRUE(marked.front());
  EXPECT_EQ(found.front(), 1u);
  EXPECT_FALSE(fs::exists(mark));
  // The job's own commits, during the run, do not wait for the disk; the
  // connection syncs its commits again once the run is over.
  EXPECT_EQ(levels.front(), 1) << "NORMAL";
  EXPECT_EQ(synchronous(), level_before);
  EXPECT_EQ(books_found("walrus"), std::vector<std::string>{"book-a"});
  EXPECT_EQ(books_found("pelican"), std::vector<std::string>{"book-b"});
}

// A book whose bytes cannot be read fails at its first attempt: damaged,
// not a book, over a limit, in a compression no reader decodes.
TEST_F(IndexWorkerTest, ABookTheReadersRefuseFailsAtOnce) {
  add_book("broken", "epub", zt::to_bytes("these bytes are no zip archive"));
  enqueue("broken");

  auto summary = run_worker();
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_EQ(summary->attempts, 1u);
  EXPECT_EQ(summary->failed_attempts, 1u);
  const auto job = job_of("broken");
  EXPECT_EQ(job.status, "failed");
  EXPECT_EQ(job.attempt_count, 1);
  EXPECT_EQ(job.failure_code, "invalid_archive");
  ASSERT_TRUE(job.last_error);
  EXPECT_EQ(job.last_error->rfind("book content extraction failed: ", 0), 0u) << *job.last_error;
  EXPECT_EQ(job.completed_at, now());
  EXPECT_EQ(job.next_attempt_at, std::nullopt);
}

// Which failures end the job at its first attempt and which are retried
// after 10 and then 30 seconds, up to three attempts.
TEST_F(IndexWorkerTest, FailuresOfTheBooksBytesEndTheJobAndOthersAreRetried) {
  auto errno_error = [](int e) { return Error::from_errno(e); };
  auto database_error = [] {
    Error error("database is locked");
    error.native_code = 5;  // SQLITE_BUSY
    return error;
  };
  struct Case {
    const char* name;
    std::function<Error()> error;
    bool final;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"FB2 nested past the limit",
       [] {
         return book_content_extraction_error(
             Error("invalid_fb2", "FB2 XML nesting exceeds the configured limit"));
       },
       true, "invalid_archive"},
      {"text that cannot be parsed",
       [] { return book_content_extraction_error(Error("cannot parse FB2 XML: bad tag")); }, true,
       "content"},
      {"entry over the size limit",
       [] {
         return book_content_extraction_error(
             Error("limit_exceeded", "entry exceeds the configured limit"));
       },
       true, "file_too_large"},
      {"cut-off archive",
       [] { return book_content_extraction_error(Error("truncated_archive", "cut short")); }, true,
       "truncated_archive"},
      {"unsupported compression",
       [] { return book_content_extraction_error(Error("unsupported_compression", "bzip2")); },
       true, "unsupported_compression"},
      {"encrypted archive",
       [] { return book_content_extraction_error(Error("encrypted_archive", "encrypted")); }, true,
       "encrypted_archive"},
      {"read error", [&] { return book_content_extraction_error(errno_error(EIO)); }, false,
       "file_unreadable"},
      {"disk full while converting",
       [&] {
         return book_content_extraction_error(
             errno_error(ENOSPC).context("cannot write converted book"));
       },
       false, "disk_full"},
      {"archive read error code",
       [] { return book_content_extraction_error(Error("io_error", "read failed")); }, false,
       "file_unreadable"},
      {"busy database", [&] { return database_error(); }, false, "index"},
      {"busy database under extraction",
       [&] { return book_content_extraction_error(database_error()); }, false, "content"},
      {"run cut off", [] { return book_content_extraction_error(Error("cancelled", "cancelled")); },
       false, "cancelled"},
      {"file changed while read",
       [] { return book_content_extraction_error(Error("source_changed", "changed")); }, false,
       "file_changed"},
      {"index write failed", [] { return Error(std::string(kIndexUpdateFailed) + ": no room"); },
       false, "index"},
      {"text the index cannot hold",
       [] { return index_write_error(search::documents_refused("pair postings damaged")); }, true,
       "index_refused"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid = "book-" + std::to_string(n++);
    add_book(uuid, "md", zt::to_bytes("# Title\n\nText.\n"));
    enqueue(uuid);
    waits_.clear();
    const IndexAttempt attempt = [&](db::Connection&, search::SearchIndexHandle&,
                                     const db::BookIndexJob&,
                                     int64_t) -> IndexAttemptResult { return fail(c.error()); };
    ::testing::internal::CaptureStderr();
    auto summary = run_worker(attempt);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(summary) << summary.error().chain();
    const auto job = job_of(uuid);
    EXPECT_EQ(job.status, "failed");
    EXPECT_EQ(job.failure_code, c.code);
    EXPECT_EQ(job.completed_at, now());
    if (c.final) {
      EXPECT_EQ(summary->failed_attempts, 1u);
      EXPECT_EQ(job.attempt_count, 1);
    } else {
      EXPECT_EQ(summary->failed_attempts, 3u);
      EXPECT_EQ(job.attempt_count, 3);
      // After each failure: the 250 ms pause, then the wait until the retry is
      // due, 10 and then 30 seconds on (a whole second less where the test's
      // clock stands past the whole second it gives as the time of failure).
      ASSERT_EQ(waits_.size(), 4u);
      EXPECT_EQ(waits_[0], 250ms);
      EXPECT_TRUE(waits_[1] >= 9s && waits_[1] <= 10s) << waits_[1].count();
      EXPECT_EQ(waits_[2], 250ms);
      EXPECT_TRUE(waits_[3] >= 29s && waits_[3] <= 30s) << waits_[3].count();
    }
    EXPECT_EQ(books::request_index_work(signal_), books::QueueWake::Spawn);
    books::cancel_index_request(signal_);
  }
}

// A book whose text the index cannot hold fails at its first attempt and
// says why, once: the next start does not try it again, as it does a book
// the index itself failed. Retry still tries it.
TEST_F(IndexWorkerTest, ABookWhoseTextTheIndexCannotHoldFailsOnceAndRetryTriesItAgain) {
  add_book("held", "txt", zt::to_bytes("The lighthouse keeper fed a quokka.\n"));
  enqueue("held");
  int tries = 0;
  const IndexAttempt refused = [&](db::Connection&, search::SearchIndexHandle&,
                                   const db::BookIndexJob&, int64_t) -> IndexAttemptResult {
    ++tries;
    return fail(index_write_error(search::documents_refused("Term too long")));
  };
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run_worker(refused));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(tries, 1);
  size_t said = 0;
  for (size_t at = log.find("Book index attempt failed"); at != std::string::npos;
       at = log.find("Book index attempt failed", at + 1))
    ++said;
  EXPECT_EQ(said, 1u) << log;
  auto job = job_of("held");
  EXPECT_EQ(job.status, "failed");
  EXPECT_EQ(job.attempt_count, 1);
  EXPECT_EQ(job.failure_code, "index_refused");
  ASSERT_TRUE(job.last_error);
  EXPECT_EQ(*job.last_error, std::string(kIndexRefusedText) +
                                 ": the index cannot hold the documents: Term too long");

  auto repaired = repair_book_indexes(signal_, conn_, *index_, app_.string(), now());
  ASSERT_TRUE(repaired) << repaired.error().chain();
  EXPECT_EQ(repaired->queued, 0u);
  EXPECT_EQ(job_of("held").status, "failed");

  ASSERT_TRUE(books::retry_book_index_job(signal_, conn_, "held", now()));
  EXPECT_EQ(job_of("held").status, "queued");
  ASSERT_TRUE(run_worker());
  EXPECT_EQ(job_of("held").status, "done");
  EXPECT_EQ(books_found("quokka"), std::vector<std::string>{"held"});
}

TEST_F(IndexWorkerTest, AnAttemptCutOffByTheStopLeavesItsJobQueued) {
  add_book("long", "md", zt::to_bytes("# Title\n\nText.\n"));
  enqueue("long");
  // As a book's helper process ends when the program quits during its reading.
  const IndexAttempt attempt = [&](db::Connection&, search::SearchIndexHandle&,
                                   const db::BookIndexJob&, int64_t) -> IndexAttemptResult {
    books::request_queue_stop(signal_);
    return fail(book_content_extraction_error(
        Error("cancelled", "PDF reading was cancelled").context("cannot extract PDF text")));
  };
  auto summary = run_worker(attempt);
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_EQ(summary->failed_attempts, 0u);
  const auto job = job_of("long");
  EXPECT_EQ(job.status, "queued");
  EXPECT_EQ(job.attempt_count, 0);
  EXPECT_FALSE(job.last_error);
}

TEST_F(IndexWorkerTest, BookkeepingErrorReturnsClaimedJobToQueue) {
  add_book("broken", "epub", zt::to_bytes("not a zip"));
  enqueue("broken");
  // The failure record cannot be written: the run ends with that error.
  ASSERT_TRUE(
      conn_.exec("CREATE TRIGGER refuse_failure BEFORE UPDATE OF last_error ON book_index_jobs "
                 "WHEN NEW.last_error IS NOT NULL BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
  ::testing::internal::CaptureStderr();
  auto summary = run_worker();
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(summary);
  EXPECT_NE(summary.error().chain().find("disk says no"), std::string::npos);
  const auto job = job_of("broken");
  EXPECT_EQ(job.status, "queued");
  EXPECT_EQ(job.attempt_count, 0);
  EXPECT_EQ(books::request_index_work(signal_), books::QueueWake::Spawn);
}

// A book whose run cannot be put in place (the disk is full) stays queued
// for indexing, the index readable with the books written before it, and
// is indexed by its next attempt once there is room again.
TEST_F(IndexWorkerTest, ABookWhoseRunCannotBePutInPlaceStaysQueuedAndTheIndexReadable) {
  bq::test_support::FullDiskEnv disk;
  index_.reset();
  index_ = search::create_search_index_handle(app_ / ".fulltext_index", disk);
  add_book("kept", "txt", zt::to_bytes("A zeppelin drifted over the bay.\n"));
  enqueue("kept");
  ASSERT_TRUE(run_worker());
  ASSERT_EQ(job_of("kept").status, "done");

  add_book("refused", "txt", zt::to_bytes("The lighthouse keeper fed a quokka.\n"));
  enqueue("refused");
  disk.refused = [&](std::string_view name) {
    return name.starts_with("run-") && disk.refusals == 0;
  };
  std::optional<db::BookIndexJob> after_failure;
  std::vector<std::string> found_after_failure;
  on_wait_ = [&] {
    if (after_failure) return;
    after_failure = job_of("refused");
    found_after_failure = books_found("zeppelin");
    EXPECT_TRUE(books_found("quokka").empty());
  };
  ::testing::internal::CaptureStderr();
  auto summary = run_worker();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_EQ(disk.refusals, 1);
  ASSERT_TRUE(after_failure);
  // Waiting for its next attempt: still in the queue, not failed.
  EXPECT_EQ(after_failure->status, "retry_wait");
  EXPECT_EQ(after_failure->attempt_count, 1);
  ASSERT_TRUE(after_failure->last_error);
  EXPECT_NE(after_failure->last_error->find("No space left on device"), std::string::npos)
      << *after_failure->last_error;
  EXPECT_EQ(found_after_failure, std::vector<std::string>{"kept"});

  EXPECT_EQ(job_of("refused").status, "done");
  EXPECT_EQ(job_of("refused").attempt_count, 2);
  EXPECT_EQ(books_found("quokka"), std::vector<std::string>{"refused"});
  EXPECT_EQ(books_found("zeppelin"), std::vector<std::string>{"kept"});
}

// A batch of a few jobs per lane is claimed and attempted side by side,
// at most one working per lane at once, each lane on a connection of its
// own that its books use one at a time; the batch's failures are recorded
// and its other books indexed, and a bookkeeping failure gives every
// claimed job of the batch back.
TEST_F(IndexWorkerTest, JobsOfABatchAreAttemptedSideBySideOnTheirLanesConnections) {
  const std::vector<std::string> words = {"quokka",    "zeppelin",   "marmalade", "tangerine",
                                          "xylophone", "lighthouse", "harbour"};
  for (size_t i = 0; i < words.size(); ++i) {
    add_book("book-" + std::to_string(i), "epub", epub_with("A line about a " + words[i] + "."));
    enqueue("book-" + std::to_string(i));
  }
  add_book("broken", "epub", zt::to_bytes("not a zip"));
  enqueue("broken");

  std::mutex mutex;
  std::condition_variable changed;
  size_t running = 0, most = 0, started = 0;
  std::set<db::Connection*> connections;
  // The connections an attempt is working on (not waiting for its batch).
  std::multiset<db::Connection*> working;
  bool shared_while_working = false;
  const IndexAttempt attempt = [&](db::Connection& conn, search::SearchIndexHandle& index,
                                   const db::BookIndexJob& job, int64_t now) {
    {
      // The first two attempts, of the first batch, wait for each other.
      // An attempt works from its start until its book's write is queued
      // (within index_claimed_book, which this count leaves out).
      std::unique_lock lock(mutex);
      ++running;
      most = std::max(most, running);
      connections.insert(&conn);
      shared_while_working = shared_while_working || working.count(&conn) > 0;
      working.insert(&conn);
      changed.notify_all();
      if (++started <= 2) changed.wait_for(lock, 5s, [&] { return most > 1; });
      --running;
      working.erase(working.find(&conn));
    }
    return index_claimed_book(conn, index, job, now);
  };
  IndexWorkerLanes lanes;
  lanes.count = 4;
  lanes.open_connection = [&] { return books::open_database_connection(app_ / "data.db"); };
  ::testing::internal::CaptureStderr();
  auto summary = run_worker(attempt, lanes);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_GT(most, 1u);
  EXPECT_LE(most, 4u);
  // All eight books fit one batch, on the connections of the lanes that
  // worked side by side, never two books at work on one at once.
  EXPECT_GT(connections.size(), 1u);
  EXPECT_LE(connections.size(), 4u);
  EXPECT_FALSE(shared_while_working);
  EXPECT_EQ(summary->indexed_book_uuids.size(), words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(job_of("book-" + std::to_string(i)).status, "done");
    EXPECT_EQ(books_found(words[i]), std::vector<std::string>{"book-" + std::to_string(i)});
  }
  EXPECT_EQ(job_of("broken").status, "failed");
  EXPECT_NE(job_of("broken").last_error, std::nullopt);

  // The failure record cannot be written: every job of the batch that did
  // not end goes back to the queue with its attempt.
  for (size_t i = 0; i < 3; ++i) {
    add_book("late-" + std::to_string(i), "epub", zt::to_bytes("not a zip"));
    enqueue("late-" + std::to_string(i));
  }
  ASSERT_TRUE(conn_.exec("UPDATE book_index_jobs SET status = 'done' WHERE book_uuid = 'broken'"));
  ASSERT_TRUE(
      conn_.exec("CREATE TRIGGER refuse_failure BEFORE UPDATE OF last_error ON book_index_jobs "
                 "WHEN NEW.last_error IS NOT NULL BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
  ::testing::internal::CaptureStderr();
  auto failed = run_worker(index_claimed_book, lanes);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  for (size_t i = 0; i < 3; ++i) {
    const auto job = job_of("late-" + std::to_string(i));
    EXPECT_EQ(job.status, "queued");
    EXPECT_EQ(job.attempt_count, 0);
  }
}

// An attempt that throws counts as a failed attempt: the job ends 'failed'
// with the exception's text (after its retries, unless the book ran the
// memory out), and the books queued after it are indexed.
TEST_F(IndexWorkerTest, AThrowingAttemptEndsFailedAndTheQueueGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string message;
    std::string code;
    int attempts;
  };
  // Memory run out on a book is told as a book too large, which its next
  // attempt would meet again.
  const std::vector<Case> cases = {
      {"out of memory", [] { throw std::bad_alloc(); }, "book index attempt ran out of memory",
       "file_too_large", 1},
      {"another exception", [] { throw std::runtime_error("record table is corrupt"); },
       "book index attempt failed: record table is corrupt", "index", 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string huge = "huge-" + std::to_string(n);
    const std::string next = "next-" + std::to_string(n++);
    add_book(huge, "md", zt::to_bytes("# Huge\n\nOne enormous record.\n"));
    add_book(next, "md", zt::to_bytes("# Next\n\nA capybara waits its turn " + next + ".\n"));
    enqueue(huge);
    enqueue(next);
    const IndexAttempt attempt = [&](db::Connection& conn, search::SearchIndexHandle& index,
                                     const db::BookIndexJob& job,
                                     int64_t now) -> IndexAttemptResult {
      if (job.book_uuid == huge) c.raise();
      return index_claimed_book(conn, index, job, now);
    };
    IndexProgressPublisher publisher = [](db::Connection&, std::vector<std::string>,
                                          domain::CoreDomainChangeBatch) { return Status{}; };
    ::testing::internal::CaptureStderr();
    auto summary = run_book_index_worker(signal_, conn_, *index_, publisher, clock_, attempt);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(summary) << summary.error().chain();
    EXPECT_EQ(summary->failed_attempts, static_cast<uint64_t>(c.attempts));
    EXPECT_EQ(summary->indexed_book_uuids, std::vector<std::string>{next});
    const auto failed = job_of(huge);
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.attempt_count, c.attempts);
    EXPECT_EQ(failed.last_error, c.message);
    EXPECT_EQ(failed.failure_code, c.code);
    EXPECT_EQ(job_of(next).status, "done");
    EXPECT_EQ(books_found("capybara").size(), static_cast<size_t>(n));
    // The worker ended: the next request starts another.
    EXPECT_EQ(books::request_index_work(signal_), books::QueueWake::Spawn);
    books::cancel_index_request(signal_);
  }
}

// The index's files damaged on disk (a copy cut short, a failing disk) fail
// the write of a book being indexed again: the run has the index built
// again at once, and every book is indexed into it, where each book written
// failed its retries and the index stayed damaged until a search or the
// next start.
TEST_F(IndexWorkerTest, AWriteThatMeetsADamagedIndexHasItBuiltAgainAndEveryBookIndexed) {
  const std::vector<std::pair<std::string, std::string>> books = {
      {"book-quokka", "quokka"}, {"book-zeppelin", "zeppelin"}, {"book-marmalade", "marmalade"}};
  for (const auto& [uuid, word] : books) {
    add_book(uuid, "txt", zt::to_bytes("Chapter 1\n\nA " + word + " drifted over the bay.\n"));
    enqueue(uuid);
  }
  ASSERT_TRUE(run_worker());
  // Every table of every run cut to nothing: the book's write reads its
  // shard's runs to delete its old documents.
  size_t cut = 0;
  for (const auto& run : fs::directory_iterator(app_ / ".fulltext_index")) {
    if (!run.path().filename().string().starts_with("run-")) continue;
    for (const auto& file : fs::directory_iterator(run.path())) {
      if (file.path().extension() != ".glass") continue;
      fs::resize_file(file.path(), 0);
      ++cut;
    }
  }
  ASSERT_GT(cut, 0u);
  enqueue("book-quokka", true);

  auto summary = run_healing(index_claimed_book);
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_EQ(heals_, 1);
  EXPECT_NE(log_.find("Search index is damaged, built again: "), std::string::npos) << log_;
  EXPECT_EQ(summary->failed_attempts, 1u);
  for (const auto& [uuid, word] : books) {
    SCOPED_TRACE(uuid);
    EXPECT_EQ(job_of(uuid).status, "done");
    EXPECT_EQ(books_found(word), std::vector<std::string>{uuid});
  }
}

// Damage that comes back after the index was built again (a disk that goes
// on failing) is built again no more by the same call: the book's job goes
// through its retries to 'failed' and the run ends. A failure that is no
// damage of the index (a full disk) never has it built again.
TEST_F(IndexWorkerTest, DamageThatComesBackIsNotBuiltAgainWithoutEnd) {
  struct Case {
    const char* name;
    Error error;
    int heals;
  };
  Error full_disk = Error::from_errno(ENOSPC);
  const std::vector<Case> cases = {
      {"a block that cannot be read",
       Error(std::string(search::kIndexDamagedCode), "Error reading block 7: got end of file"), 1},
      {"a pair file that fails its check",
       Error(std::string(search::kPairPostingsDamagedCode), "pair postings damaged: posting"), 1},
      {"a full disk", full_disk.context("write search index run"), 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string book = "book-" + std::to_string(n++);
    add_book(book, "txt", zt::to_bytes("Chapter 1\n\nA narwhal surfaced.\n"));
    enqueue(book);
    // Only this case's book fails; the books of the cases before, scheduled
    // again when the index is built again, are written.
    const IndexAttempt damaged = [&](db::Connection& conn, search::SearchIndexHandle& index,
                                     const db::BookIndexJob& job,
                                     int64_t now) -> IndexAttemptResult {
      if (job.book_uuid != book) return index_claimed_book(conn, index, job, now);
      return fail(index_write_error(c.error));
    };
    heals_ = 0;
    auto summary = run_healing(damaged);
    ASSERT_TRUE(summary) << summary.error().chain();
    EXPECT_EQ(heals_, c.heals);
    EXPECT_EQ(log_.find("Search index is damaged again") != std::string::npos, c.heals > 0) << log_;
    const auto job = job_of(book);
    EXPECT_EQ(job.status, "failed");
    // With the index built again, one attempt before it, then the job's own.
    EXPECT_EQ(summary->failed_attempts, static_cast<uint64_t>(c.heals + job.max_attempts));
    EXPECT_EQ(books::request_index_work(signal_), books::QueueWake::Spawn);
    books::cancel_index_request(signal_);
  }
}

// The compaction after a run reads the whole index, and when too little
// was written for one, the merge of each shard's runs left standing reads
// those runs: damage either meets there (tables cut short on disk) has the
// index built again and every book indexed into it by the same call, where
// it was only logged and every search, write and later merge went on
// meeting it. A heal after which the damage is still there is not tried
// again by the same call, which ends.
TEST_F(IndexWorkerTest, ACompactionThatMeetsADamagedIndexHasItBuiltAgainOnce) {
  struct Case {
    const char* name;
    bool compaction_due;
    bool heal_mends;
  };
  const std::vector<Case> cases = {
      {"compacted: the index built again", true, true},
      {"compacted: damage still there after the heal", true, false},
      {"runs merged: the index built again", false, true},
      {"runs merged: damage still there after the heal", false, false},
  };
  const std::vector<std::pair<std::string, std::string>> books = {{"book-quokka", "quokka"},
                                                                  {"book-zeppelin", "zeppelin"}};
  for (const auto& [uuid, word] : books) {
    add_book(uuid, "txt", zt::to_bytes("Chapter 1\n\nA " + word + " drifted over the bay.\n"));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& book : books) enqueue(book.first, true);
    ASSERT_TRUE(run_worker());
    // Every table of every shard and run cut to nothing; with `due`, the
    // index due for compaction, as after a long run.
    const auto cut_tables = [this](bool due) {
      size_t cut = 0;
      for (const auto& file : fs::recursive_directory_iterator(app_ / ".fulltext_index")) {
        if (file.path().extension() != ".glass") continue;
        fs::resize_file(file.path(), 0);
        ++cut;
      }
      auto guard = index_->index_lock.lock();
      if (guard->index && due)
        guard->index->documents_written = 10 * search::kCompactionMinDocuments;
      return cut;
    };
    // Without a compaction due, one book written again stands in a second
    // run of its shard, and the tables are cut once it is written: the
    // merge of the runs as the call's run ends is the first to read them.
    IndexAttempt attempt = index_claimed_book;
    bool cut = false;
    if (c.compaction_due) {
      ASSERT_GT(cut_tables(true), 0u);
    } else {
      enqueue(books.front().first, true);
      attempt = [&](db::Connection& conn, search::SearchIndexHandle& index,
                    const db::BookIndexJob& job, int64_t at) -> IndexAttemptResult {
        auto written = index_claimed_book(conn, index, job, at);
        if (!cut) {
          cut = true;
          EXPECT_TRUE(written) << written.error().chain();
          EXPECT_GT(cut_tables(false), 0u);
        }
        return written;
      };
    }

    heals_ = 0;
    size_t published_at_heal = 0;
    const DamagedIndexHeal heal = [&](db::Connection& conn) -> Status {
      ++heals_;
      published_at_heal = published_.size();
      BQ_TRY(reset_search_index(signal_, conn, *index_, app_.string(), now()));
      // A disk that goes on failing: the index built again is damaged too,
      // and met again by the compaction as the call's next run ends.
      if (!c.heal_mends) cut_tables(true);
      return {};
    };
    ::testing::internal::CaptureStderr();
    auto summary = run_worker(attempt, {}, heal);
    log_ = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(summary) << summary.error().chain();
    EXPECT_EQ(heals_, 1);
    EXPECT_NE(log_.find("Search index is damaged, built again: "), std::string::npos) << log_;
    if (!c.compaction_due) {
      EXPECT_TRUE(cut);
      EXPECT_NE(log_.find("Search index is damaged, built again: merge search index runs"),
                std::string::npos)
          << log_;
    }
    EXPECT_EQ(log_.find("Search index is damaged again") != std::string::npos, !c.heal_mends)
        << log_;
    if (c.heal_mends) {
      // Each book written again is announced as it is, as any book indexed.
      std::set<std::string> announced;
      for (size_t k = published_at_heal; k < published_.size(); ++k)
        announced.insert(published_[k].begin(), published_[k].end());
      for (const auto& [uuid, word] : books) {
        SCOPED_TRACE(uuid);
        EXPECT_EQ(job_of(uuid).status, "done");
        EXPECT_EQ(books_found(word), std::vector<std::string>{uuid});
        EXPECT_TRUE(announced.count(uuid));
      }
    }
    // The call ended with no run owed: nothing left it rebuilding.
    EXPECT_EQ(books::request_index_work(signal_), books::QueueWake::Spawn);
    books::cancel_index_request(signal_);
    // The next case starts from an index in good order.
    ASSERT_TRUE(reset_search_index(signal_, conn_, *index_, app_.string(), now()));
    books::cancel_index_request(signal_);
  }
}

TEST_F(IndexWorkerTest, StaleGenerationIsDroppedWithoutWriting) {
  add_book("book-1", "md", zt::to_bytes("# One\n\nStale words about a narwhal.\n"));
  enqueue("book-1");
  auto claimed = db::claim_due_book_index_job(conn_, now(), std::nullopt);
  ASSERT_TRUE(claimed && *claimed);
  const auto requeued = enqueue("book-1", /*force=*/true);
  ASSERT_EQ(requeued.generation, (*claimed)->generation + 1);

  auto outcome = index_claimed_book(conn_, *index_, **claimed, now());
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_FALSE(*outcome);
  EXPECT_EQ(job_of("book-1").status, "queued");
  EXPECT_FALSE(fs::exists(book_index_manifest_path(app_, "book-1")));
  EXPECT_TRUE(books_found("narwhal").empty());
}

TEST_F(IndexWorkerTest, JobOfMissingBookOrBlankPathIsCanceledAndItsDocumentsLeave) {
  add_book("book-1", "md", zt::to_bytes("# One\n\nA pangolin appears.\n"));
  add_book("book-2", "md", zt::to_bytes("# Two\n\nAn okapi appears.\n"));
  enqueue("book-1");
  enqueue("book-2");
  ASSERT_TRUE(run_worker());
  ASSERT_EQ(books_found("pangolin"), std::vector<std::string>{"book-1"});
  ASSERT_EQ(books_found("okapi"), std::vector<std::string>{"book-2"});

  enqueue("book-1");
  enqueue("book-2");
  ASSERT_TRUE(conn_.exec("UPDATE books SET path = '  ' WHERE uuid = 'book-1'"));
  ASSERT_TRUE(conn_.exec("DELETE FROM books WHERE uuid = 'book-2'"));
  auto summary = run_worker();
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_EQ(summary->attempts, 2u);
  EXPECT_TRUE(summary->indexed_book_uuids.empty());
  EXPECT_EQ(summary->failed_attempts, 0u);
  EXPECT_EQ(job_of("book-1").status, "canceled");
  EXPECT_TRUE(books_found("pangolin").empty());
  EXPECT_TRUE(books_found("okapi").empty());
}

TEST_F(IndexWorkerTest, WaitsWhileImportDrainIngestsThenIndexes) {
  add_book("book-1", "md", zt::to_bytes("# One\n\nA wombat appears.\n"));
  enqueue("book-1");
  ASSERT_EQ(books::request_import_drain(signal_), books::QueueWake::Spawn);
  ASSERT_TRUE(conn_.exec(
      "INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, status, input_json, queued_at, "
      "updated_at) "
      "VALUES ('import-1', 'book-9', 'local_file', 'ingesting', '{}', 0, 0)"));
  int waits = 0;
  on_wait_ = [&] {
    if (++waits == 3) ASSERT_TRUE(conn_.exec("UPDATE book_import_jobs SET status = 'done'"));
  };
  auto summary = run_worker();
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_EQ(summary->indexed_book_uuids, std::vector<std::string>{"book-1"});
  ASSERT_GE(waits_.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(waits_[i], 250ms);
}

TEST_F(IndexWorkerTest, BookBeingReadIsIndexedFirstAndOthersWaitForSessionEnd) {
  add_book("book-a", "md", zt::to_bytes("# A\n\nA meerkat appears.\n"));
  add_book("book-b", "md", zt::to_bytes("# B\n\nA dingo appears.\n"));
  enqueue("book-a");
  enqueue("book-b");
  reading_sessions::ReadingSessionRuntime sessions;
  {
    auto session = sessions.session().lock();
    *session = reading_sessions::ActiveReadingSession{};
    (*session)->book_uuid = "book-b";
    (*session)->running = true;
  }
  signal_.reading_sessions = &sessions;
  int idle_waits = 0;
  on_wait_ = [&] {
    if (waits_.back() == 2s && ++idle_waits == 2) (*sessions.session().lock()).reset();
  };
  auto summary = run_worker();
  signal_.reading_sessions = nullptr;
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_EQ(summary->indexed_book_uuids, (std::vector<std::string>{"book-b", "book-a"}));
  EXPECT_EQ(idle_waits, 2);
}

TEST_F(IndexWorkerTest, RunWithNothingToDoPublishesOnceAndSecondRunIsRefused) {
  auto summary = run_worker();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->attempts, 0u);
  EXPECT_EQ(published_.size(), 1u);

  ASSERT_TRUE(books::begin_index_worker(signal_));
  auto refused = run_worker();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->attempts, 0u);
  EXPECT_EQ(published_.size(), 1u);
  books::finish_index_worker(signal_);
}

TEST_F(IndexWorkerTest, RequestDuringRunStartsAnotherRun) {
  add_book("book-1", "md", zt::to_bytes("# One\n\nA quetzal appears.\n"));
  add_book("book-2", "md", zt::to_bytes("# Two\n\nA capybara appears.\n"));
  enqueue("book-1");
  bool requested = false;
  on_publish_ = [&] {
    if (published_.size() < 2 || requested) return;
    requested = true;
    enqueue("book-2");
    EXPECT_EQ(books::request_index_work(signal_), books::QueueWake::Active);
  };
  auto summary = run_worker();
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_EQ(summary->indexed_book_uuids, (std::vector<std::string>{"book-1", "book-2"}));
  EXPECT_EQ(books::request_index_work(signal_), books::QueueWake::Spawn);
}

// A text the import read for the book's stored file is indexed as it is,
// without reading the file again; once the file has changed, the file is
// read.
TEST_F(IndexWorkerTest, ATextReadAtImportIsIndexedOnlyForItsOwnFile) {
  struct Case {
    std::string uuid;
    bool file_changed;
    std::string found, missing;
  };
  const std::vector<Case> cases = {
      {"book-kept", false, "albatross", "quokka"},
      {"book-changed", true, "quokka", "albatross"},
  };
  books::ExtractedBookTexts texts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uuid);
    add_book(c.uuid, "epub", epub_with("The lighthouse keeper fed a quokka."));
    const fs::path stored = app_ / ("src/" + c.uuid + "/" + c.uuid + ".source.epub");
    formats::book_extractor::BookTextExtraction read;
    read.chunks.resize(1);
    read.chunks[0].text = "An albatross circled the lighthouse.";
    read.chunks[0].href = "c.xhtml";
    texts.put(c.uuid, stored, read);
    if (c.file_changed) {
      const auto bytes = epub_with("The lighthouse keeper fed a quokka again.");
      std::ofstream(stored, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    }
    enqueue(c.uuid);
    const IndexAttempt attempt = [&](db::Connection& conn, search::SearchIndexHandle& index,
                                     const db::BookIndexJob& job, int64_t at) {
      return index_claimed_book_until(conn, index, job, at, {}, &texts);
    };
    auto summary = run_worker(attempt);
    ASSERT_TRUE(summary) << summary.error().chain();
    EXPECT_EQ(books_found(c.found), std::vector<std::string>{c.uuid});
    const auto other = books_found(c.missing);
    EXPECT_EQ(std::count(other.begin(), other.end(), c.uuid), 0);
    EXPECT_EQ(texts.size_bytes(), 0u);
  }
}

// The pause is three times the work before it, the shortest pause once a
// stretch of work has earned it: books of a few milliseconds share one,
// a long book has its own, and none follows the last book.
TEST_F(IndexWorkerTest, BooksArePausedAfterForThreeTimesTheirWork) {
  struct Case {
    std::chrono::milliseconds per_book;
    int books;
    // Of the processor time the program used meanwhile, none when the clock
    // reads none: the book took this share of its time on a core, waiting
    // for one the rest.
    std::optional<int> processor_percent;
    std::vector<std::chrono::nanoseconds> pauses;
  };
  const std::vector<Case> cases = {
      {10ms, 10, std::nullopt, {270ms}},        {40ms, 5, std::nullopt, {360ms}},
      {100ms, 3, std::nullopt, {300ms, 300ms}}, {20s, 2, std::nullopt, {30s}},
      {100ms, 3, 100, {300ms, 300ms}},          {100ms, 3, 50, {300ms}},
      {100ms, 3, 300, {300ms, 300ms}},
  };
  std::chrono::nanoseconds processor{0};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.per_book.count());
    SCOPED_TRACE(c.processor_percent.value_or(-1));
    for (int k = 0; k < c.books; ++k) {
      const std::string uuid = "book-" + std::to_string(n++);
      add_book(uuid, "md", zt::to_bytes("# Title\n\nText.\n"));
      enqueue(uuid);
    }
    waits_.clear();
    clock_.processor_now = nullptr;
    if (c.processor_percent) clock_.processor_now = [&] { return processor; };
    const IndexAttempt timed = [&](db::Connection& conn, search::SearchIndexHandle& index,
                                   const db::BookIndexJob& job, int64_t at) {
      mono_ += c.per_book;
      processor += c.per_book * c.processor_percent.value_or(0) / 100;
      return index_claimed_book(conn, index, job, at);
    };
    auto summary = run_worker(timed);
    ASSERT_TRUE(summary) << summary.error().chain();
    EXPECT_EQ(summary->indexed_book_uuids.size(), static_cast<size_t>(c.books));
    EXPECT_EQ(waits_, c.pauses);
  }
}

TEST(IndexWorkerPacingTest, ABatchsWorkIsItsShareOfTheProcessorWithinItsTime) {
  EXPECT_EQ(index_batch_work(100ms, 400ms, 4), 100ms) << "four lanes, each on a core";
  EXPECT_EQ(index_batch_work(100ms, 200ms, 4), 50ms) << "cores shared with other programs";
  EXPECT_EQ(index_batch_work(100ms, 900ms, 4), 100ms) << "other work of the program";
  EXPECT_EQ(index_batch_work(100ms, 30ms, 1), 30ms);
  EXPECT_EQ(index_batch_work(100ms, 0ms, 4), 100ms) << "no reading of the processor time";
  EXPECT_EQ(index_batch_work(100ms, 50ms, 0), 100ms);
}

// The work a pause is owed for is the index's own: another thread of the
// program busy meanwhile (covers being drawn beside the index) adds nothing
// to the processor time the worker reads.
TEST(IndexWorkerPacingTest, TheProcessorTimeReadIsTheCallingThreadsOwn) {
  const IndexWorkerClock clock = system_index_worker_clock();
  const auto before = clock.processor_now();
  std::chrono::nanoseconds other{0};
  std::thread busy([&] {
    const auto start = clock.processor_now();
    while (other < 50ms) other = clock.processor_now() - start;
  });
  busy.join();
  EXPECT_GE(other, 50ms);
  EXPECT_LT(clock.processor_now() - before, 25ms);

  const auto own_start = clock.processor_now();
  for (volatile uint64_t spins = 0; clock.processor_now() - own_start < 20ms; spins = spins + 1) {
  }
  EXPECT_GE(clock.processor_now() - own_start, 20ms);
}

TEST(IndexWorkerPacingTest, ThrottleAndRetryWaitBounds) {
  EXPECT_EQ(index_throttle_pause(40ms), 250ms);
  EXPECT_EQ(index_throttle_pause(2s), 6s);
  EXPECT_EQ(index_throttle_pause(12s), 30s);
  EXPECT_EQ(index_throttle_pause(std::chrono::nanoseconds::max()), 30s);
  EXPECT_EQ(index_retry_wait(125, 100), 25s);
  EXPECT_EQ(index_retry_wait(90, 100), 1s);
  EXPECT_EQ(index_retry_wait(100, 100), 1s);
  EXPECT_EQ(index_retry_wait(700, 100), 300s);
  EXPECT_EQ(index_retry_wait(std::numeric_limits<int64_t>::max(), -5), 300s);
}

}  // namespace
}  // namespace bq::book_index
