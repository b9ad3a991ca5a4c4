/*
 * Runs the export and the cache clearing through the dispatcher and checks both the replies and
 * what is on disk afterwards. The fixture points the cache home below the test's own directory, so
 * that clearing works on files the tests put there. Rows come from exec() and files from write().
 * The export test then reads its archive back with the zip reader and opens the database inside it
 * on a connection of its own.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"
#include "core/db/connection.h"
#include "core/services/data_export/export_lock.h"
#include "core/services/data_export/export_records.h"
#include "core/utils/sha256.h"
#include "formats/archive/zip_reader.h"

namespace bq::app::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The environment variable belongs to the whole process, so it is set before the states are
// registered and removed again in TearDown, or later tests in the same process would see a
// directory of this one.
class DataMaintenanceCommandsTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    // Must come first, because the next line already builds a path from dir_.
    CommandTest::SetUp();
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    manage_states();
  }
  void TearDown() override {
    ::unsetenv("XDG_CACHE_HOME");
    CommandTest::TearDown();
  }
  static void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before a command looks for them.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  fs::path app_dir() const { return app_->app_data_dir(); }
};

TEST_F(DataMaintenanceCommandsTest, ExportWritesTheArchiveWhereTheUserChose) {
  // One row for each promise checked below: a book whose file goes along, a secret setting, and
  // sync state that must stay behind.
  exec("INSERT INTO books (uuid, title, path) VALUES ('b1', 'One', 'src/b1/one.epub')");
  exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('tts.api_key', 'secret-key')");
  exec("INSERT INTO cloud_sync_state (key, value) VALUES ('cloud.pull.x', '1')");
  write(app_dir() / "src" / "b1" / "one.epub", "epub bytes");
  const fs::path chosen = dir_ / "out" / "Brindlequay-export-1700000000.zip";
  fs::create_directories(chosen.parent_path());
  const auto raw = call("export_app_data", {{"outputPath", chosen.string()}});
  ASSERT_TRUE(raw.ok) << raw.json;
  // Checked on the raw text, because parsing into json sorts the keys and would hide their order.
  EXPECT_TRUE(raw.json.starts_with("{\"output_path\":")) << raw.json;
  EXPECT_NE(raw.json.find("\"exported_files\":2,\"exported_bytes\":"), std::string::npos);
  const json reply = json::parse(raw.json);
  EXPECT_EQ(reply["output_path"], chosen.string());
  EXPECT_EQ(reply["exported_files"], 2);
  EXPECT_EQ(reply["warning_count"], 0);
  // Only the archive is left in the chosen folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(chosen.parent_path()))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{chosen.filename()});

  auto opened = formats::archive::ArchiveSource::open_file(chosen);
  ASSERT_TRUE(opened);
  auto zip = formats::archive::ZipDirectory::open(opened->source, {1000, 1 << 20});
  ASSERT_TRUE(zip);
  // The archive has four entries, yet the reply counts two files: entry 0, the database, and entry
  // 1, the book.
  ASSERT_EQ(zip->file_count(), 4u);
  EXPECT_EQ(zip->file(1).name, "files/books/b1/one.epub");
  // The book's share is 10, the length of "epub bytes"; the rest is the uncompressed size of the
  // database entry.
  EXPECT_EQ(reply["exported_bytes"], zip->file(0).uncompressed_size + 10);

  // The archive's database holds no secret and no sync state.
  const fs::path db_copy = dir_ / "copy.db";
  {
    auto reader = formats::archive::open_entry_reader(*zip, opened->source, 0);
    ASSERT_TRUE(reader);
    // Copied in pieces of up to 65536 bytes until a read gives 0 or fails. The enclosing block
    // closes the stream, so the copy is flushed before SQLite opens it.
    std::ofstream out(db_copy, std::ios::binary);
    std::vector<uint8_t> buf(65536);
    for (auto n = (*reader)->read(buf); n && *n; n = (*reader)->read(buf)) {
      out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(*n));
    }
  }
  auto copy = db::Connection::open_read_only(db_copy);
  ASSERT_TRUE(copy);
  auto secret = copy->prepare("SELECT value FROM settings WHERE key = 'tts.api_key'");
  // A step that gives true means a row was found, so the setting's key is expected to survive in
  // the copy; the sync state below must have no rows at all.
  ASSERT_TRUE(secret && *secret->step());
  EXPECT_EQ(*secret->text(0), "");
  auto state = copy->prepare("SELECT count(*) FROM cloud_sync_state");
  ASSERT_TRUE(state && *state->step());
  EXPECT_EQ(*state->integer(0), 0);

  // A second export to the same path replaces the archive.
  EXPECT_EQ(ok("export_app_data", {{"outputPath", chosen.string()}})["exported_files"], 2);
  EXPECT_EQ(error("export_app_data", {{"outputPath", (dir_ / "out" / "").string()}}),
            "missing export filename");
  // Without the key the refusal comes from reading the arguments, before any export work, and its
  // text names the key.
  EXPECT_NE(error("export_app_data", json::object()).find("outputPath"), std::string::npos);
}

TEST_F(DataMaintenanceCommandsTest, ClearCacheReportsEightCategoriesAndARunningExport) {
  const auto raw = call("clear_cache");
  ASSERT_TRUE(raw.ok) << raw.json;
  // Pins the key order and "data_exports" as the first category; the indexes used further down
  // rely on that order.
  EXPECT_TRUE(raw.json.starts_with(
      R"({"removed_files":0,"removed_dirs":0,"removed_bytes":0,"categories":[{"kind":"data_exports","removed_files":0,"removed_dirs":0,"removed_bytes":0,"error":null},)"))
      << raw.json;
  const json fresh = json::parse(raw.json);
  ASSERT_EQ(fresh["categories"].size(), 8u);
  for (const auto& c : fresh["categories"]) EXPECT_TRUE(c["error"].is_null()) << c.dump();

  write(app_dir() / "reader-cache" / "x.xhtml", "12345");
  write(dir_ / "cache" / "com.morvai.brindlequay" / "BookCoverThumbnails" / "v2" / "old.jpg",
        "thumb");
  // Held until the test ends, so the clearing meets a lock that is taken. Only the export category
  // reports it: the command still succeeds and the other categories are still cleared.
  auto held = data_export::acquire_data_export_lock(app_dir());
  ASSERT_TRUE(held);
  const json used = ok("clear_cache");
  ASSERT_EQ(used["categories"].size(), 8u);
  EXPECT_EQ(used["categories"][0]["kind"], "data_exports");
  EXPECT_EQ(used["categories"][0]["error"], "a data export is already running");
  EXPECT_EQ(used["categories"][2]["kind"], "text_epub_cache");
  // The five bytes of "12345" written above.
  EXPECT_EQ(used["categories"][2]["removed_bytes"], 5);
  EXPECT_FALSE(fs::exists(app_dir() / "reader-cache"));
  EXPECT_FALSE(
      fs::exists(dir_ / "cache" / "com.morvai.brindlequay" / "BookCoverThumbnails" / "v2"));
}

// Pending sync work keeps the downloaded books: the refusal carries its code
// and how much work is left, for the page to say so.
TEST_F(DataMaintenanceCommandsTest, PendingSyncWorkRefusesClearingUnderItsCode) {
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, "
      "created_at, updated_at) VALUES ('q', 'note', 'n', 'upsert', 'push', 1, 1)");
  write(app_dir() / "cloud-cache" / "book.epub", "downloaded");
  const auto refused = call("clear_cache");
  ASSERT_FALSE(refused.ok);
  // One queued row gives the 1 at the end of the message and in `count`, which is sent as a
  // string, not a number.
  EXPECT_EQ(refused.json, testing::error_json("cloud_sync_has_pending_work",
                                              "cloud_sync_has_pending_work:1", {{"count", "1"}}));
  // The refusal has to come before this directory is touched.
  EXPECT_TRUE(fs::exists(app_dir() / "cloud-cache" / "book.epub"));
}

}  // namespace
}  // namespace bq::app::commands
