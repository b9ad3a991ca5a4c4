// Two data directories synchronised by normal passes through one lighttpd
// WebDAV server: what one writes, the other reads after one run each, and a
// further run of the writer publishes nothing new. The same through s3rver
// as shipped, whose listings differ from S3's.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "core/sync/providers/s3/s3_client.h"
#include "core/utils/sha256.h"
#include "testing/sync/lighttpd_devices.h"
#include "testing/sync/s3_servers.h"

namespace bq::cloud_sync {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using SyncPassOnServer = testing::LighttpdDevicesTest;

TEST_F(SyncPassOnServer, NotesReachTheOtherDeviceThroughLighttpd) {
  Device& a = *a_;
  Device& b = *b_;
  for (int i = 0; i < 3; ++i) {
    a.exec(
        fmt::format("INSERT INTO notes (uuid, title, content, related_book_uuid, created_at, "
                    "updated_at) VALUES ('n{0}', 'Note', 'text {0}', 'bk-1', 10, {1})",
                    i, 100 + i));
  }
  auto pushed = a.run();
  ASSERT_TRUE(pushed) << pushed.error().chain();
  EXPECT_EQ(pushed->completion, "completed") << pushed->user_message_en.value_or("");
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM notes WHERE sync_status = 'synced'"), 3);

  auto pulled = b.run();
  ASSERT_TRUE(pulled) << pulled.error().chain();
  EXPECT_EQ(pulled->completion, "completed");
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM notes"), 3);

  const auto files = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(server_->document_root())) {
      if (e.is_regular_file() && e.path().string().find("transaction") != std::string::npos) {
        names.push_back(e.path().string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  // A's first run queued the library book's catalog record; this run
  // commits it.
  ASSERT_TRUE(a.run());
  const auto before = files();
  EXPECT_FALSE(before.empty());
  auto again = a.run();
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(files(), before) << "a run with nothing to do commits nothing";
}

TEST_F(SyncPassOnServer, ABookFileReachesTheOtherDeviceThroughLighttpdWithItsDigest) {
  Device& a = *a_;
  Device& b = *b_;
  fs::create_directories(a.dir / "books");
  {
    std::ofstream out(a.dir / "books" / "one.epub", std::ios::binary);
    for (int i = 0; i < 20000; ++i) out << "line " << i << " of the book\n";
  }
  const std::string digest = sha256_file(a.dir / "books" / "one.epub").value();

  auto uploaded = a.run("manual", {}, true);
  ASSERT_TRUE(uploaded) << uploaded.error().chain();
  EXPECT_EQ(uploaded->upload.uploaded, 1);
  EXPECT_TRUE(fs::exists(server_->document_root() / "Brindlequay/v3/objects/books" / digest));

  auto restored = b.run("manual", {}, true);
  ASSERT_TRUE(restored) << restored.error().chain();
  EXPECT_EQ(b.queued_imports, std::vector<std::string>{"bk-1"});
  EXPECT_EQ(sha256_file(b.text("SELECT staging_path FROM cloud_book_buffer_files")).value(),
            digest);
}

TEST_F(SyncPassOnServer, ABookObjectRemovedFromTheServerIsUploadedAgainByARepairRun) {
  Device& a = *a_;
  fs::create_directories(a.dir / "books");
  std::ofstream(a.dir / "books" / "one.epub", std::ios::binary) << "PK\x03\x04 the book";
  const std::string digest = sha256_file(a.dir / "books" / "one.epub").value();
  const fs::path object = server_->document_root() / "Brindlequay/v3/objects/books" / digest;

  auto uploaded = a.run("manual", {}, true);
  ASSERT_TRUE(uploaded) << uploaded.error().chain();
  ASSERT_TRUE(fs::exists(object));
  ASSERT_TRUE(fs::remove(object));

  // The catalogue still lists the file, so an ordinary run notices nothing;
  // the repair run checks every object and sends the missing one again.
  auto repaired = a.run("full_inventory_repair", {}, true);
  ASSERT_TRUE(repaired) << repaired.error().chain();
  EXPECT_EQ(repaired->upload.uploaded, 1);
  ASSERT_TRUE(fs::exists(object));
  EXPECT_EQ(sha256_file(object).value(), digest);
  EXPECT_EQ(a.text("SELECT group_concat(status) FROM cloud_book_files"), "uploaded");

  // Once it is back, the next repair run finds nothing missing.
  auto checked = a.run("full_inventory_repair", {}, true);
  ASSERT_TRUE(checked) << checked.error().chain();
  EXPECT_EQ(checked->upload.attempted, 0);
  EXPECT_EQ(a.text("SELECT group_concat(status) FROM cloud_book_files"), "uploaded");
}

// Two devices on one s3rver as it ships: no conditional writes, and
// delimited listings that name a folder only when an object lies directly
// in it.
class SyncPassOnPlainS3 : public testing::ServerDevicesTest {
 protected:
  Status start_server(const fs::path& dir) override {
    sync::testing::S3ServerOptions options;
    options.as_shipped = true;
    server_ = BQ_TRY(sync::testing::S3TestServer::start(dir, options));
    return {};
  }
  void stop_server() override { server_.reset(); }
  std::shared_ptr<sync::storage::FileBackedStorageProvider> provider() override {
    auto client = sync::providers::s3::new_s3_client(server_->connection("library"),
                                                     sync::storage::unrestricted_request_governor(),
                                                     server_->http_options());
    EXPECT_TRUE(client) << client.error().chain();
    return std::shared_ptr<sync::storage::FileBackedStorageProvider>(std::move(*client));
  }

  std::unique_ptr<sync::testing::S3TestServer> server_;
};

TEST_F(SyncPassOnPlainS3, NotesWrittenOnEachDeviceReachTheOther) {
  Device& a = *a_;
  Device& b = *b_;
  a.exec(
      "INSERT INTO notes (uuid, title, content, related_book_uuid, created_at, updated_at) "
      "VALUES ('na', 'From A', 'written on A', 'bk-1', 10, 100)");
  for (Device* device : {&a, &a, &b}) {
    auto run = device->run();
    ASSERT_TRUE(run) << run.error().chain();
    EXPECT_EQ(run->completion, "completed") << run->user_message_en.value_or("");
  }
  EXPECT_EQ(b.text("SELECT content FROM notes WHERE uuid = 'na'"), "written on A");

  b.exec(
      "INSERT INTO notes (uuid, title, content, related_book_uuid, created_at, updated_at) "
      "VALUES ('nb', 'From B', 'written on B', 'bk-1', 10, 200)");
  for (Device* device : {&b, &b, &a}) {
    auto run = device->run();
    ASSERT_TRUE(run) << run.error().chain();
    EXPECT_EQ(run->completion, "completed") << run->user_message_en.value_or("");
  }
  EXPECT_EQ(a.text("SELECT content FROM notes WHERE uuid = 'nb'"), "written on B");
}

}  // namespace
}  // namespace bq::cloud_sync
