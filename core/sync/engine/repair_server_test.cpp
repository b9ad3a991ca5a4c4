// Repair through the engine object over lighttpd's WebDAV (compare-and-
// swap heads) and rclone's (heads only in generation anchors): an own
// transaction deleted on the server after it was
// folded into a checkpoint is dropped from the head by a targeted repair or
// a full-inventory repair, each confirmed by a recovery receipt, and every
// note still stored loads afterwards.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/sync/engine/file_backed_store.h"
#include "core/sync/engine/head_read.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/log/documents.h"
#include "core/sync/log/layout.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/records/documents.h"
#include "core/sync/records/remote_listing.h"
#include "core/sync/storage/request_governor.h"
#include "testing/sync/webdav_servers.h"

namespace bq::sync::engine {
namespace {

namespace fs = std::filesystem;
using sync::testing::WebDavServerKind;
using sync::testing::WebDavTestServer;

// Runs each repair test once per server kind. A test commits notes through the engine, usually
// stores a checkpoint by hand, deletes a transaction object directly through the provider, then
// calls targeted_repair and compares the receipt, the head and the notes that still load. The
// engine, the helpers and the deletions share one provider, so they act on the same stored
// objects. Where the two kinds store heads differently, the expectations branch on
// compare_and_swap().
class RepairOnServers : public local_state::test_support::FileDatabaseTest,
                        public ::testing::WithParamInterface<WebDavServerKind> {
 protected:
  // True for lighttpd, where a head document with an etag is expected. False for rclone, where the
  // tests expect nothing stored at the head path.
  bool compare_and_swap() const { return GetParam() == WebDavServerKind::kLighttpd; }

  // The base runs first because the server directory is placed under its dir_. Each later step
  // uses the one before it: the provider needs the server's address, and the engine needs the
  // provider and the journal.
  void SetUp() override {
    FileDatabaseTest::SetUp();
    auto started = WebDavTestServer::start(GetParam(), dir_ / "server");
    ASSERT_TRUE(started) << started.error().chain();
    server_ = std::move(*started);
    provider_ = providers::webdav::new_webdav_client(server_->url(), server_->user(),
                                                     server_->password(), std::nullopt,
                                                     storage::unrestricted_request_governor());
    journal_ = std::move(FileBackedV3StateStore::open(database_path(), "webdav:alice").value());
    // The writer "w" and epoch "e" must match what store_checkpoint writes into its document and
    // what own_head asks for.
    auto engine = FileBackedV3Store::open("w", "e", provider_, journal_);
    ASSERT_TRUE(engine) << engine.error().chain();
    engine_ = std::make_unique<FileBackedV3Store>(std::move(*engine));
  }
  void TearDown() override {
    // Teardown runs in the reverse of SetUp. The engine shares the journal and provider, so it
    // goes first; the server outlives its client, and the base comes last because the server's
    // directory lies under dir_.
    engine_.reset();
    journal_.reset();
    provider_.reset();
    server_.reset();
    FileDatabaseTest::TearDown();
  }

  // One commit of one note per call: transactions 1, 2, 3, ...
  void commit_note(int n) {
    NotesScopeEntries changes;
    domain::CloudNoteEntry note;
    note.uuid = fmt::format("note-{}", n);
    note.content = fmt::format("text of note {}", n);
    note.note_type = "text";
    // Each number gives a note with its own id, text and time, so n = 2 is note-2 at time 102 and
    // later commits are newer.
    note.created_at = 100 + n;
    note.updated_at = 100 + n;
    note.device_id = "device";
    changes.notes.push_back(note);
    auto committed = engine_->commit_note_changes(changes);
    ASSERT_TRUE(committed) << committed.error().chain();
  }

  EngineContext context() { return engine_->build_engine_context().value(); }

  // Aborts both when the fetch fails and when it succeeds without finding a head. gtest's ASSERT
  // macros cannot be used here, since they need a function that returns void.
  records::CloudFileBackedV3WriterHead own_head() {
    auto known = fetch_writer_head(context(), "w");
    if (!known || !*known) std::abort();
    return (*known)->head;
  }

  // Stores the notes checkpoint of the first `through` transactions, as a
  // maintenance run of this writer would.
  records::CloudFileBackedV3CheckpointRef store_checkpoint(int64_t through) {
    // Reads the transactions back from the server, so it has to run before a test deletes one of
    // them. The head is left untouched: the checkpoint is merely stored, and the repair has to
    // find it.
    std::vector<records::CloudFileBackedChangeRecord> records;
    const auto head = own_head();
    for (const auto& ref : head.scopes.entries.at(CloudSyncScope::Notes).tail) {
      // With transactions 1 to 3 in the tail and through = 2, the records of 1 and 2 are gathered
      // and 3 stays out.
      if (ref.sequence > through) continue;
      auto object = provider_->get(ref.path);
      EXPECT_TRUE(object && *object)
          << ref.path << " " << (object ? std::string("absent") : object.error().chain());
      auto t = records::transaction_from_json((*object)->bytes).value();
      records.insert(records.end(), t.records.begin(), t.records.end());
    }
    records::CloudFileBackedV3Checkpoint k;
    k.format = records::kCheckpointFormat;
    k.schema_version = 3;
    k.writer_id = "w";
    k.writer_epoch = "e";
    k.scope = CloudSyncScope::Notes;
    k.through_sequence = through;
    k.created_at = 500;
    k.records = log::scope_checkpoint_records(records, CloudSyncScope::Notes);
    // Encoded once, so that the digest in the reference and the uploaded object come from the same
    // bytes.
    const std::string bytes = records::encode_checkpoint(k);
    auto ref = log::describe_checkpoint(k, log::digest_of(bytes)).value().reference;
    // A WebDAV server refuses a PUT whose parent collection does not exist, so the collections
    // come first.
    EXPECT_TRUE(records::ensure_parent_collections(*provider_, ref.path));
    EXPECT_TRUE(provider_->put_immutable(ref.path, bytes));
    return ref;
  }

  // Sorted, so the comparisons do not depend on load order. A failed load is recorded as a test
  // failure and gives an empty list.
  std::vector<std::string> loaded_note_ids() {
    auto notes = engine_->load_note_entries(std::nullopt);
    EXPECT_TRUE(notes) << notes.error().chain();
    std::vector<std::string> ids;
    if (notes) {
      for (const auto& n : notes->notes) ids.push_back(n.uuid);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Members are destroyed in reverse order of declaration, which gives the same engine, journal,
  // provider, server order as TearDown.
  std::unique_ptr<WebDavTestServer> server_;
  std::shared_ptr<storage::FileBackedStorageProvider> provider_;
  std::shared_ptr<FileBackedV3StateStore> journal_;
  std::unique_ptr<FileBackedV3Store> engine_;
};

TEST_P(RepairOnServers, TargetedRepairDropsADeletedFoldedTransaction) {
  for (int n = 1; n <= 3; ++n) commit_note(n);
  // Copied before the repair, because the repaired head no longer lists the first two references.
  const auto tail = own_head().scopes.entries.at(CloudSyncScope::Notes).tail;
  ASSERT_EQ(tail.size(), 3u);
  const auto checkpoint = store_checkpoint(2);
  // Transaction 2 lies within the checkpoint's range of 1 to 2, so its note can still be
  // recovered.
  ASSERT_TRUE(provider_->delete_object(tail[1].path));

  // The spaces around the path are deliberate: the receipt must name the trimmed reference.
  auto receipt = engine_->targeted_repair("  " + tail[1].path + " ", false);
  ASSERT_TRUE(receipt) << receipt.error().chain();
  EXPECT_EQ(receipt->kind, records::CloudSyncRecoveryKind::TargetedReference);
  EXPECT_EQ(receipt->target_reference, tail[1].path);
  EXPECT_EQ(receipt->writer_id, "w");
  EXPECT_EQ(receipt->verified_head_path, log::head_path("w"));
  EXPECT_EQ(receipt->verified_head_etag.has_value(), compare_and_swap());
  // The receipt names the head path for both kinds, but an object is stored there just with
  // lighttpd.
  EXPECT_EQ(provider_->get(log::head_path("w")).value().has_value(), compare_and_swap());

  const auto head = own_head();
  EXPECT_EQ(receipt->verified_head_sha256, head.content_sha256);
  const auto& notes = head.scopes.entries.at(CloudSyncScope::Notes);
  EXPECT_EQ(notes.checkpoint->path, checkpoint.path);
  // The checkpoint stands in for transactions 1 and 2, so the tail shrinks from three entries to
  // the third alone.
  ASSERT_EQ(notes.tail.size(), 1u);
  EXPECT_EQ(notes.tail[0].path, tail[2].path);
  // Both folded transactions are queued for collection, including the one whose object is already
  // gone.
  EXPECT_EQ(journal_->list_gc_paths("w", 10).value(),
            (std::vector<std::string>{tail[0].path, tail[1].path}));
  // The text of note-2 can now come from nowhere but the checkpoint.
  EXPECT_EQ(loaded_note_ids(), (std::vector<std::string>{"note-1", "note-2", "note-3"}));

  // The reference now verifies through the checkpoint: a second repair
  // writes nothing.
  auto again = engine_->targeted_repair(tail[1].path, false);
  ASSERT_TRUE(again) << again.error().chain();
  // An unchanged digest shows that the head was not published again.
  EXPECT_EQ(again->verified_head_sha256, head.content_sha256);
}

TEST_P(RepairOnServers, FullInventoryRepairRebuildsTheHeadFromWhatIsStored) {
  for (int n = 1; n <= 3; ++n) commit_note(n);
  const auto before = own_head();
  const auto tail = before.scopes.entries.at(CloudSyncScope::Notes).tail;
  const auto checkpoint = store_checkpoint(2);
  // Here the oldest transaction is lost, again one that the checkpoint covers.
  ASSERT_TRUE(provider_->delete_object(tail[0].path));

  // The reference is ignored in this mode.
  auto receipt = engine_->targeted_repair("Brindlequay/v3/anything", true);
  ASSERT_TRUE(receipt) << receipt.error().chain();
  EXPECT_EQ(receipt->kind, records::CloudSyncRecoveryKind::FullInventory);
  EXPECT_FALSE(receipt->target_reference);
  const auto head = own_head();
  EXPECT_EQ(receipt->verified_head_sha256, head.content_sha256);
  // The repaired head is the direct successor of the old one: one generation higher, with the old
  // digest as its sole parent.
  EXPECT_EQ(head.generation, before.generation + 1);
  EXPECT_EQ(head.parent_generation_sha256s, std::vector<std::string>{before.content_sha256});
  EXPECT_EQ(head.scopes.entries.at(CloudSyncScope::Notes).checkpoint->path, checkpoint.path);
  // A repair publishes a head without being a commit, so the last commit id carries over.
  EXPECT_EQ(head.last_commit_id, before.last_commit_id);
  EXPECT_EQ(loaded_note_ids(), (std::vector<std::string>{"note-1", "note-2", "note-3"}));

  // A later commit goes on from the repaired head.
  commit_note(4);
  EXPECT_EQ(loaded_note_ids(), (std::vector<std::string>{"note-1", "note-2", "note-3", "note-4"}));
}

TEST_P(RepairOnServers, LossThatNothingCoversIsUnrecoverableWithAHeadDocument) {
  for (int n = 1; n <= 2; ++n) commit_note(n);
  const auto before = own_head();
  // No checkpoint was stored in this test, so nothing else holds the records of transaction 2.
  ASSERT_TRUE(
      provider_->delete_object(before.scopes.entries.at(CloudSyncScope::Notes).tail[1].path));

  auto full = engine_->targeted_repair(std::nullopt, true);
  if (!compare_and_swap()) {
    // No head document: the basis is the newest generation still backed by
    // what is stored (before the lost transaction), and what is stored loads.
    ASSERT_TRUE(full) << full.error().chain();
    EXPECT_EQ(own_head().content_sha256, full->verified_head_sha256);
    EXPECT_EQ(loaded_note_ids(), std::vector<std::string>{"note-1"});
    // The refusals below are expected just where a head document still names the lost transaction.
    return;
  }
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().display(), "v3_repair_unrecoverable_missing_transaction");
  auto targeted =
      engine_->targeted_repair(before.scopes.entries.at(CloudSyncScope::Notes).tail[1].path, false);
  ASSERT_FALSE(targeted);
  EXPECT_EQ(targeted.error().display(), "v3_targeted_repair_has_no_covering_checkpoint");
  // Neither a reference nor the full inventory mode is given, so there is nothing to repair.
  auto empty = engine_->targeted_repair(std::nullopt, false);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "v3_targeted_repair_requires_reference");
  // None of the three refused repairs may have changed the head.
  EXPECT_EQ(own_head().content_sha256, before.content_sha256);
}

INSTANTIATE_TEST_SUITE_P(Servers, RepairOnServers,
                         ::testing::Values(WebDavServerKind::kLighttpd, WebDavServerKind::kRclone),
                         [](const auto& info) {
                           // gtest accepts only letters, digits and underscores in these name
                           // suffixes.
                           return info.param == WebDavServerKind::kLighttpd ? "lighttpd" : "rclone";
                         });

}  // namespace
}  // namespace bq::sync::engine
