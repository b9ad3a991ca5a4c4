// Two data directories synchronised by normal passes through one lighttpd
// WebDAV server: what one writes, the other reads after one run each, and a
// further run of the writer publishes nothing new.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/services/cloud_sync/scan/sync_pass_test_support.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/storage/request_governor.h"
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
    const auto before = files();
    EXPECT_FALSE(before.empty());
    auto again = a.run();
    ASSERT_TRUE(again) << again.error().chain();
    EXPECT_EQ(files(), before) << "a run with nothing to do commits nothing";
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace bq::cloud_sync
