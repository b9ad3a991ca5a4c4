/*
 * Runs the reset against an in-memory provider behind a fault injector, with a state store on a
 * real database file. A test publishes objects, loads them through an engine, fills the targeted
 * records and then resets. It then checks both sides: the objects left in the provider, and the
 * local view held in the engine's state, its targeted records and the snapshot and cursor tables.
 */
#include "core/sync/engine/remote_reset.h"

#include <gtest/gtest.h>

#include "core/sync/engine/file_backed_store.h"
#include "core/sync/engine/load_test_support.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/storage/fault_provider.h"
#include "core/sync/storage/memory_provider.h"

namespace bq::sync::engine {
namespace {

using log::testing::note;
using storage::FaultInjectingProvider;
using storage::MemoryStorageProvider;
using testing::PublishedWriter;

// Holds the providers and the state store that the engines of a test share. An engine sees the
// objects through faults_, while the tests publish to and count in memory_ directly.
class RemoteResetTest : public local_state::test_support::FileDatabaseTest {
 protected:
  void SetUp() override {
    FileDatabaseTest::SetUp();
    memory_ = std::make_shared<MemoryStorageProvider>();
    faults_ =
        std::make_shared<FaultInjectingProvider>(memory_, std::vector<storage::StorageFault>{});
    state_store_ = std::move(FileBackedV3StateStore::open(database_path(), "memory:me").value());
  }
  // The fixture lets go of the state store before the base class tears down the database it was
  // opened on.
  void TearDown() override {
    state_store_.reset();
    FileDatabaseTest::TearDown();
  }
  // Without the store the engine gets a null state store, and loading and resetting then skip the
  // saved snapshot.
  FileBackedV3Store engine(bool with_store = true) {
    return FileBackedV3Store::open("me", "e", faults_, with_store ? state_store_ : nullptr).value();
  }
  // Five objects: two transactions and a head of writer a, one transaction
  // and a head of this device's writer.
  void publish_five_objects() {
    // The writers go straight to memory_, past the fault injector, so publishing trips no fault
    // and adds nothing to its call counts.
    PublishedWriter a(*memory_, "a"), me(*memory_, "me");
    a.commit({note("n1", "one")});
    a.commit({note("n2", "two")});
    me.commit({note("n3", "three")});
    ASSERT_EQ(memory_->object_paths().size(), 5u);
  }
  int64_t snapshots() { return integer("SELECT count(*) FROM cloud_sync_remote_snapshots"); }
  int64_t cursors() { return integer("SELECT count(*) FROM cloud_sync_provider_delta_cursors"); }
  // Call this after load_remote_state, which empties the targeted records as its first step.
  void fill_targeted_records(FileBackedV3Store& store) {
    auto records = std::make_shared<const std::vector<CloudFileBackedChangeRecord>>(
        std::vector<CloudFileBackedChangeRecord>{note("n1", "one")});
    (*store.targeted_records().lock())["book-1"] = records;
  }

  std::shared_ptr<MemoryStorageProvider> memory_;
  std::shared_ptr<FaultInjectingProvider> faults_;
  std::shared_ptr<FileBackedV3StateStore> state_store_;
};

TEST_F(RemoteResetTest, EverythingIsDeletedAndTheLocalViewForgotten) {
  publish_five_objects();
  auto store = engine();
  ASSERT_TRUE(store.load_remote_state());
  // A cursor row put in by hand under the store's account key, so that the count of zero after the
  // reset proves a deletion.
  exec(
      "INSERT INTO cloud_sync_provider_delta_cursors(account_key, prefix, cursor, updated_at) "
      "VALUES('memory:me', 'pull/notes', 'p1', 5)");
  fill_targeted_records(store);

  ASSERT_TRUE(store.reset_remote_log());
  EXPECT_TRUE(memory_->object_paths().empty());
  // This is a copy, so the lock is not held when load_remote_state takes it further down.
  const auto state = *store.database_state().lock();
  EXPECT_FALSE(state.loaded);
  EXPECT_TRUE(state.known_heads.empty());
  EXPECT_TRUE(state.records.empty());
  EXPECT_TRUE(store.targeted_records().lock()->empty());
  EXPECT_EQ(snapshots(), 0);
  EXPECT_EQ(cursors(), 0);

  // The next load starts from an empty log.
  ASSERT_TRUE(store.load_remote_state());
  EXPECT_TRUE(store.database_state().lock()->loaded);
  EXPECT_EQ(store.database_state().lock()->remote_head_count, 0u);
}

TEST_F(RemoteResetTest, AnEmptyLogStillResetsTheLocalView) {
  // With the store, loading an empty log still saves a snapshot, because the shortcut for an
  // unchanged state needs known heads; the reset then has a row to delete.
  for (const bool with_store : {false, true}) {
    SCOPED_TRACE(with_store);
    auto store = engine(with_store);
    ASSERT_TRUE(store.load_remote_state());
    fill_targeted_records(store);
    // The injector's count runs on over both rounds, so the deletions are compared with the number
    // before the reset.
    const int deletes = faults_->calls("delete");
    ASSERT_TRUE(store.reset_remote_log());
    EXPECT_EQ(faults_->calls("delete"), deletes);
    EXPECT_FALSE(store.database_state().lock()->loaded);
    EXPECT_TRUE(store.targeted_records().lock()->empty());
    EXPECT_EQ(snapshots(), 0);
  }
}

TEST_F(RemoteResetTest, ADeletionFailureAfterSomeDeletionsForgetsTheLocalView) {
  struct Case {
    const char* name;
    int failing_delete;
    size_t objects_left;
    bool view_kept;
  };
  // In the first case no deletion has succeeded when the error returns, so all 5 objects and the
  // view stay. In the second, two succeed before the third fails, which leaves 5 - 2 = 3 objects
  // and a view that no longer matches them.
  const std::vector<Case> cases = {
      {"the first deletion fails: nothing is gone and nothing forgotten", 1, 5, true},
      {"the third of five fails: two are gone and the view is forgotten", 3, 3, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Both providers are replaced together, since faults_ wraps the memory_ it was built with. The
    // state store stays, so the second case loads with the first one's snapshot in place.
    memory_ = std::make_shared<MemoryStorageProvider>();
    faults_ =
        std::make_shared<FaultInjectingProvider>(memory_, std::vector<storage::StorageFault>{});
    publish_five_objects();
    auto store = engine();
    ASSERT_TRUE(store.load_remote_state());
    fill_targeted_records(store);
    faults_->add_fault({"delete", tc.failing_delete, storage::FaultAction::Fail,
                        domain::FileBackedStoreError{domain::file_backed::RemoteFailure{}}});

    auto reset = store.reset_remote_log();
    ASSERT_FALSE(reset);
    // The caller gets the error of the failed deletion in both cases; the outcome of forgetting
    // the view does not replace it.
    EXPECT_NE(reset.error().display().find("file-backed remote request failed"), std::string::npos)
        << reset.error().display();
    EXPECT_EQ(memory_->object_paths().size(), tc.objects_left);
    const auto state = *store.database_state().lock();
    EXPECT_EQ(state.loaded, tc.view_kept);
    EXPECT_EQ(state.known_heads.size(), tc.view_kept ? 2u : 0u);
    EXPECT_EQ(store.targeted_records().lock()->empty(), !tc.view_kept);
    EXPECT_EQ(snapshots(), tc.view_kept ? 1 : 0);

    // A later load never stumbles over the half-deleted log: it reads what
    // is left from nothing.
    if (!tc.view_kept) {
      auto again = store.load_remote_state();
      // A head may outlive its transactions, depending on the order of deletion, so the load may
      // fail, but then with load problems it can name.
      EXPECT_TRUE(again || load_problems_of(again.error())) << again.error().chain();
    }
  }
}

TEST_F(RemoteResetTest, AListingFailureChangesNothing) {
  publish_five_objects();
  auto store = engine();
  ASSERT_TRUE(store.load_remote_state());
  // The listing comes before the first deletion and before anything local is touched, so its
  // failure returns with both sides as they were.
  faults_->add_fault({"list_all", 1, storage::FaultAction::Fail,
                      domain::FileBackedStoreError{domain::file_backed::RemoteFailure{}}});
  ASSERT_FALSE(store.reset_remote_log());
  EXPECT_EQ(memory_->object_paths().size(), 5u);
  EXPECT_TRUE(store.database_state().lock()->loaded);
  EXPECT_EQ(snapshots(), 1);
}

}  // namespace
}  // namespace bq::sync::engine
