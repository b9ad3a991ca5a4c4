/*
 * Runs the bulk passes against a real database and index from the shared fixture, which also holds
 * the queue signal. The helpers put a book into a chosen state by writing its row, statistics,
 * job, manifest and documents separately, so that each can be missing or wrong alone. After a pass
 * the tests read back the job rows, the index and the wake. A request left pending in the signal
 * changes the next wake, so steps within a test depend on their order.
 */
#include "core/services/book_index/index_passes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/search/index_operations.h"
#include "core/services/book_index/book_index_fixture.h"
#include "core/services/book_index/index_manifest.h"
#include "core/services/book_index/search_maintenance.h"

namespace bq::book_index {
namespace {

namespace fs = std::filesystem;
using books::QueueWake;

// Counts the write transactions a connection begins.
class BeginCounter {
 public:
  // SQLite keeps `this` as the callback's context, so the counter must stay where it was built and
  // must end before the connection does.
  explicit BeginCounter(db::Connection& conn) : db_(conn.raw()) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &BeginCounter::callback, this);
  }
  // A zero mask with no callback turns tracing off, so that SQLite does not call into a destroyed
  // counter.
  ~BeginCounter() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  int count = 0;

 private:
  static int callback(unsigned, void* self, void*, void* sql) {
    // For this event the last argument is the statement's SQL text. The match is exact: a plain
    // BEGIN is not counted.
    if (std::string_view(static_cast<const char*>(sql)) == "BEGIN IMMEDIATE")
      ++static_cast<BeginCounter*>(self)->count;
    return 0;
  }
  sqlite3* db_;
};

class IndexPassesTest : public test_support::BookIndexFixture {
 protected:
  // Here as in the other helpers, a failed ASSERT leaves only the helper; the calling test goes
  // on.
  void add_row(const std::string& uuid, const std::string& path) {
    auto st = conn_.prepare("INSERT INTO books (uuid, title, path) VALUES (?1, 'T', ?2)");
    ASSERT_TRUE(st);
    st->bind_all(uuid, path);
    ASSERT_TRUE(st->run());
  }
  void set_readable_chars(const std::string& uuid, int64_t chars) {
    // Updates the row if there is one, so a length can be set whether or not the book has
    // statistics. A length of 0 is still a recorded length.
    auto st = conn_.prepare(
        "INSERT INTO book_stats (book_uuid, total_readable_chars, updated_at) VALUES (?1, ?2, 0) "
        "ON CONFLICT(book_uuid) DO UPDATE SET total_readable_chars = "
        "excluded.total_readable_chars");
    ASSERT_TRUE(st);
    st->bind_all(uuid, chars);
    auto ran = st->run();
    ASSERT_TRUE(ran) << ran.error().chain();
  }
  // One document is enough for the index to account for the book.
  void put_documents(const std::string& uuid) {
    search::SearchIndexDocument doc;
    doc.doc_id = "book:" + uuid + ":section:0:chunk:0";
    doc.owner_key = search::book_owner_key(uuid);
    doc.book_uuid = uuid;
    doc.chapter_title = "One";
    doc.content = "indexed words";
    ASSERT_TRUE(search::index_book_search_documents(*index_, uuid, {doc}));
  }
  bool has_documents(const std::string& uuid) {
    auto has = search::check_book_search_index(*index_, uuid);
    EXPECT_TRUE(has);
    return has && *has;
  }
  // The file lies at the path of `uuid` but names `owner`, so a test can put another book's
  // manifest in its place.
  void write_manifest(const std::string& uuid, uint32_t sections, const std::string& owner) {
    services::search::MarkdownManifest manifest;
    manifest.book_uuid = owner;
    manifest.section_count = manifest.chunk_count = sections;
    ASSERT_TRUE(write_file_atomically(book_index_manifest_path(app_, uuid),
                                      serialize_markdown_manifest(manifest)));
  }
  void set_job(const std::string& uuid, const std::string& status,
               const std::optional<std::string>& error = std::nullopt) {
    // Queued first so that there is a row to change; the status is then set directly, without a
    // claim or an attempt. Without `error` the stored error becomes NULL.
    enqueue(uuid);
    auto st = conn_.prepare(
        "UPDATE book_index_jobs SET status = ?2, last_error = ?3 WHERE book_uuid = ?1");
    ASSERT_TRUE(st);
    st->bind_all(uuid, status, error);
    ASSERT_TRUE(st->run());
  }
  std::string dir() { return app_.string(); }
};

TEST_F(IndexPassesTest, AllBooksRebuildRunsInBatchesOf64AndRequestsOnce) {
  // 130 books fill two batches of 64 and leave a third of 2, hence the three transactions expected
  // below.
  for (int i = 0; i < 130; ++i) add_row(fmt::format("book-{:03}", i), "src/x.epub");
  // A path of spaces counts as no source path, so this book gets no job.
  add_row("no-path", "  ");
  enqueue("book-000");
  ASSERT_TRUE(conn_.exec("UPDATE book_index_jobs SET status = 'failed'"));

  // Made after the setup, so that the transactions of the rebuild alone are counted.
  BeginCounter begins(conn_);
  auto result = queue_index_rebuild_for_all_books(signal_, conn_, dir(), now());
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(begins.count, 3);
  EXPECT_EQ(result->jobs.size(), 130u);
  EXPECT_EQ(result->wake, QueueWake::Spawn);
  // The rebuild's own request is still pending, so another one asks for no second worker.
  EXPECT_EQ(books::request_index_work(signal_), QueueWake::Active);
  for (const auto& job : result->jobs) {
    EXPECT_EQ(job.status, "queued");
    EXPECT_EQ(job.work_kind, "book_index_rebuild");
  }
  // The failed job was taken over and its generation raised; the books without a job start at 1.
  EXPECT_EQ(job_of("book-000").generation, 2);
  EXPECT_EQ(job_of("book-001").generation, 1);
  auto absent = db::get_book_index_job_for_book(conn_, "no-path");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
}

TEST_F(IndexPassesTest, ListedBooksRebuildTrimsDropsAndSkipsBooksWithoutPath) {
  add_row("b1", "src/b1.epub");
  add_row("b2", "");
  // Only b1 is left: its two spellings become one entry, the blank is dropped, b2 has no path and
  // the last uuid is not in the library.
  auto result = queue_index_rebuild_for_books(signal_, conn_, dir(),
                                              {" b1 ", "b1", "", "b2", "missing"}, now());
  ASSERT_TRUE(result) << result.error().chain();
  ASSERT_EQ(result->jobs.size(), 1u);
  EXPECT_EQ(result->jobs[0].book_uuid, "b1");

  auto none = queue_index_rebuild_for_books(signal_, conn_, dir(), {" ", ""}, now());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->jobs.empty());
  // Nothing is left after trimming, so the signal is not asked at all.
  EXPECT_EQ(none->wake, QueueWake::None);
}

// Each book is one state the repair pass can meet, all handled in a single run so that the total
// is checked too.
TEST_F(IndexPassesTest, RepairSettlesRequeuesAndQueuesByIndexState) {
  // Detached: no path, documents still indexed.
  add_row("detached", "");
  put_documents("detached");
  // Failed on a held index lock, index incomplete: requeued.
  add_row("lock-failed", "src/a.epub");
  // The text holds the lock message behind the index-update prefix.
  set_job("lock-failed", "failed",
          "book search index update failed: Failed to acquire Lockfile: LockBusy");
  // Failed because the index could not take its documents, or the library
  // its manifest, not because of the book: requeued at the start.
  add_row("index-fault", "src/i.epub");
  // No lock message here: the prefix alone must mark it as a fault of the index.
  set_job("index-fault", "failed",
          "book search index update failed: DatabaseNotFoundError: Couldn't stat "
          "'/d/.fulltext_index/run-2-1-1-0' (No such file or directory)");
  add_row("manifest-fault", "src/j.epub");
  set_job("manifest-fault", "failed", "book index manifest write failed: No space left");
  // Failed because the index cannot hold the book's text: stays failed, the
  // next start trying it no more than the one before.
  add_row("refused", "src/r.epub");
  set_job("refused", "failed",
          std::string(kIndexRefusedText) +
              ": the index cannot hold the documents: pair postings damaged: pair text");
  // Failed otherwise, incomplete: stays failed.
  add_row("other-failed", "src/b.epub");
  set_job("other-failed", "failed", "book content extraction failed: bad");
  // Failed, but the empty book's manifest accounts for it: done.
  add_row("empty-failed", "src/c.epub");
  set_job("empty-failed", "failed", "book content extraction failed: bad");
  // Length 0, no sections and no documents: the manifest alone makes this book complete.
  set_readable_chars("empty-failed", 0);
  write_manifest("empty-failed", 0, "empty-failed");
  // Done, but the statistics lack the length: queued again.
  add_row("done-no-length", "src/d.epub");
  // Without statistics the book is incomplete before its manifest or documents are looked at.
  set_job("done-no-length", "done");
  // No job; a manifest with sections but no documents: queued.
  add_row("three-sections", "src/e.epub");
  set_readable_chars("three-sections", 40);
  // Three sections promise documents the index does not have, so the manifest cannot stand in for
  // them.
  write_manifest("three-sections", 3, "three-sections");
  // No job; the manifest of another book: queued.
  add_row("foreign-manifest", "src/f.epub");
  set_readable_chars("foreign-manifest", 0);
  // It counts no sections, as a complete empty book's would; only the uuid in it is wrong.
  write_manifest("foreign-manifest", 0, "someone-else");
  // Complete through its documents: nothing.
  add_row("complete", "src/g.epub");
  set_job("complete", "done");
  set_readable_chars("complete", 10);
  write_manifest("complete", 1, "complete");
  put_documents("complete");
  // Active: left alone.
  add_row("active", "src/h.epub");
  set_job("active", "running");

  const auto before = job_of("lock-failed").generation;
  auto result = repair_book_indexes(signal_, conn_, *index_, dir(), now());
  ASSERT_TRUE(result) << result.error().chain();
  // The three requeued failures (lock, index, manifest) and the three incomplete books (no length,
  // no documents, foreign manifest). The settled job is not counted.
  EXPECT_EQ(result->queued, 6u);
  EXPECT_EQ(result->wake, QueueWake::Spawn);

  EXPECT_FALSE(has_documents("detached"));
  // Clearing a book's documents makes no job for it.
  EXPECT_FALSE(*db::get_book_index_job_for_book(conn_, "detached"));
  EXPECT_EQ(job_of("lock-failed").status, "queued");
  EXPECT_EQ(job_of("lock-failed").generation, before + 1);
  // The requeued job starts with no attempts used.
  EXPECT_EQ(job_of("lock-failed").attempt_count, 0);
  for (const char* fault : {"index-fault", "manifest-fault"}) {
    EXPECT_EQ(job_of(fault).status, "queued") << fault;
    EXPECT_EQ(job_of(fault).attempt_count, 0) << fault;
  }
  EXPECT_EQ(job_of("other-failed").status, "failed");
  EXPECT_EQ(job_of("refused").status, "failed");
  EXPECT_EQ(job_of("empty-failed").status, "done");
  // Settling raised the generation from 1 to 2.
  EXPECT_EQ(job_of("empty-failed").generation, 2);
  EXPECT_EQ(job_of("done-no-length").status, "queued");
  // A repair queues ordinary index work, not the rebuild kind.
  EXPECT_EQ(job_of("done-no-length").work_kind, "book_index");
  EXPECT_EQ(job_of("three-sections").status, "queued");
  EXPECT_EQ(job_of("foreign-manifest").status, "queued");
  EXPECT_EQ(job_of("complete").status, "done");
  EXPECT_EQ(job_of("active").status, "running");
}

// The same three jobs meet recovery three times: with a worker running, with another process at
// the start, and with neither. Only the last may change them.
TEST_F(IndexPassesTest, RecoveryRequeuesInterruptedJobsUnlessWorkerRuns) {
  add_row("running", "src/a.epub");
  add_row("waiting", "src/b.epub");
  add_row("moved", "src/c.epub");
  set_job("running", "running");
  set_job("waiting", "retry_wait");
  enqueue("moved");
  // The first statement skips "moved", which is still queued; the second gives it a folder that
  // recovery must replace.
  ASSERT_TRUE(conn_.exec(
      "UPDATE book_index_jobs SET next_attempt_at = 99, claimed_at = 5 WHERE status <> 'queued';"
      "UPDATE book_index_jobs SET app_directory = '/old' WHERE book_uuid = 'moved'"));

  ASSERT_TRUE(books::begin_index_worker(signal_));
  auto during = recover_book_index_jobs(signal_, conn_, dir(), now());
  ASSERT_TRUE(during);
  EXPECT_EQ(*during, QueueWake::Active);
  EXPECT_EQ(job_of("running").status, "running");
  EXPECT_TRUE(books::finish_index_worker(signal_));  // the request asks for another run
  // Withdraws the request the pass left pending, so that the following stages start from a quiet
  // signal.
  books::cancel_index_request(signal_);

  // Nor when another process held the data folder at this one's start: the
  // job may be at work there.
  signal_.other_process_at_start = true;
  auto beside = recover_book_index_jobs(signal_, conn_, dir(), now());
  ASSERT_TRUE(beside);
  EXPECT_EQ(job_of("running").status, "running");
  EXPECT_EQ(job_of("waiting").status, "retry_wait");
  EXPECT_EQ(job_of("moved").app_directory, "/old");
  // The same again: a request still pending would turn the Spawn expected below into Active.
  if (*beside == QueueWake::Spawn) books::cancel_index_request(signal_);
  signal_.other_process_at_start = false;

  auto recovered = recover_book_index_jobs(signal_, conn_, dir(), now());
  ASSERT_TRUE(recovered);
  EXPECT_EQ(*recovered, QueueWake::Spawn);
  const auto running = job_of("running");
  EXPECT_EQ(running.status, "queued");
  // The interrupted attempt is given back, but the count does not go below zero.
  EXPECT_EQ(running.attempt_count, 0);
  EXPECT_EQ(running.last_error, "Recovered interrupted book index task.");
  EXPECT_FALSE(running.claimed_at);
  const auto waiting = job_of("waiting");
  EXPECT_EQ(waiting.status, "queued");
  EXPECT_FALSE(waiting.next_attempt_at);
  // Waiting for a retry is no interruption, so the recovery note is not written to this job.
  EXPECT_FALSE(waiting.last_error);
  EXPECT_EQ(job_of("moved").app_directory, dir());
}

TEST_F(IndexPassesTest, RecoveryWithoutActiveJobsRequestsNothing) {
  add_row("done", "src/a.epub");
  set_job("done", "done");
  auto recovered = recover_book_index_jobs(signal_, conn_, dir(), now());
  ASSERT_TRUE(recovered);
  EXPECT_EQ(*recovered, QueueWake::None);
  // Spawn shows that no request was pending: recovery had asked for nothing.
  EXPECT_EQ(books::request_index_work(signal_), QueueWake::Spawn);
}

TEST_F(IndexPassesTest, MissingIndexPassWithMarkerRebuildsNotesClearsDetachedAndQueuesAll) {
  // This reason is not one of those for an index opened empty, so the pass queues books without
  // checking which are complete.
  ASSERT_TRUE(search::write_search_rebuild_marker(index_->path(), "test\n"));
  add_row("kept", "src/a.epub");
  add_row("detached", "");
  put_documents("detached");
  ASSERT_TRUE(
      conn_.exec("INSERT INTO notes (uuid, content, created_at, updated_at) VALUES "
                 "('n1', 'a note about lemurs', 1, 1), ('n2', 'second', 2, 2)"));

  auto report = schedule_missing_search_indexing(signal_, conn_, *index_, dir(), now());
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_EQ(report->notes_rebuilt, 2u);
  EXPECT_EQ(report->detached_books_cleared, 1u);
  EXPECT_EQ(report->books_scheduled, 1u);
  ASSERT_EQ(report->queued_jobs.size(), 1u);
  EXPECT_EQ(report->queued_jobs[0].work_kind, "book_index_rebuild");
  EXPECT_EQ(report->worker_action, QueueWake::Spawn);
  EXPECT_FALSE(*search::search_rebuild_marker_exists(index_->path()));
  EXPECT_FALSE(has_documents("detached"));
  // The word stands only in the first note, so a hit shows that the notes were put back into the
  // index.
  EXPECT_FALSE(books_found("lemurs").empty());

  // Without the marker the pass repairs: the queued job is active, nothing new.
  auto second = schedule_missing_search_indexing(signal_, conn_, *index_, dir(), now());
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(second->books_scheduled, 0u);
  EXPECT_EQ(second->notes_rebuilt, 0u);
  // The first pass's job and request are both still open, so the wake is Active rather than Spawn.
  EXPECT_EQ(second->worker_action, QueueWake::Active);
}

// A marker of an index opened empty: the books indexed into it since (the
// book a first start was given, indexed by its import before the pass) are
// not indexed again; any other marker queues every book.
TEST_F(IndexPassesTest, MarkedPassSkipsBooksCompleteInAnIndexOpenedEmpty) {
  add_row("complete", "src/a.epub");
  set_job("complete", "done");
  set_readable_chars("complete", 10);
  write_manifest("complete", 1, "complete");
  put_documents("complete");
  add_row("missing", "src/b.epub");
  set_job("missing", "done");
  add_row("active", "src/c.epub");
  set_job("active", "queued");
  // `scheduled` is 2 when the complete book is skipped, which leaves the missing and the active
  // one, and 3 when every book is queued.
  struct Case {
    std::string_view reason;
    size_t scheduled;
  };
  const std::string long_reason(1 << 20, 'n');
  // The view's length of 11 takes in the NUL after the ten characters of "new index" and its
  // newline; without it the text would end at the NUL and match.
  for (const Case& c :
       {Case{search::kNewIndexReason, 2}, Case{search::kSchemaMigrationReason, 2},
        Case{search::kUnsyncedWritesReason, 2}, Case{search::kDamagedPairPostingsReason, 2},
        Case{"vanished run\n", 3}, Case{"pending note batch\n", 3}, Case{"", 3},
        // A reason followed by more, or far longer than any.
        Case{std::string_view("new index\n\0", 11), 3}, Case{long_reason, 3}}) {
    // The round before left these jobs queued, and a book with an active job is queued even when
    // complete. Setting them to done lets each reason be judged alone.
    for (const char* uuid : {"complete", "missing"}) set_job(uuid, "done");
    ASSERT_TRUE(search::write_search_rebuild_marker(index_->path(), c.reason));
    auto report = schedule_missing_search_indexing(signal_, conn_, *index_, dir(), now());
    ASSERT_TRUE(report) << report.error().chain();
    EXPECT_EQ(report->books_scheduled, c.scheduled) << c.reason;
    EXPECT_EQ(job_of("complete").status, c.scheduled == 3 ? "queued" : "done") << c.reason;
    EXPECT_EQ(job_of("missing").status, "queued") << c.reason;
    EXPECT_EQ(job_of("active").status, "queued") << c.reason;
    EXPECT_FALSE(*search::search_rebuild_marker_exists(index_->path()));
  }
}

TEST_F(IndexPassesTest, ResetEmptiesTheIndexAndQueuesEveryBook) {
  add_row("b1", "src/a.epub");
  put_documents("b1");
  ASSERT_TRUE(has_documents("b1"));
  auto report = reset_search_index(signal_, conn_, *index_, dir(), now());
  ASSERT_TRUE(report) << report.error().chain();
  // The old documents go at the reset itself; the book is not searchable again until its queued
  // job has run.
  EXPECT_FALSE(has_documents("b1"));
  EXPECT_EQ(report->books_scheduled, 1u);
  EXPECT_EQ(job_of("b1").status, "queued");
  // A marker left behind would make the next pass rebuild everything once more.
  EXPECT_FALSE(*search::search_rebuild_marker_exists(index_->path()));
}

TEST(QueueWakeTest, Combination) {
  using W = QueueWake;
  struct Case {
    W a, b, out;
  };
  // The stronger wake wins, with Spawn above Active and Active above None, so joining two passes
  // never loses a request to start the worker.
  for (const Case& c : {Case{W::None, W::None, W::None}, Case{W::Active, W::None, W::Active},
                        Case{W::None, W::Spawn, W::Spawn}, Case{W::Active, W::Spawn, W::Spawn},
                        Case{W::Active, W::Active, W::Active}}) {
    EXPECT_EQ(combine_queue_wakes(c.a, c.b), c.out);
  }
}

}  // namespace
}  // namespace bq::book_index
