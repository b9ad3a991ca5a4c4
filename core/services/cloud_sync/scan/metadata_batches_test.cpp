// The metadata batches on one data directory: queued book-metadata tasks
// committed in batches of twenty, a book whose entry cannot be built failing
// alone, and the time budget stopping before the next batch.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "core/services/cloud_sync/scan/book_phases.h"
#include "core/services/cloud_sync/scan/sync_pass_test_support.h"
#include "core/sync/storage/memory_provider.h"

namespace bq::cloud_sync {
namespace {

namespace fs = std::filesystem;
using testing::Device;

// Each test gets its own temporary directory and one device, "a", whose remote storage lives in
// memory, so no state passes from one test to the next.
class MetadataBatchesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable buffer; afterwards
    // tmpl holds the path that was really created.
    std::string tmpl = (fs::temp_directory_path() / "bq_metadata_batches_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    d_ = std::make_unique<Device>(root_ / "a", "a",
                                  std::make_shared<sync::storage::MemoryStorageProvider>());
    // The tests compare exact counts of queue rows, so the queue must hold only what queue_books
    // puts there.
    d_->exec("DELETE FROM cloud_sync_queue");
  }
  void TearDown() override {
    // The device goes before the directory its data lives in.
    d_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Queues `count` books' metadata; books whose number is in `missing` have
  // no library row, so their entry cannot be built.
  void queue_books(int count, std::set<int> missing = {}) {
    for (int i = 0; i < count; ++i) {
      if (!missing.contains(i)) {
        d_->exec(
            fmt::format("INSERT INTO books (uuid, title, path, added_at, updated_at) VALUES "
                        "('m-{0:02}', 'Meta {0}', 'books/m{0}.epub', 1, 1)",
                        i));
      }
      d_->exec(fmt::format(
          "INSERT INTO cloud_sync_queue (uuid, entity_type, entity_uuid, book_uuid, operation, "
          "direction, status, priority, attempt_count, payload_json, created_at, updated_at) "
          "VALUES ('q-{0:02}', 'cloud_book', 'm-{0:02}', 'm-{0:02}', 'upsert', 'upload', 'queued', "
          "0, 0, '{{}}', 1, {0})",
          i));
    }
  }

  fs::path root_;
  std::unique_ptr<Device> d_;
};

TEST_F(MetadataBatchesTest, DueTasksAreCommittedInBatchesOfTwentyAndEnterTheCommittedSet) {
  queue_books(45);
  BookUploadRunState state;
  // With no budget a slow machine cannot end the run between batches. 45 tasks take claims of 20,
  // 20 and 5; the fourth claim is empty and returns without setting slice_yielded.
  state.time_budget_seconds.reset();
  auto committed = upload_book_metadata(*d_->host, *d_->engine, false, state);
  ASSERT_TRUE(committed) << committed.error().chain();
  EXPECT_EQ(*committed, 45);
  EXPECT_EQ(state.committed_books.size(), 45u);
  EXPECT_FALSE(state.slice_yielded);
  EXPECT_EQ(d_->count("SELECT COUNT(*) FROM cloud_sync_queue WHERE status = 'done'"), 45);
  EXPECT_EQ(d_->count("SELECT COUNT(*) FROM cloud_sync_logs"), 0);
}

TEST_F(MetadataBatchesTest, ABookWhoseEntryCannotBeBuiltFailsAloneInItsBatch) {
  queue_books(20, {7});
  BookUploadRunState state;
  auto committed = upload_book_metadata(*d_->host, *d_->engine, false, state);
  ASSERT_TRUE(committed) << committed.error().chain();
  EXPECT_EQ(*committed, 19);
  // One comparison checks both number and identity: a second unfinished row would join the text
  // after a comma.
  EXPECT_EQ(d_->text("SELECT group_concat(uuid) FROM cloud_sync_queue WHERE status != 'done'"),
            "q-07");
  EXPECT_EQ(d_->text("SELECT status FROM cloud_sync_queue WHERE uuid = 'q-07'"), "failed");
  EXPECT_FALSE(state.committed_books.contains("m-07"));
}

TEST_F(MetadataBatchesTest, ASpentBudgetStopsBeforeTheSecondBatchAndSaysSo) {
  queue_books(25);
  BookUploadRunState state;
  // A budget of 0 counts as spent at once, but the check is skipped for batch 0. So 20 of the 25
  // tasks are sent, and the check before batch 1 leaves 5 queued.
  state.time_budget_seconds = 0;
  auto committed = upload_book_metadata(*d_->host, *d_->engine, false, state);
  ASSERT_TRUE(committed) << committed.error().chain();
  EXPECT_EQ(*committed, 20);
  EXPECT_TRUE(state.slice_yielded);
  EXPECT_EQ(d_->count("SELECT COUNT(*) FROM cloud_sync_queue WHERE status = 'queued'"), 5);
}

}  // namespace
}  // namespace bq::cloud_sync
