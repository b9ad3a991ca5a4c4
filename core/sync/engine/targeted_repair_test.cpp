/*
 * Exercises targeted repair in three layers: the path and planning functions on hand-built heads,
 * the repair against a stored log with two writers, and the engine entry point. The planning tests
 * need no provider, because a lambda plays the checkpoint listing. The store tests share a fixture
 * that commits a head and an anchor for each writer; they then remove or damage objects and
 * compare the head, the stored objects and the recorded garbage paths. Failures are checked by
 * their text or their typed cause, so both are part of what callers can rely on.
 */
#include "core/sync/engine/targeted_repair.h"

#include <gtest/gtest.h>

#include "core/sync/engine/file_backed_store.h"
#include "core/sync/engine/head_anchors.h"
#include "core/sync/engine/repair_test_support.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/storage/fault_provider.h"

namespace bq::sync::engine {
namespace {

using namespace testing;

TEST(TargetedRepairPathsTest, WriterTakenFromThePathShape) {
  // The cases mark the edges of the shape. Anything may follow a transaction's writer as long as a
  // slash does, a checkpoint path may end at the writer, and "transactionsX" shows that the prefix
  // has to end at a segment border.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Brindlequay/v3/transactions/w2/00000000000000000001-t1.json", "w2"},
      {"Brindlequay/v3/transactions/w2/anything/deeper", "w2"},
      {"Brindlequay/v3/transactions/w2", std::nullopt},
      {"Brindlequay/v3/transactionsX/w2/a", std::nullopt},
      {"Brindlequay/v3/checkpoints/notes/w3/abc.json", "w3"},
      {"Brindlequay/v3/checkpoints/notes/w3", "w3"},
      {"Brindlequay/v3/checkpoints/notes", std::nullopt},
      {"Brindlequay/v3/book-projections/w/transaction/abc/001-def.json", std::nullopt},
      {"Brindlequay/v3/objects/books/x", std::nullopt},
  };
  for (const auto& [path, writer] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(reference_writer(path), writer);
  }
}

TEST(TargetedRepairPathsTest, TransactionNameFormUnderTheHeadsWriter) {
  const auto head = lt::empty_head("w", "e");
  EXPECT_TRUE(
      parse_transaction_path("Brindlequay/v3/transactions/w/00000000000000000009-t9.json", head));
  // Neither zero padding nor a fixed width is asked of the sequence, and the id may hold capitals
  // and an underscore.
  EXPECT_TRUE(parse_transaction_path("Brindlequay/v3/transactions/w/9-abc_D.json", head));
  // Each path breaks one rule: another writer, a subdirectory, an empty sequence, a letter among
  // the digits, the wrong suffix, an empty id.
  for (const char* path :
       {"Brindlequay/v3/transactions/w2/00000000000000000009-t9.json",
        "Brindlequay/v3/transactions/w/sub/9-t9.json", "Brindlequay/v3/transactions/w/-t9.json",
        "Brindlequay/v3/transactions/w/9x-t9.json", "Brindlequay/v3/transactions/w/9-t9.txt",
        "Brindlequay/v3/transactions/w/9-.json"}) {
    EXPECT_FALSE(parse_transaction_path(path, head)) << path;
  }
}

// A head whose notes scope has a checkpoint through 1 and the tail 2, 3, 4, while the structured
// scope has only 4 and no checkpoint. The members are initialised in the order of their
// declaration, and `head` uses those above it, so it has to stay last.
struct OwnLog {
  // Transaction 1 is built but left out of the head: it stands for one already folded into the
  // checkpoint.
  records::CloudFileBackedV3FrozenTransaction t1 = transaction_at(1), t2 = transaction_at(2),
                                              t3 = transaction_at(3);
  // Transaction 4 carries notes and structured records.
  records::CloudFileBackedV3FrozenTransaction t4 =
      transaction_at(4, {lt::note("n4", "x"), lt::highlight("h4", "b")});
  CloudFileBackedV3CheckpointRef old_checkpoint =
      checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 1, 50));
  // Generation 3 with one made-up parent digest, which the generation test later expects to be
  // replaced.
  CloudFileBackedV3WriterHead head =
      head_with({t2.reference, t3.reference, t4.reference},
                {{CloudSyncScope::Notes, old_checkpoint}}, 3, {std::string(64, 'e')});
};

TEST(TargetedRepairPlanTest, AffectedScopesTakeTheHighestSequenceOfTheTarget) {
  OwnLog log;
  EXPECT_EQ(repair_affected_scopes(log.head, log.t3.reference.path),
            (std::map<CloudSyncScope, int64_t>{{CloudSyncScope::Notes, 3}}));
  // One path in two tails gives two entries, each with sequence 4.
  EXPECT_EQ(repair_affected_scopes(log.head, log.t4.reference.path),
            (std::map<CloudSyncScope, int64_t>{{CloudSyncScope::Notes, 4},
                                               {CloudSyncScope::Structured, 4}}));
  // For a checkpoint the sequence is the one it reaches, here 1, and not the scope's watermark of
  // 4.
  EXPECT_EQ(repair_affected_scopes(log.head, log.old_checkpoint.path),
            (std::map<CloudSyncScope, int64_t>{{CloudSyncScope::Notes, 1}}));
  // A folded transaction is no longer named by the head, so no scope is affected and
  // repair_own_head would answer that the reference is not owned.
  EXPECT_TRUE(repair_affected_scopes(log.head, log.t1.reference.path).empty());
}

TEST(TargetedRepairPlanTest, CoveringCheckpointWithinSequenceAndWatermark) {
  const auto c2 = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 2, 10));
  const auto c3_early = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 3, 10));
  const auto c3_late = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 3, 20));
  const auto c9 = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 9, 30));
  // Listed out of order on purpose: the choice must come from comparing the checkpoints, not from
  // their position.
  const std::vector<CloudFileBackedV3CheckpointRef> listed = {c2, c3_late, c9, c3_early};
  // Through 2 is too low and through 9 lies above the watermark. Of the two that reach 3, the one
  // built with 20 wins over the one built with 10.
  EXPECT_EQ(covering_checkpoint(listed, 3, 4, "x")->path, c3_late.path);
  // Both bounds are inclusive, so a range of a single sequence still finds its checkpoint.
  EXPECT_EQ(covering_checkpoint(listed, 2, 2, "x")->path, c2.path);
  EXPECT_EQ(covering_checkpoint(listed, 3, 9, "x")->path, c9.path);
  // With the better one being the target itself, the choice falls back to the other checkpoint
  // through 3.
  EXPECT_EQ(covering_checkpoint(listed, 3, 4, c3_late.path)->path, c3_early.path);
  // Nothing listed lies between 4 and 8: 3 is just below the range and 9 just above it.
  EXPECT_FALSE(covering_checkpoint(listed, 4, 8, "x"));
  // A checkpoint one of whose book projection buckets is the target is no
  // candidate either.
  auto projected = c9;
  // The copy keeps the path of c9 and gains one bucket, so it can be excluded only through the
  // bucket path.
  projected.book_projection = records::CloudFileBackedV3BookProjectionRef{};
  projected.book_projection->buckets.push_back(
      {7, "Brindlequay/v3/book-projections/bucket", "", 1, ""});
  EXPECT_FALSE(covering_checkpoint({projected}, 3, 9, "Brindlequay/v3/book-projections/bucket"));
  // The same checkpoint is accepted for an unrelated target, which shows that having a projection
  // does not rule it out.
  EXPECT_TRUE(covering_checkpoint({projected}, 3, 9, "x"));
  EXPECT_FALSE(covering_checkpoint({}, 1, 9, "x"));
}

TEST(TargetedRepairPlanTest, MovesEveryAffectedScopeAndRetiresWhatTheHeadDropped) {
  OwnLog log;
  const auto notes4 = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 4, 60));
  const auto structured4 = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Structured, 4, 60));
  std::vector<CloudSyncScope> listed_scopes;
  // Notes down each scope it is asked for, so that the test can check which listings were made and
  // in what order.
  auto lister = [&](CloudSyncScope scope) -> Result<std::vector<CloudFileBackedV3CheckpointRef>> {
    listed_scopes.push_back(scope);
    if (scope == CloudSyncScope::Notes) return std::vector{notes4};
    return std::vector{structured4};
  };
  const auto target = log.t4.reference.path;
  auto plan =
      plan_own_head_repair(log.head, repair_affected_scopes(log.head, target), lister, target);
  ASSERT_TRUE(plan) << plan.error().display();
  // The affected scopes come from a std::map, so they are visited in key order, one listing each;
  // here structured comes before notes.
  EXPECT_EQ(listed_scopes, (std::vector{CloudSyncScope::Structured, CloudSyncScope::Notes}));
  const auto& notes = plan->head.scopes.entries.at(CloudSyncScope::Notes);
  EXPECT_EQ(notes.checkpoint->path, notes4.path);
  // The checkpoint through 4 covers 2, 3 and 4, which empties the tail, while the watermark stays
  // at 4.
  EXPECT_TRUE(notes.tail.empty());
  EXPECT_EQ(notes.watermark, 4);
  EXPECT_EQ(plan->head.scopes.entries.at(CloudSyncScope::Structured).checkpoint->path,
            structured4.path);
  // Transaction 4 is retired only because both scopes let go of it. The structured scope had no
  // earlier checkpoint, so just one old checkpoint appears.
  EXPECT_EQ(plan->retired_paths,
            (std::set<std::string>{log.old_checkpoint.path, log.t2.reference.path,
                                   log.t3.reference.path, log.t4.reference.path}));
  EXPECT_FALSE(log::collect_head_refs(plan->head).contains(target));
}

TEST(TargetedRepairPlanTest, RetiresNothingTheHeadStillRefersTo) {
  // Transaction 4 is in the notes and structured tails; only notes moves
  // (the target is transaction 3), so 4 stays referred to from structured
  // even though the notes checkpoint covers it.
  OwnLog log;
  const auto notes4 = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 4, 60));
  // The target affects notes alone, with sequence 3. The checkpoint through 4 is allowed since it
  // does not pass the watermark of 4.
  auto plan = plan_own_head_repair(
      log.head, repair_affected_scopes(log.head, log.t3.reference.path),
      [&](CloudSyncScope) -> Result<std::vector<CloudFileBackedV3CheckpointRef>> {
        return std::vector{notes4};
      },
      log.t3.reference.path);
  ASSERT_TRUE(plan) << plan.error().display();
  // The notes tail drops 2, 3 and 4, so 4 is collected at first and taken out again by the final
  // comparison with the finished head. Recording it would mark a transaction as garbage that the
  // structured scope still needs.
  EXPECT_EQ(plan->retired_paths,
            (std::set<std::string>{log.old_checkpoint.path, log.t2.reference.path,
                                   log.t3.reference.path}));
  EXPECT_EQ(plan->head.scopes.entries.at(CloudSyncScope::Structured).tail.size(), 1u);
}

TEST(TargetedRepairPlanTest, RefusalsOfThePlan) {
  OwnLog log;
  const auto target = log.t3.reference.path;
  const auto affected = repair_affected_scopes(log.head, target);
  auto none = [](CloudSyncScope) -> Result<std::vector<CloudFileBackedV3CheckpointRef>> {
    return std::vector<CloudFileBackedV3CheckpointRef>{};
  };
  // Transaction 3 is affected and an empty listing offers nothing that reaches it, so the plan
  // fails instead of dropping the entry uncovered.
  auto plan = plan_own_head_repair(log.head, affected, none, target);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().display(), "v3_targeted_repair_has_no_covering_checkpoint");

  // The listing fails: its error comes back.
  plan = plan_own_head_repair(
      log.head, affected,
      [](CloudSyncScope) -> Result<std::vector<CloudFileBackedV3CheckpointRef>> {
        return fail("listing broke");
      },
      target);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().display(), "listing broke");

  // A scope named as affected that the head does not carry.
  const auto account3 = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Account, 3));
  // The missing scope counts with watermark 0, which leaves the range 0 to 0. The checkpoint
  // through 3 is outside it, so the answer is the missing checkpoint and not the missing scope.
  plan = plan_own_head_repair(
      log.head, {{CloudSyncScope::Account, 0}},
      [&](CloudSyncScope) -> Result<std::vector<CloudFileBackedV3CheckpointRef>> {
        return std::vector{account3};
      },
      target);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().display(), "v3_targeted_repair_has_no_covering_checkpoint");
}

TEST(TargetedRepairPlanTest, GenerationStepOfTheRepairedHead) {
  OwnLog log;
  // The head comes in at generation 3 and names 3 as the previous one; the step itself makes it 4.
  auto stepped = step_repaired_head(log.head, 3, log.head.content_sha256, "w", 999);
  ASSERT_TRUE(stepped) << stepped.error().display();
  EXPECT_EQ(stepped->generation, 4);
  // The old parent list is replaced, not extended: only the digest of the head being followed
  // remains.
  EXPECT_EQ(stepped->parent_generation_sha256s, std::vector<std::string>{log.head.content_sha256});
  EXPECT_EQ(stepped->updated_at, 999);
  // The stepped head passes validation again on its own, so its digest was refreshed after the
  // last change.
  EXPECT_TRUE(log::validate_writer_head(*stepped, "w"));

  // The head is at 3, so naming 2 as the previous generation is refused before any other check.
  auto wrong = step_repaired_head(log.head, 2, log.head.content_sha256, "w", 999);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "invalid v3 head generation transition");
  // A blank digest is trimmed away and leaves no parent, which the transition check refuses for a
  // head that follows generation 3.
  auto no_parent = step_repaired_head(log.head, 3, " ", "w", 999);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().display(), "invalid v3 parent generation");
}

// ---- Against a stored log ----

namespace re = domain::reference_error;

// The own writer "w" and another writer "w2", each with a committed head.
class TargetedRepairStoreTest : public local_state::test_support::FileDatabaseTest {
 protected:
  // The own head is at generation 2 with a notes checkpoint through 1 and the tail 2, 3; the other
  // writer has the tail 1, 2 and no checkpoint. Tests depend on these numbers for ranges and
  // expected garbage paths.
  void SetUp() override {
    FileDatabaseTest::SetUp();
    // Needs the base set-up to have run first, since the journal is opened on the database path it
    // provides.
    journal = std::move(FileBackedV3StateStore::open(database_path(), "webdav:alice").value());
    t1 = store.put(transaction_at(1));
    t2 = store.put(transaction_at(2));
    t3 = store.put(transaction_at(3));
    c1 = store.put(checkpoint_doc(CloudSyncScope::Notes, 1, 10));
    own = head_with({t2, t3}, {{CloudSyncScope::Notes, c1}}, 2, {std::string(64, 'a')});
    commit(own);
    o1 = store.put(transaction_at(1, {}, "w2"));
    o2 = store.put(transaction_at(2, {}, "w2"));
    other = head_with({o1, o2});
    other.writer_id = "w2";
    // Changing the writer after the head was built makes its digest stale, so it is computed again
    // before the commit.
    records::refresh_writer_head_digest(other);
    commit(other);
  }
  void TearDown() override {
    // The journal is released before the base class tears down the database it was opened on.
    journal.reset();
    FileDatabaseTest::TearDown();
  }
  // Stores the head and then its anchor, under a context that names the head's own writer. Each
  // call appends one anchor path, so anchors[0] belongs to "w" and anchors[1] to "w2".
  void commit(const CloudFileBackedV3WriterHead& head) {
    store.put_head(head);
    EngineContext c = store.context();
    c.writer_id = head.writer_id;
    auto anchor = publish_head_anchor(c, head, head.updated_at);
    ASSERT_TRUE(anchor) << anchor.error().display();
    anchors.push_back(anchor->receipt.path);
  }
  // Adds the journal to the provider's context; without a state store the repair would record no
  // garbage paths to check.
  EngineContext context() {
    EngineContext c = store.context();
    c.state_store = journal;
    return c;
  }
  // The fixed time 900 stands in for the clock, which only the engine entry point reads.
  Result<TargetedRepairResult> repair(std::optional<std::string_view> reference) {
    return repair_target_reference(context(), reference, 900);
  }
  std::vector<std::string> gc_paths() { return journal->list_gc_paths("w", 100).value(); }

  StoredLog store;
  std::shared_ptr<FileBackedV3StateStore> journal;
  CloudFileBackedV3TransactionRef t1, t2, t3, o1, o2;
  CloudFileBackedV3CheckpointRef c1;
  CloudFileBackedV3WriterHead own, other;
  std::vector<std::string> anchors;
};

// Gives null both when the error has no typed cause and when the cause is of another kind, so a
// single null check in a test covers both.
const re::ReferencedObjectMissing* missing_of(const Error& error) {
  const auto* typed = records::find_typed_error_cause(error);
  return typed ? std::get_if<re::ReferencedObjectMissing>(typed) : nullptr;
}

TEST_F(TargetedRepairStoreTest, ReferenceIsRequired) {
  for (std::optional<std::string_view> reference :
       {std::optional<std::string_view>(), std::optional<std::string_view>(" \t ")}) {
    auto result = repair(reference);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "v3_targeted_repair_requires_reference");
  }
  // Refused while the path is being built, before any writer is looked up, although ".." would
  // lead to an existing head.
  auto unsafe = repair("Brindlequay/v3/../heads/w.json");
  ASSERT_FALSE(unsafe);
  EXPECT_TRUE(unsafe.error().display().starts_with("cloud path contains unsafe segment"));
}

TEST_F(TargetedRepairStoreTest, VerifiedReferencesWriteNothing) {
  // Taken after the fixture's commits, as the measure for what the repairs below may add or
  // remove: nothing.
  const auto paths = store.provider->object_paths();
  struct Case {
    std::string reference;
    std::string target;
    std::string writer;
  };
  // Surrounding blanks and a leading slash are normalised away in the returned target. The cases
  // take each confirming way once: plain head, head generation, tail transaction, checkpoint, and
  // a transaction found only through the history.
  const std::vector<Case> cases = {
      {"  Brindlequay/v3/heads/w.json  ", "Brindlequay/v3/heads/w.json", "w"},
      {"Brindlequay/v3/heads/w2.json", "Brindlequay/v3/heads/w2.json", "w2"},
      {anchors[0], anchors[0], "w"},
      {"/" + o2.path, o2.path, "w2"},
      {c1.path, c1.path, "w"},
      {t3.path, t3.path, "w"},
      // Folded into the checkpoint: the whole head is verified.
      {t1.path, t1.path, "w"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    auto result = repair(c.reference);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->verified.head.writer_id, c.writer);
    EXPECT_EQ(result->target_path, c.target);
  }
  // A republished head would leave a further generation object behind, so an unchanged set of
  // paths and an empty garbage list together show that no repair took place.
  EXPECT_EQ(store.provider->object_paths(), paths);
  EXPECT_TRUE(gc_paths().empty());
}

TEST_F(TargetedRepairStoreTest, ReferencesThatNameNothingKnown) {
  // One generation past the newest own head, hence 3 where the head is at 2. The next path keeps
  // the writer but names an epoch that the head does not have.
  const std::string newer_generation =
      log::head_generation_path("w", "e", own.generation + 1, "committed", std::string(64, 'c'));
  const std::string other_epoch =
      log::head_generation_path("w", "e9", 1, "committed", std::string(64, 'c'));
  struct Case {
    std::string reference;
    bool full_inventory;
  };
  // The flag follows the writer and not the kind of reference: it is true for both paths of "w"
  // and false for both of "nobody".
  for (const Case& c :
       {Case{"Brindlequay/v3/heads/nobody.json", false}, Case{newer_generation, true},
        Case{other_epoch, true}, Case{"Brindlequay/v3/transactions/nobody/1-x.json", false}}) {
    SCOPED_TRACE(c.reference);
    auto result = repair(c.reference);
    ASSERT_FALSE(result);
    const auto* missing = missing_of(result.error());
    ASSERT_NE(missing, nullptr) << result.error().display();
    EXPECT_EQ(missing->path, c.reference);
    EXPECT_EQ(missing->full_inventory, c.full_inventory);
  }
  // The own writer without any head.
  ASSERT_TRUE(store.provider->delete_object("Brindlequay/v3/heads/w.json"));
  auto result = repair("Brindlequay/v3/heads/w.json");
  ASSERT_FALSE(result);
  ASSERT_NE(missing_of(result.error()), nullptr);
  EXPECT_TRUE(missing_of(result.error())->full_inventory);
}

TEST_F(TargetedRepairStoreTest, ReferencesOfAnotherWriterAreNeverRepaired) {
  // Not referred to by its head and not of the transaction name form.
  auto unknown = repair("Brindlequay/v3/checkpoints/notes/w2/" + std::string(64, 'd') + ".json");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "v3_targeted_repair_reference_not_owned");

  // A transaction name form not in the tail: the whole head is verified.
  auto folded = repair("Brindlequay/v3/transactions/w2/00000000000000000001-gone.json");
  ASSERT_TRUE(folded) << folded.error().display();
  EXPECT_EQ(folded->verified.head.writer_id, "w2");

  // A damaged transaction of the other writer: the failure comes back and
  // its head stays as it was.
  const auto head_before = store.provider->object("Brindlequay/v3/heads/w2.json")->bytes;
  store.remove(o2.path);
  // Valid JSON but no transaction: the object is found, so the typed cause is an invalid object
  // and not a missing one.
  store.put_bytes(o2.path, "{}");
  auto damaged = repair(o2.path);
  ASSERT_FALSE(damaged);
  const auto* typed = records::find_typed_error_cause(damaged.error());
  ASSERT_NE(typed, nullptr) << damaged.error().display();
  EXPECT_TRUE(std::holds_alternative<re::InvalidRemoteObject>(*typed));
  EXPECT_EQ(store.provider->object("Brindlequay/v3/heads/w2.json")->bytes, head_before);
  // The folded form now finds the damage through the whole head.
  EXPECT_FALSE(repair("Brindlequay/v3/transactions/w2/00000000000000000001-gone.json"));
}

TEST_F(TargetedRepairStoreTest, DeletedOwnCheckpointMovesTheScopeOntoAStoredOne) {
  // Stored checkpoints of notes: through 2 (older) and through 3 (newest);
  // the head's checkpoint (through 1) is deleted.
  const auto c2 = store.put(checkpoint_doc(CloudSyncScope::Notes, 2, 20));
  const auto c3 = store.put(checkpoint_doc(CloudSyncScope::Notes, 3, 30));
  store.remove(c1.path);
  // Reading the deleted checkpoint fails with a typed error, and since it is the own writer's, the
  // repair goes on. The affected sequence is 1 and the watermark 3, so both stored checkpoints
  // qualify.
  auto result = repair(c1.path);
  ASSERT_TRUE(result) << result.error().display();
  const auto& head = result->verified.head;
  const auto& notes = head.scopes.entries.at(CloudSyncScope::Notes);
  EXPECT_EQ(notes.checkpoint->path, c3.path);
  EXPECT_TRUE(notes.tail.empty());
  EXPECT_EQ(notes.watermark, 3);
  // Exactly one step, with the fixture's head as the only parent, so the chain of generations
  // stays unbroken.
  EXPECT_EQ(head.generation, own.generation + 1);
  EXPECT_EQ(head.parent_generation_sha256s, std::vector<std::string>{own.content_sha256});
  EXPECT_EQ(store.provider->object("Brindlequay/v3/heads/w.json")->bytes,
            records::writer_head_to_json(head));
  // Present because this call wrote the head itself and published an anchor for it; a head that
  // was only read again comes without one.
  ASSERT_TRUE(result->verified.generation_metadata);
  EXPECT_TRUE(store.provider->object(result->verified.generation_metadata->path));
  // The old checkpoint and the two tail entries it no longer needs. The checkpoint through 2 is
  // not listed, since the head never referred to it.
  EXPECT_EQ(gc_paths(), (std::vector<std::string>{c1.path, t2.path, t3.path}));
  // Nothing was deleted remotely.
  EXPECT_TRUE(store.provider->object(t2.path));
  EXPECT_TRUE(store.provider->object(c2.path));
}

TEST_F(TargetedRepairStoreTest, DeletedOwnTransactionWithoutCoveringCheckpoint) {
  // Only the checkpoint through 1 is stored, which does not reach the affected sequence 3.
  store.remove(t3.path);
  const auto before = store.provider->object("Brindlequay/v3/heads/w.json")->bytes;
  auto result = repair(t3.path);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "v3_targeted_repair_has_no_covering_checkpoint");
  // The plan fails before the publish, so the head must be the same to the byte.
  EXPECT_EQ(store.provider->object("Brindlequay/v3/heads/w.json")->bytes, before);

  // Once a checkpoint through 3 is stored, the transaction is dropped from
  // the tail.
  const auto c3 = store.put(checkpoint_doc(CloudSyncScope::Notes, 3, 30));
  // The same call again: the first attempt left nothing behind that would stand in the way of a
  // second one.
  result = repair(t3.path);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->verified.head.scopes.entries.at(CloudSyncScope::Notes).checkpoint->path,
            c3.path);
  EXPECT_FALSE(log::collect_head_refs(result->verified.head).contains(t3.path));
}

TEST_F(TargetedRepairStoreTest, OwnPathsTheHeadDoesNotReferTo) {
  // The two paths get to the same answer by different ways. The first has no writer shape and goes
  // straight to the own head; the second names "w" but is no transaction name, and falls through
  // to the repair because the writer is the own one. In neither case does a scope refer to the
  // path.
  for (const std::string path : {"Brindlequay/v3/book-projections/w/transaction/x/001-y.json",
                                 "Brindlequay/v3/transactions/w/notes.txt"}) {
    SCOPED_TRACE(path);
    auto result = repair(path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "v3_targeted_repair_reference_not_owned");
  }
}

TEST_F(TargetedRepairStoreTest, OwnHeadOfAnotherEpoch) {
  store.remove(c1.path);
  auto stale = own;
  // The epoch is part of the head's content, so the digest has to be computed anew for the changed
  // copy to be read as a good head. The context keeps the epoch "e".
  stale.writer_epoch = "e2";
  records::refresh_writer_head_digest(stale);
  store.put_head(stale);
  auto result = repair(c1.path);
  ASSERT_FALSE(result);
  // The checkpoint cannot be read, and the own head found for the repair
  // belongs to another epoch.
  EXPECT_EQ(result.error().display(), "writer_epoch_conflict");
}

TEST_F(TargetedRepairStoreTest, AConcurrentWriterAlreadyDroppedTheReference) {
  const auto c3 = store.put(checkpoint_doc(CloudSyncScope::Notes, 3, 30));
  store.remove(c1.path);
  // The head write takes effect but its answer is lost: the head read
  // again no longer refers to the target, which counts as repaired.
  auto cutting = std::make_shared<storage::FaultInjectingProvider>(
      store.provider,
      std::vector<storage::StorageFault>{{"update_head", 1, storage::FaultAction::Cut}});
  EngineContext c = context();
  c.provider = cutting;
  auto result = repair_target_reference(c, c1.path, 900);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->verified.head.scopes.entries.at(CloudSyncScope::Notes).checkpoint->path,
            c3.path);
  // The head came from the second read and not from an acknowledged write, so no anchor was
  // published and there is no receipt.
  EXPECT_FALSE(result->verified.generation_metadata);
  // The garbage paths are recorded all the same, from the plan that was made before the write.
  EXPECT_EQ(gc_paths(), (std::vector<std::string>{c1.path, t2.path, t3.path}));

  // A refused write with the target still referred to returns the refusal.
  store.remove(c3.path);
  auto refusing = std::make_shared<storage::FaultInjectingProvider>(
      store.provider,
      std::vector<storage::StorageFault>{
          {"update_head", 1, storage::FaultAction::Fail,
           domain::file_backed::PreconditionFailed{"Brindlequay/v3/heads/w.json"}}});
  // A substitute that also reaches 3. Without it the plan would already fail and the refused write
  // would never be tried.
  store.put(checkpoint_doc(CloudSyncScope::Notes, 3, 31));
  c.provider = refusing;
  auto refused = repair_target_reference(c, c3.path, 901);
  ASSERT_FALSE(refused);
  // The refusal of the storage must still be found as the cause, which shows that the first error
  // was returned after the head was read again.
  ASSERT_NE(records::find_remote_error_cause(refused.error()), nullptr)
      << refused.error().display();
}

TEST_F(TargetedRepairStoreTest, TheEngineRoutesByTheFullInventoryFlag) {
  auto engine = FileBackedV3Store::open("w", "e", store.provider, journal);
  ASSERT_TRUE(engine) << engine.error().display();
  // Loaded beforehand, so the full run below has an earlier remote state to throw away.
  ASSERT_TRUE(engine->load_remote_state());

  // Full inventory: the reference is ignored, the head is rebuilt (t1 is
  // folded into c1 and gone), and the reloaded snapshot holds the new head.
  store.remove(t1.path);
  // This text is no cloud path, and the run still succeeds, because the reference is not looked at
  // in this mode.
  auto full = engine->targeted_repair(std::string("not even a path"), true);
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(full->kind, CloudSyncRecoveryKind::FullInventory);
  EXPECT_FALSE(full->target_reference);
  EXPECT_NE(full->verified_head_sha256, own.content_sha256);
  // The full run deletes the stored snapshot, so one found here was written by the reload at its
  // end, and it has to name the rebuilt head.
  auto snapshot = journal->load_remote_snapshot();
  ASSERT_TRUE(snapshot && *snapshot);
  EXPECT_NE((*snapshot)->find(full->verified_head_sha256), std::string::npos);

  // Targeted: the reference decides.
  auto targeted = engine->targeted_repair(" " + t3.path, false);
  ASSERT_TRUE(targeted) << targeted.error().display();
  EXPECT_EQ(targeted->kind, CloudSyncRecoveryKind::TargetedReference);
  EXPECT_EQ(targeted->target_reference, t3.path);
  // Transaction 3 still verifies against the rebuilt head, so the targeted run confirms that same
  // head and publishes no new one.
  EXPECT_EQ(targeted->verified_head_sha256, full->verified_head_sha256);
  auto none = engine->targeted_repair(std::nullopt, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "v3_targeted_repair_requires_reference");
}

}  // namespace
}  // namespace bq::sync::engine
