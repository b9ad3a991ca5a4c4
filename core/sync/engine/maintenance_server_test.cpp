// Checkpoint and garbage maintenance of the own log on real WebDAV servers
// (lighttpd, which honours conditional writes, and rclone, which ignores
// them so that heads travel as anchors only), driven through the engine's
// own commits.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/sync/engine/checkpoint_debts.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/storage/request_governor.h"
#include "core/utils/unix_clock.h"
#include "testing/sync/webdav_servers.h"

namespace bq::sync::engine {
namespace {

namespace fs = std::filesystem;
using records::CloudSyncScope;

using sync::testing::WebDavServerKind;

// Holds a running server, a local state store and an engine joined to both; each test runs once
// per server kind.
class MaintenanceOnServers : public local_state::test_support::FileDatabaseTest,
                             public ::testing::WithParamInterface<WebDavServerKind> {
 protected:
  void SetUp() override {
    FileDatabaseTest::SetUp();
    auto started = sync::testing::WebDavTestServer::start(GetParam(), dir_ / "server");
    ASSERT_TRUE(started) << started.error().chain();
    server_ = std::move(*started);
    std::shared_ptr<storage::FileBackedStorageProvider> provider =
        providers::webdav::new_webdav_client(server_->url(), server_->user(), server_->password(),
                                             std::nullopt,
                                             storage::unrestricted_request_governor());
    store_ = std::shared_ptr<FileBackedV3StateStore>(
        FileBackedV3StateStore::open(database_path(), "webdav:alice").value());
    engine_.emplace(FileBackedV3Store::open("device-a", "epoch-1", provider, store_).value());
  }
  void TearDown() override {
    // The engine shares ownership of the store, so both are released before the base class tears
    // down, and the server stops only once the engine is gone.
    engine_.reset();
    store_.reset();
    server_.reset();
    FileDatabaseTest::TearDown();
  }

  // Adding `i` to the clock gives notes committed within the same second different timestamps. A
  // failed assertion here leaves only this helper, not the calling test.
  void commit_note(int i) {
    domain::CloudNoteEntry note;
    note.uuid = fmt::format("note-{}", i);
    note.content = fmt::format("text {}", i);
    note.note_type = "text";
    note.created_at = note.updated_at = static_cast<int64_t>(unix_now_secs()) + i;
    note.device_id = "device-a";
    NotesScopeEntries changes;
    changes.notes = {note};
    const auto committed = engine_->commit_note_changes(changes);
    ASSERT_TRUE(committed) << committed.error().chain();
  }
  // Returns a copy, so an entry taken earlier still shows the old state after further commits. It
  // needs an own head with a notes scope, since `value` and `at` throw otherwise.
  records::CloudFileBackedV3HeadScope notes_entry() {
    return engine_->database_state().lock()->own_head.value().head.scopes.entries.at(
        CloudSyncScope::Notes);
  }
  // Looks into the server's directory on disk, so the answer does not depend on the client under
  // test.
  bool on_server(const std::string& path) { return fs::exists(server_->document_root() / path); }

  std::unique_ptr<sync::testing::WebDavTestServer> server_;
  std::shared_ptr<FileBackedV3StateStore> store_;
  std::optional<FileBackedV3Store> engine_;
};

TEST_P(MaintenanceOnServers, TheEighthCommitIsFoldedAndTheFoldedTransactionsGoLater) {
  for (int i = 1; i <= 7; ++i) commit_note(i);
  const int64_t now = static_cast<int64_t>(unix_now_secs());
  EXPECT_TRUE(list_due_checkpoint_scopes(*engine_, now, false).value().empty());
  commit_note(8);
  ASSERT_EQ(list_due_checkpoint_scopes(*engine_, now, false).value().size(), 1u);
  std::vector<std::string> folded;
  // The paths must be gathered before maintenance, because folding empties the tail.
  for (const auto& ref : notes_entry().tail) folded.push_back(ref.path);
  ASSERT_EQ(folded.size(), 8u);

  const auto maintained = engine_->run_v3_maintenance();
  ASSERT_TRUE(maintained) << maintained.error().chain();
  const auto entry = notes_entry();
  ASSERT_TRUE(entry.checkpoint);
  EXPECT_TRUE(entry.tail.empty());
  EXPECT_TRUE(on_server(entry.checkpoint->path));
  // The head before the checkpoint still names all eight, and its generation is one of the newest
  // two.
  for (const auto& path : folded) EXPECT_TRUE(on_server(path)) << path;

  // Each commit adds a generation. After the first one the pre-checkpoint head is no longer among
  // the newest two, but its anchor and the eight transactions exceed the limit of 8 paths per run,
  // so the second round finishes the job.
  for (int i = 9; i <= 10; ++i) {
    commit_note(i);
    const auto again = engine_->run_v3_maintenance();
    ASSERT_TRUE(again) << again.error().chain();
  }
  for (const auto& path : folded) EXPECT_FALSE(on_server(path)) << path;
  EXPECT_TRUE(on_server(entry.checkpoint->path));
  // The debt must be empty as well: the paths are gone from the server and forgotten locally.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_maintenance_debt WHERE debt_kind = "
                    "'file_backed_v3_gc:device-a'"),
            0);

  // A fresh engine reads the folded log back: ten notes.
  FileBackedV3Store reader =
      FileBackedV3Store::open("device-b", "epoch-1", engine_->provider(), nullptr).value();
  // The reader has another writer id and no state store, so the notes have to come from the
  // server. The first eight can only come from a checkpoint, as their transactions were deleted.
  const auto notes = reader.load_note_entries(std::nullopt);
  ASSERT_TRUE(notes) << notes.error().chain();
  EXPECT_EQ(notes->notes.size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(WebDav, MaintenanceOnServers,
                         ::testing::Values(WebDavServerKind::kLighttpd, WebDavServerKind::kRclone),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so each
                           // kind is given a plain word.
                           return info.param == WebDavServerKind::kLighttpd ? "lighttpd" : "rclone";
                         });

}  // namespace
}  // namespace bq::sync::engine
