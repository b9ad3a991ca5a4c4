#include "core/sync/engine/remote_state_load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/domain/cloud_errors.h"
#include "core/json/record.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/engine/head_anchors.h"
#include "core/sync/engine/load_test_support.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/log/head_history.h"
#include "core/sync/log/layout.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/storage/fault_provider.h"
#include "core/sync/storage/memory_provider.h"

namespace bq::sync::engine {
namespace {

using log::testing::note;
using storage::FaultInjectingProvider;
using storage::MemoryStorageProvider;
using testing::ChangeLogProvider;
using testing::PublishedWriter;

constexpr std::string_view kHeads = "Brindlequay/v3/heads";

std::vector<std::string> entity_uuids(const std::vector<CloudFileBackedChangeRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.entity_uuid);
  std::sort(out.begin(), out.end());
  return out;
}

class RemoteStateLoadTest : public local_state::test_support::FileDatabaseTest {
 protected:
  void SetUp() override {
    FileDatabaseTest::SetUp();
    memory_ = std::make_shared<MemoryStorageProvider>();
    counting_ =
        std::make_shared<FaultInjectingProvider>(memory_, std::vector<storage::StorageFault>{});
  }
  void TearDown() override {
    store_.reset();
    FileDatabaseTest::TearDown();
  }

  std::shared_ptr<FileBackedV3StateStore> state_store() {
    if (!store_)
      store_ = std::move(FileBackedV3StateStore::open(database_path(), "memory:me").value());
    return store_;
  }
  FileBackedV3Store engine(bool with_store,
                           std::shared_ptr<storage::FileBackedStorageProvider> provider = nullptr) {
    return FileBackedV3Store::open("me", "e", provider ? provider : counting_,
                                   with_store ? state_store() : nullptr)
        .value();
  }
  FileBackedV3RemoteState state_of(FileBackedV3Store& engine) {
    return *engine.database_state().lock();
  }
  int64_t snapshot_generation() {
    return integer("SELECT coalesce(max(snapshot_generation), 0) FROM cloud_sync_remote_snapshots");
  }
  // Flips one byte in the middle of a stored object, keeping its size.
  void flip_byte(const std::string& path) {
    auto object = memory_->object(path).value();
    object.bytes[object.bytes.size() / 2] ^= 0x01;
    ASSERT_TRUE(memory_->put_immutable(path, object.bytes));
  }

  // Writer `a` and this device commit a record each, this device having
  // read a's; then the log is put back to a copy taken before this
  // device's first commit: its head, anchors and transactions are gone,
  // a's stay.
  void commit_beside_then_lose_own_history(PublishedWriter& a) {
    a.commit({note("n1", "one")});
    {
      auto store = engine(true);
      ASSERT_TRUE(store.load_remote_state());
      ASSERT_TRUE(store.commit_scope_records({note("m1", "mine")}));
      EXPECT_EQ(state_of(store).known_heads.size(), 2u);
    }
    const auto objects = memory_->list_all("Brindlequay").value();
    for (const auto& object : objects) {
      if (object.path.find("/me/") != std::string::npos || object.path == log::head_path("me")) {
        ASSERT_TRUE(memory_->delete_object(object.path));
      }
    }
  }

  // A new empty server of the given kind, and nothing saved of the old one.
  void start_over(storage::MemoryStoreFlavor flavor) {
    memory_ =
        std::make_shared<MemoryStorageProvider>(storage::MemoryProviderOptions{.flavor = flavor});
    counting_ =
        std::make_shared<FaultInjectingProvider>(memory_, std::vector<storage::StorageFault>{});
    exec(
        "DELETE FROM cloud_sync_remote_snapshots; DELETE FROM cloud_sync_provider_delta_cursors; "
        "DELETE FROM cloud_sync_remote_commits;");
  }

  std::shared_ptr<MemoryStorageProvider> memory_;
  std::shared_ptr<FaultInjectingProvider> counting_;
  std::shared_ptr<FileBackedV3StateStore> store_;
};

TEST_F(RemoteStateLoadTest, AFirstLoadOfAnEmptyLogIsLoadedAndEmpty) {
  auto store = engine(false);
  ASSERT_TRUE(store.load_remote_state());
  const auto state = state_of(store);
  EXPECT_TRUE(state.loaded);
  EXPECT_TRUE(state.records.empty());
  EXPECT_EQ(state.remote_head_count, 0u);
  EXPECT_FALSE(state.own_head);
  EXPECT_FALSE(state.degraded);
}

TEST_F(RemoteStateLoadTest, EveryWritersRecordsAreLoaded) {
  PublishedWriter a(*memory_, "a"), b(*memory_, "b"), me(*memory_, "me");
  a.commit({note("n1", "one")});
  b.commit({note("n2", "two")});
  b.commit({note("n3", "three"), note("n1", "one, later", 20)});
  me.commit({note("n4", "four")});

  auto store = engine(true);
  ASSERT_TRUE(store.load_remote_state());
  const auto state = state_of(store);
  EXPECT_TRUE(state.loaded);
  EXPECT_EQ(entity_uuids(state.records), (std::vector<std::string>{"n1", "n2", "n3", "n4"}));
  EXPECT_EQ(state.remote_head_count, 3u);
  ASSERT_TRUE(state.own_head);
  EXPECT_EQ(state.own_head->head.content_sha256, me.head().content_sha256);
  EXPECT_EQ(state.known_transaction_ids.size(), 4u);
  EXPECT_EQ(snapshot_generation(), 1);
}

TEST_F(RemoteStateLoadTest, AByteFlippedInAnotherWritersTransactionDegradesTheLoad) {
  PublishedWriter a(*memory_, "a"), b(*memory_, "b"), me(*memory_, "me");
  a.commit({note("n1", "one")});
  const auto damaged = b.commit({note("n2", "two")});
  me.commit({note("n3", "three")});
  flip_byte(damaged.path);

  auto store = engine(true);
  auto loaded = store.load_remote_state();
  ASSERT_FALSE(loaded);
  const auto* cause = records::find_typed_error_cause(loaded.error());
  ASSERT_NE(cause, nullptr);
  const auto* invalid = std::get_if<domain::reference_error::InvalidRemoteObject>(cause);
  ASSERT_NE(invalid, nullptr) << loaded.error().chain();
  EXPECT_EQ(invalid->path, damaged.path);
  EXPECT_FALSE(invalid->full_inventory);
  EXPECT_EQ(invalid->integrity.check, domain::CloudFileBackedV3IntegrityCheck::PayloadHash);

  const LoadProblemList problems = load_problems_of(loaded.error());
  ASSERT_TRUE(problems);
  ASSERT_EQ(problems->size(), 1u);
  EXPECT_EQ(problems->front().writer_id, "b");
  EXPECT_EQ(problems->front().scopes, std::vector<CloudSyncScope>{CloudSyncScope::Notes});

  const auto state = state_of(store);
  EXPECT_FALSE(state.loaded);
  ASSERT_TRUE(state.degraded);
  EXPECT_EQ(entity_uuids(state.degraded->records), (std::vector<std::string>{"n1", "n3"}));
  EXPECT_EQ(state.degraded->heads.size(), 3u);
  // Nothing of a degraded load is saved.
  EXPECT_EQ(snapshot_generation(), 0);
  EXPECT_EQ(state.degraded->problems, problems);
}

TEST_F(RemoteStateLoadTest, AHeadThatVanishesBeforeItIsReadIsAProblemOfItsWriter) {
  PublishedWriter a(*memory_, "a"), b(*memory_, "b");
  a.commit({note("n1", "one")});
  b.commit({note("n2", "two")});
  // The first read is writer a's head, listed a moment before.
  counting_->add_fault(
      {"get", 1, storage::FaultAction::Fail,
       domain::FileBackedStoreError{domain::file_backed::RemoteStatus{"get", 404}}});

  auto store = engine(false);
  auto loaded = store.load_remote_state();
  ASSERT_FALSE(loaded);
  const LoadProblemList problems = load_problems_of(loaded.error());
  ASSERT_TRUE(problems);
  ASSERT_EQ(problems->size(), 1u);
  EXPECT_EQ(problems->front().writer_id, "a");
  EXPECT_FALSE(problems->front().scopes);
  EXPECT_TRUE(std::holds_alternative<domain::reference_error::ReferencedObjectMissing>(
      problems->front().error));
  EXPECT_EQ(loaded.error().chain().find("v3 referenced immutable object is not visible: " +
                                        log::head_path("a")) != std::string::npos,
            true)
      << loaded.error().chain();
  const auto state = state_of(store);
  EXPECT_FALSE(state.loaded);
  EXPECT_EQ(entity_uuids(state.degraded->records), std::vector<std::string>{"n2"});
}

TEST_F(RemoteStateLoadTest, FromTheSnapshotWithNothingChangedALoadOnlyLists) {
  std::vector<std::unique_ptr<PublishedWriter>> writers;
  for (const char* id : {"a", "b", "c", "d", "me"}) {
    writers.push_back(std::make_unique<PublishedWriter>(*memory_, id));
    writers.back()->commit({note(std::string(id) + "-1", "x")});
    writers.back()->commit({note(std::string(id) + "-2", "y")});
  }
  {
    auto first = engine(true);
    ASSERT_TRUE(first.load_remote_state());
  }
  ASSERT_EQ(snapshot_generation(), 1);

  // A new run starts from the saved snapshot.
  auto second = engine(true);
  const int before = counting_->calls();
  ASSERT_TRUE(second.load_remote_state());
  const int requests = counting_->calls() - before;
  EXPECT_LE(requests, 2 * 5);
  EXPECT_EQ(requests, 2);                      // the capability probe and the heads listing
  EXPECT_EQ(counting_->calls("get"), 10 + 5);  // only the first load read anything
  EXPECT_EQ(snapshot_generation(), 1);
  const auto state = state_of(second);
  EXPECT_TRUE(state.loaded);
  EXPECT_EQ(state.records.size(), 10u);

  // And once more in the same run.
  const int again = counting_->calls();
  ASSERT_TRUE(second.load_remote_state());
  EXPECT_EQ(counting_->calls() - again, 1);
  EXPECT_EQ(snapshot_generation(), 1);
}

TEST_F(RemoteStateLoadTest, OnlyNewTransactionsAreReadAfterACommit) {
  PublishedWriter a(*memory_, "a"), b(*memory_, "b");
  a.commit({note("n1", "one")});
  b.commit({note("n2", "two")});
  auto store = engine(true);
  ASSERT_TRUE(store.load_remote_state());
  b.commit({note("n3", "three")});

  const int gets = counting_->calls("get");
  ASSERT_TRUE(store.load_remote_state());
  EXPECT_EQ(counting_->calls("get") - gets, 2);  // b's head and its new transaction
  EXPECT_EQ(entity_uuids(state_of(store).records), (std::vector<std::string>{"n1", "n2", "n3"}));
  EXPECT_EQ(snapshot_generation(), 2);
}

TEST_F(RemoteStateLoadTest, ACachedHeadIsReusedOnlyWhenPathSizeAndEtagMatchAndItValidates) {
  struct Case {
    const char* name;
    std::function<void(FileBackedV3Store&, PublishedWriter&)> change;
    int head_reads;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](FileBackedV3Store&, PublishedWriter&) {}, 0},
      {"rewritten with the same size under a new etag",
       [](FileBackedV3Store&, PublishedWriter& a) { a.publish_head(); }, 1},
      {"the same etag with another size",
       [](FileBackedV3Store& s, PublishedWriter&) {
         s.database_state().lock()->known_heads["a"].metadata.size_bytes += 1;
       },
       1},
      {"a listing without etags",
       [](FileBackedV3Store& s, PublishedWriter&) {
         s.database_state().lock()->known_heads["a"].metadata.etag.reset();
       },
       1},
      {"a cached head that no longer validates",
       [](FileBackedV3Store& s, PublishedWriter&) {
         s.database_state().lock()->known_heads["a"].head.next_sequence = 0;
       },
       1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    memory_ = std::make_shared<MemoryStorageProvider>();
    counting_ =
        std::make_shared<FaultInjectingProvider>(memory_, std::vector<storage::StorageFault>{});
    PublishedWriter a(*memory_, "a");
    a.commit({note("n1", "one")});
    auto store = engine(false);
    ASSERT_TRUE(store.load_remote_state());
    tc.change(store, a);
    const int gets = counting_->calls("get");
    ASSERT_TRUE(store.load_remote_state());
    EXPECT_EQ(counting_->calls("get") - gets, tc.head_reads);
    EXPECT_EQ(entity_uuids(state_of(store).records), std::vector<std::string>{"n1"});
  }
}

TEST_F(RemoteStateLoadTest, AWriterMissingFromTheListingFailsTheLoad) {
  PublishedWriter a(*memory_, "a"), b(*memory_, "b");
  a.commit({note("n1", "one")});
  b.commit({note("n2", "two")});
  auto store = engine(false);
  ASSERT_TRUE(store.load_remote_state());
  ASSERT_TRUE(memory_->delete_object(log::head_path("a")));

  auto loaded = store.load_remote_state();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), "v3 remote frontier is incomplete for writer a");
  const auto state = state_of(store);
  EXPECT_TRUE(state.loaded);
  EXPECT_EQ(state.known_heads.size(), 2u);
}

// The server's folder emptied, or put back from a copy taken before the
// device's last load: the load fails by the code that tells the caller the
// account's history was replaced, keeps what it knew, and once the caller
// forgets its view the log loads as it now is.
TEST_F(RemoteStateLoadTest, AnEmptiedOrOlderLogIsReportedAsReplacedAndLoadsOnceForgotten) {
  struct Case {
    const char* name;
    std::function<void(MemoryStorageProvider&, const std::string& older_head)> replace;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"emptied",
       [](MemoryStorageProvider& server, const std::string&) {
         const auto objects = server.list_all("Brindlequay").value();
         for (const auto& object : objects) {
           ASSERT_TRUE(server.delete_object(object.path));
         }
       },
       {}},
      {"put back",
       [](MemoryStorageProvider& server, const std::string& older_head) {
         const std::string path = log::head_path("a");
         ASSERT_TRUE(server.update_head(path, older_head, server.object(path)->metadata));
       },
       {"n1", "n3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = std::make_shared<MemoryStorageProvider>();
    PublishedWriter a(*server, "a"), b(*server, "b");
    a.commit({note("n1", "one")});
    const std::string older_head = records::writer_head_to_json(a.head());
    a.commit({note("n2", "two")});
    b.commit({note("n3", "three")});
    auto store = engine(true, server);
    ASSERT_TRUE(store.load_remote_state());
    c.replace(*server, older_head);

    auto loaded = store.load_remote_state();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().code, log::kRemoteHistoryReplaced);
    EXPECT_EQ(state_of(store).known_heads.size(), 2u);
    // A second engine, as the next run opens, meets the same from the
    // stored snapshot.
    auto next_run = engine(true, server);
    auto next_loaded = next_run.load_remote_state();
    ASSERT_FALSE(next_loaded);
    EXPECT_EQ(next_loaded.error().code, log::kRemoteHistoryReplaced);

    ASSERT_TRUE(store.forget_remote_view());
    ASSERT_TRUE(store.load_remote_state()) << store.load_remote_state().error().chain();
    EXPECT_EQ(entity_uuids(state_of(store).records), c.left);
    auto after = engine(true, server);
    EXPECT_TRUE(after.load_remote_state());
    store_.reset();
    exec("DELETE FROM cloud_sync_remote_snapshots; DELETE FROM cloud_sync_provider_delta_cursors");
  }
}

// The log put back to a copy taken before this device's first commit, on
// an account where another device had already written: the next run, which
// opens the view this device saved, finds its own writer gone and reports
// the history replaced, where it started from no view and kept its records
// marked sent.
TEST_F(RemoteStateLoadTest, AFirstCommitBesideAnotherWriterIsToldWhenTheLogIsPutBack) {
  PublishedWriter a(*memory_, "a");
  commit_beside_then_lose_own_history(a);
  auto next_run = engine(true);
  auto loaded = next_run.load_remote_state();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code, log::kRemoteHistoryReplaced);
}

// This device's history gone from the log (emptied, or put back to a copy
// from before its commits) while another writer's head cannot be read for
// the moment: the load still reports the history replaced, where it was
// only degraded, and the next commit started this device's log anew at
// sequence 1 over what it had sent, which stayed marked sent and reached no
// other device.
TEST_F(RemoteStateLoadTest, AReplacedHistoryIsToldWhileAnotherWritersHeadCannotBeRead) {
  PublishedWriter a(*memory_, "a");
  commit_beside_then_lose_own_history(a);
  // Writer a moves on, and the read of its new head fails for now.
  a.commit({note("n2", "two")});
  counting_->add_fault(
      {"get", counting_->calls("get") + 1, storage::FaultAction::Fail,
       domain::FileBackedStoreError{domain::file_backed::RemoteStatus{"get", 503}}});
  auto next_run = engine(true);
  auto loaded = next_run.load_remote_state();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code, log::kRemoteHistoryReplaced) << loaded.error().chain();
  EXPECT_FALSE(state_of(next_run).degraded);
  // Nor does a commit go out over the lost history.
  auto committed = next_run.commit_scope_records({note("m2", "later")});
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().code, log::kRemoteHistoryReplaced) << committed.error().chain();
  EXPECT_FALSE(memory_->object(log::head_path("me")));
}

TEST_F(RemoteStateLoadTest, AFailedSnapshotSaveRollsTheStateBack) {
  PublishedWriter a(*memory_, "a");
  a.commit({note("n1", "one")});
  auto store = engine(true);
  ASSERT_TRUE(store.load_remote_state());
  const auto before = state_of(store);

  a.commit({note("n2", "two")});
  exec(
      "CREATE TRIGGER refuse_snapshot BEFORE UPDATE ON cloud_sync_remote_snapshots "
      "BEGIN SELECT RAISE(ABORT, 'snapshot refused'); END");
  exec(
      "CREATE TRIGGER refuse_new_snapshot BEFORE INSERT ON cloud_sync_remote_snapshots "
      "BEGIN SELECT RAISE(ABORT, 'snapshot refused'); END");
  auto loaded = store.load_remote_state();
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().chain().find("snapshot refused"), std::string::npos)
      << loaded.error().chain();
  const auto after = state_of(store);
  EXPECT_TRUE(json::equal(static_cast<const log::CloudFileBackedV3RemoteSnapshot&>(after),
                          static_cast<const log::CloudFileBackedV3RemoteSnapshot&>(before)));
  EXPECT_EQ(snapshot_generation(), 1);

  // The next load reads the change again and saves it.
  exec("DROP TRIGGER refuse_snapshot");
  exec("DROP TRIGGER refuse_new_snapshot");
  ASSERT_TRUE(store.load_remote_state());
  EXPECT_EQ(entity_uuids(state_of(store).records), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(snapshot_generation(), 2);
}

// A saved view that no longer reads (here a digest changed, as a torn or
// damaged write leaves it) is reported, with the reason, by every load
// until the caller forgets it: nothing tells what of the records the device
// holds as sent the log still has, so the caller queues them again first.
TEST_F(RemoteStateLoadTest, ATamperedSnapshotIsReportedUntilForgottenWithEveryCursor) {
  PublishedWriter a(*memory_, "a");
  a.commit({note("n1", "one")});
  {
    auto first = engine(true);
    ASSERT_TRUE(first.load_remote_state());
  }
  exec(
      "INSERT INTO cloud_sync_provider_delta_cursors(account_key, prefix, cursor, updated_at) "
      "VALUES('memory:me', 'pull/notes', 'p1', 5)");
  exec(
      "UPDATE cloud_sync_remote_snapshots SET payload_json = "
      "replace(payload_json, '\"payload_sha256\":\"', '\"payload_sha256\":\"0')");

  for (int run = 0; run < 2; ++run) {
    auto refused = engine(true).load_remote_state();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, kRemoteViewUnreadable);
    EXPECT_NE(refused.error().chain().find("invalid v3 remote snapshot"), std::string::npos)
        << refused.error().chain();
  }
  EXPECT_EQ(integer("SELECT count(*) FROM cloud_sync_provider_delta_cursors"), 1);

  auto second = engine(true);
  ASSERT_TRUE(second.forget_remote_view());
  const int gets = counting_->calls("get");
  ASSERT_TRUE(second.load_remote_state());
  EXPECT_EQ(counting_->calls("get") - gets, 2);  // everything was read again
  EXPECT_EQ(integer("SELECT count(*) FROM cloud_sync_provider_delta_cursors"), 0);
  EXPECT_EQ(snapshot_generation(), 1);  // a new row
  EXPECT_EQ(entity_uuids(state_of(second).records), std::vector<std::string>{"n1"});
}

TEST_F(RemoteStateLoadTest, AnExpiredDeltaCursorFallsBackToAFullListing) {
  PublishedWriter a(*memory_, "a"), b(*memory_, "b");
  a.commit({note("n1", "one")});
  b.commit({note("n2", "two")});
  auto change_log = std::make_shared<ChangeLogProvider>(counting_);

  // A first load from nothing, whose change listing reports every head.
  change_log->pages.push_back(std::optional(testing::change_page(
      memory_->list_children(std::string(kHeads)).value(), {}, std::nullopt, "k1")));
  {
    auto first = engine(true, change_log);
    ASSERT_TRUE(first.load_remote_state());
  }
  EXPECT_EQ(state_store()->load_provider_delta_cursor(kHeads).value(), "k1");

  // The next run's cursor has expired, and the restart from nothing finds
  // no change log any more.
  b.commit({note("n3", "three")});
  change_log->asked.clear();
  change_log->pages.push_back(fail(domain::to_error(domain::file_backed::DeltaCursorExpired{})));
  auto second = engine(true, change_log);
  ASSERT_TRUE(second.load_remote_state());
  EXPECT_EQ(change_log->asked, (std::vector<std::optional<std::string>>{"k1", std::nullopt}));
  EXPECT_EQ(entity_uuids(state_of(second).records), (std::vector<std::string>{"n1", "n2", "n3"}));
  EXPECT_EQ(state_store()->load_provider_delta_cursor(kHeads).value(), std::nullopt);
  EXPECT_EQ(integer("SELECT count(*) FROM cloud_sync_provider_delta_cursors"), 0);
}

TEST_F(RemoteStateLoadTest, UnchangedHeadsFromTheChangeLogAreNotRead) {
  PublishedWriter a(*memory_, "a");
  a.commit({note("n1", "one")});
  auto change_log = std::make_shared<ChangeLogProvider>(counting_);
  change_log->pages.push_back(std::optional(testing::change_page(
      memory_->list_children(std::string(kHeads)).value(), {}, std::nullopt, "k1")));
  auto store = engine(true, change_log);
  ASSERT_TRUE(store.load_remote_state());

  // Nothing changed, and the same cursor: only marked loaded.
  change_log->pages.push_back(std::optional(testing::change_page({}, {}, std::nullopt, "k1")));
  const int gets = counting_->calls("get");
  ASSERT_TRUE(store.load_remote_state());
  EXPECT_EQ(counting_->calls("get"), gets);
  EXPECT_EQ(snapshot_generation(), 1);

  // Nothing changed under a new cursor: saved with it, still nothing read.
  change_log->pages.push_back(std::optional(testing::change_page({}, {}, std::nullopt, "k2")));
  ASSERT_TRUE(store.load_remote_state());
  EXPECT_EQ(counting_->calls("get"), gets);
  EXPECT_EQ(snapshot_generation(), 2);
  EXPECT_EQ(state_store()->load_provider_delta_cursor(kHeads).value(), "k2");

  // A writer reported removed is dropped and everything is reloaded.
  change_log->pages.push_back(
      std::optional(testing::change_page({}, {log::head_path("a")}, std::nullopt, "k3")));
  ASSERT_TRUE(store.load_remote_state());
  const auto state = state_of(store);
  EXPECT_TRUE(state.known_heads.empty());
  EXPECT_TRUE(state.records.empty());
}

TEST_F(RemoteStateLoadTest, AProblemMetIncrementallyIsConfirmedByAFullReload) {
  PublishedWriter a(*memory_, "a");
  a.commit({note("n1", "one")});
  auto store = engine(false);
  ASSERT_TRUE(store.load_remote_state());
  const auto damaged = a.commit({note("n2", "two")});
  flip_byte(damaged.path);

  const int gets = counting_->calls("get");
  auto loaded = store.load_remote_state();
  ASSERT_FALSE(loaded);
  // The head, the new transaction, then everything once more from nothing.
  EXPECT_EQ(counting_->calls("get") - gets, 4);
  const LoadProblemList problems = load_problems_of(loaded.error());
  ASSERT_TRUE(problems);
  EXPECT_EQ(problems->size(), 1u);
  // The degraded load holds every record still readable, the known ones
  // included.
  EXPECT_EQ(entity_uuids(state_of(store).degraded->records), std::vector<std::string>{"n1"});

  // Once the damage is gone the next load is clean again.
  a.commit({note("n3", "three")});
  ASSERT_TRUE(memory_->delete_object(damaged.path));
  auto head = a.head();
  for (auto& [scope, entry] : head.scopes.entries) {
    std::erase_if(entry.tail, [&](const auto& ref) { return ref.path == damaged.path; });
  }
  records::refresh_writer_head_digest(head);
  ASSERT_TRUE(memory_->update_head(log::head_path("a"), records::writer_head_to_json(head),
                                   memory_->object(log::head_path("a"))->metadata));
  ASSERT_TRUE(store.load_remote_state()) << store.load_remote_state().error().chain();
  const auto state = state_of(store);
  EXPECT_TRUE(state.loaded);
  EXPECT_FALSE(state.degraded);
  EXPECT_EQ(entity_uuids(state.records), (std::vector<std::string>{"n1", "n3"}));
}

TEST_F(RemoteStateLoadTest, WithoutCompareAndSwapTheHeadsComeFromTheGenerations) {
  memory_ = std::make_shared<MemoryStorageProvider>(
      storage::MemoryProviderOptions{.conditional_writes = false});
  counting_ =
      std::make_shared<FaultInjectingProvider>(memory_, std::vector<storage::StorageFault>{});
  auto anchor = [&](const PublishedWriter& writer) {
    auto context = make_engine_context(writer.head().writer_id, "e", memory_, nullptr, false);
    ASSERT_TRUE(publish_head_anchor(*context, writer.head(), 100));
  };
  PublishedWriter a(*memory_, "a"), me(*memory_, "me");
  a.commit({note("n1", "one")});
  anchor(a);
  a.commit({note("n2", "two")});
  anchor(a);
  me.commit({note("n3", "three")});
  anchor(me);
  // Head documents are no publication on such storage.
  ASSERT_TRUE(memory_->delete_object(log::head_path("a")));
  ASSERT_TRUE(memory_->delete_object(log::head_path("me")));
  exec(fmt::format(
      "INSERT INTO cloud_sync_provider_delta_cursors(account_key, prefix, cursor, updated_at) "
      "VALUES('memory:me', '{}', 'k0', 1)",
      kHeads));

  {
    auto first = engine(true);
    ASSERT_TRUE(first.load_remote_state()) << first.load_remote_state().error().chain();
    const auto state = state_of(first);
    EXPECT_EQ(entity_uuids(state.records), (std::vector<std::string>{"n1", "n2", "n3"}));
    ASSERT_TRUE(state.own_head);
    EXPECT_TRUE(state.known_heads.at("a").generation_metadata);
  }
  // Saved without a listing cursor: the heads cursor is gone.
  EXPECT_EQ(integer("SELECT count(*) FROM cloud_sync_provider_delta_cursors"), 0);
  const int64_t generation = snapshot_generation();

  auto second = engine(true);
  // Nothing is read: the anchors' listing (one page per folder of this
  // WebDAV-like store) and the capability probe are the whole cost.
  const int gets = counting_->calls("get");
  const int requests = counting_->calls();
  const int listings = counting_->calls("list_page");
  ASSERT_TRUE(second.load_remote_state());
  EXPECT_EQ(counting_->calls("get"), gets);
  EXPECT_EQ(counting_->calls() - requests, 1 + counting_->calls("list_page") - listings);
  EXPECT_EQ(snapshot_generation(), generation);
  EXPECT_EQ(state_of(second).records.size(), 3u);
}

TEST_F(RemoteStateLoadTest, ACorruptHeadDocumentIsReplacedByItsGenerationAndNotReadAgain) {
  PublishedWriter a(*memory_, "a"), b(*memory_, "b");
  a.commit({note("n1", "one")});
  b.commit({note("n2", "two")});
  auto context = make_engine_context("b", "e", memory_, nullptr, true);
  ASSERT_TRUE(publish_head_anchor(*context, b.head(), 100));
  const std::string path = log::head_path("b");
  auto bytes = memory_->object(path)->bytes;
  bytes[bytes.size() / 2] = '#';
  ASSERT_TRUE(memory_->update_head(path, bytes, memory_->object(path)->metadata));

  auto store = engine(true);
  ASSERT_TRUE(store.load_remote_state()) << store.load_remote_state().error().chain();
  EXPECT_EQ(entity_uuids(state_of(store).records), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(state_of(store).known_heads.at("b").head.content_sha256, b.head().content_sha256);

  const int gets = counting_->calls("get");
  auto again = engine(true);
  ASSERT_TRUE(again.load_remote_state());
  EXPECT_EQ(counting_->calls("get"), gets);
}

// A head document that is no head, of a writer never read and with no
// anchor, is passed over and the load is clean; once a writer was read, the
// damage of its head is the problem of its writer as before.
TEST_F(RemoteStateLoadTest, AJunkHeadOfAWriterNeverReadAndWithoutAnchorsIsPassedOver) {
  PublishedWriter a(*memory_, "a"), b(*memory_, "b");
  a.commit({note("n1", "one")});
  b.commit({note("n2", "two")});
  ASSERT_TRUE(memory_->put_immutable(log::head_path("junk"), "not json at all"));
  auto store = engine(true);
  ASSERT_TRUE(store.load_remote_state()) << store.load_remote_state().error().chain();
  EXPECT_EQ(entity_uuids(state_of(store).records), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_FALSE(state_of(store).known_heads.contains("junk"));

  // b's head, read once, then damaged and without an anchor to stand in.
  const std::string path = log::head_path("b");
  auto bytes = memory_->object(path)->bytes;
  bytes[bytes.size() / 2] = '#';
  ASSERT_TRUE(memory_->update_head(path, bytes, memory_->object(path)->metadata));
  EXPECT_FALSE(store.load_remote_state());
}

// A head document that is no head beside an anchor that reads: the anchor
// stands in when its history verifies; when its history is damaged or gone
// the writer, never read, is passed over and the load is clean, with every
// other writer's records. A writer read before keeps the damage as its
// problem.
TEST_F(RemoteStateLoadTest, AJunkHeadBesideAnAnchorWhoseHistoryFailsIsPassedOverUnlessItWasRead) {
  enum class History { Verifies, TransactionGone, TransactionDamaged };
  struct Case {
    const char* name;
    History history;
    bool read_before;
    bool loads;
    std::vector<std::string> records;
  };
  const std::vector<Case> cases = {
      {"anchor verifies", History::Verifies, false, true, {"n1", "n9"}},
      {"transaction gone", History::TransactionGone, false, true, {"n1"}},
      {"transaction damaged", History::TransactionDamaged, false, true, {"n1"}},
      {"transaction gone, writer read before", History::TransactionGone, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memory_ = std::make_shared<MemoryStorageProvider>();
    counting_ =
        std::make_shared<FaultInjectingProvider>(memory_, std::vector<storage::StorageFault>{});
    store_.reset();
    exec("DELETE FROM cloud_sync_remote_snapshots");
    PublishedWriter a(*memory_, "a"), junk(*memory_, "junk");
    a.commit({note("n1", "one")});
    const auto transaction = junk.commit({note("n9", "nine")});
    ASSERT_TRUE(publish_head_anchor(
        make_engine_context("junk", "e", memory_, nullptr, false).value(), junk.head(), 100));
    auto store = engine(true);
    if (c.read_before) {
      ASSERT_TRUE(store.load_remote_state());
    }

    const std::string head = log::head_path("junk");
    ASSERT_TRUE(memory_->update_head(head, "not json at all", memory_->object(head)->metadata));
    if (c.history == History::TransactionGone) {
      ASSERT_TRUE(memory_->delete_object(transaction.path));
    } else if (c.history == History::TransactionDamaged) {
      flip_byte(transaction.path);
    }

    auto loaded = store.load_remote_state();
    ASSERT_EQ(static_cast<bool>(loaded), c.loads) << (loaded ? "" : loaded.error().chain());
    if (!c.loads) continue;
    EXPECT_EQ(entity_uuids(state_of(store).records), c.records);
    EXPECT_EQ(state_of(store).known_heads.contains("junk"), c.history == History::Verifies);
  }
}

TEST_F(RemoteStateLoadTest, AHeadThatNoLongerExtendsTheCachedOneReloadsEverything) {
  PublishedWriter a(*memory_, "a"), b(*memory_, "b");
  a.commit({note("n1", "one")});
  const auto dropped = a.commit({note("n2", "two")});
  b.commit({note("n3", "three")});
  auto store = engine(true);
  ASSERT_TRUE(store.load_remote_state());
  ASSERT_EQ(entity_uuids(state_of(store).records), (std::vector<std::string>{"n1", "n2", "n3"}));

  // A forward step of a's head whose history no longer holds n2's
  // transaction: the records of the replaced history must not survive.
  auto head = a.head();
  head.generation += 1;
  head.parent_generation_sha256s = {std::string(64, 'f')};
  for (auto& [scope, entry] : head.scopes.entries) {
    std::erase_if(entry.tail, [&](const auto& ref) { return ref.path == dropped.path; });
  }
  records::refresh_writer_head_digest(head);
  const std::string path = log::head_path("a");
  ASSERT_TRUE(memory_->update_head(path, records::writer_head_to_json(head),
                                   memory_->object(path)->metadata));

  const int gets = counting_->calls("get");
  ASSERT_TRUE(store.load_remote_state()) << store.load_remote_state().error().chain();
  // a's head, then every transaction both heads name, known or not.
  EXPECT_EQ(counting_->calls("get") - gets, 3);
  EXPECT_EQ(entity_uuids(state_of(store).records), (std::vector<std::string>{"n1", "n3"}));
}

}  // namespace
// A commit that a run left in the journal, its head not yet published,
// when the server's folder is emptied: the next run forgets its view and
// commits again, and the journalled commit goes on onto the emptied log
// with the new one, instead of waiting for a head that no longer exists,
// whether the store refuses the replace of the vanished head as a failed
// condition or as a missing object, on a WebDAV-like store and an S3-like
// one (which takes no replace without an ETag).
TEST_F(RemoteStateLoadTest, ACommitLeftInTheJournalGoesOnOnceTheLogWasEmptied) {
  for (const int round : {0, 1, 2, 3}) {
    const bool refused_as_missing = round % 2 == 1;
    const auto flavor =
        round < 2 ? storage::MemoryStoreFlavor::WebDavLike : storage::MemoryStoreFlavor::S3Like;
    SCOPED_TRACE(
        fmt::format("{}, {}", round < 2 ? "WebDAV-like" : "S3-like",
                    refused_as_missing ? "refused as missing" : "refused as a failed condition"));
    start_over(flavor);
    {
      auto store = engine(true);
      ASSERT_TRUE(store.load_remote_state());
      ASSERT_TRUE(store.commit_scope_records({note("m1", "one")}));
      counting_->add_fault({"update_head",
                            counting_->calls("update_head") + 1,
                            storage::FaultAction::Fail,
                            domain::file_backed::RemoteFailure{},
                            {}});
      ASSERT_FALSE(store.commit_scope_records({note("m2", "two")}));
    }
    const auto objects = memory_->list_all("Brindlequay").value();
    for (const auto& object : objects) ASSERT_TRUE(memory_->delete_object(object.path));
    auto next = engine(true);
    auto loaded = next.load_remote_state();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().code, log::kRemoteHistoryReplaced);
    ASSERT_TRUE(next.forget_remote_view());
    ASSERT_TRUE(next.load_remote_state());
    if (refused_as_missing) {
      counting_->add_fault(
          {"update_head", counting_->calls("update_head") + 1, storage::FaultAction::Fail,
           domain::FileBackedStoreError{domain::file_backed::RemoteStatus{"put", 404}}});
    }
    auto committed = next.commit_scope_records({note("m3", "three")});
    ASSERT_TRUE(committed) << committed.error().chain();
    auto after = engine(true);
    ASSERT_TRUE(after.load_remote_state()) << after.load_remote_state().error().chain();
    EXPECT_EQ(entity_uuids(state_of(after).records), (std::vector<std::string>{"m2", "m3"}));
    store_.reset();
  }
}

// This device's head gone from the server between a good load of the log
// and the publication of a commit (the server's folder emptied, or put
// back to a copy from before it), on a WebDAV-like and an S3-like store:
// the commit fails by the code that tells a replaced history, as a load
// would, and publishes nothing, where it started the device's log anew at
// sequence 1 over what it had sent. Once the view is forgotten, the
// journalled commit goes on onto the log as it is with the next one.
TEST_F(RemoteStateLoadTest, AHeadGoneBeforeThePublicationIsAReplacedHistory) {
  for (const auto flavor :
       {storage::MemoryStoreFlavor::WebDavLike, storage::MemoryStoreFlavor::S3Like}) {
    SCOPED_TRACE(flavor == storage::MemoryStoreFlavor::WebDavLike ? "WebDAV-like" : "S3-like");
    start_over(flavor);
    auto store = engine(true);
    ASSERT_TRUE(store.load_remote_state());
    ASSERT_TRUE(store.commit_scope_records({note("m1", "one")}));
    const auto empty_the_folder = [this] {
      const auto objects = memory_->list_all("Brindlequay").value();
      for (const auto& object : objects) ASSERT_TRUE(memory_->delete_object(object.path));
    };
    counting_->add_fault({"update_head", counting_->calls("update_head") + 1,
                          storage::FaultAction::Delay, domain::file_backed::RemoteFailure{},
                          std::chrono::milliseconds(0), empty_the_folder});

    auto committed = store.commit_scope_records({note("m2", "two")});
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().code, log::kRemoteHistoryReplaced) << committed.error().chain();
    EXPECT_FALSE(memory_->object(log::head_path("me")));

    ASSERT_TRUE(store.forget_remote_view());
    ASSERT_TRUE(store.load_remote_state());
    auto next = store.commit_scope_records({note("m3", "three")});
    ASSERT_TRUE(next) << next.error().chain();
    auto after = engine(true);
    ASSERT_TRUE(after.load_remote_state()) << after.load_remote_state().error().chain();
    EXPECT_EQ(entity_uuids(state_of(after).records), (std::vector<std::string>{"m2", "m3"}));
    store_.reset();
  }
}

}  // namespace bq::sync::engine
