// The upload slice on one data directory: which book-file rows a slice
// claims for the options it is given, what happens to each kind of row, and
// the closing progress the front end is shown.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/services/cloud_sync/scan/book_phases.h"
#include "core/services/cloud_sync/scan/sync_pass_test_support.h"
#include "core/sync/storage/fault_provider.h"
#include "core/sync/storage/memory_provider.h"
#include "core/utils/sha256.h"

namespace bq::cloud_sync {
namespace {

namespace fs = std::filesystem;
using testing::Device;

class BookUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "bq_book_upload_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A device with one pending, one failed and one stored-but-uncommitted
  // file whose file id is blank (no commit can list it), each of its own
  // book.
  std::unique_ptr<Device> device(const std::string& name,
                                 std::vector<sync::storage::StorageFault> faults = {}) {
    provider_ = std::make_shared<sync::storage::MemoryStorageProvider>();
    faults_ = std::make_shared<sync::storage::FaultInjectingProvider>(provider_, std::move(faults));
    auto d = std::make_unique<Device>(root_ / name, name, faults_);
    fs::create_directories(d->dir / "books");
    for (std::string_view book : {"p", "f", "c"}) {
      std::ofstream(d->dir / "books" / fmt::format("{}.epub", book)) << "bytes of " << book;
      d->exec(
          fmt::format("INSERT INTO books (uuid, title, path, added_at, updated_at) VALUES "
                      "('bk-{0}', 'Book {0}', 'books/{0}.epub', 1, 1)",
                      book));
    }
    d->exec(
        "INSERT INTO cloud_book_files (uuid, book_uuid, local_path, file_id, cloud_path, status, "
        "queued_at, queue_position, updated_at) VALUES "
        "('f-p', 'bk-p', 'books/p.epub', NULL, NULL, 'pending', 1, 1, 1), "
        "('f-f', 'bk-f', 'books/f.epub', NULL, NULL, 'failed', 1, 2, 1), "
        "('f-c', 'bk-c', 'books/c.epub', '  ', 'Brindlequay/v3/objects/books/x', "
        "'catalog_pending', 1, 3, 1)");
    return d;
  }

  fs::path root_;
  std::shared_ptr<sync::storage::MemoryStorageProvider> provider_;
  std::shared_ptr<sync::storage::FaultInjectingProvider> faults_;
};

std::string outcome(Device& d) {
  return d.text(
      "SELECT group_concat(uuid || '=' || status, ' ') FROM "
      "(SELECT uuid, status FROM cloud_book_files ORDER BY uuid)");
}

TEST_F(BookUploadTest, TheOptionsDecideWhichRowsOneSliceClaims) {
  struct Case {
    std::string name;
    BookUploadOptions options;
    bool in_slices;
    std::string expected;
  };
  BookUploadOptions retry;
  retry.retry_failed_only = true;
  BookUploadOptions chosen;
  chosen.file_uuids = std::vector<std::string>{"f-p", "f-f", "f-c"};
  BookUploadOptions stored_only;
  stored_only.statuses = std::vector<std::string>{"catalog_pending"};
  const Case cases[] = {
      {"defaults", {}, false, "f-c=uploaded f-f=failed f-p=uploaded"},
      {"retry", retry, false, "f-c=uploaded f-f=uploaded f-p=pending"},
      {"chosen", chosen, false, "f-c=uploaded f-f=uploaded f-p=uploaded"},
      {"given", stored_only, false, "f-c=uploaded f-f=failed f-p=pending"},
      // The loop claims pending rows when no statuses are given, whatever
      // else the options say.
      {"loop", retry, true, "f-c=uploaded f-f=failed f-p=uploaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = device(c.name);
    BookUploadRunState state;
    state.time_budget_seconds.reset();
    auto summary = c.in_slices ? upload_cloud_book_files_in_slices(
                                     *d->host, *d->engine, *d->objects, "reader", c.options, state)
                               : upload_cloud_book_files(*d->host, *d->engine, *d->objects,
                                                         "reader", c.options, state, false);
    ASSERT_TRUE(summary) << summary.error().chain();
    EXPECT_EQ(outcome(*d), c.expected);
    // A stored row is always offered, and one without a file id, which no
    // commit could list, is sent again and takes the new receipt.
    EXPECT_EQ(d->text("SELECT coalesce(last_error, '-') || ' ' || file_id FROM cloud_book_files "
                      "WHERE uuid = 'f-c'"),
              "- Brindlequay/v3/objects/books/" + sha256_hex(std::string_view("bytes of c")));
  }
}

TEST_F(BookUploadTest, TheClosingProgressCountsWhatTheSliceDid) {
  auto d = device("progress");
  fs::remove(d->dir / "books" / "p.epub");
  BookUploadOptions options;
  options.activity = true;
  BookUploadRunState state;
  auto summary =
      upload_cloud_book_files(*d->host, *d->engine, *d->objects, "reader", options, state, true);
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_EQ(summary->attempted, 2);
  EXPECT_EQ(summary->uploaded, 1);
  EXPECT_EQ(summary->failed, 1);
  ASSERT_FALSE(d->events.empty());
  // The book that failed is told with its failure as the interface reads
  // it, its code and fields, beside the sentence for the log.
  const auto failed = std::find_if(d->events.begin(), d->events.end(), [](const std::string& e) {
    return e.find(R"("book_uuid":"bk-p")") != std::string::npos &&
           e.find(R"("status":"Failed")") != std::string::npos;
  });
  ASSERT_NE(failed, d->events.end());
  EXPECT_NE(failed->find(R"("error":{"code":"book_file_missing","message":")"), std::string::npos)
      << *failed;
  EXPECT_NE(d->events.back().find(R"("kind":"cloud_book_file_upload")"), std::string::npos);
  EXPECT_NE(
      d->events.back().find(
          R"("status":"Failed","detail":"activity.cloud.upload_failed","count":1,"total":2})"),
      std::string::npos)
      << d->events.back();
  // The error row is written without diagnostics; the informational ones are not.
  EXPECT_EQ(d->text("SELECT group_concat(stage, ',') FROM cloud_sync_logs"), "mark_failed");
  EXPECT_TRUE(state.committed_books.contains("bk-c"));
}

TEST_F(BookUploadTest, ASliceThatFindsNothingEndsTheLoopAndReportsZeroOfZero) {
  auto d = device("empty");
  d->exec("DELETE FROM cloud_book_files");
  BookUploadOptions options;
  options.activity = true;
  BookUploadRunState state;
  auto summary = upload_cloud_book_files_in_slices(*d->host, *d->engine, *d->objects, "reader",
                                                   options, state);
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_EQ(summary->attempted, 0);
  EXPECT_FALSE(state.slice_yielded);
  EXPECT_NE(d->events.back().find(
                R"("status":"Success","detail":"activity.cloud.upload_done","count":0,"total":0})"),
            std::string::npos)
      << d->events.back();
}

TEST_F(BookUploadTest, SubmittedUploadsSettleByVisibilityAndTimeOutAfterHalfAnHour) {
  auto d = device("settle");
  d->exec("DELETE FROM cloud_book_files");
  const int64_t now = d->host->now_unix_seconds();
  const std::string visible = "Brindlequay/v3/objects/books/visible";
  ASSERT_TRUE(provider_->put_immutable(visible, "bytes"));
  // Each row's `updated_at` is when it was submitted.
  d->exec(fmt::format(
      "INSERT INTO cloud_book_files (uuid, book_uuid, local_path, file_id, cloud_path, sha256, "
      "status, queued_at, queue_position, updated_at) VALUES "
      "('s-seen', 'bk-p', 'books/p.epub', NULL, '{0}', 'abc', 'submitted', 1, 1, {1}), "
      "('s-late', 'bk-f', 'books/f.epub', 'Brindlequay/v3/objects/books/gone', NULL, NULL, "
      "'submitted', 1, 2, {2}), "
      "('s-young', 'bk-c', 'books/c.epub', 'Brindlequay/v3/objects/books/gone', NULL, NULL, "
      "'submitted', 1, 3, {3})",
      visible, now - 5000, now - 1800, now - 1700));
  BookUploadRunState state;
  auto counts = settle_submitted_book_uploads(*d->host, *d->engine, *d->objects, false, state);
  ASSERT_TRUE(counts) << counts.error().chain();
  EXPECT_EQ(counts->checked, 3);
  EXPECT_EQ(counts->uploaded, 1);
  EXPECT_EQ(counts->in_progress, 1);
  EXPECT_EQ(counts->failed, 1);
  EXPECT_EQ(outcome(*d), "s-late=failed s-seen=uploaded s-young=submitted");
  // Seen only by its path, the object is recorded under that path twice.
  EXPECT_EQ(d->text("SELECT file_id || ' ' || cloud_path FROM cloud_book_files WHERE uuid = "
                    "'s-seen'"),
            visible + " " + visible);
  EXPECT_EQ(d->text("SELECT last_error FROM cloud_book_files WHERE uuid = 's-late'"),
            "Cloud upload confirmation timed out; retry to resubmit the file.");
}

// A book whose file is gone from this computer: the row fails, and the
// slice names the book by its title and the missing file as the failure.
TEST_F(BookUploadTest, ABookWhoseFileIsGoneIsNamedAndItsFailureTold) {
  auto d = device("gone");
  d->exec("DELETE FROM cloud_book_files WHERE uuid != 'f-p'");
  fs::remove(d->dir / "books" / "p.epub");
  BookUploadRunState state;
  auto summary =
      upload_cloud_book_files(*d->host, *d->engine, *d->objects, "reader", {}, state, true);
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_EQ(summary->failed, 1);
  EXPECT_EQ(outcome(*d), "f-p=failed");
  EXPECT_EQ(state.failed_uploads.failure_class(), std::optional<std::string>("book_file_missing"));
  EXPECT_EQ(state.failed_uploads.describe("uploaded"), "the book \"Book p\" could not be uploaded");
  // The row keeps the class, for the runs that find the upload still owed.
  EXPECT_EQ(d->text("SELECT last_error_class FROM cloud_book_files"), "book_file_missing");
  EXPECT_EQ(faults_->calls("put_file"), 0);
}

// A store with room for the book but not for the transaction that lists
// it: the book is stored, the row is not marked sent but keeps its receipt
// for the next commit, and the slice names the full store. The next slice
// commits it without sending the book again.
TEST_F(BookUploadTest, AFullStoreRefusingTheCatalogCommitKeepsTheStoredBookOwed) {
  domain::CloudRemoteError full;
  full.provider = "webdav";
  full.kind = domain::CloudRemoteErrorKind::StorageQuotaExceeded;
  full.operation = "put";
  full.http_status = 507;
  auto d = device("full", {{"put_immutable", 1, sync::storage::FaultAction::Fail, full}});
  d->exec("DELETE FROM cloud_book_files WHERE uuid != 'f-p'");
  const std::string object =
      "Brindlequay/v3/objects/books/" + sha256_hex(std::string_view("bytes of p"));

  BookUploadRunState state;
  auto summary =
      upload_cloud_book_files(*d->host, *d->engine, *d->objects, "reader", {}, state, true);
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_EQ(summary->uploaded, 0);
  EXPECT_EQ(summary->failed, 1);
  EXPECT_EQ(state.failed_uploads.failure_class(), std::optional<std::string>("storage_full"));
  EXPECT_EQ(outcome(*d), "f-p=catalog_pending");
  EXPECT_EQ(d->text("SELECT last_error_class FROM cloud_book_files"), "storage_full");
  EXPECT_EQ(d->text("SELECT cloud_path FROM cloud_book_files"), object);
  ASSERT_TRUE(provider_->stat(object).value());

  d->exec("UPDATE cloud_book_files SET next_attempt_at = NULL");
  const int sends = faults_->calls("put_file");
  BookUploadRunState next;
  summary = upload_cloud_book_files(*d->host, *d->engine, *d->objects, "reader", {}, next, true);
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_EQ(summary->uploaded, 1);
  EXPECT_EQ(outcome(*d), "f-p=uploaded");
  EXPECT_EQ(faults_->calls("put_file"), sends);
  EXPECT_FALSE(next.failed_uploads.failure_class());
}

}  // namespace
}  // namespace bq::cloud_sync
