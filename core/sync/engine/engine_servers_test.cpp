// The engine against real WebDAV servers: lighttpd, whose conditional PUT
// lets heads be replaced by compare-and-swap, and rclone, which ignores the
// conditions so that heads are published only as generation anchors.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/sync/engine/file_backed_store.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/log/layout.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/storage/request_governor.h"
#include "core/utils/uuid.h"
#include "testing/sync/webdav_servers.h"

namespace bq::sync::engine {
namespace {

namespace fs = std::filesystem;
using sync::testing::WebDavServerKind;
using sync::testing::WebDavTestServer;

// Runs each test once against each server kind. Engines in a test share the server but not their
// local databases, so what one learns of another has to come through the server.
class EngineOnServers : public ::testing::TestWithParam<WebDavServerKind> {
 protected:
  void SetUp() override {
    // A fresh UUID in the name keeps simultaneous or repeated runs out of each other's files.
    work_ = fs::temp_directory_path() / fmt::format("bq-engine-{}", new_uuid_string());
    fs::create_directories(work_);
    auto started = WebDavTestServer::start(GetParam(), work_ / "server");
    ASSERT_TRUE(started) << started.error().chain();
    server_ = std::move(*started);
  }
  void TearDown() override {
    // The server goes first because its directory lies inside the one being deleted. The error
    // code overload keeps a failed cleanup from throwing.
    server_.reset();
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }

  std::shared_ptr<storage::FileBackedStorageProvider> client() {
    // Each call makes a separate client, so the checks in a test do not go through an engine's own
    // connection.
    return std::shared_ptr<storage::FileBackedStorageProvider>(providers::webdav::new_webdav_client(
        server_->url(), server_->user(), server_->password(), std::nullopt,
        storage::unrestricted_request_governor()));
  }

  // An engine with its own journal in a data.db of its own.
  FileBackedV3Store engine(const std::string& writer, const std::string& epoch) {
    // The name includes the epoch, so two epochs of one writer also get separate journals; the
    // stale-epoch test needs this.
    const fs::path db = work_ / (writer + "-" + epoch + ".db");
    {
      // The inner block closes this connection before the store opens the same file. EXPECT is
      // used because ASSERT cannot return from a function that has a result.
      auto conn = local_state::test_support::open_wal_database(db);
      EXPECT_TRUE(db::initialize_library_schema(conn));
    }
    auto store = FileBackedV3StateStore::open(db, "webdav:" + writer);
    EXPECT_TRUE(store) << store.error().display();
    return FileBackedV3Store::open(writer, epoch, client(),
                                   std::shared_ptr<FileBackedV3StateStore>(std::move(*store)))
        .value();
  }

  static NotesScopeEntries notes(int count, int first, int bytes, int64_t updated_at) {
    NotesScopeEntries entries;
    for (int i = first; i < first + count; ++i) {
      domain::CloudNoteEntry note;
      // The uuid comes from the index alone, so ranges that do not overlap give distinct notes: 10
      // notes from 1000 end in 1000 to 1009.
      note.uuid = fmt::format("00000000-0000-4000-8000-{:012}", i);
      note.content = std::string(static_cast<size_t>(bytes), static_cast<char>('a' + i % 26));
      note.note_type = "text";
      note.created_at = updated_at;
      note.updated_at = updated_at;
      note.device_id = "device-a";
      entries.notes.push_back(std::move(note));
    }
    return entries;
  }

  // The committed anchors of the writer's epoch.
  int committed_anchors(storage::FileBackedStorageProvider& provider, const std::string& writer,
                        const std::string& epoch) {
    auto listed = records::list_all_remote_paths(
        provider, fmt::format("{}/{}/{}", log::kHeadGenerationsPrefix, writer, epoch));
    EXPECT_TRUE(listed) << listed.error().display();
    int count = 0;
    // After a failed listing, already reported above, the loop runs over an empty list and the
    // count is 0.
    for (const auto& entry :
         listed.value_or(std::vector<records::CloudFileBackedObjectMetadata>{})) {
      if (entry.path.find("-committed-") != std::string::npos) ++count;
    }
    return count;
  }

  fs::path work_;
  std::unique_ptr<WebDavTestServer> server_;
};

TEST_P(EngineOnServers, AnotherWriterLoadsEveryCommittedNoteOnce) {
  const bool anchors_only = GetParam() == WebDavServerKind::kRclone;
  auto a = engine("wa", "ea");
  // A thousand notes of 2,048 bytes hold 2,048,000 bytes of text, more than one transaction can
  // carry, so this single commit has to span several.
  ASSERT_TRUE(a.commit_note_changes(notes(1000, 0, 2048, 100)));
  // Copies the head under the lock, which is released at the end of the statement, so the next
  // commit is not blocked by it.
  const auto head = a.database_state().lock()->own_head;
  ASSERT_TRUE(head);
  const auto& tail = head->head.scopes.entries.at(CloudSyncScope::Notes).tail;
  EXPECT_GT(tail.size(), 1u);
  // The first and last transactions share a commit id, which shows that the batch was split inside
  // one commit.
  EXPECT_EQ(tail.front().commit_id, tail.back().commit_id);

  // A second commit on top of the first.
  ASSERT_TRUE(a.commit_note_changes(notes(10, 1000, 2048, 200)));

  auto provider = client();
  if (anchors_only) {
    auto stat = provider->stat(log::head_path("wa"));
    // The outer result says whether the request worked, the inner one whether the object exists.
    // Here the request must succeed and find no head.
    ASSERT_TRUE(stat) << stat.error().display();
    EXPECT_FALSE(*stat);
    // Two commits so far, each leaving one committed anchor.
    EXPECT_EQ(committed_anchors(*provider, "wa", "ea"), 2);
  } else {
    auto stat = provider->stat(log::head_path("wa"));
    ASSERT_TRUE(stat) << stat.error().display();
    EXPECT_TRUE(*stat);
  }

  // This engine starts with an empty journal, so every note it returns was read from the server.
  auto b = engine("wb", "eb");
  auto records = b.cached_records();
  ASSERT_TRUE(records) << records.error().chain();
  std::map<std::string, int> seen;
  for (const auto& record : *records) {
    // Counting by uuid shows a note delivered twice, which the total of 1,000 plus 10 distinct
    // notes would hide.
    if (record.entity_type == "note") ++seen[record.entity_uuid];
  }
  EXPECT_EQ(seen.size(), 1010u);
  for (const auto& [uuid, count] : seen) EXPECT_EQ(count, 1) << uuid;
  auto loaded = b.load_note_entries(std::nullopt);
  ASSERT_TRUE(loaded) << loaded.error().chain();
  EXPECT_EQ(loaded->notes.size(), 1010u);
  EXPECT_EQ(b.load_problem_error(), std::nullopt);

  // Another commit by A is read by B's next pull, and only that.
  auto pulled = b.pull_note_entries(std::nullopt);
  ASSERT_TRUE(pulled);
  ASSERT_TRUE(a.commit_note_changes(notes(1, 5000, 100, 300)));
  // Makes B look at the remote state again; the earlier fingerprint is then passed in, and a
  // different one must come back because A has added a note.
  ASSERT_TRUE(b.invalidate_remote_state());
  auto again = b.pull_note_entries(pulled->fingerprint);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_NE(again->fingerprint, pulled->fingerprint);
  EXPECT_EQ(again->view.notes.size(), 1011u);
  if (anchors_only) EXPECT_EQ(committed_anchors(*provider, "wa", "ea"), 3);
}

TEST_P(EngineOnServers, AStaleEpochIsAWriterEpochConflict) {
  auto current = engine("wa", "e2");
  ASSERT_TRUE(current.commit_note_changes(notes(3, 0, 100, 100)));
  // Opened with its own journal, the older epoch can learn of the newer one only from the head on
  // the server.
  auto stale = engine("wa", "e1");
  auto refused = stale.commit_note_changes(notes(1, 10, 100, 200));
  ASSERT_FALSE(refused);
  // The code is searched for in the whole error chain, so it may be wrapped in other errors.
  EXPECT_NE(refused.error().chain().find("writer_epoch_conflict"), std::string::npos)
      << refused.error().chain();
  // The current epoch still commits on its own head.
  ASSERT_TRUE(current.commit_note_changes(notes(1, 20, 100, 300)));
  // The first commit made generation 1 and this one makes 2, so the refused attempt did not
  // advance the head.
  EXPECT_EQ(current.database_state().lock()->own_head->head.generation, 2);
}

INSTANTIATE_TEST_SUITE_P(WebDav, EngineOnServers,
                         ::testing::Values(WebDavServerKind::kLighttpd, WebDavServerKind::kRclone),
                         [](const auto& info) {
                           // Names each run after its server, so a failure shows which publishing
                           // mode it came from.
                           return info.param == WebDavServerKind::kRclone ? "rclone" : "lighttpd";
                         });

}  // namespace
}  // namespace bq::sync::engine
