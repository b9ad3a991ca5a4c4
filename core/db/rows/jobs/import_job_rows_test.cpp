/*
 * Walks import jobs through claiming, the checked transitions, parking and requeueing, then checks
 * the listings. `add_job` inserts a row directly in any state, while tests that depend on attempts
 * or start times go through the real claim and mark calls. Refused steps are checked for their
 * exact message and for leaving the row as it was.
 */
#include "core/db/rows/jobs/import_job_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

class ImportJobRowsTest : public test_support::LibraryTest {
 protected:
  void add_job(std::string_view uuid, std::string_view status, int64_t queued_at, int64_t position,
               std::string_view source_kind = "local") {
    // The doubled braces are fmt's escape and store an empty JSON object. `queued_at` is reused as
    // `updated_at`.
    exec(fmt::format(
        "INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, status, "
        "queued_at, queue_position, updated_at) VALUES ('{0}', 'book-{0}', '{1}', '{{}}', '{2}', "
        "{3}, {4}, {3})",
        uuid, source_kind, status, queued_at, position));
  }
  std::string status_of(std::string_view uuid) {
    return text(fmt::format("SELECT status FROM book_import_jobs WHERE uuid = '{}'", uuid))
        .value_or("<none>");
  }
};

TEST_F(ImportJobRowsTest, ClaimsInQueueOrderAndRaisesAttempts) {
  add_job("c", "queued", 100, 3);
  add_job("a", "queued", 100, 1);
  add_job("b", "queued", 100, 2);
  // The highest position but the earliest time, which proves that `queued_at` is compared first.
  // The done job is earlier still and must be passed over.
  add_job("early", "queued", 50, 9);
  add_job("done", "done", 10, 0);
  std::vector<std::string> order;
  // Ends because each claim takes one job out of 'queued'; the ASSERT stops the loop if claiming
  // fails.
  while (true) {
    auto job = claim_next_book_import_job(conn_, 200);
    ASSERT_TRUE(job) << job.error().display();
    if (!*job) break;
    EXPECT_EQ((*job)->status, "awaiting_metadata");
    EXPECT_EQ((*job)->attempt_count, 1);
    order.push_back((*job)->uuid);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"early", "a", "b", "c"}));
  EXPECT_EQ(integer("SELECT claimed_at FROM book_import_jobs WHERE uuid = 'a'"), 200);
}

TEST_F(ImportJobRowsTest, NextQueuePosition) {
  EXPECT_EQ(*next_book_import_queue_position(conn_), 1);
  add_job("a", "queued", 1, 4);
  add_job("b", "done", 1, 9);
  // One past the highest position, 9, although that job is done; the gap after 4 is not filled.
  EXPECT_EQ(*next_book_import_queue_position(conn_), 10);
}

TEST_F(ImportJobRowsTest, CheckedTransitionsRefuseOtherStates) {
  add_job("j", "queued", 1, 1);
  // Dereferenced to the optional, so this demands a claimed job and not just a query that worked.
  ASSERT_TRUE(*claim_next_book_import_job(conn_, 5));
  ASSERT_TRUE(mark_book_import_job_ingesting(conn_, "j", 6));
  EXPECT_EQ(integer("SELECT ingest_started_at FROM book_import_jobs WHERE uuid = 'j'"), 6);

  // The job has already left 'awaiting_metadata', so the update matches no row; `updated_at` stays
  // 6 below and does not become 7.
  auto again = mark_book_import_job_ingesting(conn_, "j", 7);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(),
            "invalid book import transition for job j: ingesting -> ingesting; expected one of "
            "[\"awaiting_metadata\"]");
  EXPECT_EQ(integer("SELECT updated_at FROM book_import_jobs WHERE uuid = 'j'"), 6);

  // A job that does not exist gives an error as well, with "<missing>" in place of its state.
  auto missing = mark_book_import_job_failed(conn_, "nope", "boom", std::nullopt, 8);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "invalid book import transition for job nope: <missing> -> failed; expected one of "
            "[\"awaiting_metadata\", \"ingesting\", \"indexing\"]");

  ASSERT_TRUE(mark_book_import_job_failed(conn_, "j", "boom", std::string("bad_file"), 9));
  auto job = read_book_import_job(conn_, "j");
  ASSERT_TRUE(job && *job);
  EXPECT_EQ((*job)->status, "failed");
  EXPECT_EQ((*job)->last_error, "boom");
  EXPECT_EQ((*job)->failure_code, "bad_file");
  // A failed job is final for the worker's steps.
  EXPECT_FALSE(mark_book_import_job_failed(conn_, "j", "again", std::nullopt, 10));
  EXPECT_FALSE(mark_book_import_job_ingesting(conn_, "j", 10));
}

TEST_F(ImportJobRowsTest, ParkOnlyMovesIngestingJobs) {
  add_job("ing", "ingesting", 1, 1);
  add_job("q", "queued", 1, 2);
  // Gives the job an error and a claim time, so that the NULLs checked below can only come from
  // parking.
  exec("UPDATE book_import_jobs SET last_error = 'x', claimed_at = 3 WHERE uuid = 'ing'");
  ASSERT_TRUE(park_book_import_job_awaiting_metadata(conn_, "ing", 7, "default_cover_pending"));
  // Parking a queued job reports success although nothing changes, unlike the checked transitions.
  ASSERT_TRUE(park_book_import_job_awaiting_metadata(conn_, "q", 7, "default_cover_pending"));
  EXPECT_EQ(status_of("ing"), "awaiting_metadata");
  EXPECT_EQ(text("SELECT failure_code FROM book_import_jobs WHERE uuid = 'ing'"),
            "default_cover_pending");
  EXPECT_EQ(integer("SELECT claimed_at FROM book_import_jobs WHERE uuid = 'ing'"), std::nullopt);
  EXPECT_EQ(text("SELECT last_error FROM book_import_jobs WHERE uuid = 'ing'"), std::nullopt);
  EXPECT_EQ(status_of("q"), "queued");
}

TEST_F(ImportJobRowsTest, RequeueAtStartKeepsPlaceAndAttempts) {
  add_job("ing", "queued", 10, 5);
  // Claimed for real rather than inserted as 'ingesting', so that the job has one attempt to carry
  // over.
  ASSERT_TRUE(*claim_next_book_import_job(conn_, 20));
  ASSERT_TRUE(mark_book_import_job_ingesting(conn_, "ing", 21));
  add_job("meta", "awaiting_metadata", 11, 6);
  add_job("idx", "indexing", 12, 7);
  add_job("fail", "failed", 13, 8);
  add_job("done", "done", 14, 9);
  auto changed = requeue_interrupted_book_import_jobs(conn_, 30);
  ASSERT_TRUE(changed);
  // "ing", "meta" and "idx", one for each of the interrupted states; the failed and done jobs are
  // not touched.
  EXPECT_EQ(*changed, 3);
  auto job = *read_book_import_job(conn_, "ing");
  EXPECT_EQ(job->status, "queued");
  EXPECT_EQ(job->queued_at, 10);
  EXPECT_EQ(job->queue_position, 5);
  EXPECT_EQ(job->attempt_count, 1);
  EXPECT_EQ(job->ingest_started_at, std::nullopt);
  EXPECT_EQ(status_of("fail"), "failed");
  EXPECT_EQ(status_of("done"), "done");
  auto again = claim_next_book_import_job(conn_, 40);
  ASSERT_TRUE(again && *again);
  // It kept `queued_at` 10, so it goes ahead of "meta" at 11 and "idx" at 12.
  EXPECT_EQ((*again)->uuid, "ing");
  EXPECT_EQ((*again)->attempt_count, 2);
}

TEST_F(ImportJobRowsTest, ListsAndSummaries) {
  add_job("q", "queued", 3, 1, "cloud_buffer");
  // The capitals are deliberate: kinds are matched exactly, so this job counts as a plain import.
  add_job("f", "failed", 2, 1, "Cloud_Buffer");
  add_job("d", "done", 1, 1, "index_rebuild");
  auto unfinished = list_book_import_jobs(conn_, true);
  ASSERT_TRUE(unfinished);
  ASSERT_EQ(unfinished->size(), 2u);
  // All positions are 1, so `queued_at` decides: "f" at 2 comes before "q" at 3. A failed job
  // still counts as unfinished.
  EXPECT_EQ((*unfinished)[0].uuid, "f");
  EXPECT_EQ((*unfinished)[1].uuid, "q");
  EXPECT_EQ(list_book_import_jobs(conn_, false)->size(), 3u);

  // This is 2^32 + 2. The summary keeps the count in 32 bits, so only the low part, 2, is left, as
  // checked at the end.
  exec("UPDATE book_import_jobs SET attempt_count = 4294967298 WHERE uuid = 'q'");
  // Sorting by uuid fixes the rows as "d", "f", "q" for the index checks below.
  auto stmt = conn_.prepare(std::string(kBookImportJobSummarySelect) + " ORDER BY uuid");
  ASSERT_TRUE(stmt);
  std::vector<BookImportJobSummary> rows;
  while (*stmt->step()) rows.push_back(*book_import_job_summary_from_row(*stmt));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].origin, ImportJobOrigin::kIndexRebuild);
  EXPECT_FALSE(rows[0].waiting);
  EXPECT_EQ(rows[1].origin, ImportJobOrigin::kImport);
  EXPECT_EQ(rows[2].origin, ImportJobOrigin::kCloudBuffer);
  EXPECT_TRUE(rows[2].waiting);
  EXPECT_EQ(rows[2].attempt_count, 2);
}

TEST_F(ImportJobRowsTest, BadStorageClassFailsTheList) {
  add_job("a", "queued", 1, 1);
  add_job("b", "queued", 2, 1);
  // SQLite cannot turn 'soon' into a number and keeps it as text, so the column no longer holds
  // the integer the reader expects.
  exec("UPDATE book_import_jobs SET queued_at = 'soon' WHERE uuid = 'b'");
  auto jobs = list_book_import_jobs(conn_, false);
  // Job "a" is readable, yet one bad row fails the whole list.
  ASSERT_FALSE(jobs);
  EXPECT_EQ(jobs.error().code, kInvalidColumnTypeCode);
  EXPECT_NE(jobs.error().display().find("queued_at"), std::string::npos);
}

}  // namespace
}  // namespace bq::db
