/*
 * Runs the checkpoint debts and the commit preparation against an engine with a test provider and,
 * in the main fixture, a state store. Commits of small notes grow the tail of the Notes scope: one
 * leaves it not yet due, eight make it due. The tests then run a maintenance task or prepare a
 * commit, and look at the debt rows in SQL, the own head in the shared state and the paths in
 * storage. Another fixture repeats the preparation without a store, where folding follows a
 * different rule.
 */
#include "core/sync/engine/checkpoint_debts.h"

#include <gtest/gtest.h>

#include "core/sync/engine/own_log_test_support.h"
#include "core/sync/records/engine_errors.h"
#include "core/utils/sha256.h"

namespace bq::sync::engine {
namespace {

using records::CloudSyncScope;
using testing::kWriter;

class CheckpointDebts : public testing::OwnLogTest {
 protected:
  // Counts checkpoint debts with and without a scope in their name, and parked ones too, so zero
  // means that none is left in any form.
  int64_t debt_rows() {
    return integer(
        "SELECT COUNT(*) FROM cloud_sync_maintenance_debt WHERE debt_kind LIKE 'checkpoint:%'");
  }
  std::string notes_fingerprint() {
    // The temporary lock lives until the end of the full expression, so the heads stay locked
    // while they are hashed.
    return lineage_fingerprint(CloudSyncScope::Notes,
                               engine_->database_state().lock()->known_heads);
  }
};

TEST_F(CheckpointDebts, TheLineageFingerprintHashesEveryWritersEntryForTheScope) {
  start();
  commit_note("a");
  const auto& entry = own_->head.scopes.entries.at(CloudSyncScope::Notes);
  EXPECT_EQ(notes_fingerprint(), sha256_hex("[[\"w\",\"e\"," + json::write(entry) + "]]"));
  // The commit touched Notes alone, so no writer has a Catalog entry and the hashed text is the
  // empty list.
  EXPECT_EQ(
      lineage_fingerprint(CloudSyncScope::Catalog, engine_->database_state().lock()->known_heads),
      sha256_hex("[]"));
}

TEST_F(CheckpointDebts, TheCheckpointTaskWithNothingDueClearsEveryDebtOfTheWriter) {
  start();
  commit_note("a");
  // Notes has an entry that is not due and Account has no entry at all; both must count as
  // settled. The row inserted below names no scope and is cleared by a separate call.
  for (CloudSyncScope scope : {CloudSyncScope::Notes, CloudSyncScope::Account}) {
    ASSERT_TRUE(store_->record_checkpoint_debt(kWriter, scope, "f", now_));
  }
  exec(
      "INSERT INTO cloud_sync_maintenance_debt(account_key, debt_kind, cursor_json, debt_units, "
      "target_at, deadline_at, updated_at) VALUES('webdav:alice', 'checkpoint:w', '{}', 1, 0, 0, "
      "0)");
  ASSERT_TRUE(engine_->run_maintenance_task("checkpoint"));
  EXPECT_EQ(debt_rows(), 0);
}

TEST_F(CheckpointDebts, ADueScopeIsRecordedAndFoldedByTheCheckpointTask) {
  start();
  // Eight references in the tail make the scope due, far below the 128 that would force an inline
  // fold.
  for (int i = 0; i < 8; ++i) commit_note("n" + std::to_string(i));
  ASSERT_TRUE(engine_->record_checkpoint_debts());
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_maintenance_debt WHERE debt_kind = "
                    "'checkpoint:w:notes'"),
            1);
  ASSERT_TRUE(engine_->run_maintenance_task("checkpoint"));
  EXPECT_EQ(debt_rows(), 0);
  const auto own = engine_->database_state().lock()->own_head.value();
  // Folding moves the tail into the checkpoint, so the installed own head must show an empty one.
  EXPECT_TRUE(own.head.scopes.entries.at(CloudSyncScope::Notes).tail.empty());
}

TEST_F(CheckpointDebts, APendingCommitHoldsTheCheckpointBackButTheDebtIsRecorded) {
  start();
  for (int i = 0; i < 8; ++i) commit_note("n" + std::to_string(i));
  CloudFileBackedV3FrozenCommit pending;
  pending.commit_id = "c9";
  pending.writer_id = kWriter;
  pending.writer_epoch = testing::kEpoch;
  pending.head = own_->head;
  pending.phase = "transaction_uploading";
  // A stored frozen commit of the same writer and epoch is what create_scope_checkpoint looks for
  // before it writes.
  ASSERT_TRUE(store_->save_frozen_commit(pending));
  const auto task = engine_->run_maintenance_task("checkpoint");
  ASSERT_FALSE(task);
  EXPECT_EQ(task.error().display(), "checkpoint_waiting_for_pending_commit");
  // The task failed, yet the row exists, because the debt is recorded ahead of the check for the
  // pending commit.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_maintenance_debt WHERE debt_kind = "
                    "'checkpoint:w:notes'"),
            1);
}

TEST_F(CheckpointDebts, AParkedScopeIsListedAgainOnlyOnceItsEntryChanges) {
  start();
  for (int i = 0; i < 8; ++i) commit_note("n" + std::to_string(i));
  ASSERT_TRUE(
      store_->record_checkpoint_debt(kWriter, CloudSyncScope::Notes, notes_fingerprint(), now_));
  // Resolving with a reason parks the debt under the fingerprint recorded just before, where
  // resolving without one clears it.
  ASSERT_TRUE(store_->resolve_checkpoint_debt(kWriter, CloudSyncScope::Notes,
                                              std::string_view("too large"), now_));
  EXPECT_TRUE(list_due_checkpoint_scopes(*engine_, now_, false).value().empty());
  // Recording debts again must neither reopen a parked scope nor clear it, although its entry is
  // still due.
  ASSERT_TRUE(engine_->record_checkpoint_debts());
  EXPECT_TRUE(list_due_checkpoint_scopes(*engine_, now_, false).value().empty());
  // A ninth commit changes the Notes entry and with it the fingerprint, so the parked debt no
  // longer matches.
  commit_note("n8");
  const auto due = list_due_checkpoint_scopes(*engine_, now_, false).value();
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].fingerprint, notes_fingerprint());
}

TEST_F(CheckpointDebts, ACheckpointOver64MiBParksTheDebtAndWritesNothing) {
  start();
  for (int i = 0; i < 8; ++i) commit_note("n" + std::to_string(i));
  // Records the log would fold, 65 MiB in all.
  for (int i = 0; i < 65; ++i) {
    // 65 notes of 1048576 bytes make 68157440 bytes of text, over the limit of 67108864 even
    // before any encoding.
    records_.push_back(log::testing::note("big" + std::to_string(i), std::string(1 << 20, 'x')));
  }
  install();
  const auto checkpoints = paths_under("Brindlequay/v3/checkpoints");
  // Parking the scope counts as success, so the task does not fail over and over for the same
  // records.
  ASSERT_TRUE(engine_->run_maintenance_task("checkpoint"));
  EXPECT_EQ(paths_under("Brindlequay/v3/checkpoints"), checkpoints);
  const std::string reason =
      text(
          "SELECT json_extract(cursor_json, '$.blocked_reason') FROM "
          "cloud_sync_maintenance_debt WHERE debt_kind = 'checkpoint:w:notes'")
          .value_or("");
  // The actual size depends on how the records are encoded, so just the text around it is
  // compared.
  EXPECT_TRUE(reason.starts_with("v3_checkpoint_payload_too_large scope=notes actual_bytes="))
      << reason;
  EXPECT_TRUE(reason.ends_with(" max_bytes=67108864")) << reason;
  EXPECT_TRUE(list_due_checkpoint_scopes(*engine_, now_, false).value().empty());
}

TEST_F(CheckpointDebts, TheContentTaskSucceedsWithoutTouchingTheStorage) {
  start();
  // With the state marked as not loaded, a task that loaded it first would have to call the
  // provider, and the call count would show it.
  engine_->database_state().lock()->loaded = false;
  provider_->add_fault({});
  const int before = provider_->calls();
  EXPECT_TRUE(engine_->run_maintenance_task("content_gc"));
  EXPECT_EQ(provider_->calls(), before);
}

TEST_F(CheckpointDebts, TheHardLimitCountsOnlyLongTails) {
  records::CloudFileBackedV3HeadScope scope;
  records::CloudFileBackedV3TransactionRef ref;
  ref.transaction_id = "t";
  ref.sha256 = std::string(64, 'a');
  // 127 short references are the most that stay under the limit; the one added next makes 128.
  scope.tail.assign(127, ref);
  EXPECT_FALSE(over_hard_limit(scope));
  scope.tail.push_back(ref);
  EXPECT_TRUE(over_hard_limit(scope));
  scope.tail.resize(2);
  // Two references are few, but the filter of one alone is 1 MiB of text, so the encoded size
  // decides.
  scope.tail[0].entity_filter = std::string(1048576, '0');
  EXPECT_TRUE(over_hard_limit(scope));
}

TEST_F(CheckpointDebts, CommitPreparationFoldsInlineOnlyOverTheHardLimitWithAStateStore) {
  start();
  for (int i = 0; i < 8; ++i) commit_note("n" + std::to_string(i));
  const auto base = prepare_commit_base(*engine_, context(), now_).value();
  ASSERT_TRUE(base.own_head);
  // The scope is due with eight references but not over the hard limit. With a store it is left
  // for maintenance, and the tail is unchanged.
  EXPECT_EQ(base.own_head->head.scopes.entries.at(CloudSyncScope::Notes).tail.size(), 8u);
  EXPECT_EQ(base.records.size(), 8u);
}

// A commit prepared from a degraded load reads the own head as stored now
// and refuses to go on from a head older than the one the load had seen.
TEST_F(CheckpointDebts, CommitPreparationFromADegradedLoad) {
  struct Case {
    const char* name;
    std::string problem_writer;
    // Added to the generation of the head the load claims to have seen. With 1, the head in
    // storage looks one generation too old.
    int64_t copy_generation_ahead;
    std::string expected_error;
  };
  const std::vector<Case> cases = {
      {"a problem of the own writer", kWriter, 0,
       "v3 referenced immutable object is not visible: Brindlequay/v3/transactions/x"},
      {"the stored head is older than the copy", "other", 1,
       "v3 referenced immutable object is not visible: Brindlequay/v3/heads/w.json"},
      {"the stored head is the copy", "other", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    commit_note("a");
    commit_note("b");
    auto copy = *own_;
    copy.head.generation += c.copy_generation_ahead;
    {
      // Puts the engine into the state of a degraded load by hand: not loaded, one record from
      // another writer, the copied head and one problem.
      auto state = engine_->database_state().lock();
      state->loaded = false;
      DegradedLoad degraded;
      degraded.records = {log::testing::note("from-other", "x", now_)};
      degraded.heads = {copy};
      degraded.problems = std::make_shared<const std::vector<LoadProblem>>(std::vector<LoadProblem>{
          {domain::reference_error::ReferencedObjectMissing{"Brindlequay/v3/transactions/x", false},
           c.problem_writer, std::nullopt}});
      state->degraded = std::move(degraded);
    }
    const auto base = prepare_commit_base(*engine_, context(), now_);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(base) << base.error().chain();
      ASSERT_TRUE(base->own_head);
      EXPECT_EQ(base->own_head->head.content_sha256, own_->head.content_sha256);
      // The notes "a" and "b" are read from the stored own head, and "from-other" comes from the
      // degraded load.
      EXPECT_EQ(base->records.size(), 3u);
      EXPECT_TRUE(base->known_transaction_ids.empty());
    } else {
      ASSERT_FALSE(base);
      EXPECT_EQ(base.error().display(), c.expected_error);
      // Callers look for the typed cause, so it must survive beside the message.
      EXPECT_TRUE(records::find_typed_error_cause(base.error()));
    }
    // Each case needs new storage and a new engine, so the fixture is torn down and set up again
    // inside the loop.
    TearDown();
    SetUp();
  }
}

class CheckpointDebtsWithoutStore : public testing::OwnLogTest {};

TEST_F(CheckpointDebtsWithoutStore, CommitPreparationFoldsTheFirstDueScopeInline) {
  start(/*compare_and_swap=*/true, /*with_store=*/false);
  for (int i = 0; i < 8; ++i) commit_note("n" + std::to_string(i));
  const auto base = prepare_commit_base(*engine_, context(), now_).value();
  ASSERT_TRUE(base.own_head);
  const auto& notes = base.own_head->head.scopes.entries.at(CloudSyncScope::Notes);
  // The same eight commits that stay in the tail with a store are folded here, as without one any
  // due scope qualifies.
  EXPECT_TRUE(notes.tail.empty());
  EXPECT_TRUE(notes.checkpoint);
  // The new checkpoint's hash is in the base because the state is copied after the fold, not
  // before.
  EXPECT_TRUE(base.known_checkpoint_hashes.contains(notes.checkpoint->sha256));
}

}  // namespace
}  // namespace bq::sync::engine
