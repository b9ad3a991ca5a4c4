/*
 * Tests the download buffer against a database, checking both the returned items and the rows
 * themselves. The fixture's helpers upsert a single book "b", stamp files as downloaded and print
 * the file statuses as one string. Statuses such as ready, restoring and downloading are written
 * by direct SQL, because the functions under test do not set them. Times are small made-up numbers
 * passed as now, so the expected retry times can be worked out by hand.
 */
#include "core/sync/local_state/download_buffer.h"

#include <gmock/gmock.h>

#include <limits>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

// The default record for upserts; tests that need a changed book pass another one with the same
// book_uuid.
const BufferedCatalogEntry kBook{"b", R"({"book_uuid":"b","title":"T"})"};

// Builds a file record of book "b". The extra text goes in before the closing brace and so must
// begin with a comma: ,"size_bytes":2 turns the record into a changed one with the same sha256.
BufferedBookFile file(std::string sha, std::string extra = "") {
  return BufferedBookFile{"b", sha,
                          R"({"uuid":"f-)" + sha + R"(","sha256":")" + sha + "\"" + extra + "}"};
}

class DownloadBufferTest : public test_support::LocalStateTest {
 protected:
  CloudBookBufferItem upsert(const std::vector<BufferedBookFile>& files, int64_t now,
                             bool merge = false, const BufferedCatalogEntry& book = kBook) {
    // The expectation is not fatal, so after a failed upsert the helper still returns, with a
    // default item, and the test goes on to its own checks.
    auto item = upsert_cloud_book_buffer_item(conn_, book, files, now, merge);
    EXPECT_TRUE(item) << item.error().chain();
    return item.value_or(CloudBookBufferItem{});
  }
  // Gives for example "a=queued b=downloaded". The inner query sorts by sha256 so that the string
  // does not depend on row order, and value_or covers an empty table, where group_concat yields
  // NULL.
  std::string files() {
    return text(
               "SELECT group_concat(sha256 || '=' || status, ' ') FROM (SELECT * FROM "
               "cloud_book_buffer_files ORDER BY sha256)")
        .value_or("");
  }
  // The fatal assertion leaves this helper alone, not the calling test.
  void download(const std::string& sha, int64_t now) {
    ASSERT_TRUE(mark_cloud_book_buffer_file_downloaded(
        conn_, CloudBookDownloadedFile{file(sha), "/stage/" + sha, sha, 42, false}, now));
  }
  // Has no WHERE clause, which is enough while the table holds a single book.
  void set_status(std::string_view status) {
    exec(fmt::format("UPDATE cloud_book_buffer SET status = '{}'", status));
  }
};

TEST_F(DownloadBufferTest, UpsertQueuesTheBookAndItsFilesAndKeepsIdsOnRepeat) {
  const CloudBookBufferItem first = upsert({file("a"), file("b")}, 10);
  EXPECT_EQ(first.status, "queued");
  EXPECT_EQ(first.priority, 100);
  EXPECT_EQ(first.attempt_count, 0);
  EXPECT_EQ(first.book_json, kBook.json);
  EXPECT_EQ(files(), "a=queued b=queued");
  // The file ids are compared around the second upsert because it binds fresh uuids; the conflict
  // path has to ignore them and keep the stored ones.
  const std::string file_ids = *text("SELECT group_concat(uuid) FROM cloud_book_buffer_files");
  const CloudBookBufferItem again = upsert({file("a"), file("b")}, 20);
  EXPECT_EQ(again.uuid, first.uuid);
  EXPECT_EQ(again.created_at, 10);
  EXPECT_EQ(again.updated_at, 20);
  EXPECT_EQ(*text("SELECT group_concat(uuid) FROM cloud_book_buffer_files"), file_ids);

  // A full upsert drops a file no longer listed; a merging one keeps it.
  upsert({file("a")}, 30, true);
  EXPECT_EQ(files(), "a=queued b=queued");
  // The same list as in the merge above, now as a replacement: b is missing from it and its row
  // goes.
  upsert({file("a")}, 40);
  EXPECT_EQ(files(), "a=queued");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_book_buffer"), 1);
}

// Each case stores files, forces a book status, upserts again and checks which status comes out.
// Ready depends on the downloaded files covering the given ones, while done and restoring hold
// whatever the files are.
TEST_F(DownloadBufferTest, StatusOnReupsertFollowsWhatChanged) {
  struct Case {
    const char* name;
    const char* stored_status;
    std::vector<std::string> downloaded;
    std::vector<BufferedBookFile> given;
    bool merge;
    const char* status;
  };
  const Case cases[] = {
      {"ready with the same downloaded files", "ready", {"a"}, {file("a")}, false, "ready"},
      {"ready, one more file", "ready", {"a"}, {file("a"), file("c")}, false, "queued"},
      {"ready, merging a downloaded subset", "ready", {"a", "c"}, {file("a")}, true, "ready"},
      {"ready, merging a file not downloaded",
       "ready",
       {"a"},
       {file("a"), file("c")},
       true,
       "queued"},
      {"done stays done", "done", {}, {file("a")}, false, "done"},
      {"restoring stays restoring", "restoring", {}, {file("a")}, false, "restoring"},
      {"downloading is queued again", "downloading", {}, {file("a")}, false, "queued"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tables are emptied so that the first upsert of a case inserts, with nothing left from
    // the case before.
    exec("DELETE FROM cloud_book_buffer; DELETE FROM cloud_book_buffer_files");
    std::vector<BufferedBookFile> stored;
    for (const auto& sha : c.downloaded) stored.push_back(file(sha));
    // A case without downloads still needs a stored file, so that the later upsert of a meets a
    // queued row.
    if (stored.empty()) stored.push_back(file("a"));
    upsert(stored, 1);
    // Goes through the real marking function, since a row counts as downloaded for a ready book
    // only when its download_json is set too.
    for (const auto& sha : c.downloaded) download(sha, 2);
    // completed_at, last_error and locked_at are filled with values so that the checks below can
    // see them cleared, or in the case of locked_at kept for restoring.
    exec(
        fmt::format("UPDATE cloud_book_buffer SET status = '{}', completed_at = 3, last_error = "
                    "'e', locked_at = 4",
                    c.stored_status));
    // The new title shows that the book record is replaced even where the status stays.
    const CloudBookBufferItem item =
        upsert(c.given, 5, c.merge, {"b", R"({"book_uuid":"b","title":"New"})"});
    EXPECT_EQ(item.status, c.status);
    EXPECT_EQ(item.book_json, R"({"book_uuid":"b","title":"New"})");
    EXPECT_FALSE(item.completed_at || item.last_error);
    // A book handed to the import keeps its claim, so that no claim takes
    // it for stale and fetches it again; every other status lets it go.
    if (std::string_view(c.status) == "restoring") {
      EXPECT_EQ(item.locked_at, 4);
    } else {
      EXPECT_FALSE(item.locked_at);
    }
  }
}

TEST_F(DownloadBufferTest, AnUnchangedFailedEntryKeepsItsBackOff) {
  upsert({file("a")}, 1);
  // The book has had no claim, so its attempt_count is 0, for which the queue's schedule gives 5
  // seconds: 100 + 5 = 105.
  ASSERT_TRUE(record_cloud_book_buffer_failure(conn_, "b", "network down", std::nullopt, 100));
  // Time 200 is already past 105, yet the entry is left as failed: the upsert does not compare the
  // retry time with now.
  const CloudBookBufferItem kept = upsert({file("a")}, 200);
  EXPECT_EQ(kept.status, "failed");
  EXPECT_EQ(kept.next_attempt_at, 105);
  EXPECT_EQ(kept.last_error, "network down");
  // Still the time of the failure, because an upsert with nothing new writes nothing.
  EXPECT_EQ(kept.updated_at, 100);
  // A newer record of the book (another device stamped its upload time)
  // with the same files is kept, and the retry stays where it was.
  const BufferedCatalogEntry restamped{"b", R"({"book_uuid":"b","last_uploaded_at":250})"};
  const CloudBookBufferItem stamped = upsert({file("a")}, 250, false, restamped);
  EXPECT_EQ(stamped.status, "failed");
  EXPECT_EQ(stamped.next_attempt_at, 105);
  EXPECT_EQ(stamped.book_json, restamped.json);
  // The returned item is a patched copy on this path, so the table is read as well.
  EXPECT_EQ(text("SELECT book_json FROM cloud_book_buffer"), restamped.json);
  // Same sha256 but a different record, so the files no longer match and the book is queued with
  // its back-off cleared.
  const CloudBookBufferItem changed = upsert({file("a", R"(,"size_bytes":2)")}, 300);
  EXPECT_EQ(changed.status, "queued");
  EXPECT_FALSE(changed.next_attempt_at);
}

TEST_F(DownloadBufferTest, FailuresBackOffByAttemptAndKeepEachFilesOwnError) {
  // A class without its own schedule, or none at all, follows the queue's: 5, 15, 30, 60, 300,
  // then 900 seconds from attempt 6 on.
  EXPECT_EQ(
      std::vector<int64_t>({buffer_retry_delay_seconds("x", 1), buffer_retry_delay_seconds("x", 2),
                            buffer_retry_delay_seconds("x", 3), buffer_retry_delay_seconds("x", 4),
                            buffer_retry_delay_seconds("x", 5), buffer_retry_delay_seconds("x", 6),
                            buffer_retry_delay_seconds(std::nullopt, 7)}),
      std::vector<int64_t>({5, 15, 30, 60, 300, 900, 900}));
  std::vector<int64_t> pending;
  for (int64_t n = 1; n <= 4; ++n)
    pending.push_back(buffer_retry_delay_seconds("icloud_download_pending", n));
  EXPECT_EQ(pending, std::vector<int64_t>({15, 30, 60, 60}));

  // Three files cover the three outcomes: a is being downloaded and fails with the book, b has an
  // error of its own and keeps it, c has none and takes the book's text.
  upsert({file("a"), file("b"), file("c")}, 1);
  exec("UPDATE cloud_book_buffer SET status = 'downloading', attempt_count = 3, locked_at = 1");
  exec("UPDATE cloud_book_buffer_files SET status = 'downloading' WHERE sha256 = 'a'");
  exec("UPDATE cloud_book_buffer_files SET last_error = 'own' WHERE sha256 = 'b'");
  ASSERT_TRUE(record_cloud_book_buffer_failure(conn_, "b", "timeout", "server_stalled", 1000));
  // Attempt 3 waits 30 seconds, so the retry is at 1000 + 30 = 1030, and the dash shows that the
  // claim was released.
  EXPECT_EQ(*text("SELECT status || ' ' || next_attempt_at || ' ' || last_error || ' ' || "
                  "last_error_class || ' ' || coalesce(locked_at, '-') FROM cloud_book_buffer"),
            "failed 1030 timeout server_stalled -");
  // The class decides the delay, never the text.
  exec("UPDATE cloud_book_buffer SET status = 'downloading', attempt_count = 1");
  ASSERT_TRUE(
      record_cloud_book_buffer_failure(conn_, "b", "icloud_download_pending", std::nullopt, 1000));
  // Attempt 1 on the general schedule gives 1000 + 5; had the text been taken for the class, it
  // would be 1015.
  EXPECT_EQ(integer("SELECT next_attempt_at FROM cloud_book_buffer"), 1005);
  // The errors still come from the first failure, because the second one does not overwrite a text
  // already stored.
  EXPECT_EQ(*text("SELECT group_concat(sha256 || '=' || status || '/' || last_error, ' ') FROM "
                  "(SELECT * FROM cloud_book_buffer_files ORDER BY sha256)"),
            "a=failed/timeout b=queued/own c=queued/timeout");

  // The attempt count is still 1, so 5 seconds are added to a time 3 below the maximum, and the
  // sum has to stop at the maximum.
  const int64_t near_end = std::numeric_limits<int64_t>::max() - 3;
  ASSERT_TRUE(record_cloud_book_buffer_failure(conn_, "b", "timeout", std::nullopt, near_end));
  EXPECT_EQ(integer("SELECT next_attempt_at FROM cloud_book_buffer"),
            std::numeric_limits<int64_t>::max());
  // A book without a row is not an error: the updates match nothing.
  ASSERT_TRUE(record_cloud_book_buffer_failure(conn_, "no such book", "timeout", std::nullopt, 1));
}

// The book's failure and its files' are written together or not at all: a
// write of the files that fails (as a process killed between the two would
// leave them) leaves the book as it was, claimed and downloading.
TEST_F(DownloadBufferTest, AFailureIsRecordedForTheBookAndItsFilesAtOnce) {
  // The trigger below fires per updated row, so the book needs a file for it to refuse.
  upsert({file("a")}, 1);
  exec("UPDATE cloud_book_buffer SET status = 'downloading', attempt_count = 1, locked_at = 1");
  exec("UPDATE cloud_book_buffer_files SET status = 'downloading'");
  // RAISE(ABORT) undoes the failing statement alone, so the book's earlier update is taken back
  // only if the savepoint is rolled back.
  exec("CREATE TEMP TRIGGER files_refused BEFORE UPDATE ON cloud_book_buffer_files BEGIN "
       "SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(record_cloud_book_buffer_failure(conn_, "b", "timeout", std::nullopt, 100));
  EXPECT_EQ(*text("SELECT status || ' ' || coalesce(last_error, '-') || ' ' || locked_at FROM "
                  "cloud_book_buffer"),
            "downloading - 1");
  EXPECT_EQ(files(), "a=downloading");
  exec("DROP TRIGGER files_refused");
  // The same call works once the trigger is gone, so the refused attempt left the connection
  // usable.
  ASSERT_TRUE(record_cloud_book_buffer_failure(conn_, "b", "timeout", std::nullopt, 100));
  EXPECT_EQ(*text("SELECT status || ' ' || last_error FROM cloud_book_buffer"), "failed timeout");
  EXPECT_EQ(files(), "a=failed");
}

TEST_F(DownloadBufferTest, DownloadedFilesAndCompletionAreRecorded) {
  upsert({file("a")}, 1);
  ASSERT_TRUE(mark_cloud_book_buffer_file_downloaded(
      conn_, CloudBookDownloadedFile{file("a"), "/stage/a", "a", 42, true}, 7));
  // No row exists for zz; the call succeeds without creating one, which the row count of 1 below
  // confirms.
  ASSERT_TRUE(mark_cloud_book_buffer_file_downloaded(
      conn_, CloudBookDownloadedFile{file("zz"), "/stage/zz", "zz", 1, false}, 7));
  auto rows = load_cloud_book_buffer_files(conn_, "b");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().status, "downloaded");
  EXPECT_EQ(rows->front().staging_path, "/stage/a");
  // The whole text is compared, which fixes the member order and shows the file's record placed
  // unchanged in front.
  EXPECT_EQ(rows->front().download_json,
            R"({"file":{"uuid":"f-a","sha256":"a"},"local_path":"/stage/a","sha256":"a",)"
            R"("size_bytes":42,"reused_existing_file":true})");
  // A re-upsert keeps a downloaded file downloaded.
  upsert({file("a")}, 8);
  EXPECT_EQ(files(), "a=downloaded");
  // Stands in for the import taking the book; completion itself does not look at the status.
  set_status("restoring");
  ASSERT_TRUE(mark_cloud_book_buffer_done(conn_, "b", 9));
  EXPECT_EQ(*text("SELECT status || ' ' || completed_at || ' ' || updated_at FROM "
                  "cloud_book_buffer"),
            "done 9 9");
}

// Covers the overload that takes catalog records: both stored texts must equal what entry_to_json
// gives for the same record, and the file's row must carry its sha256.
TEST_F(DownloadBufferTest, CatalogRecordsAreStoredInTheirEncodedForm) {
  records::CloudBookCatalogEntry book;
  book.book_uuid = "b";
  book.title = "T";
  records::CloudBookFileCatalogEntry stored_file;
  stored_file.uuid = "f";
  stored_file.book_uuid = "b";
  stored_file.sha256 = "abc";
  stored_file.size_bytes = 3;
  const CloudBookBufferItem item =
      *upsert_cloud_book_buffer_item(conn_, book, {stored_file}, 1, false);
  EXPECT_EQ(item.book_json, records::entry_to_json(book));
  auto rows = load_cloud_book_buffer_files(conn_, "b");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().sha256, "abc");
  EXPECT_EQ(rows->front().file_json, records::entry_to_json(stored_file));
}

}  // namespace
}  // namespace bq::sync::local_state
