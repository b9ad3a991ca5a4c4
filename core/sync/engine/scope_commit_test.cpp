// The scope commit over an in-memory store: what the log already shows is
// not written again, oversized records fail or come back as rejections, a
// journalled commit is finished before the next, and the published head is
// folded into the cached state even when the snapshot cannot be saved.
#include "core/sync/engine/scope_commit.h"

#include <gtest/gtest.h>

#include "core/sync/engine/commit_operations.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/log_test_support.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/storage/fault_provider.h"
#include "core/sync/storage/memory_provider.h"

namespace bq::sync::engine {
namespace {

using records::CloudFileBackedChangeRecord;
using records::CloudSyncEntityKey;
using storage::FaultAction;
using storage::StorageFault;

// Two calls with the same arguments give the same time and the same payload, so a repeated note
// counts as already shown. The default time of 10 lets a test change the content alone.
CloudFileBackedChangeRecord note(const std::string& uuid, std::string content,
                                 int64_t updated_at = 10) {
  return log::testing::note(uuid, std::move(content), updated_at);
}

// The shared block helper takes no time, so the time is set afterwards. The payload is given the
// block's own id under block_uuid as well.
CloudFileBackedChangeRecord block(const std::string& uuid, const std::string& note_uuid,
                                  int64_t updated_at = 10) {
  auto r = log::testing::block(uuid, note_uuid);
  r.updated_at = updated_at;
  r.payload.value["block_uuid"] = uuid;
  return r;
}

// Each test runs twice, with and without conditional writes in the store. The engine reaches
// memory_ through provider_, which counts calls and injects faults, and keeps its journal and
// saved state in store_, a database on disk.
class ScopeCommitTest : public local_state::test_support::FileDatabaseTest,
                        public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    FileDatabaseTest::SetUp();
    storage::MemoryProviderOptions options;
    options.conditional_writes = GetParam();
    // The plain store is kept next to its wrapper so that read_back can go round the faults and
    // the call counts.
    memory_ = std::make_shared<storage::MemoryStorageProvider>(options);
    provider_ =
        std::make_shared<storage::FaultInjectingProvider>(memory_, std::vector<StorageFault>{});
    store_ = std::shared_ptr<FileBackedV3StateStore>(
        FileBackedV3StateStore::open(database_path(), "webdav:alice").value());
    // The writer "w" and epoch "e" are also the keys under which the tests look up the journal
    // with load_frozen_commits.
    engine_.emplace(FileBackedV3Store::open("w", "e", provider_, store_).value());
  }
  void TearDown() override {
    // Engine and store are let go before the base fixture tears down, so neither member outlives
    // the database it was opened on.
    engine_.reset();
    store_.reset();
    FileDatabaseTest::TearDown();
  }

  // The next immutable write, the transaction of the next commit, fails as
  // a lost connection would.
  void fail_next_transaction_write() {
    // The fault is aimed by call number: with 3 immutable writes made so far it hits the 4th. It
    // must therefore be armed right before the commit meant to fail. A repeat of that commit has
    // later call numbers and gets through.
    provider_->add_fault({"put_immutable",
                          provider_->calls("put_immutable") + 1,
                          FaultAction::Fail,
                          domain::file_backed::RemoteFailure{},
                          {}});
  }

  // Writes of this run: uploads and head replacements.
  int writes() const {
    // Tests compare this sum before and after a step. Its absolute value depends on the store
    // variant, since the head may be written by different calls.
    return provider_->calls("put_immutable") + provider_->calls("update_head") +
           provider_->calls("put_conditional");
  }

  // What a fresh engine of another writer reads back from the store.
  std::vector<CloudFileBackedChangeRecord> read_back() {
    // The reader has no state store and uses memory_ directly, so its answer comes from the
    // published objects and not from anything the writer cached. Its calls do not change writes().
    auto reader = FileBackedV3Store::open("r", "e", memory_, nullptr).value();
    auto records = reader.cached_records();
    EXPECT_TRUE(records) << records.error().display();
    // A failed read is reported above and then gives an empty list, so the test goes on to fail
    // its size checks instead of crashing.
    return records.value_or(std::vector<CloudFileBackedChangeRecord>{});
  }

  std::optional<records::CloudFileBackedV3KnownHead> own_head() {
    // The head is copied out while the lock is held, and the lock ends with this statement. A head
    // kept by a test is thus a snapshot that later commits do not alter.
    return engine_->database_state().lock()->own_head;
  }

  std::shared_ptr<storage::MemoryStorageProvider> memory_;
  std::shared_ptr<storage::FaultInjectingProvider> provider_;
  std::shared_ptr<FileBackedV3StateStore> store_;
  std::optional<FileBackedV3Store> engine_;
};

TEST_P(ScopeCommitTest, RecordsTheLogAlreadyShowsAreNotWrittenAgain) {
  const std::vector records = {note("n1", "a"), note("n2", "b", 11)};
  ASSERT_TRUE(engine_->commit_scope_records(records));
  const auto head = own_head();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->head.generation, 1);
  const int after_first = writes();

  // The same records, and an empty list, write nothing.
  ASSERT_TRUE(engine_->commit_scope_records(records));
  ASSERT_TRUE(engine_->commit_scope_records({}));
  EXPECT_EQ(writes(), after_first);
  // An equal content hash shows that the head was not replaced, not even by one of the same
  // meaning.
  EXPECT_EQ(own_head()->head.content_sha256, head->head.content_sha256);

  // A changed payload at the same time is a change.
  ASSERT_TRUE(engine_->commit_scope_records({note("n1", "changed")}));
  // The note keeps its time of 10, so the payload is all that differs from what the log shows. A
  // check by time alone would lose this edit.
  EXPECT_GT(writes(), after_first);
  EXPECT_EQ(own_head()->head.generation, 2);
  EXPECT_EQ(own_head()->head.parent_generation_sha256s, std::vector{head->head.content_sha256});
  const auto back = read_back();
  // Still two records: the new n1 takes the place of the old one for a reader and is not listed
  // beside it.
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].payload.value["content"], "changed");
}

TEST_P(ScopeCommitTest, AnOversizedRecordFailsTheUncheckedCommitBeforeAnyWrite) {
  ASSERT_TRUE(engine_->load_remote_state());
  const int before = writes();
  // The content alone is 1100000 bytes against a limit of 1048576. The small note would fit, but
  // this form of the commit is all or nothing, so it is not written either.
  auto failed =
      engine_->commit_scope_records({note("small", "x"), note("big", std::string(1100000, 'y'))});
  ASSERT_FALSE(failed);
  const std::string text = failed.error().display();
  // A search from the end limited to position 0 can match only at the start, so this is a prefix
  // test. The actual byte count is left open because it includes the encoding around the content.
  EXPECT_EQ(text.rfind("cloud_sync_entity_payload_too_large entity_type=note entity_uuid=big "
                       "actual_bytes=",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(" max_bytes=1048576"), std::string::npos) << text;
  EXPECT_NE(find_error_record<domain::CloudSyncEntityPayloadTooLarge>(failed.error()), nullptr);
  EXPECT_EQ(writes(), before);
  // Nothing was journalled, so the next commit has no leftover to finish first.
  EXPECT_FALSE(store_->load_frozen_commits("w", "e").value());
}

TEST_P(ScopeCommitTest, TheCheckedCommitReportsRejectionsAndCommitsTheRest) {
  // n-live is live remotely; n-new is not.
  ASSERT_TRUE(engine_->commit_scope_records({note("n-live", "short", 5)}));
  const std::string huge(1100000, 'z');
  // Both notes are too large, but their blocks fare differently. n-live keeps its short version
  // from time 5, so b-live has a note to belong to. n-new exists nowhere, so b-new is rejected
  // with it.
  auto rejections = engine_->commit_scope_records_checked({
      note("n-live", huge, 20),
      block("b-live", "n-live", 20),
      note("n-new", huge, 20),
      block("b-new", "n-new", 20),
      note("fits", "ok", 20),
  });
  ASSERT_TRUE(rejections) << rejections.error().display();
  ASSERT_EQ(rejections->size(), 3u);
  EXPECT_EQ((*rejections)[0].entity_uuid, "n-live");
  EXPECT_EQ((*rejections)[0].code, "cloud_sync_entity_payload_too_large");
  EXPECT_EQ((*rejections)[0].max_bytes, 1048576);
  EXPECT_GT((*rejections)[0].actual_bytes, 1100000);
  EXPECT_EQ((*rejections)[1].entity_uuid, "n-new");
  EXPECT_EQ((*rejections)[2].entity_uuid, "b-new");
  EXPECT_EQ((*rejections)[2].code, "cloud_sync_dependency_payload_too_large");
  // The dependent block is small itself; it reports the size of the note that held it back.
  EXPECT_EQ((*rejections)[2].actual_bytes, (*rejections)[1].actual_bytes);

  std::set<std::string> committed;
  for (const auto& record : read_back()) committed.insert(record.entity_uuid);
  // n-live is here through its earlier short version, since the rejected update leaves the
  // published record in place.
  EXPECT_EQ(committed, (std::set<std::string>{"n-live", "b-live", "fits"}));
  // Nothing fits: no write, and no rejection of a record not asked for.
  const int before = writes();
  rejections = engine_->commit_scope_records_checked({note("n-x", huge, 30)});
  ASSERT_TRUE(rejections);
  EXPECT_EQ(rejections->size(), 1u);
  EXPECT_EQ(writes(), before);
  EXPECT_TRUE(engine_->commit_scope_records_checked({})->empty());
}

TEST_P(ScopeCommitTest, RecordsSpanningThreeTransactionsAreOneHeadUpdate) {
  std::vector<CloudFileBackedChangeRecord> records;
  for (int i = 0; i < 10; ++i) {
    // Ten notes of 256000 bytes make 2560000 bytes of content, so one commit has to be split. Each
    // note stays below the record limit of 1048576, so none is rejected.
    records.push_back(note("n" + std::to_string(i), std::string(250 * 1024, 'a' + i), 10 + i));
  }
  ASSERT_TRUE(engine_->commit_scope_records(records));
  const auto head = own_head();
  const auto& tail = head->head.scopes.entries.at(CloudSyncScope::Notes).tail;
  ASSERT_EQ(tail.size(), 3u);
  // The three transactions have consecutive sequence numbers and share a commit id, and generation
  // 1 below shows that a single head made them visible together.
  EXPECT_EQ(tail[0].sequence + 1, tail[1].sequence);
  EXPECT_EQ(tail[1].sequence + 1, tail[2].sequence);
  EXPECT_EQ(tail[0].commit_id, tail[2].commit_id);
  EXPECT_EQ(head->head.generation, 1);
  EXPECT_EQ(read_back().size(), 10u);
}

TEST_P(ScopeCommitTest, AnInterruptedCommitIsFinishedByTheSameCommitRepeated) {
  ASSERT_TRUE(engine_->load_remote_state());
  fail_next_transaction_write();
  const std::vector records = {note("n1", "a"), note("n2", "b")};
  ASSERT_FALSE(engine_->commit_scope_records(records));
  // The failed write leaves the commit in the journal. Its id is kept to tell a resumed commit
  // from a newly built one.
  auto pending = store_->load_frozen_commits("w", "e").value();
  ASSERT_TRUE(pending);

  ASSERT_TRUE(engine_->commit_scope_records(records));
  EXPECT_FALSE(store_->load_frozen_commits("w", "e").value());
  const auto head = own_head();
  EXPECT_EQ(head->head.generation, 1);
  // The published id is the journalled one, so the repeat finished the old commit. With generation
  // 1 this also shows that no second commit followed for the same records.
  EXPECT_EQ(head->head.last_commit_id, pending->commit_id);
  EXPECT_EQ(read_back().size(), 2u);
  // The state already shows them: a checked repeat finds nothing to do.
  const int before = writes();
  EXPECT_TRUE(engine_->commit_scope_records_checked(records)->empty());
  EXPECT_EQ(writes(), before);
}

TEST_P(ScopeCommitTest, TheCheckedCommitDropsWhatTheJournalledCommitCarried) {
  ASSERT_TRUE(engine_->load_remote_state());
  fail_next_transaction_write();
  ASSERT_FALSE(engine_->commit_scope_records({note("n1", "a")}));
  auto rejections = engine_->commit_scope_records_checked({note("n1", "a")});
  ASSERT_TRUE(rejections) << rejections.error().display();
  EXPECT_TRUE(rejections->empty());
  // Generation 1 means that the resumed commit was the only one published: once it is folded in,
  // the n1 passed again is already shown and is dropped.
  EXPECT_EQ(own_head()->head.generation, 1);
  EXPECT_FALSE(store_->load_frozen_commits("w", "e").value());
  EXPECT_EQ(read_back().size(), 1u);
}

TEST_P(ScopeCommitTest, AResumedCommitIsFoldedWhenNothingNewFits) {
  ASSERT_TRUE(engine_->load_remote_state());
  fail_next_transaction_write();
  ASSERT_FALSE(engine_->commit_scope_records({note("n1", "a")}));
  // The journalled record comes again with one that cannot fit: the
  // resumed commit publishes, nothing new is packed, and the cached state
  // shows the resumed records without a reload.
  auto rejections = engine_->commit_scope_records_checked(
      {note("n1", "a"), note("big", std::string(1100000, 'b'), 12)});
  ASSERT_TRUE(rejections) << rejections.error().display();
  ASSERT_EQ(rejections->size(), 1u);
  EXPECT_EQ((*rejections)[0].entity_uuid, "big");
  EXPECT_EQ(own_head()->head.generation, 1);
  {
    // The block ends the lock on the state before the engine is called again below.
    auto state = engine_->database_state().lock();
    EXPECT_TRUE(state->loaded);
    ASSERT_EQ(state->records.size(), 1u);
    EXPECT_EQ(state->records[0].entity_uuid, "n1");
  }
  EXPECT_FALSE(store_->load_frozen_commits("w", "e").value());
  // Nothing is read twice: the next commit of the same record is a no-op.
  const int before = writes();
  ASSERT_TRUE(engine_->commit_scope_records({note("n1", "a")}));
  EXPECT_EQ(writes(), before);
}

TEST_P(ScopeCommitTest, AJournalledCommitOfOtherRecordsGoesFirst) {
  ASSERT_TRUE(engine_->load_remote_state());
  fail_next_transaction_write();
  ASSERT_FALSE(engine_->commit_scope_records({note("first", "a")}));
  const auto pending = store_->load_frozen_commits("w", "e").value();
  ASSERT_TRUE(pending);

  ASSERT_TRUE(engine_->commit_scope_records({note("second", "b", 12)}));
  const auto head = own_head();
  // Two generations from one call: the first head publishes the journalled commit, the second the
  // new record.
  EXPECT_EQ(head->head.generation, 2);
  const auto& tail = head->head.scopes.entries.at(CloudSyncScope::Notes).tail;
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].commit_id, pending->commit_id);
  EXPECT_NE(tail[1].commit_id, pending->commit_id);
  // The cached state holds both without a reload.
  auto cached = engine_->cached_records();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->size(), 2u);
  EXPECT_EQ(read_back().size(), 2u);
}

TEST_P(ScopeCommitTest, AFailedSnapshotSaveKeepsTheCommittedState) {
  ASSERT_TRUE(engine_->commit_scope_records({note("n1", "a")}));
  // With its table gone the snapshot cannot be saved, while the remote store still works. The next
  // commit thus fails after its head is out, and an error from it does not mean that nothing was
  // published.
  ASSERT_TRUE(conn_.exec("DROP TABLE cloud_sync_remote_snapshots"));
  auto failed = engine_->commit_scope_records({note("n2", "b", 12)});
  ASSERT_FALSE(failed);
  // The head is published and the state shows it, as loaded.
  EXPECT_EQ(own_head()->head.generation, 2);
  {
    auto state = engine_->database_state().lock();
    EXPECT_TRUE(state->loaded);
    EXPECT_EQ(state->records.size(), 2u);
  }
  EXPECT_EQ(read_back().size(), 2u);
  // The journal is cleared although the call failed, so a later commit does not publish the same
  // records again.
  EXPECT_FALSE(store_->load_frozen_commits("w", "e").value());
}

TEST_P(ScopeCommitTest, ACommitOverADegradedLoadUpdatesItInPlace) {
  ASSERT_TRUE(engine_->commit_scope_records({note("n1", "a")}));
  const auto own = own_head();
  {
    auto state = engine_->database_state().lock();
    state->loaded = false;
    // A degraded load set up by hand: one foreign record, the own head at generation 1, and a
    // problem that names another writer, "x". Such a problem does not stop the commit, unlike one
    // that names "w".
    state->degraded = DegradedLoad{
        {note("foreign", "f")},
        {*own},
        std::make_shared<const std::vector<LoadProblem>>(std::vector{LoadProblem{
            domain::reference_error::ReferencedObjectMissing{"p", false}, "x", std::nullopt}})};
  }
  ASSERT_TRUE(engine_->commit_scope_records({note("n2", "b", 12)}));
  auto state = engine_->database_state().lock();
  ASSERT_TRUE(state->degraded);
  // The own head is replaced by its successor and not added as a second entry for the same writer.
  ASSERT_EQ(state->degraded->heads.size(), 1u);
  EXPECT_EQ(state->degraded->heads[0].head.generation, 2);
  std::set<std::string> ids;
  for (const auto& record : state->degraded->records) ids.insert(record.entity_uuid);
  EXPECT_TRUE(ids.contains("n2"));
  EXPECT_TRUE(ids.contains("foreign"));
  // The saved state was not touched.
  EXPECT_EQ(state->own_head->head.generation, 1);
}

TEST_P(ScopeCommitTest, AProblemOfTheOwnWriterRefusesTheCommit) {
  ASSERT_TRUE(engine_->load_remote_state());
  {
    auto state = engine_->database_state().lock();
    // The problem names "w", the engine's own writer. Its own part of the log is then not fully
    // known, and the commit is refused before anything is written.
    state->degraded = DegradedLoad{
        {},
        {},
        std::make_shared<const std::vector<LoadProblem>>(std::vector{LoadProblem{
            domain::reference_error::ReferencedObjectMissing{"mine", false}, "w", std::nullopt}})};
  }
  const int before = writes();
  auto refused = engine_->commit_scope_records({note("n1", "a")});
  ASSERT_FALSE(refused);
  // The refusal carries the load problems, so a caller can tell it from a storage failure.
  EXPECT_NE(load_problems_of(refused.error()), nullptr);
  EXPECT_EQ(writes(), before);
}

TEST_P(ScopeCommitTest, ResumeFinishesTheJournalAndLeavesTheStateUnloaded) {
  ASSERT_TRUE(engine_->load_remote_state());
  fail_next_transaction_write();
  ASSERT_FALSE(engine_->commit_scope_records({note("n1", "a")}));
  ASSERT_TRUE(engine_->resume_pending_commit());
  EXPECT_FALSE(store_->load_frozen_commits("w", "e").value());
  // Resuming alone does not fold the records into the cached state as a commit does. The state is
  // marked as not loaded instead, so it must not be taken as current.
  EXPECT_FALSE(engine_->database_state().lock()->loaded);
  EXPECT_EQ(read_back().size(), 1u);
}

TEST_P(ScopeCommitTest, AStaleEpochIsRefused) {
  ASSERT_TRUE(engine_->commit_scope_records({note("n1", "a")}));
  // Same writer but another epoch, over the shared provider so that writes() would count anything
  // it uploads.
  auto stale = FileBackedV3Store::open("w", "e-old", provider_, nullptr).value();
  const int before = writes();
  auto refused = stale.commit_scope_records({note("n2", "b")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "writer_epoch_conflict");
  EXPECT_EQ(writes(), before);
}

INSTANTIATE_TEST_SUITE_P(Publication, ScopeCommitTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Swap" : "Anchors"; });

// ---- The pure steps ----

TEST(ScopeCommitSteps, RecordsAlreadyShownAreDroppedOnlyWhenNothingDiffers) {
  // The key "twice" appears at time 5 and again at time 10. The record compared below matches the
  // second, so it would be kept if the first were used.
  const std::vector base = {note("same", "a", 10), note("later", "a", 10), note("twice", "old", 5),
                            note("twice", "a", 10)};
  struct Case {
    const char* name;
    CloudFileBackedChangeRecord record;
    bool dropped;
  };
  auto other_scope = note("same", "a", 10);
  other_scope.scope = CloudSyncScope::Structured;
  const std::vector<Case> cases = {
      {"identical", note("same", "a", 10), true},
      {"newer time", note("later", "a", 11), false},
      {"other payload", note("same", "b", 10), false},
      {"other scope", other_scope, false},
      {"unknown", note("new", "a", 10), false},
      {"last base record compared", note("twice", "a", 10), true},
  };
  for (const auto& c : cases) {
    // One record per run, so an empty list afterwards means that this very record was dropped.
    std::vector records = {c.record};
    drop_records_already_shown(records, base, {});
    EXPECT_EQ(records.empty(), c.dropped) << c.name;
  }
  std::vector records = {note("same", "a", 10)};
  // The record equals the base in scope, time and payload, yet it stays because its key is among
  // the changed links. Dropping it would lose the link change.
  drop_records_already_shown(records, base, {CloudSyncEntityKey{"note", "same"}});
  EXPECT_EQ(records.size(), 1u);
}

TEST(ScopeCommitSteps, LinkChangesAreFoundAgainstTheAuthoritativeRecords) {
  const std::vector authoritative = {note("n1", "a"), block("b1", "n1")};
  // The same block again changes no link; a block moved to another note
  // does, and so does a new block.
  const auto changed = merge_projection_changes(
      {block("b1", "n1", 11), note("n1", "edited", 11), block("b2", "n1")}, authoritative);
  // b1 is newer here (11 against 10) but still belongs to n1, so time alone does not make a link
  // change. The edited note n1 is likewise not one.
  EXPECT_FALSE(changed.contains(CloudSyncEntityKey{"note_block", "b1"}));
  EXPECT_FALSE(changed.contains(CloudSyncEntityKey{"note", "n1"}));
  EXPECT_TRUE(changed.contains(CloudSyncEntityKey{"note_block", "b2"}));
  EXPECT_TRUE(merge_projection_changes({block("b1", "n2", 11)}, authoritative)
                  .contains(CloudSyncEntityKey{"note_block", "b1"}));
  // The largest time, 9, stands in the middle, so taking the first or the last record would give 5
  // or 7.
  EXPECT_EQ(commit_time_of({note("a", "", 5), note("b", "", 9), note("c", "", 7)}), 9);
}

}  // namespace
}  // namespace bq::sync::engine
