/*
 * Runs the upload steps on a test database: rows are seeded with SQL, a step is called on conn_,
 * and the stored columns are read back. Claiming, listing, storing content and failing a run are
 * covered, then the metadata claim and the row written for a restored book. Times are passed in as
 * small integers, so retry times can be checked exactly. Several checks join column values into
 * one string, which column() keeps readable by quoting text.
 */
#include "core/sync/local_state/book_files/upload_claims.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/sync/local_state/book_files/uploaded_book_file_row.h"
#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

class UploadClaimsTest : public test_support::LocalStateTest {
 protected:
  // A book with its file record; `extra` sets further columns.
  void file(std::string_view uuid, std::string_view status, int64_t position,
            std::string_view extra = "") {
    // Each file gets a book of its own, since cloud_book_files takes one row per book_uuid:
    // insert_cloud_book_file_row resolves its conflicts on that column.
    exec(fmt::format("INSERT OR IGNORE INTO books(uuid, title, path) VALUES ('book-{0}', 'T', "
                     "'src/{0}.epub')",
                     uuid));
    exec(fmt::format(
        "INSERT INTO cloud_book_files(uuid, book_uuid, local_path, status, queued_at, "
        "queue_position, updated_at) VALUES ('{0}', 'book-{0}', 'src/{0}.epub', '{1}', 1, {2}, 1)",
        uuid, status, position));
    // The text goes into the SET clause as it stands and runs after the insert, so it can also
    // replace defaults such as updated_at = 1.
    if (!extra.empty()) {
      exec(fmt::format("UPDATE cloud_book_files SET {} WHERE uuid = '{}'", extra, uuid));
    }
  }
  std::vector<std::string> uuids(const std::vector<CloudBookFileRecord>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.uuid);
    return out;
  }
  std::string column(std::string_view uuid, std::string_view name) {
    return text(fmt::format("SELECT quote({}) FROM cloud_book_files WHERE uuid = '{}'", name, uuid))
        .value_or("<none>");
  }
};

// Content already stored is not sent again, so claiming "s" keeps its remote names and its attempt
// count of 3. Claiming "p" starts a new upload, which clears the names and raises the count from 2
// to 3.
TEST_F(UploadClaimsTest, ClaimFollowsTheStatusFilterAndKeepsStoredContent) {
  file("p", "pending", 1, "attempt_count = 2, file_id = 'old', cloud_path = 'old/path'");
  file("s", "content_stored", 2,
       "attempt_count = 3, file_id = 'f', cloud_path = 'c', uploaded_at = 7");
  file("u", "uploaded", 3);

  // "catalog_pending" alone brings the rows whose content is stored.
  auto claimed = claim_cloud_book_files_for_upload(conn_, 10, {"catalog_pending"}, std::nullopt,
                                                   "run-1", 100);
  ASSERT_TRUE(claimed) << claimed.error().display();
  EXPECT_EQ(uuids(*claimed), std::vector<std::string>{"s"});
  EXPECT_EQ(column("s", "status"), "'catalog_pending'");
  EXPECT_EQ(column("s", "file_id") + column("s", "cloud_path") + column("s", "uploaded_at"),
            "'f''c'7");
  EXPECT_EQ(column("s", "attempt_count"), "3");

  // The default filter claims the pending row, clears its remote names and
  // counts the attempt; the run's earlier claim is returned too.
  claimed = claim_cloud_book_files_for_upload(conn_, 10, {}, std::nullopt, "run-1", 101);
  ASSERT_TRUE(claimed);
  // The result is in upload order, not claim order: "p" has position 1 and "s" position 2, though
  // "s" was claimed first.
  EXPECT_EQ(uuids(*claimed), (std::vector<std::string>{"p", "s"}));
  EXPECT_EQ(column("p", "status") + column("p", "file_id") + column("p", "cloud_path"),
            "'uploading'NULLNULL");
  EXPECT_EQ(column("p", "attempt_count") + column("p", "run_id") + column("p", "locked_at"),
            "3'run-1'101");
  EXPECT_EQ(column("u", "status"), "'uploaded'");

  // A status that cannot be claimed is an error, not a filter that matches nothing.
  auto refused = claim_cloud_book_files_for_upload(conn_, 10, {"uploaded"}, std::nullopt, "r", 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Unsupported cloud book file upload status: uploaded");
}

// Of 105 due rows the first case takes 1, as limit 0 is raised to 1. The second still finds 104
// and takes 100, so it is the cap that stops it and not a lack of rows.
TEST_F(UploadClaimsTest, ClaimLimitsAndRetryTimes) {
  for (int i = 0; i < 105; ++i) file(fmt::format("r{:03}", i), "pending", i);
  // Position -1 would put this row first in every claim; only its retry time of 500, after the
  // claim time of 100, keeps it out.
  file("later", "failed", -1, "next_attempt_at = 500");

  struct Case {
    int64_t limit;
    size_t claimed;
  };
  for (const Case c : {Case{0, 1}, Case{1000, 100}}) {
    // Each case needs its own run id, because a claim returns all files the run holds: with a
    // shared id the second would return 101.
    const std::string run = fmt::format("run-{}", c.limit);
    auto claimed = claim_cloud_book_files_for_upload(conn_, c.limit, {}, std::nullopt, run, 100);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->size(), c.claimed) << c.limit;
  }
  // Not yet due: neither claimed nor touched.
  EXPECT_EQ(column("later", "status") + column("later", "run_id"), "'failed'NULL");

  // With a list of rows only those are considered, in upload order.
  exec("UPDATE cloud_book_files SET status = 'pending', run_id = NULL");
  auto listed = claim_cloud_book_files_for_upload(
      conn_, 10, {"failed", "pending"}, std::vector<std::string>{"r050", "later", "r003"}, "run-x",
      100);
  ASSERT_TRUE(listed);
  EXPECT_EQ(uuids(*listed), (std::vector<std::string>{"r003", "r050"}));
}

// An 'uploading' row that no run holds counts as submitted once it has a remote name, as "orphan"
// does. Names of blanks only do not count, and "held" still belongs to a run.
TEST_F(UploadClaimsTest, ListsSubmittedAndUploadedFiles) {
  file("sub", "submitted", 1, "updated_at = 5");
  file("orphan", "uploading", 2, "cloud_path = ' books/x ', updated_at = 6");
  file("blank", "uploading", 3, "file_id = '  ', cloud_path = '', updated_at = 7");
  file("held", "uploading", 4, "cloud_path = 'c', run_id = 'r', locked_at = 1");
  file("up2", "uploaded", 5, "uploaded_at = 20");
  file("up1", "uploaded", 6, "uploaded_at = 10");

  auto submitted = list_submitted_cloud_book_files(conn_, 10);
  ASSERT_TRUE(submitted);
  EXPECT_EQ(uuids(*submitted), (std::vector<std::string>{"sub", "orphan"}));
  // Limit 0 is raised to 1, and "up1" comes first for its earlier uploaded_at of 10, although
  // "up2" is ahead of it in queue position.
  auto uploaded = list_uploaded_cloud_book_files(conn_, 0);
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(uuids(*uploaded), std::vector<std::string>{"up1"});

  for (int i = 0; i < 510; ++i) file(fmt::format("s{:03}", i), "submitted", 10 + i);
  for (int i = 0; i < 510; ++i) file(fmt::format("u{:03}", i), "uploaded", 600 + i);
  // Both lists have 512 matching rows, the 510 added here and two from above. The submitted list
  // is cut to 500, while the uploaded list has no such cap.
  EXPECT_EQ(list_submitted_cloud_book_files(conn_, 10000)->size(), 500u);
  EXPECT_EQ(list_uploaded_cloud_book_files(conn_, 10000)->size(), 512u);
}

TEST_F(UploadClaimsTest, ContentStoredKeepsItsReceipt) {
  EXPECT_EQ(book_file_content_receipt_json("F", "P", "H", 10, 20),
            R"({"cloud_path":"P","file_id":"F","sha256":"H","size_bytes":10,"stored_at":20})");
  file("a", "uploading", 1, "run_id = 'r', locked_at = 3, last_error = 'x'");
  ASSERT_TRUE(mark_cloud_book_file_content_stored(conn_, "a", "F", "P", "H", 10, 20));
  EXPECT_EQ(column("a", "status") + column("a", "remote_outcome") + column("a", "run_id") +
                column("a", "locked_at") + column("a", "last_error"),
            "'content_stored''content_stored'NULLNULLNULL");
  EXPECT_EQ(column("a", "content_receipt_json"),
            R"('{"cloud_path":"P","file_id":"F","sha256":"H","size_bytes":10,"stored_at":20}')");
  // Two values of 20 joined: both columns take the stored_at time.
  EXPECT_EQ(column("a", "content_stored_at") + column("a", "updated_at"), "2020");
}

// Each record is updated on its own, so when "c" fails, the changes to "a" and "b" stay and "d" is
// not reached. The file in 'uploading' becomes 'failed' and is due 5 later, at 105. The one whose
// content is stored keeps 'catalog_pending' and is due 30 later, at 130.
TEST_F(UploadClaimsTest, FailingARunStopsAtTheFirstFailedRecord) {
  file("a", "uploading", 1, "run_id = 'r', attempt_count = 1");
  file("b", "catalog_pending", 2, "run_id = 'r', remote_outcome = 'content_stored'");
  file("c", "uploading", 3, "run_id = 'r'");
  file("d", "uploading", 4, "run_id = 'r'");
  file("other", "uploading", 5, "run_id = 'q'");
  // The third record's update fails.
  exec(
      "CREATE TRIGGER refuse_c BEFORE UPDATE ON cloud_book_files WHEN old.uuid = 'c' BEGIN "
      "SELECT RAISE(ABORT, 'refused'); END");
  auto failed = fail_run_cloud_book_files(conn_, "r", "boom", 100);
  ASSERT_FALSE(failed);
  EXPECT_EQ(column("a", "status") + column("a", "next_attempt_at"), "'failed'105");
  EXPECT_EQ(column("b", "status") + column("b", "next_attempt_at"), "'catalog_pending'130");
  EXPECT_EQ(column("c", "status") + column("d", "status"), "'uploading''uploading'");

  exec("DROP TRIGGER refuse_c");
  // A text that names the oversized code fails the records like any other:
  // only a typed outcome blocks one.
  auto counted =
      fail_run_cloud_book_files(conn_, "r", "cloud_sync_entity_payload_too_large", 200);
  ASSERT_TRUE(counted);
  // Only "c" and "d" are counted, because the first call already dealt with "a" and "b".
  EXPECT_EQ(*counted, 2);
  EXPECT_EQ(column("c", "status") + column("d", "status") + column("d", "next_attempt_at"),
            "'failed''failed'205");
  EXPECT_EQ(column("other", "status"), "'uploading'");
}

// updated_at falls as the number rises: q59 has 41, q58 has 42 and q07 has 93. q07 leads only
// through its priority of 9. With b59 left out 59 rows remain, so the result of 50 comes from the
// cap.
TEST_F(UploadClaimsTest, MetadataClaimSkipsLocalOnlyBooksAndIsCapped) {
  for (int i = 0; i < 60; ++i) {
    exec(fmt::format(
        "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, "
        "status, priority, created_at, updated_at) VALUES ('q{:02}', 'cloud_book', 'b{:02}', "
        "'upsert', 'upload', 'queued', {}, 1, {})",
        i, i, i == 7 ? 9 : 0, 100 - i));
  }
  exec("INSERT INTO local_only_books VALUES ('b59')");
  auto claimed = claim_cloud_book_metadata_uploads(conn_, 1000, 50);
  ASSERT_TRUE(claimed);
  ASSERT_EQ(claimed->size(), 50u);
  EXPECT_EQ((*claimed)[0].uuid, "q07");  // highest priority first
  EXPECT_EQ((*claimed)[1].uuid, "q58");  // then oldest change; q59 is local-only
  for (const auto& item : *claimed) {
    EXPECT_NE(item.entity_uuid, "b59");
    EXPECT_EQ(item.status, "running");
    EXPECT_EQ(item.attempt_count, 1);
  }
}

TEST_F(UploadClaimsTest, RestoredFileRowKeepsItsUuid) {
  auto first = insert_cloud_book_file_row(conn_, "b1", "src/a.epub", std::nullopt, "books/a",
                                          "h1", 10, "application/epub+zip", 5, 6);
  ASSERT_TRUE(first) << first.error().display();
  // Leaves a failure on the row, so that the second insert has an error and a status to clear.
  exec("UPDATE cloud_book_files SET last_error = 'x', status = 'failed' WHERE book_uuid = 'b1'");
  auto second = insert_cloud_book_file_row(conn_, "b1", "src/b.pdf", "fid", std::nullopt, "h2",
                                           20, "application/pdf", std::nullopt, 9);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->uuid, first->uuid);
  EXPECT_EQ(second->local_path, "src/b.pdf");
  EXPECT_EQ(second->file_id, "fid");
  // Absent values overwrite too: the "books/a" path and the upload time 5 of the first call do not
  // survive the second.
  EXPECT_EQ(second->cloud_path, std::nullopt);
  EXPECT_EQ(second->sha256, "h2");
  EXPECT_EQ(second->status, "uploaded");
  EXPECT_EQ(second->last_error, std::nullopt);
  EXPECT_EQ(second->uploaded_at, std::nullopt);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_book_files"), 1);
}

}  // namespace
}  // namespace bq::sync::local_state
