// Two data directories synchronised by normal passes through one lighttpd
// WebDAV server: what one writes, the other reads after one run each, and a
// further run of the writer publishes nothing new.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "core/services/cloud_sync/scan/sync_pass_test_support.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/storage/request_governor.h"
#include "core/utils/sha256.h"
#include "testing/sync/webdav_servers.h"

namespace bq::cloud_sync {
namespace {

namespace fs = std::filesystem;
using testing::Device;

TEST(SyncPassOnServer, NotesReachTheOtherDeviceThroughLighttpd) {
  std::string tmpl = (fs::temp_directory_path() / "bq_sync_pass_server_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl;
  {
    auto server = sync::testing::WebDavTestServer::start(sync::testing::WebDavServerKind::kLighttpd,
                                                         root / "server");
    ASSERT_TRUE(server) << server.error().chain();
    const auto provider = [&] {
      return std::shared_ptr<sync::storage::FileBackedStorageProvider>(
          sync::providers::webdav::new_webdav_client(
              (*server)->url(), (*server)->user(), (*server)->password(), std::nullopt,
              sync::storage::unrestricted_request_governor()));
    };
    Device a(root / "a", "a", provider());
    Device b(root / "b", "b", provider());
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
      for (const auto& e : fs::recursive_directory_iterator((*server)->document_root())) {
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
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

TEST(SyncPassOnServer, ABookFileReachesTheOtherDeviceThroughLighttpdWithItsDigest) {
  std::string tmpl = (fs::temp_directory_path() / "bq_sync_pass_server_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl;
  {
    auto server = sync::testing::WebDavTestServer::start(sync::testing::WebDavServerKind::kLighttpd,
                                                         root / "server");
    ASSERT_TRUE(server) << server.error().chain();
    const auto provider = [&] {
      return std::shared_ptr<sync::storage::FileBackedStorageProvider>(
          sync::providers::webdav::new_webdav_client(
              (*server)->url(), (*server)->user(), (*server)->password(), std::nullopt,
              sync::storage::unrestricted_request_governor()));
    };
    Device a(root / "a", "a", provider());
    Device b(root / "b", "b", provider());
    fs::create_directories(a.dir / "books");
    {
      std::ofstream out(a.dir / "books" / "one.epub", std::ios::binary);
      for (int i = 0; i < 20000; ++i) out << "line " << i << " of the book\n";
    }
    const std::string digest = sha256_file(a.dir / "books" / "one.epub").value();

    auto uploaded = a.run("manual", {}, true);
    ASSERT_TRUE(uploaded) << uploaded.error().chain();
    EXPECT_EQ(uploaded->upload.uploaded, 1);
    EXPECT_TRUE(fs::exists((*server)->document_root() / "Brindlequay/v3/objects/books" / digest));

    auto restored = b.run("manual", {}, true);
    ASSERT_TRUE(restored) << restored.error().chain();
    EXPECT_EQ(b.queued_imports, std::vector<std::string>{"bk-1"});
    EXPECT_EQ(sha256_file(b.text("SELECT staging_path FROM cloud_book_buffer_files")).value(),
              digest);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace bq::cloud_sync
