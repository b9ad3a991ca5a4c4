/*
 * Tests the orphan rules, the one-time clean-up, and how retry and clear treat orphans, against a
 * real database and real files. The fixture inserts failed jobs, books and index jobs as rows,
 * while the tests stage files under the data directory. A lookup helper then fetches a job through
 * the normal listing and asks the predicate about it. Most tests start from a job that would be an
 * orphan and change one condition, so a wrong answer points to the rule that broke.
 */
#include "core/services/books/cloud_buffer_orphans.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/db/rows/jobs/index_job_rows.h"
#include "core/services/books/retry_clear.h"
#include "testing/books/books_test_support.h"

namespace bq::books {
namespace {

namespace fs = std::filesystem;

class CloudBufferOrphansTest : public test_support::BookImportTest {
 protected:
  // A failed cloud-buffer job for `book` whose input names `staged`.
  void add_failed_job(const std::string& uuid, const std::string& book, const std::string& staged,
                      const std::string& source_kind = "cloud_buffer") {
    // The values are pasted in unescaped, so paths must not contain quotes or backslashes. The
    // source_kind in the JSON stays "cloud_buffer" even when the column gets another value.
    const std::string input = R"({"source_kind":"cloud_buffer","app_directory":")" + dir_.string() +
                              R"(","incoming_source_path":")" + staged + R"("})";
    exec(
        "INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, status, "
        "queued_at, updated_at) VALUES ('" +
        uuid + "', '" + book + "', '" + source_kind + "', '" + input + "', 'failed', 1, 1)");
  }
  void add_book(const std::string& book, const std::string& path) {
    exec("INSERT INTO books (uuid, title, path) VALUES ('" + book + "', 'T', '" + path + "')");
  }
  // Enqueues through the real function so the row is complete, then forces the wanted state with
  // an UPDATE. The ASSERT leaves only this helper, not the calling test.
  void add_index_job(const std::string& book, const std::string& status, bool dismissed = false) {
    auto job = db::enqueue_book_index_job(conn_, book, dir_.string(), "book_index", 1, true);
    ASSERT_TRUE(job) << job.error().chain();
    exec("UPDATE book_index_jobs SET status = '" + status +
         "', dismissed_at = " + (dismissed ? "2" : "NULL") + " WHERE book_uuid = '" + book + "'");
  }
  // An unknown uuid comes back as an error, so a mistyped name cannot pass for "not an orphan".
  Result<bool> orphaned(const std::string& uuid) {
    auto jobs = db::list_book_import_jobs(conn_, false);
    EXPECT_TRUE(jobs);
    for (const auto& job : *jobs)
      if (job.uuid == uuid) return is_orphaned_failed_cloud_buffer_job(conn_, job, dir_);
    return fail("no such job");
  }
  std::optional<int64_t> job_count() { return integer("SELECT COUNT(*) FROM book_import_jobs"); }
};

TEST_F(CloudBufferOrphansTest, OrphanRulesFollowTheBookAndItsStagedFile) {
  stage("book.epub", "bytes");
  add_book("readable", "src/incoming/book.epub");
  add_book("unsettled", "src/incoming/book.epub");
  add_book("unindexed", "src/incoming/book.epub");
  add_book("dismissed", "src/incoming/book.epub");
  add_book("sourceless", "src/missing.epub");
  // This path is a directory: it exists and its index job is done, so only the regular-file check
  // can reject it.
  add_book("folder-source", "src/incoming");
  add_index_job("readable", "done");
  add_index_job("unsettled", "running");
  add_index_job("dismissed", "failed", true);
  add_index_job("sourceless", "done");
  add_index_job("folder-source", "done");
  // These two index jobs belong to books without a books row, which exercises the branch for a
  // book that is gone.
  add_index_job("gone-indexing", "queued");
  add_index_job("gone-indexed", "canceled");
  stage("still-here.epub", "bytes");

  // The rows with a book leave the staged path empty because that branch does not read it. In
  // "gone-no-input" the two spaces are trimmed to nothing, so no missing file can be shown.
  struct Case {
    std::string book;
    std::string staged;
    std::string source_kind;
    bool orphan;
  } cases[] = {
      {"readable", "", "cloud_buffer", true},
      {"unsettled", "", "cloud_buffer", false},
      {"unindexed", "", "cloud_buffer", false},
      {"dismissed", "", "cloud_buffer", true},
      {"sourceless", "", "cloud_buffer", false},
      {"folder-source", "", "cloud_buffer", false},
      {"gone", "src/incoming/vanished.epub", "cloud_buffer", true},
      {"gone-indexed", "src/incoming/vanished.epub", "cloud_buffer", true},
      {"gone-indexing", "src/incoming/vanished.epub", "cloud_buffer", false},
      {"gone-present", "src/incoming/still-here.epub", "cloud_buffer", false},
      {"gone-no-input", "  ", "cloud_buffer", false},
      {"gone-local", "src/incoming/vanished.epub", "local", false},
  };
  // Job uuids are built from the book names, so each book may appear only once in the table.
  for (const auto& c : cases) add_failed_job("job-" + c.book, c.book, c.staged, c.source_kind);
  // Input that does not parse must give a plain false, not an error, or one bad row would stop the
  // search for all the others.
  exec(
      "INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, status, "
      "queued_at, updated_at) VALUES ('job-broken', 'gone-broken', 'cloud_buffer', 'not json', "
      "'failed', 1, 1)");

  for (const auto& c : cases) {
    auto answer = orphaned("job-" + c.book);
    ASSERT_TRUE(answer) << c.book << ": " << answer.error().chain();
    EXPECT_EQ(*answer, c.orphan) << c.book;
  }
  auto broken = orphaned("job-broken");
  ASSERT_TRUE(broken);
  EXPECT_FALSE(*broken);

  auto found = find_orphaned_failed_cloud_buffer_jobs(conn_, dir_);
  ASSERT_TRUE(found) << found.error().chain();
  // Vector equality checks the order as well: the four orphans come back in the order they were
  // inserted, though they share queued_at = 1.
  EXPECT_EQ(*found, (std::vector<std::string>{"job-readable", "job-dismissed", "job-gone",
                                              "job-gone-indexed"}));
}

TEST_F(CloudBufferOrphansTest, UnreadableSourceIsNotAnOrphan) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const fs::path source = stage("locked.epub", "bytes");
  // With mode 0 stat still succeeds and reports a regular file, so only the open call can show
  // that the book is unreadable. The index job is done and cannot be the cause of the false.
  ASSERT_EQ(::chmod(source.c_str(), 0), 0);
  add_book("locked", "src/incoming/locked.epub");
  add_index_job("locked", "done");
  add_failed_job("job", "locked", "");
  auto answer = orphaned("job");
  ASSERT_TRUE(answer) << answer.error().chain();
  EXPECT_FALSE(*answer);
}

TEST_F(CloudBufferOrphansTest, PendingSyncWorkKeepsTheJob) {
  const std::string b = "bk";
  // Each statement adds a single row that must keep the job. Between them they name the book
  // directly, as a part of 'bk:n1' or 'other:bk', inside a nested key array, and through an empty
  // key list with the scope "all".
  const std::string cases[] = {
      "INSERT INTO cloud_book_buffer (uuid, book_uuid, book_json, created_at, updated_at) "
      "VALUES ('x', 'bk', '{}', 1, 1)",
      "INSERT INTO cloud_book_buffer_files (uuid, book_uuid, sha256, file_json, updated_at) "
      "VALUES ('x', 'bk', 's', '{}', 1)",
      "INSERT INTO cloud_sync_queue (uuid, entity_type, entity_uuid, operation, direction, "
      "status, created_at, updated_at) VALUES ('x', 'note', 'bk:n1', 'upsert', 'push', "
      "'queued', 1, 1)",
      "INSERT INTO cloud_book_files (uuid, book_uuid, local_path, status, updated_at) VALUES "
      "('x', 'bk', 'p', 'pending', 1)",
      "INSERT INTO cloud_sync_entity_states (uuid, entity_type, entity_uuid, book_uuid, "
      "direction, status, created_at, updated_at) VALUES ('x', 'book', 'bk', NULL, 'push', "
      "'pending', 1, 1)",
      "INSERT INTO cloud_sync_deferred_remote_records (uuid, scope, entity_type, entity_uuid, "
      "parent_entity_uuid, remote_version, payload_json, created_at, updated_at) VALUES ('x', "
      "'s', 'note', 'n1', 'other:bk', 1, '{}', 1, 1)",
      "INSERT INTO cloud_sync_intents (id, account_key, earliest_at, coalesce_key, status, reason, "
      "entity_keys_json, scopes_json, "
      "requires_scan, created_at, updated_at) VALUES ('x', 'a', 1, 'c', 'pending', 'edit', "
      "'[[\"book:bk\"]]', "
      "'[]', 0, 1, 1)",
      "INSERT INTO cloud_sync_intents (id, account_key, earliest_at, coalesce_key, status, reason, "
      "entity_keys_json, scopes_json, "
      "requires_scan, created_at, updated_at) VALUES ('x', 'a', 1, 'c', 'running', 'edit', '[]', "
      "'[\"all\"]', 0, 1, 1)",
  };
  // With no further rows this job is an orphan: there is no such book and the staged file was
  // never created.
  add_failed_job("job", b, "src/incoming/vanished.epub");
  for (const auto& sql : cases) {
    // The savepoint lets each row act alone and lets the statements reuse the same ids.
    exec("SAVEPOINT s");
    exec(sql);
    auto answer = orphaned("job");
    ASSERT_TRUE(answer) << sql << ": " << answer.error().chain();
    EXPECT_FALSE(*answer) << sql;
    // ROLLBACK TO undoes the row but keeps the savepoint open, so RELEASE is needed to close it.
    exec("ROLLBACK TO s");
    exec("RELEASE s");
  }
  // Settled work and intents that pass the book over leave it an orphan.
  exec(
      "INSERT INTO cloud_sync_queue (uuid, entity_type, entity_uuid, operation, direction, "
      "status, created_at, updated_at) VALUES ('q', 'note', 'bk', 'upsert', 'push', 'done', 1, "
      "1), ('q2', 'note', 'bkx:n', 'upsert', 'push', 'queued', 1, 1)");
  // i1 is passed over for its reason before its broken keys are parsed. i2 names another book, so
  // its "all" scope is not consulted. i3 is done and is not selected at all.
  exec(
      "INSERT INTO cloud_sync_intents (id, account_key, earliest_at, coalesce_key, status, reason, "
      "entity_keys_json, scopes_json, "
      "requires_scan, created_at, updated_at) VALUES ('i1', 'a', 1, 'c', 'pending', 'startup', "
      "'bad', '[]', "
      "1, 1, 1), ('i2', 'a', 1, 'c2', 'pending', 'edit', '[\"other\"]', '[\"all\"]', 0, 1, 1), "
      "('i3', 'a', 1, 'c3', "
      "'done', 'edit', 'bad', '[]', 1, 1, 1)");
  auto answer = orphaned("job");
  ASSERT_TRUE(answer) << answer.error().chain();
  EXPECT_TRUE(*answer);
}

TEST_F(CloudBufferOrphansTest, MigrationRunsOnceAndRollsBackOnError) {
  add_failed_job("orphan", "gone", "src/incoming/vanished.epub");
  add_failed_job("kept", "gone2", "src/incoming/still.epub");
  stage("still.epub", "bytes");

  // A read error midway leaves no trace and no key.
  exec("ALTER TABLE cloud_sync_intents RENAME TO cloud_sync_intents_away");
  // The intents table is the last one the pending-work check reads. With it renamed away the
  // search fails inside the transaction, after the run has begun but before the key is written.
  auto failed = run_cloud_buffer_orphan_cleanup_migration(conn_, dir_, 10);
  EXPECT_FALSE(failed);
  EXPECT_EQ(job_count(), 2);
  // Without a recorded key the next call does the work instead of returning early.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM brindlequay_data_migrations WHERE migration_key = "
                    "'cloud-buffer-import-orphan-cleanup-v1'"),
            0);
  exec("ALTER TABLE cloud_sync_intents_away RENAME TO cloud_sync_intents");

  auto first = run_cloud_buffer_orphan_cleanup_migration(conn_, dir_, 20);
  ASSERT_TRUE(first) << first.error().chain();
  // Only "orphan" goes; "kept" still has its staged file on disk.
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(text("SELECT uuid FROM book_import_jobs"), "kept");
  EXPECT_EQ(integer("SELECT completed_at FROM brindlequay_data_migrations WHERE migration_key = "
                    "'cloud-buffer-import-orphan-cleanup-v1'"),
            20);

  // By the rules this job is an orphan too, so the 0 below can only come from the recorded key.
  // The two remaining jobs are "kept" and "later".
  add_failed_job("later", "gone3", "src/incoming/vanished.epub");
  auto second = run_cloud_buffer_orphan_cleanup_migration(conn_, dir_, 30);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(*second, 0);
  EXPECT_EQ(job_count(), 2);
}

TEST_F(CloudBufferOrphansTest, RetryRefusesAnOrphanAndClearDeletesOnlyOrphans) {
  // Both jobs name the same missing file; the buffer row for "buffered" is the only thing that
  // sets them apart.
  add_failed_job("orphan", "gone", "src/incoming/vanished.epub");
  add_failed_job("retryable", "buffered", "src/incoming/vanished.epub");
  exec(
      "INSERT INTO cloud_book_buffer (uuid, book_uuid, book_json, created_at, updated_at) "
      "VALUES ('x', 'buffered', '{}', 1, 1)");

  // The retry call takes the book's uuid, not the job's. A refusal is a successful result with no
  // jobs and no wake-up, and the job stays failed.
  auto refused = retry_book_job(runtime_, conn_, "gone", 50);
  ASSERT_TRUE(refused) << refused.error().chain();
  EXPECT_TRUE(refused->jobs.empty());
  EXPECT_EQ(refused->wake, QueueWake::None);
  EXPECT_EQ(text("SELECT status FROM book_import_jobs WHERE uuid = 'orphan'"), "failed");

  ASSERT_TRUE(clear_failed_book_jobs(conn_, dir_, 60));
  // group_concat joins all remaining uuids, so this equality also proves that no other job is
  // left.
  EXPECT_EQ(text("SELECT group_concat(uuid) FROM book_import_jobs"), "retryable");

  // The buffer row still holds the book, so the job survived the clear and can go from failed back
  // to queued.
  auto retried = retry_book_job(runtime_, conn_, "buffered", 70);
  ASSERT_TRUE(retried) << retried.error().chain();
  ASSERT_EQ(retried->jobs.size(), 1u);
  EXPECT_EQ(retried->jobs[0].status, "queued");
}

}  // namespace
}  // namespace bq::books
