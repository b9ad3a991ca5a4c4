// The remote state load over the WebDAV servers a user may sync through:
// lighttpd (heads replaced by compare-and-swap) and rclone (conditional
// writes ignored, so the heads come from the head generations). A byte
// flipped on the server in another writer's transaction degrades the load,
// naming that transaction, while every other writer's records load.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/sync/engine/file_backed_store.h"
#include "core/sync/engine/head_anchors.h"
#include "core/sync/engine/load_test_support.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/records/engine_errors.h"
#include "core/utils/uuid.h"
#include "testing/sync/webdav_servers.h"

namespace bq::sync::engine {
namespace {

namespace fs = std::filesystem;
using log::testing::note;
using sync::testing::WebDavServerKind;
using sync::testing::WebDavTestServer;
using testing::PublishedWriter;

struct Case {
  WebDavServerKind kind;
  std::string_view name;
};
const Case kCases[] = {{WebDavServerKind::kLighttpd, "lighttpd"},
                       {WebDavServerKind::kRclone, "rclone"}};

std::vector<std::string> entity_uuids(const std::vector<CloudFileBackedChangeRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.entity_uuid);
  std::sort(out.begin(), out.end());
  return out;
}

class RemoteLoadOnServers : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    work_ = fs::temp_directory_path() /
            fmt::format("bq-engine-load-{}-{}", GetParam().name, new_uuid_string());
    auto started = WebDavTestServer::start(GetParam().kind, work_ / "server");
    ASSERT_TRUE(started) << started.error().chain();
    server_ = std::move(*started);
    provider_ = providers::webdav::new_webdav_client(server_->url(), server_->user(),
                                                     server_->password(), std::nullopt,
                                                     storage::unrestricted_request_governor());
  }
  void TearDown() override {
    server_.reset();
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }

  // Commits the records as `writer` would, publishing both its head
  // document and its head-generation anchor.
  void commit(PublishedWriter& writer, std::vector<CloudFileBackedChangeRecord> records) {
    writer.commit(std::move(records));
    auto context = make_engine_context(writer.head().writer_id, "e", provider_, nullptr, false);
    ASSERT_TRUE(context);
    auto anchored = publish_head_anchor(*context, writer.head(), 100);
    ASSERT_TRUE(anchored) << anchored.error().chain();
  }
  // Flips one byte of a stored object in the server's own files.
  void flip_on_server(const std::string& path) {
    const fs::path file = server_->document_root() / path;
    std::string bytes;
    {
      std::ifstream in(file, std::ios::binary);
      ASSERT_TRUE(in) << file;
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    bytes[bytes.size() / 2] ^= 0x01;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

  fs::path work_;
  std::unique_ptr<WebDavTestServer> server_;
  std::shared_ptr<storage::FileBackedStorageProvider> provider_;
};

TEST_P(RemoteLoadOnServers, AByteFlippedInAnotherWritersTransactionDegradesTheLoad) {
  PublishedWriter a(*provider_, "a"), b(*provider_, "b");
  commit(a, {note("n1", "one")});
  commit(a, {note("n2", "two")});
  commit(b, {note("n3", "three")});
  const auto damaged = b.references().back();

  auto store = FileBackedV3Store::open("me", "e", provider_, nullptr).value();
  ASSERT_TRUE(store.load_remote_state()) << store.load_remote_state().error().chain();
  EXPECT_EQ(entity_uuids(store.database_state().lock()->records),
            (std::vector<std::string>{"n1", "n2", "n3"}));
  // On rclone the heads come from the anchors, on lighttpd from the head
  // documents.
  EXPECT_EQ(store.database_state().lock()->known_heads.at("a").generation_metadata.has_value(),
            GetParam().kind == WebDavServerKind::kRclone);

  flip_on_server(damaged.path);
  auto fresh = FileBackedV3Store::open("me", "e", provider_, nullptr).value();
  auto loaded = fresh.load_remote_state();
  ASSERT_FALSE(loaded);
  const auto* cause = records::find_typed_error_cause(loaded.error());
  ASSERT_NE(cause, nullptr) << loaded.error().chain();
  const auto* invalid = std::get_if<domain::reference_error::InvalidRemoteObject>(cause);
  ASSERT_NE(invalid, nullptr) << loaded.error().chain();
  EXPECT_EQ(invalid->path, damaged.path);
  const LoadProblemList problems = load_problems_of(loaded.error());
  ASSERT_TRUE(problems);
  ASSERT_EQ(problems->size(), 1u);
  EXPECT_EQ(problems->front().writer_id, "b");

  const auto state = *fresh.database_state().lock();
  EXPECT_FALSE(state.loaded);
  ASSERT_TRUE(state.degraded);
  EXPECT_EQ(entity_uuids(state.degraded->records), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(state.degraded->heads.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteLoadOnServers, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace bq::sync::engine
