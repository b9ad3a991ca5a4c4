#include <gtest/gtest.h>

#include "app/commands/import_commands.h"
#include "core/db/rows/jobs/index_job_rows.h"
#include "core/db/schema.h"

namespace bq::app::commands {
namespace {

class ActivityListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::Connection::open_in_memory();
    ASSERT_TRUE(conn);
    conn_ = std::move(*conn);
    ASSERT_TRUE(db::initialize_library_schema(conn_));
  }
  void exec(const std::string& sql) {
    auto st = conn_.exec(sql);
    ASSERT_TRUE(st) << sql << ": " << st.error().chain();
  }
  db::Connection conn_;
};

TEST_F(ActivityListTest, ImportEntriesFollowStatusTitleAndFailure) {
  exec("INSERT INTO books (uuid, title, path) VALUES ('in-library', 'Library Title', 'src/x')");
  exec(R"(INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, status,
      last_error, failure_code, ingest_started_at, indexing_started_at, queued_at, queue_position,
      updated_at) VALUES
    ('1', 'in-library', 'local', '{}', 'ingesting', NULL, NULL, 5, NULL, 10, 1, 1),
    ('2', 'from-name', 'local', '{"source_kind":"local","app_directory":"/d","incoming_source_path":"p","original_filename":"My Book.epub"}', 'queued', NULL, NULL, NULL, NULL, 10, 2, 1),
    ('3', 'unreadable', 'local', 'oops', 'failed', 'it broke', 'duplicate_entry', NULL, NULL, 10, 3, 1),
    ('4', 'rebuild', 'index_rebuild', 'oops', 'indexing', NULL, NULL, NULL, 7, 10, 4, 1),
    ('5', 'unstarted', 'local', 'oops', 'ingesting', NULL, NULL, NULL, NULL, 10, 5, 1),
    ('6', 'finished', 'local', 'oops', 'done', NULL, NULL, NULL, NULL, 10, 6, 1))");
  auto list = build_activity_job_list(conn_);
  ASSERT_TRUE(list) << list.error().chain();
  struct Expected {
    std::string book, kind, title, status, detail;
    std::optional<std::string> failure_code;
  };
  const Expected expected[] = {
      {"in-library",
       "book_ingest",
       "Library Title",
       "processing",
       "activity.import.processing",
       {}},
      {"from-name", "book_ingest", "My Book", "queued", "activity.import.waiting", {}},
      {"unreadable", "book_ingest", "unreadable", "failed", "activity.import.error.invalid_archive",
       "invalid_archive"},
      {"rebuild", "book_index_rebuild", "rebuild", "processing", "activity.search.indexing", {}},
      {"unstarted", "book_ingest", "unstarted", "queued", "activity.import.waiting", {}},
  };
  ASSERT_EQ(list->size(), std::size(expected));
  for (size_t i = 0; i < list->size(); ++i) {
    const ActivityJob& job = (*list)[i];
    EXPECT_EQ(job.book_uuid, expected[i].book);
    EXPECT_EQ(job.kind, expected[i].kind) << job.book_uuid;
    EXPECT_EQ(job.title, expected[i].title) << job.book_uuid;
    EXPECT_EQ(job.status, expected[i].status) << job.book_uuid;
    EXPECT_EQ(job.detail, expected[i].detail) << job.book_uuid;
    EXPECT_EQ(job.user_message_key, job.detail);
    EXPECT_EQ(job.failure_code, expected[i].failure_code) << job.book_uuid;
    EXPECT_EQ(job.max_attempts, std::nullopt);
  }
  EXPECT_EQ((*list)[2].error_kind, "book_ingest");
  EXPECT_EQ((*list)[2].error_detail, "it broke");
}

TEST_F(ActivityListTest, IndexJobsAreMergedInQueueOrderAndDismissedOnesLeave) {
  exec("INSERT INTO books (uuid, title, path) VALUES ('b', 'Indexed', 'src/x')");
  ASSERT_TRUE(db::enqueue_book_index_job(conn_, "b", "/d", "text_epub_upgrade", 5, false));
  ASSERT_TRUE(db::enqueue_book_index_job(conn_, "gone", "/d", "book_index", 5, false));
  exec("UPDATE book_index_jobs SET status = 'running' WHERE book_uuid = 'b'");
  exec(
      "INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, queued_at, "
      "queue_position, updated_at) VALUES ('i', 'imp', 'local', 'oops', 5, 1, 1)");
  auto list = build_activity_job_list(conn_);
  ASSERT_TRUE(list) << list.error().chain();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].book_uuid, "imp");  // equal keys: import before index
  EXPECT_EQ((*list)[1].kind, "book_index_rebuild");
  EXPECT_EQ((*list)[1].status, "processing");
  EXPECT_EQ((*list)[1].title, "Indexed");
  EXPECT_EQ((*list)[2].title, "gone");
  EXPECT_EQ((*list)[2].detail, "activity.search.waiting");
  EXPECT_EQ((*list)[2].max_attempts, 3);
  exec("UPDATE book_index_jobs SET status = 'failed', dismissed_at = 9 WHERE book_uuid = 'gone'");
  exec("UPDATE book_index_jobs SET status = 'canceled' WHERE book_uuid = 'b'");
  list = build_activity_job_list(conn_);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
}

}  // namespace
}  // namespace bq::app::commands
