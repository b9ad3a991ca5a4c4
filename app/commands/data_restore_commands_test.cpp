#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"
#include "app/commands/import_commands.h"

namespace bq::app::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DataRestoreCommandsTest : public testing::CommandTest {
 protected:
  // Without the full-text index: every search step of the restore fails.
  void SetUp() override {
    CommandTest::SetUp();
    manage_states(/*search_index=*/false);
  }
  void TearDown() override {
    // The index worker the restore started holds the handle; let it end.
    auto signal = book_import_runtime(*app_);
    const auto idle = [&] {
      std::lock_guard lock(signal->index_worker_mutex);
      return !signal->index_worker.scheduled && !signal->index_worker.running;
    };
    for (int i = 0; i < 6000 && !idle(); ++i) app_->pump_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(idle());
    CommandTest::TearDown();
  }
  static void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  fs::path app_dir() const { return app_->app_data_dir(); }
};

// A library that lost a book and a note since its export gets them back: the
// book is queued for indexing and the queue announced; the note that the
// missing full-text index cannot take is logged, not counted against the
// restore.
TEST_F(DataRestoreCommandsTest, ARestoreQueuesIndexingAnnouncesItAndCountsOnlyItsOwnWarnings) {
  write(app_dir() / "src/b1/b1.source.md", "# One\n\nSome text to index.\n");
  exec(
      "INSERT INTO books (uuid, title, path, updated_at) VALUES ('b1', 'One', "
      "'src/b1/b1.source.md', 5);"
      "INSERT INTO notes (uuid, content, created_at, updated_at) VALUES ('n1', 'a note', 1, 5)");
  const fs::path archive = dir_ / "out" / "library.zip";
  fs::create_directories(archive.parent_path());
  ASSERT_TRUE(call("export_app_data", {{"outputPath", archive.string()}}).ok);
  exec("DELETE FROM books; DELETE FROM notes; DELETE FROM book_index_jobs");
  fs::remove_all(app_dir() / "src");
  (void)app_->take_events();

  const json reply = ok("restore_app_data", {{"inputPath", archive.string()}});
  EXPECT_EQ(reply["restored_books"], 1);
  EXPECT_EQ(reply["warning_count"], 0) << reply.dump();
  EXPECT_EQ(reply["skipped_books"], json::array());
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_index_jobs WHERE book_uuid = 'b1'"), 1);
  int queue_events = 0;
  for (const auto& event : app_->take_events()) {
    if (event.event == kBookImportQueueChangedEvent) ++queue_events;
  }
  EXPECT_GE(queue_events, 1);
}

}  // namespace
}  // namespace bq::app::commands
