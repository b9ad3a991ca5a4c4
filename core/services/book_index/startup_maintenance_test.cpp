/*
 * Runs the start-up pass against the fixture's database and index, and checks what it resumes,
 * schedules and reports. The state of the index is set up through its files: the rebuild marker,
 * the schema version, the mark of unsynced writes or the old layout. Results are read from the two
 * wakes, the counts and the job rows. Where the pass must meet changed index files through a new
 * handle, the test drops the old one first and creates another afterwards.
 */
#include "core/services/book_index/startup_maintenance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/search/open_search_index.h"
#include "core/search/search_test_support.h"
#include "core/services/book_index/book_index_fixture.h"

namespace bq::book_index {
namespace {

using books::QueueWake;

class StartupMaintenanceTest : public test_support::BookIndexFixture {
 protected:
  // The uuid also serves as the book uuid, and queued_at as updated_at. A failed ASSERT returns
  // from this helper only, so the calling test goes on.
  void add_import_job(const std::string& uuid, const std::string& status, int64_t queued_at) {
    auto st = conn_.prepare(
        "INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, status, input_json, "
        "queued_at, updated_at) VALUES (?1, ?1, 'local_file', ?2, '{}', ?3, ?3)");
    ASSERT_TRUE(st);
    st->bind_all(uuid, status, queued_at);
    ASSERT_TRUE(st->run());
  }
};

TEST_F(StartupMaintenanceTest, ResumeAsksForDrainOnlyForQueuedImports) {
  // Added latest first, so finding early at the front proves the sorting by queued_at. The done
  // job has the lowest time of all and would lead the list if the status were not filtered.
  add_import_job("late", "queued", 20);
  add_import_job("early", "queued", 10);
  add_import_job("done", "done", 5);
  int requeues = 0;
  DefaultCoverRequeue requeue = [&](db::Connection&, const std::optional<std::string>& directory,
                                    int64_t) {
    ++requeues;
    // The directory handed to the hook is derived from the open database, which here lies in the
    // fixture's app directory.
    EXPECT_EQ(directory, app_.string());
    return Status{};
  };
  auto resumed = resume_book_import_queue(signal_, conn_, requeue, now());
  ASSERT_TRUE(resumed) << resumed.error().chain();
  EXPECT_EQ(requeues, 1);
  ASSERT_EQ(resumed->queued.size(), 2u);
  EXPECT_EQ(resumed->queued[0].uuid, "early");
  EXPECT_EQ(resumed->wake, QueueWake::Spawn);
  EXPECT_TRUE(books::import_queue_busy(signal_));

  ASSERT_TRUE(conn_.exec("UPDATE book_import_jobs SET status = 'done'"));
  // The first signal is already busy, so a fresh one is needed to show that an empty queue leaves
  // it idle. The null hook is simply skipped.
  books::BookImportRuntimeState idle;
  auto nothing = resume_book_import_queue(idle, conn_, nullptr, now());
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->wake, QueueWake::None);
  EXPECT_FALSE(books::import_queue_busy(idle));
}

TEST_F(StartupMaintenanceTest, PassResumesBothQueues) {
  add_import_job("import-1", "queued", 10);
  add_book("book-1", "md", {'#', ' ', 'x', '\n'});
  // With the marker in place the pass is a full one, so the book gets a book_index_rebuild job.
  ASSERT_TRUE(search::write_search_rebuild_marker(index_->path(), "fresh\n"));

  auto outcome = run_startup_search_maintenance_pass(signal_, *index_, app_, nullptr, now());
  ASSERT_TRUE(outcome.report) << outcome.report.error().chain();
  // The import and index queues share a signal but answer separately, so one pass can ask for both
  // workers.
  EXPECT_EQ(outcome.import_wake, QueueWake::Spawn);
  EXPECT_EQ(outcome.report->worker_action, QueueWake::Spawn);
  EXPECT_EQ(outcome.report->books_scheduled, 1u);
  EXPECT_EQ(job_of("book-1").work_kind, "book_index_rebuild");
}

TEST_F(StartupMaintenanceTest, PassWithNoWorkStartsNothing) {
  // The fixture's new index waits for a full pass, but there is no note or book to work on, so the
  // counts stay zero and no line is produced.
  auto outcome = run_startup_search_maintenance_pass(signal_, *index_, app_, nullptr, now());
  ASSERT_TRUE(outcome.report) << outcome.report.error().chain();
  EXPECT_EQ(outcome.import_wake, QueueWake::None);
  EXPECT_EQ(outcome.report->worker_action, QueueWake::None);
  EXPECT_TRUE(startup_maintenance_report_lines(*outcome.report).empty());
}

TEST_F(StartupMaintenanceTest, PassStartsTheWorkerToSplitAnIndexOfTheOldLayout) {
  const auto dir = index_->path();
  // The handle is let go before the shards are merged and created again afterwards, so the pass
  // does not work through a handle opened on the former layout.
  index_.reset();
  search::test_support::merge_shards_into_old_layout(dir);
  index_ = search::create_search_index_handle(dir);
  auto outcome = run_startup_search_maintenance_pass(signal_, *index_, app_, nullptr, now());
  ASSERT_TRUE(outcome.report) << outcome.report.error().chain();
  // No book was added, and the test above gets None in that state, so this Spawn comes from the
  // request made for an unsplit index.
  EXPECT_EQ(outcome.report->worker_action, QueueWake::Spawn);
}

TEST_F(StartupMaintenanceTest, PassFailsBeforeResumeWhenDatabaseCannotOpen) {
  // The directory does not exist, so data.db cannot be opened. The unset import_wake tells this
  // apart from a failure after the imports were resumed.
  auto outcome = run_startup_search_maintenance_pass(signal_, *index_, app_ / "missing" / "dir",
                                                     nullptr, now());
  EXPECT_FALSE(outcome.report);
  EXPECT_FALSE(outcome.import_wake);
}

// What a process that never runs the start-up maintenance must hand to it:
// a new index (its opening writes the rebuild marker), a marked one or one of
// another schema version waits for the full pass; after the pass none does.
// The worker's run syncs its commits as it ends. Commits a run left unsynced
// (the process killed) stand in the same boot; after another boot the index
// is built again and every book queued.
TEST_F(StartupMaintenanceTest, IndexWithUnsyncedCommitsOfAnEarlierBootIsRebuilt) {
  const auto dir = index_->path();
  const auto mark = dir / std::string(search::kUnsyncedWritesFileName);
  // Removed so that a leftover marker cannot be the cause of the rebuild expected in the second
  // case.
  ASSERT_TRUE(search::remove_search_rebuild_marker(dir));
  add_book("book-1", "md", {'#', ' ', 'q', 'u', 'o', 'k', 'k', 'a', '\n'});
  enqueue("book-1");
  ASSERT_TRUE(run_worker());
  EXPECT_FALSE(std::filesystem::exists(mark));
  // Finding the word shows that the book really is in the index before the mark is written by
  // hand.
  EXPECT_EQ(books_found("quokka"), std::vector<std::string>{"book-1"});

  struct Case {
    std::string name;
    std::string boot;
    uint64_t scheduled;
  };
  // The order matters: the same-boot case needs the book indexed and nothing waiting, while the
  // other one leaves a rebuild job behind.
  const std::vector<Case> cases = {
      {"same boot", search::current_boot_id(), 0},
      {"another boot", "8d0f6b1e-0000-4000-8000-000000000000", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old handle goes first and the new one comes after the mark is written, so the new handle
    // finds the mark in place.
    index_.reset();
    std::ofstream(mark, std::ios::trunc) << c.boot << "\n";
    index_ = search::create_search_index_handle(dir);
    auto outcome = run_startup_search_maintenance_pass(signal_, *index_, app_, nullptr, now());
    ASSERT_TRUE(outcome.report) << outcome.report.error().chain();
    EXPECT_EQ(outcome.report->books_scheduled, c.scheduled);
    if (c.scheduled) EXPECT_EQ(job_of("book-1").work_kind, "book_index_rebuild");
  }
}

TEST_F(StartupMaintenanceTest, IndexAwaitsTheFullPassUntilTheStartupPassRan) {
  const auto dir = index_->path();
  auto awaits = [](const std::filesystem::path& d) {
    // ASSERT needs a function that returns void, so a failed check is recorded with EXPECT and the
    // lambda answers false.
    auto r = search_index_awaits_full_pass(d);
    EXPECT_TRUE(r) << r.error().chain();
    return r.value_or(false);
  };
  // A directory that does not exist is an answer, not an error: the index waits.
  EXPECT_TRUE(awaits(app_ / "no-index-yet"));
  EXPECT_TRUE(awaits(dir)) << "a new index";

  auto outcome = run_startup_search_maintenance_pass(signal_, *index_, app_, nullptr, now());
  ASSERT_TRUE(outcome.report) << outcome.report.error().chain();
  EXPECT_FALSE(awaits(dir));

  const auto version = dir / search::kSchemaVersionFileName;
  const std::string current = std::to_string(search::kSearchSchemaVersion);
  // The extra digit makes another version: if the current one were 7, the file would read 70.
  std::ofstream(version, std::ios::binary | std::ios::trunc) << current + "0";
  EXPECT_TRUE(awaits(dir)) << "another schema version";
  std::ofstream(version, std::ios::binary | std::ios::trunc) << current;
  // The right version was put back just before, so only the marker can make the index wait now.
  ASSERT_TRUE(search::write_search_rebuild_marker(dir, "pending note batch\n"));
  EXPECT_TRUE(awaits(dir)) << "a marked index";
  ASSERT_TRUE(search::remove_search_rebuild_marker(dir));
  // With the marker gone and the version right the answer is false again, so the two changes above
  // were what made it true.
  EXPECT_FALSE(awaits(dir));

  const auto empty = app_ / "empty-index";
  std::filesystem::create_directories(empty);
  // The matching version is not enough, because the check for an actual index comes before the
  // version is read.
  std::ofstream(empty / search::kSchemaVersionFileName) << current;
  EXPECT_TRUE(awaits(empty)) << "a directory without an index";
}

TEST(StartupMaintenanceLinesTest, OnlyNonZeroCountsAreReported) {
  struct Case {
    uint64_t notes, detached, books;
    std::vector<std::string> lines;
  };
  // Notes and books share a line that appears when either is set, so 3 notes alone still print
  // books_scheduled=0. When both lines appear, the one for detached books comes first.
  const std::vector<Case> cases = {
      {0, 0, 0, {}},
      {0, 2, 0, {"Startup search maintenance cleared detached books=2"}},
      {3, 0, 0, {"Startup search maintenance notes_rebuilt=3 books_scheduled=0"}},
      {0,
       1,
       4,
       {"Startup search maintenance cleared detached books=1",
        "Startup search maintenance notes_rebuilt=0 books_scheduled=4"}},
  };
  for (const auto& c : cases) {
    SearchIndexMaintenanceReport report;
    report.notes_rebuilt = c.notes;
    report.detached_books_cleared = c.detached;
    report.books_scheduled = c.books;
    EXPECT_EQ(startup_maintenance_report_lines(report), c.lines);
  }
}

}  // namespace
}  // namespace bq::book_index
