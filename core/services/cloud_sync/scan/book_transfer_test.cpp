// Book files between two data directories over one storage provider held in
// memory: a book uploaded by A is restored on B with the same digest, a
// download whose bytes do not match the catalog is refused and retried, and
// a book deleted on A leaves B.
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

class BookTransferTest : public testing::TwoDevicesInMemory {
 protected:
  void SetUp() override {
    TwoDevicesInMemory::SetUp();
    fs::create_directories(a_->dir / "books");
    std::ofstream(a_->dir / "books" / "one.epub", std::ios::binary) << "PK\x03\x04 book one bytes";
  }
};

// The files under the data directory's cloud cache, as paths relative to it.
std::vector<std::string> cache_files(const Device& d) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(d.dir / "cloud-cache", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), d.dir).string());
  }
  return out;
}

std::string sha256_of(const fs::path& path) {
  auto digest = sha256_file(path);
  return digest ? *digest : "(unreadable)";
}

TEST_F(BookTransferTest, ABookUploadedByOneDeviceIsStagedOnTheOtherWithTheSameDigest) {
  const std::string digest = sha256_of(a_->dir / "books" / "one.epub");
  auto uploaded = a_->run("manual", {}, true);
  ASSERT_TRUE(uploaded) << uploaded.error().chain();
  EXPECT_EQ(uploaded->upload.uploaded, 1);
  EXPECT_EQ(
      a_->text("SELECT status || ' ' || sha256 FROM cloud_book_files WHERE book_uuid = 'bk-1'"),
      "uploaded " + digest);
  EXPECT_TRUE(provider_->object("Brindlequay/v3/objects/books/" + digest));

  auto restored = b_->run("manual", {}, true);
  ASSERT_TRUE(restored) << restored.error().chain();
  EXPECT_EQ(restored->restored_book_uuids, std::vector<std::string>{"bk-1"});
  EXPECT_EQ(b_->queued_imports, std::vector<std::string>{"bk-1"});
  EXPECT_EQ(b_->text("SELECT status FROM cloud_book_buffer WHERE book_uuid = 'bk-1'"), "restoring");
  const std::string staged = b_->text(
      "SELECT staging_path FROM cloud_book_buffer_files WHERE book_uuid = 'bk-1' AND status = "
      "'downloaded'");
  EXPECT_EQ(sha256_of(staged), digest);
  // Only the verified file is left in the cache: no staged download beside it.
  const auto files = cache_files(*b_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::path(files[0]).filename(), "book.epub.partial");

  // A second run uploads nothing again and downloads nothing again.
  auto again = a_->run("manual", {}, true);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(again->upload.attempted, 0);
}

// A's library holds books bk-1 .. bk-`count`, all of them sent.
void upload_books(Device& a, int count) {
  for (int i = 2; i <= count; ++i) {
    std::ofstream(a.dir / "books" / fmt::format("b{}.epub", i), std::ios::binary)
        << "PK\x03\x04 book " << i;
    a.exec(
        fmt::format("INSERT INTO books (uuid, title, path, added_at, updated_at) VALUES "
                    "('bk-{0}', 'Book {0}', 'books/b{0}.epub', 1, 1)",
                    i));
  }
  for (int run = 0; run < 10; ++run) {
    auto uploaded = a.run("manual", {}, true);
    ASSERT_TRUE(uploaded) << uploaded.error().chain();
    if (a.count("SELECT COUNT(*) FROM cloud_book_files WHERE status = 'uploaded'") == count &&
        uploaded->upload.attempted == 0) {
      break;
    }
  }
  ASSERT_EQ(a.count("SELECT COUNT(*) FROM cloud_book_files WHERE status = 'uploaded'"), count);
}

// A run that a failed upload leaves partial names the book that failed, in
// the words a deferred run names what stood in its way; before, it only
// said that changes would sync later.
TEST_F(BookTransferTest, ARunLeftPartialByAFailedUploadSaysWhichBookFailed) {
  auto faulty = std::make_shared<sync::storage::FaultInjectingProvider>(
      provider_, std::vector<sync::storage::StorageFault>{{"put_file", 1}});
  Device c(root_ / "c", "c", faulty);
  fs::create_directories(c.dir / "books");
  std::ofstream(c.dir / "books" / "one.epub", std::ios::binary) << "PK\x03\x04 book one bytes";

  auto failed = c.run("manual", {}, true);
  ASSERT_TRUE(failed) << failed.error().chain();
  EXPECT_EQ(failed->completion, "partial");
  EXPECT_EQ(failed->upload.failed, 1);
  EXPECT_EQ(failed->user_message_en,
            "Some changes are saved locally and will sync later. What failed: the book \"One\" "
            "could not be uploaded.");
  ASSERT_TRUE(failed->failed_books);
  EXPECT_EQ(failed->failed_books->first_title, "One");
  EXPECT_EQ(failed->failed_books->count, 1);
}

TEST_F(BookTransferTest, OneRunRestoresEveryDueBookItsTimeAllowsNotAFixedCount) {
  constexpr int kBooks = 30;
  ASSERT_NO_FATAL_FAILURE(upload_books(*a_, kBooks));

  auto restored = b_->run("manual", {}, true);
  ASSERT_TRUE(restored) << restored.error().chain();
  EXPECT_EQ(restored->restored_book_uuids.size(), static_cast<size_t>(kBooks));
  EXPECT_EQ(b_->queued_imports.size(), static_cast<size_t>(kBooks));
}

// Books are fetched several at a time: one whose bytes are wrong fails
// alone, and every other book of the run is recorded and handed over.
TEST_F(BookTransferTest, ABadDownloadAmongThoseUnderWayFailsOnlyItsOwnBook) {
  constexpr int kBooks = 9;
  ASSERT_NO_FATAL_FAILURE(upload_books(*a_, kBooks));
  const std::string bad_digest = sha256_of(a_->dir / "books" / "b5.epub");
  const std::string path = "Brindlequay/v3/objects/books/" + bad_digest;
  ASSERT_TRUE(provider_->delete_object(path));
  ASSERT_TRUE(provider_->put_immutable(path, "not the book"));

  auto restored = b_->run("manual", {}, true);
  ASSERT_TRUE(restored) << restored.error().chain();
  EXPECT_EQ(restored->completion, "partial");
  EXPECT_EQ(restored->user_message_en,
            "The server's copy of a book is missing or damaged, so it could not be downloaded. "
            "The devices that hold the book are asked to send it again; a later sync downloads "
            "it. What failed: the book \"Book 5\" could not be downloaded.");
  std::vector<std::string> handed_over = b_->queued_imports;
  std::sort(handed_over.begin(), handed_over.end());
  EXPECT_EQ(handed_over, (std::vector<std::string>{"bk-1", "bk-2", "bk-3", "bk-4", "bk-6", "bk-7",
                                                   "bk-8", "bk-9"}));
  EXPECT_EQ(b_->text("SELECT group_concat(book_uuid || ' ' || status, ', ') FROM (SELECT * FROM "
                     "cloud_book_buffer WHERE status != 'restoring' ORDER BY book_uuid)"),
            "bk-5 failed");
  // Every handed-over book's file lies verified in the cache; the bad one
  // left nothing.
  EXPECT_EQ(b_->count("SELECT COUNT(*) FROM cloud_book_buffer_files WHERE status = 'downloaded'"),
            kBooks - 1);
  EXPECT_EQ(cache_files(*b_).size(), static_cast<size_t>(kBooks - 1));
}

// A run told to stop while books are being fetched records each book it
// had claimed (its bytes are verified and kept) and starts no other: the
// rest stay queued for the next run, which fetches only those.
TEST_F(BookTransferTest, ARunStoppedDuringTheDownloadsKeepsWhatItFetchedAndLeavesTheRestQueued) {
  constexpr int kBooks = 8;
  ASSERT_NO_FATAL_FAILURE(upload_books(*a_, kBooks));
  b_->host->stop_after_claims = 2;
  auto stopped = b_->run("manual", {}, true);
  ASSERT_TRUE(stopped) << stopped.error().chain();
  EXPECT_EQ(stopped->completion, "partial");
  EXPECT_EQ(b_->queued_imports.size(), 2u);
  EXPECT_EQ(b_->count("SELECT COUNT(*) FROM cloud_book_buffer WHERE status = 'restoring'"), 2);
  EXPECT_EQ(b_->count("SELECT COUNT(*) FROM cloud_book_buffer WHERE status = 'queued'"),
            kBooks - 2);
  EXPECT_EQ(cache_files(*b_).size(), 2u);

  b_->host->stop_early = false;
  auto resumed = b_->run("manual", {}, true);
  ASSERT_TRUE(resumed) << resumed.error().chain();
  EXPECT_EQ(b_->queued_imports.size(), static_cast<size_t>(kBooks));
  std::vector<std::string> all = b_->queued_imports;
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::unique(all.begin(), all.end()), all.end()) << "no book is handed over twice";
  EXPECT_EQ(b_->count("SELECT COUNT(*) FROM cloud_book_buffer WHERE status = 'restoring'"), kBooks);
}

// What a run killed at each point of B's download leaves behind, set up on
// a book B has just fetched: the next run finishes the book without waiting
// for the dead run's claim to go stale. A staged file that is complete and
// verified is handed over as it is (the object is gone from the server by
// then, so a fetch would fail); one whose bytes changed is fetched again.
TEST_F(BookTransferTest, ADownloadLeftByAKilledRunIsFinishedByTheNextRun) {
  const std::string digest = sha256_of(a_->dir / "books" / "one.epub");
  ASSERT_TRUE(a_->run("manual", {}, true));
  const std::string path = "Brindlequay/v3/objects/books/" + digest;
  const auto original = provider_->object(path);
  ASSERT_TRUE(original);
  const std::string bytes(original->bytes.begin(), original->bytes.end());
  struct Case {
    std::string name;
    // Turns the fetched book's rows into what the kill left: in each case
    // the book never reached the import queue.
    std::string left_by_kill;
    bool alter_staged_file;
    bool object_on_server;
  };
  const std::vector<Case> cases = {
      {"ready", "UPDATE cloud_book_buffer SET status = 'ready', locked_at = NULL", false, false},
      {"download_unrecorded",
       "UPDATE cloud_book_buffer SET status = 'downloading', locked_at = strftime('%s','now'); "
       "UPDATE cloud_book_buffer_files SET status = 'downloading', staging_path = NULL, "
       "download_json = NULL",
       false, false},
      {"hand_over_unrecorded",
       "UPDATE cloud_book_buffer SET status = 'restoring', locked_at = strftime('%s','now')", false,
       false},
      {"ready_staged_file_altered", "UPDATE cloud_book_buffer SET status = 'ready'", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device b(root_ / ("b-" + c.name), "b", provider_);
    auto fetched = b.run("manual", {}, true);
    ASSERT_TRUE(fetched) << fetched.error().chain();
    ASSERT_EQ(b.queued_imports, std::vector<std::string>{"bk-1"});
    const auto files = cache_files(b);
    ASSERT_EQ(files.size(), 1u);
    const fs::path staged = b.dir / files[0];
    b.exec("DELETE FROM book_import_jobs");
    b.exec(c.left_by_kill);
    if (c.alter_staged_file) std::ofstream(staged, std::ios::binary) << "PK\x03\x04 other bytes";
    if (!c.object_on_server) ASSERT_TRUE(provider_->delete_object(path));
    b.queued_imports.clear();

    auto next = b.run("manual");
    ASSERT_TRUE(next) << next.error().chain();
    EXPECT_EQ(next->completion, "completed") << next->user_message_en.value_or("");
    EXPECT_EQ(next->restored_book_uuids, std::vector<std::string>{"bk-1"});
    EXPECT_EQ(b.queued_imports, std::vector<std::string>{"bk-1"});
    EXPECT_EQ(b.text("SELECT status FROM cloud_book_buffer"), "restoring");
    EXPECT_EQ(sha256_of(b.text("SELECT staging_path FROM cloud_book_buffer_files")), digest);
    if (!c.object_on_server) ASSERT_TRUE(provider_->put_immutable(path, bytes));
  }
}

// A book the account holds and this device does not (its download failed
// and waits for its retry) keeps every later run from saying it completed,
// and the run says how many books are missing.
TEST_F(BookTransferTest, NoRunCompletesWhileABookOfTheAccountIsMissing) {
  const std::string digest = sha256_of(a_->dir / "books" / "one.epub");
  ASSERT_TRUE(a_->run("manual", {}, true));
  const std::string path = "Brindlequay/v3/objects/books/" + digest;
  ASSERT_TRUE(provider_->delete_object(path));
  ASSERT_TRUE(provider_->put_immutable(path, "not the book"));
  auto refused = b_->run("manual", {}, true);
  ASSERT_TRUE(refused) << refused.error().chain();
  ASSERT_EQ(refused->completion, "partial");
  // The retry is not due yet.
  b_->exec("UPDATE cloud_book_buffer SET next_attempt_at = strftime('%s', 'now') + 3600");

  auto later = b_->run("manual");
  ASSERT_TRUE(later) << later.error().chain();
  EXPECT_EQ(later->completion, "partial");
  EXPECT_EQ(later->user_message_en,
            "Some changes are saved locally and will sync later. What failed: 1 book of the "
            "account is not on this device yet.");

  // A book kept off this device is not missing.
  b_->exec("INSERT INTO local_only_books VALUES ('bk-1')");
  auto kept_off = b_->run("manual");
  ASSERT_TRUE(kept_off) << kept_off.error().chain();
  EXPECT_EQ(kept_off->completion, "completed") << kept_off->user_message_en.value_or("");
}

// A book whose record from the other device cannot be read, or names no
// object on the server to fetch, fails its download under a code of its
// own, which the activity list shows in the interface's words, where it
// showed the general text; nothing of it is fetched, and the other books
// are downloaded.
TEST_F(BookTransferTest, ABookWhoseRecordCannotBeReadOrNamesNoObjectFailsUnderItsOwnCode) {
  struct Case {
    const char* name;
    std::string book;
    std::string damage;  // run on B's buffer before its download is tried again
    std::string code;
  };
  const std::vector<Case> cases = {
      {"the book's record unreadable", "bk-2",
       "UPDATE cloud_book_buffer SET book_json = '{\"book_uuid\": 7}' WHERE book_uuid = 'bk-2'",
       "remote_book_record_unreadable"},
      {"a file's record unreadable", "bk-3",
       "UPDATE cloud_book_buffer_files SET file_json = 'not a record' WHERE book_uuid = 'bk-3'",
       "remote_book_record_unreadable"},
      {"a file's record with no path or id", "bk-4",
       "UPDATE cloud_book_buffer_files SET file_json = json_remove(file_json, '$.cloud_path', "
       "'$.file_id') WHERE book_uuid = 'bk-4'",
       "remote_book_path_invalid"},
      {"a file's record with a path outside the content", "bk-5",
       "UPDATE cloud_book_buffer_files SET file_json = json_set(file_json, '$.cloud_path', "
       "'Brindlequay/v3/heads/writer.json') WHERE book_uuid = 'bk-5'",
       "remote_book_path_invalid"},
  };
  ASSERT_NO_FATAL_FAILURE(upload_books(*a_, 5));
  // The records as B's run took them into its buffer, damaged before its
  // downloads begin.
  b_->host->before_first_claim = [&] {
    for (const Case& c : cases) b_->exec(c.damage);
  };

  auto run = b_->run("manual", {}, true);
  ASSERT_TRUE(run) << run.error().chain();
  EXPECT_EQ(run->completion, "partial");
  EXPECT_EQ(b_->queued_imports, std::vector<std::string>{"bk-1"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(b_->text("SELECT status FROM cloud_book_buffer WHERE book_uuid = '" + c.book + "'"),
              "failed");
    const auto failed = std::find_if(b_->events.begin(), b_->events.end(), [&](const auto& e) {
      return e.find(R"("book_uuid":")" + c.book + "\"") != std::string::npos &&
             e.find(R"("status":"Failed")") != std::string::npos;
    });
    ASSERT_NE(failed, b_->events.end());
    EXPECT_NE(failed->find(R"("error":{"code":")" + c.code + "\""), std::string::npos) << *failed;
  }
  // Only the book whose records were whole lies in the cache.
  EXPECT_EQ(cache_files(*b_).size(), 1u);
}

// What a run that is sending the book leaves in A's library: the book's
// file claimed by its upload slice, and its lease with the heartbeat
// `heartbeat_age` seconds old.
void leave_run_sending_the_book(Device& d, int64_t heartbeat_age) {
  const int64_t now = d.library_host->now_unix_seconds();
  ASSERT_TRUE(d.library_host->reconcile_book_files(now));
  d.exec(fmt::format(
      "UPDATE cloud_book_files SET status = 'uploading', run_id = 'sending-slice', locked_at = "
      "{0}, attempt_count = 1, updated_at = {0} WHERE book_uuid = 'bk-1'",
      now - 20));
  d.exec(fmt::format(
      "INSERT INTO cloud_sync_run_leases(account_key, run_id, acquired_at, heartbeat_at, "
      "stale_after, generation) VALUES('{}', 'sending-run', {}, {}, 120, 1)",
      testing::kAccount, now - heartbeat_age - 30, now - heartbeat_age));
}

// A run killed while it sent a book leaves the book claimed and its lease
// behind. The run that takes the lease over once it is stale sends the book
// at once instead of waiting for the claim to go stale as well. While the
// lease is live a run only joins and the claim stays.
TEST_F(BookTransferTest, TheRunThatTakesOverADeadRunsLeaseSendsTheBookItWasSending) {
  const std::string digest = sha256_of(a_->dir / "books" / "one.epub");
  leave_run_sending_the_book(*a_, 121);
  auto resumed = a_->run("manual");
  ASSERT_TRUE(resumed) << resumed.error().chain();
  EXPECT_EQ(resumed->completion, "completed") << resumed->user_message_en.value_or("");
  EXPECT_EQ(resumed->upload.uploaded, 1);
  EXPECT_EQ(
      a_->text("SELECT status || ' ' || sha256 FROM cloud_book_files WHERE book_uuid = 'bk-1'"),
      "uploaded " + digest);
  EXPECT_TRUE(provider_->object("Brindlequay/v3/objects/books/" + digest));
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM cloud_sync_run_leases"), 0) << "lease given back";
}

TEST_F(BookTransferTest, ARunWhileAnotherHoldsALiveLeaseJoinsAndLeavesItsClaims) {
  leave_run_sending_the_book(*a_, 10);
  auto joined = a_->run("manual");
  ASSERT_TRUE(joined) << joined.error().chain();
  EXPECT_EQ(joined->completion, "joined");
  EXPECT_EQ(joined->joined_run_id, "sending-run");
  EXPECT_EQ(a_->text("SELECT status || ' ' || run_id FROM cloud_book_files"),
            "uploading sending-slice");
}

TEST_F(BookTransferTest, AnObjectChangedOnTheServerIsRefusedThenRestoredOnceItMatches) {
  const std::string digest = sha256_of(a_->dir / "books" / "one.epub");
  ASSERT_TRUE(a_->run("manual", {}, true));
  const std::string path = "Brindlequay/v3/objects/books/" + digest;
  const auto original = provider_->object(path);
  ASSERT_TRUE(original);
  ASSERT_TRUE(provider_->delete_object(path));
  ASSERT_TRUE(provider_->put_immutable(path, "not the book"));

  auto refused = b_->run("manual", {}, true);
  ASSERT_TRUE(refused) << refused.error().chain();
  // The run does not call itself complete: it says which book failed, and
  // that the server's copy is what failed it.
  EXPECT_EQ(refused->completion, "partial");
  EXPECT_EQ(refused->user_error_code, "remote_book_unavailable");
  EXPECT_EQ(refused->user_message_en,
            "The server's copy of a book is missing or damaged, so it could not be downloaded. "
            "The devices that hold the book are asked to send it again; a later sync downloads "
            "it. What failed: the book \"One\" could not be downloaded.");
  EXPECT_TRUE(refused->restored_book_uuids.empty());
  EXPECT_TRUE(b_->queued_imports.empty());
  EXPECT_EQ(b_->text("SELECT status FROM cloud_book_buffer WHERE book_uuid = 'bk-1'"), "failed");
  EXPECT_NE(b_->text("SELECT last_error FROM cloud_book_buffer WHERE book_uuid = 'bk-1'")
                .find("file-backed book file sha256 mismatch for " + path + ": expected " + digest),
            std::string::npos);
  EXPECT_EQ(b_->count("SELECT COUNT(*) FROM cloud_sync_logs WHERE stage = 'cloud_download_failed'"),
            1);
  EXPECT_TRUE(cache_files(*b_).empty());

  ASSERT_TRUE(provider_->delete_object(path));
  const std::string bytes(original->bytes.begin(), original->bytes.end());
  ASSERT_TRUE(provider_->put_immutable(path, bytes));
  b_->exec("UPDATE cloud_book_buffer SET next_attempt_at = 0 WHERE book_uuid = 'bk-1'");
  auto retried = b_->run("manual", {}, true);
  ASSERT_TRUE(retried) << retried.error().chain();
  EXPECT_EQ(b_->queued_imports, std::vector<std::string>{"bk-1"});
  EXPECT_EQ(sha256_of(b_->text("SELECT staging_path FROM cloud_book_buffer_files")), digest);
}

// B's clock runs ahead of A's, so every record B sends is later than A's
// deletion whatever the seconds the runs fall in. B holds the book too and
// has its catalog record queued to go up (as a first sync leaves it); that
// record is no change of the book and must not bring it back.
TEST_F(BookTransferTest, ABookDeletedOnOneDeviceLeavesTheOtherAndItsObjectIsLeftToCollection) {
  b_ = std::make_unique<Device>(root_ / "b-ahead", "b", provider_, 30);
  const std::string digest = sha256_of(a_->dir / "books" / "one.epub");
  ASSERT_TRUE(a_->run("manual", {}, true));
  ASSERT_TRUE(b_->run("manual", {}, true));
  ASSERT_EQ(b_->count("SELECT COUNT(*) FROM books WHERE uuid = 'bk-1'"), 1);

  a_->exec("DELETE FROM books WHERE uuid = 'bk-1'");
  a_->exec(
      "INSERT INTO cloud_sync_queue (uuid, entity_type, entity_uuid, book_uuid, operation, "
      "direction, status, priority, attempt_count, payload_json, created_at, updated_at) VALUES "
      "('del-1', 'cloud_book', 'bk-1', 'bk-1', 'delete_book', 'remote_delete', 'queued', 10, 0, "
      "'{\"book_uuid\":\"bk-1\",\"title\":\"One\"}', 1, 1)");
  auto deleted = a_->run("manual");
  ASSERT_TRUE(deleted) << deleted.error().chain();
  EXPECT_EQ(
      a_->text("SELECT status || ' ' || operation FROM cloud_sync_queue WHERE uuid = 'del-1'"),
      "done delete_storage");
  // The book's content object goes only through the log's garbage collection.
  EXPECT_TRUE(provider_->object("Brindlequay/v3/objects/books/" + digest));

  auto pulled = b_->run("manual");
  ASSERT_TRUE(pulled) << pulled.error().chain();
  EXPECT_EQ(b_->count("SELECT COUNT(*) FROM books WHERE uuid = 'bk-1'"), 0);
}

TEST_F(BookTransferTest,
       AnUploadedObjectMissingFromTheServerIsFoundByThePresenceCheckAndSentAgain) {
  const std::string digest = sha256_of(a_->dir / "books" / "one.epub");
  ASSERT_TRUE(a_->run("manual", {}, true));
  const std::string path = "Brindlequay/v3/objects/books/" + digest;
  ASSERT_TRUE(provider_->delete_object(path));

  // An ordinary run trusts the local record.
  ASSERT_TRUE(a_->run("manual"));
  EXPECT_FALSE(provider_->object(path));

  auto checked = check_remote_book_presence(*a_->host, *a_->engine, *a_->objects, true);
  ASSERT_TRUE(checked) << checked.error().chain();
  EXPECT_EQ(checked->listed, 1);
  EXPECT_EQ(checked->requeued, 1);
  EXPECT_EQ(checked->repaired, 0);
  EXPECT_EQ(a_->text("SELECT status FROM cloud_book_files"), "pending");
  EXPECT_EQ(a_->text("SELECT file_key FROM cloud_sync_logs WHERE stage = 'remote_object_missing'"),
            "bk-1:" + digest);

  auto resent = a_->run("manual");
  ASSERT_TRUE(resent) << resent.error().chain();
  EXPECT_EQ(resent->upload.uploaded, 1);
  EXPECT_TRUE(provider_->object(path));
  EXPECT_EQ(a_->text("SELECT status FROM cloud_book_files"), "uploaded");
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM cloud_book_files"), 1);
}

TEST_F(BookTransferTest, AStorageCleanUpDeletesEachOwnObjectOnceAndLeavesContentToCollection) {
  const std::string digest = sha256_of(a_->dir / "books" / "one.epub");
  ASSERT_TRUE(a_->run("manual", {}, true));
  ASSERT_TRUE(provider_->put_immutable("Brindlequay/books/bk-1/one.epub", "old layout"));
  a_->exec(fmt::format(
      "INSERT INTO cloud_sync_queue (uuid, entity_type, entity_uuid, book_uuid, operation, "
      "direction, status, priority, attempt_count, payload_json, created_at, updated_at) VALUES "
      "('clean-1', 'cloud_book', 'bk-1', 'bk-1', 'delete_storage', 'remote_delete', 'queued', 10, "
      "0, '{{\"cloudObjectIds\":[\" Brindlequay/books/bk-1/one.epub?v=2 \", "
      "\"Brindlequay/books/bk-1/one.epub\", \"\", 7, \"Brindlequay/v3/objects/books/{}\"], "
      "\"catalog_committed\":true}}', 1, 1), "
      "('clean-2', 'cloud_book', 'bk-9', 'bk-9', 'delete_storage', 'remote_delete', 'queued', 5, "
      "0, 'not json', 1, 1)",
      digest));
  auto run = a_->run("manual");
  ASSERT_TRUE(run) << run.error().chain();
  EXPECT_EQ(a_->text("SELECT group_concat(uuid || ' ' || status, ', ') FROM "
                     "(SELECT * FROM cloud_sync_queue WHERE direction = 'remote_delete' "
                     "ORDER BY uuid)"),
            "clean-1 done, clean-2 done");
  EXPECT_FALSE(provider_->object("Brindlequay/books/bk-1/one.epub"));
  EXPECT_TRUE(provider_->object("Brindlequay/v3/objects/books/" + digest));
}

}  // namespace
}  // namespace bq::cloud_sync
