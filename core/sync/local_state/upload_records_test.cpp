/*
 * Runs the upload-record functions against a test database and a temporary directory that stands
 * in for the app data folder. Tests insert book and record rows through small helpers, call one
 * function with a fixed `now`, and compare the row that results as a line of text. Since times are
 * passed in, waits and stale claims come out as exact numbers. The repair test checks its steps
 * together, because queue positions given to one record depend on the others.
 */
#include "core/sync/local_state/upload_records.h"

#include <gmock/gmock.h>

#include <fstream>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

class UploadRecordsTest : public test_support::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    // mkdtemp replaces the six X's in place, so the template must be a writable string, and
    // `data_dir_` can take its value only after the call.
    std::string tmpl = (fs::temp_directory_path() / "bq_upload_records_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    data_dir_ = tmpl;
    fs::create_directories(data_dir_ / "src");
  }
  void TearDown() override { fs::remove_all(data_dir_); }
  // `path` is stored as given and resolved under `data_dir_`. Only "src" exists there, so a file
  // in another folder would silently not be created. Without `with_file` the row names a file that
  // is absent.
  void book(std::string_view uuid, std::string_view path, bool with_file) {
    exec(fmt::format("INSERT INTO books(uuid, title, path) VALUES ('{}', 'T', '{}')", uuid, path));
    if (with_file) std::ofstream(data_dir_ / path) << "book";
  }
  // Both `rest` texts are pasted into the SQL as they are: each is empty or starts with a comma,
  // and string values bring their own quotes. Columns not named keep the table's defaults.
  void record(std::string_view uuid, std::string_view book, std::string_view path,
              std::string_view rest_columns, std::string_view rest_values) {
    exec(fmt::format(
        "INSERT INTO cloud_book_files(uuid, book_uuid, local_path, updated_at{}) VALUES ('{}', "
        "'{}', '{}', 1{})",
        rest_columns, uuid, book, path, rest_values));
  }
  // Gives a record as "status qQUEUED pPOSITION nNEXT error", with "-" for a null. The coalesce
  // calls matter because in SQLite joining a null makes the whole text null, and the record would
  // then look absent.
  std::string row(std::string_view uuid) {
    return text(fmt::format("SELECT status || ' q' || queued_at || ' p' || queue_position || ' n' "
                            "|| coalesce(next_attempt_at, '-') || ' ' || coalesce(last_error, '-') "
                            "FROM cloud_book_files WHERE uuid = '{}'",
                            uuid))
        .value_or("(none)");
  }

  fs::path data_dir_;
};

TEST_F(UploadRecordsTest, FailuresBackOffRetryTheCatalogOrBlock) {
  struct Case {
    const char* name;
    int64_t attempts;
    const char* outcome;
    PushOutcome push;
    const char* message;
    std::string expected;
  };
  constexpr PushOutcome kFailed = PushOutcome::kFailed;
  // Failures are recorded at 1000, so n1005, n1030 and n1900 are waits of 5, 30 and 900 seconds
  // after 1, 3 and 6 attempts. With the content stored, even the sixth attempt waits only 30
  // seconds. kTooLarge blocks the record, with no next attempt, although its content is stored.
  const Case cases[] = {
      {"first failure", 1, "NULL", kFailed, "timeout", "failed q0 p0 n1005 timeout"},
      {"third failure", 3, "NULL", kFailed, "timeout", "failed q0 p0 n1030 timeout"},
      {"sixth failure", 6, "NULL", kFailed, "timeout", "failed q0 p0 n1900 timeout"},
      {"content already stored", 6, "'content_stored'", kFailed, "commit lost",
       "catalog_pending q0 p0 n1030 commit lost"},
      {"oversized", 2, "'content_stored'", PushOutcome::kTooLarge, "entity too large",
       "blocked q0 p0 n- entity too large"},
      // The outcome decides, never the words of the failure.
      {"a failure that names the oversized code", 1, "NULL", kFailed,
       "CLOUD_SYNC_ENTITY_PAYLOAD_TOO_LARGE",
       "failed q0 p0 n1005 CLOUD_SYNC_ENTITY_PAYLOAD_TOO_LARGE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM cloud_book_files");
    // Each case starts from a claimed upload, with a lock and a run, so that the release of both
    // can be checked afterwards.
    record("f", "b", "p", ", status, attempt_count, remote_outcome, locked_at, run_id",
           fmt::format(", 'uploading', {}, {}, 9, 'run'", c.attempts, c.outcome));
    ASSERT_TRUE(
        record_cloud_book_file_failure(conn_, "f", {c.message, std::nullopt, c.push}, 1000));
    EXPECT_EQ(row("f"), c.expected);
    // Each IS NULL counts as 1, so 2 means that the failure cleared both the lock and the run.
    EXPECT_EQ(integer("SELECT (locked_at IS NULL) + (run_id IS NULL) FROM cloud_book_files"), 2);
  }
  // A failure for a record that does not exist is accepted without an error.
  ASSERT_TRUE(record_cloud_book_file_failure(conn_, "missing", {"x", std::nullopt}, 1000));
}

TEST_F(UploadRecordsTest, StatusFiltersAreNormalisedOrRefused) {
  using List = std::vector<std::string>;
  EXPECT_EQ(*normalize_book_file_status_filter({}), (List{"pending", "failed"}));
  EXPECT_EQ(*normalize_book_file_status_filter({"catalog_pending"}),
            (List{"catalog_pending", "content_stored"}));
  // Repeated statuses collapse into their first place, and the caller's order is kept rather than
  // sorted.
  EXPECT_EQ(*normalize_book_file_status_filter({"failed", "pending", "failed"}),
            (List{"failed", "pending"}));
  auto refused = normalize_book_file_status_filter({"pending", "uploaded"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Unsupported cloud book file upload status: uploaded");
}

TEST_F(UploadRecordsTest, DueRecordsComeInUploadOrderWithinTheLimit) {
  EXPECT_EQ(*next_cloud_book_file_queue_position(conn_), 1);
  // "late" has the smaller queue position but the later `queued_at`. Since "early" (10, position
  // 7) must come before "late" (20, position 1), the queue time is compared before the position.
  record("late", "b1", "p", ", status, queued_at, queue_position", ", 'pending', 20, 1");
  record("early", "b2", "p", ", status, queued_at, queue_position", ", 'failed', 10, 7");
  // Its next attempt at 2000 lies after the 1000 passed as `now`, so it is not yet due.
  record("resting", "b3", "p", ", status, next_attempt_at", ", 'failed', 2000");
  record("stored", "b4", "p", ", status, queued_at, queue_position", ", 'content_stored', 5, 2");
  record("local", "b5", "p", ", status", ", 'pending'");
  exec("INSERT INTO local_only_books VALUES ('b5')");
  const std::vector<std::string> all = {"late", "early", "resting", "stored", "local", "nope"};
  auto uuids = [](const std::vector<CloudBookFileRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.uuid);
    return out;
  };
  EXPECT_THAT(uuids(*load_due_cloud_book_files(conn_, 1000, {}, all, 1000)),
              ElementsAre("early", "late"));
  // A limit of 0 is raised to 1 and does not mean "none" or "no limit".
  EXPECT_THAT(uuids(*load_due_cloud_book_files(conn_, 0, {}, all, 1000)), ElementsAre("early"));
  EXPECT_THAT(uuids(*load_due_cloud_book_files(conn_, 5, {"catalog_pending"}, all, 1000)),
              ElementsAre("stored"));
  EXPECT_FALSE(load_due_cloud_book_files(conn_, 5, {"done"}, all, 1000));
  // The next position is one above the highest in the table, 7, whatever the status of the record
  // holding it.
  EXPECT_EQ(*next_cloud_book_file_queue_position(conn_), 8);
  EXPECT_FALSE(*book_row_exists(conn_, "b1"));
  exec("INSERT INTO books(uuid, title) VALUES ('b1', 'T')");
  EXPECT_TRUE(*book_row_exists(conn_, "b1"));
}

TEST_F(UploadRecordsTest, RepairRecoversAbandonedWorkAndGivesBooksWithFilesARecord) {
  // With a limit of 300 seconds, a claim made at 9700 is exactly old enough to be recovered, while
  // one made at 9800 is 200 seconds old and stays running.
  const int64_t now = 10'000;
  book("new", "src/new.epub", true);
  book("missing", "src/gone.epub", false);
  book("kept-missing", "src/gone2.epub", false);
  book("resting", "src/resting.pdf", true);
  book("due", "src/due.epub", true);
  book("sent", "src/sent.epub", true);
  book("stale", "src/stale.epub", true);
  book("local", "src/local.epub", true);
  exec("INSERT INTO local_only_books VALUES ('local')");
  record("r-kept", "kept-missing", "src/gone2.epub", ", status", ", 'failed'");
  record("r-resting", "resting", "src/resting.pdf", ", status, next_attempt_at, queue_position",
         ", 'failed', 20000, 3");
  record("r-due", "due", "src/due.epub", ", status, next_attempt_at, queue_position",
         ", 'failed', 9000, 4");
  // An interrupted upload that already has a cloud path is expected to end as "submitted", not to
  // return to "pending".
  record("r-sent", "sent", "src/sent.epub", ", status, cloud_path", ", 'uploading', ' p/x '");
  record("r-stale", "stale", "src/stale.epub", ", status, locked_at, file_id, run_id",
         ", 'uploading', 9700, 'f', 'run'");
  record("r-orphan", "deleted-book", "x", "", "");
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, status, "
      "locked_at, created_at, updated_at) VALUES "
      "('q-stale', 'cloud_book', 'due', 'upsert', 'upload', 'running', 9700, 1, 1), "
      "('q-fresh', 'highlight', 'due:h', 'upsert', 'upload', 'running', 9800, 1, 1), "
      "('q-file', 'cloud_book_file', 'deleted-book', 'upsert', 'upload', 'queued', NULL, 1, 1), "
      "('q-file-delete', 'cloud_book_file', 'deleted-book', 'x', 'remote_delete', 'queued', NULL, "
      "1, 1)");

  ASSERT_TRUE(reconcile_cloud_book_files(conn_, data_dir_, now));
  // The highest position before the repair is 4, held by "r-due", so the new record gets 5 and the
  // recovered "r-stale", which had none, gets 6.
  EXPECT_EQ(*text("SELECT status || ' ' || mime || ' ' || queued_at || ' ' || queue_position "
                  "FROM cloud_book_files WHERE book_uuid = 'new'"),
            "pending application/epub+zip 10000 5");
  // No record is made for a book whose file is absent or that is local-only, and the record of a
  // book without a row is deleted.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_book_files WHERE book_uuid IN ('missing', "
                    "'local', 'deleted-book')"),
            0);
  // A missing file only prevents a new record; the failed one that was there stays as it was.
  EXPECT_EQ(row("r-kept"), "failed q0 p0 n- -");
  EXPECT_EQ(row("r-resting"), "failed q0 p3 n20000 -");
  EXPECT_EQ(row("r-due"), "pending q10000 p4 n- -");
  EXPECT_EQ(row("r-sent"), "submitted q0 p0 n- -");
  // Recovered, then re-armed like every pending record with its file present.
  EXPECT_EQ(row("r-stale"), "pending q10000 p6 n- -");
  EXPECT_EQ(*text("SELECT coalesce(file_id, '-') || coalesce(run_id, '-') FROM cloud_book_files "
                  "WHERE uuid = 'r-stale'"),
            "--");
  // "q-file" is gone from the list: the queued upload row of type cloud_book_file is removed,
  // while the remote_delete row of the same type stays.
  EXPECT_EQ(*text("SELECT group_concat(uuid || '=' || status || '/' || coalesce(last_error, '-'), "
                  "' ') FROM (SELECT * FROM cloud_sync_queue ORDER BY uuid)"),
            "q-file-delete=queued/- q-fresh=running/- q-stale=queued/Recovered stale running cloud "
            "sync task.");
  EXPECT_EQ(*text("SELECT value FROM cloud_sync_state WHERE key = 'cloud.sync.last_scan_at'"),
            "10000");

  // A pending record keeps its queue position but re-enters the queue.
  ASSERT_TRUE(reconcile_cloud_book_files(conn_, data_dir_, now + 5));
  EXPECT_EQ(row("r-due"), "pending q10005 p4 n- -");
}

}  // namespace
}  // namespace bq::sync::local_state
