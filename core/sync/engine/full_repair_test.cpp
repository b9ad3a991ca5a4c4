/*
 * Checks a repair in two stages. Decision and rebuild tests pass hand-made inventories straight to
 * the functions, with no storage involved, and look at the chosen basis head, the refusal reason
 * or the rebuilt head. History tests fill an in-memory log, damage it by deleting, misplacing or
 * overwriting objects, run the repair or one of its listing steps through an engine context, and
 * then inspect both the result and what is stored. Documents belong to writer "w" in epoch "e"
 * unless a test asks for a foreign one. In the stored tests the order matters: put documents,
 * commit heads that name them, then damage, then repair.
 */
#include "core/sync/engine/full_repair.h"

#include <gtest/gtest.h>

#include "core/sync/engine/head_anchors.h"
#include "core/sync/engine/repair_test_support.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/storage/fault_provider.h"

namespace bq::sync::engine {
namespace {

using namespace testing;
namespace re = domain::reference_error;

// Passed to the recoverability check and expected back in its errors, and also the place where the
// stored tests look for the head object of writer "w".
constexpr std::string_view kHeadPath = "Brindlequay/v3/heads/w.json";

// Stands in for the listing step. Transactions may be given in any order because they are sorted
// here, but generations are kept as passed and must already ascend, since the newest one is what
// the rebuild numbers from.
RepairInventory inventory_of(
    const std::vector<records::CloudFileBackedV3FrozenTransaction>& transactions,
    const std::vector<std::pair<CloudSyncScope, CloudFileBackedV3CheckpointRef>>& checkpoints = {},
    std::vector<CloudFileBackedV3WriterHead> generations = {}) {
  RepairInventory inventory;
  for (const auto& t : transactions) inventory.transactions.push_back({t.transaction, t.reference});
  sort_repair_transactions(inventory.transactions);
  std::map<CloudSyncScope, std::vector<CloudFileBackedV3CheckpointRef>> by_scope;
  for (const auto& [scope, ref] : checkpoints) by_scope[scope].push_back(ref);
  // All five scopes are offered, even those without a checkpoint: by_scope[scope] then creates an
  // empty list, which gives the inventory its entry for that scope. Skipping the empty ones would
  // make all_checkpoints.at(scope) throw.
  for (CloudSyncScope scope :
       {CloudSyncScope::Account, CloudSyncScope::Catalog, CloudSyncScope::Structured,
        CloudSyncScope::Notes, CloudSyncScope::AskBook}) {
    add_scope_checkpoints(inventory, scope, by_scope[scope]);
  }
  inventory.generations = std::move(generations);
  return inventory;
}

// Turns a status into text that a table can compare. Success gives "", the expected error type
// gives its display text, and an error of another kind gives a marker that matches no expected
// reason, so the failure message shows what came instead. The path inside the error is checked on
// the way.
std::string unrecoverable_reason(const Status& status) {
  if (status) return "";
  const auto* typed = records::find_typed_error_cause(status.error());
  if (!typed) return "untyped: " + status.error().display();
  const auto* e = std::get_if<re::RepairUnrecoverable>(typed);
  if (!e) return "other variant";
  EXPECT_EQ(e->path, kHeadPath);
  return status.error().display();
}

// Gives an empty list both for a scope that is absent from the head and for one whose tail is
// empty; a test that must tell them apart has to look at the scope entries itself.
std::vector<int64_t> tail_sequences(const CloudFileBackedV3WriterHead& head, CloudSyncScope scope) {
  std::vector<int64_t> out;
  auto it = head.scopes.entries.find(scope);
  if (it == head.scopes.entries.end()) return out;
  for (const auto& ref : it->second.tail) out.push_back(ref.sequence);
  return out;
}

// The decisions made from a verified inventory: which head the history
// continues from and whether what is stored still covers it.
TEST(FullRepairDecisionTest, UnrecoverableOutcomesAndTheirOrder) {
  const auto t1 = transaction_at(1), t2 = transaction_at(2), t3 = transaction_at(3);
  std::vector<records::CloudFileBackedV3FrozenTransaction> one_to_ten;
  for (int64_t s = 1; s <= 10; ++s) one_to_ten.push_back(transaction_at(s));
  auto without_seven = one_to_ten;
  // The vector starts at sequence 1, so index 6 holds sequence 7. What remains is 1 to 6 and 8 to
  // 10.
  without_seven.erase(without_seven.begin() + 6);
  const auto checkpoint10 = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 10));
  const auto checkpoint2 = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 2));
  // This head has no tail, only a notes checkpoint through 10. None of the inventories below list
  // that checkpoint, so it counts as gone and its content has to be provable from the stored
  // transactions.
  const auto basis_checkpoint10 = head_with({}, {{CloudSyncScope::Notes, checkpoint10}});

  struct Case {
    const char* name;
    std::optional<CloudFileBackedV3WriterHead> basis;
    bool head_exists;
    RepairInventory inventory;
    std::string reason;  // empty: recoverable
  };
  // Without a basis, {2, 3} is refused because nothing accounts for sequence 1, while {3} passes
  // once a checkpoint through 2 is listed. With the checkpoint through 10 gone, sequences 1 to 10
  // must all be stored; a listed checkpoint through 2 does not help, as 7 lies beyond it. A lost
  // tail transaction 2 is acceptable under a checkpoint through 2, the bound being inclusive. A
  // listed generation alone proves that history once existed, so an empty inventory is then an
  // error and not a fresh start.
  const std::vector<Case> cases = {
      {"nothing at all gives a fresh head", std::nullopt, false, inventory_of({}), ""},
      {"undecodable head and nothing stored", std::nullopt, true, inventory_of({}),
       "v3_repair_unrecoverable_empty_inventory"},
      {"only generations and nothing stored", std::nullopt, false,
       inventory_of({}, {}, {head_with({t2.reference})}),
       "v3_repair_unrecoverable_empty_inventory"},
      {"history starting at 2", std::nullopt, false, inventory_of({t2, t3}),
       "v3_repair_unrecoverable_truncated_history"},
      {"a gap after 1 is no truncation", std::nullopt, false, inventory_of({t1, t3}), ""},
      {"a checkpoint makes a late start acceptable", std::nullopt, false,
       inventory_of({t3}, {{CloudSyncScope::Notes, checkpoint2}}), ""},
      {"gone checkpoint, every transaction up to it stored", basis_checkpoint10, true,
       inventory_of(one_to_ten), ""},
      {"gone checkpoint with transaction 7 missing", basis_checkpoint10, true,
       inventory_of(without_seven), "v3_repair_unrecoverable_missing_checkpoint"},
      {"gone checkpoint, a smaller one listed, 7 missing", basis_checkpoint10, true,
       inventory_of(without_seven, {{CloudSyncScope::Notes, checkpoint2}}),
       "v3_repair_unrecoverable_missing_checkpoint"},
      {"tail transaction gone and not covered", head_with({t1.reference, t2.reference}), true,
       inventory_of({t1}), "v3_repair_unrecoverable_missing_transaction"},
      {"tail transaction gone but covered by a listed checkpoint",
       head_with({t1.reference, t2.reference}), true,
       inventory_of({t1}, {{CloudSyncScope::Notes, checkpoint2}}), ""},
  };
  // The expectation is non-fatal and the trace carries the case name, so one run reports all
  // failing rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unrecoverable_reason(
                  check_repair_recoverable(c.basis, c.head_exists, c.inventory, kHeadPath)),
              c.reason);
  }
}

// The three keys are compared strictly in order: the checkpoint through 4 loses although it was
// created at 900, and of the two through 5 the one created at 200 wins over 100. The loser by
// sequence is listed last, so code that simply kept the latest entry would fail here.
TEST(FullRepairDecisionTest, BestCheckpointByThroughThenCreatedThenDigest) {
  const auto early = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 5, 100));
  const auto late = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 5, 200));
  const auto lower = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 4, 900));
  auto inventory = inventory_of({}, {{CloudSyncScope::Notes, late},
                                     {CloudSyncScope::Notes, early},
                                     {CloudSyncScope::Notes, lower}});
  EXPECT_EQ(inventory.best_checkpoints.at(CloudSyncScope::Notes).path, late.path);
  EXPECT_EQ(inventory.all_checkpoints.at(CloudSyncScope::Notes).size(), 3u);
  EXPECT_TRUE(inventory.all_checkpoints.at(CloudSyncScope::Account).empty());

  // Same through_sequence and created_at: the digest that sorts later wins,
  // in whichever order they were listed.
  auto a = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 3, 100));
  // Built for another scope only to get a different digest with equal through_sequence and
  // created_at. Both are then offered under notes, which leaves sha256 as the sole tie-breaker.
  auto b = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Structured, 3, 100));
  const auto& greater = a.sha256 < b.sha256 ? b : a;
  for (auto order : {std::vector{a, b}, std::vector{b, a}}) {
    // A new inventory per order, otherwise the winner of the first pass would still be in the map
    // and hide a dependence on listing order.
    RepairInventory i;
    add_scope_checkpoints(i, CloudSyncScope::Notes, order);
    EXPECT_EQ(i.best_checkpoints.at(CloudSyncScope::Notes).sha256, greater.sha256);
  }
}

TEST(FullRepairDecisionTest, ValidCurrentHeadIsPreferredOverBackedGeneration) {
  const auto t1 = transaction_at(1), t2 = transaction_at(2);
  const auto g1 = head_with({t1.reference});
  const auto g2 = head_with({t1.reference, t2.reference}, {}, 2, {g1.content_sha256});
  const auto inventory = inventory_of({t1}, {}, {g1, g2});

  // g2 names a transaction that is gone: the newest backed generation is g1.
  EXPECT_EQ(backed_generation_head(inventory)->content_sha256, g1.content_sha256);

  // The valid current head is chosen although its transaction 2 is gone. Choosing a basis does not
  // ask whether the inventory backs the current head; that loss is reported afterwards by
  // check_repair_recoverable, as in the missing-transaction case above.
  RepairCurrentHead valid{true, std::nullopt, g2};
  EXPECT_EQ(repair_basis_head(valid, inventory, "w", "e")->content_sha256, g2.content_sha256);

  auto broken = g2;
  // The digest has the right length but does not match the content, so the head decodes and still
  // fails validation.
  broken.content_sha256 = std::string(64, 'a');
  // Three ways of having no usable current head: the object exists but gave no document, the
  // document is invalid, or there is no object. Each must lead to generation 1.
  for (const RepairCurrentHead& current :
       {RepairCurrentHead{true, std::nullopt, std::nullopt}, RepairCurrentHead{true, {}, broken},
        RepairCurrentHead{false, {}, {}}}) {
    EXPECT_EQ(repair_basis_head(current, inventory, "w", "e")->content_sha256, g1.content_sha256);
  }
  // Here the only listed generation names transactions that are not stored, so there is neither a
  // current head nor a backed generation to continue from.
  EXPECT_FALSE(repair_basis_head({}, inventory_of({}, {}, {g2}), "w", "e"));
  // A head without scopes is backed by anything.
  EXPECT_TRUE(backed_generation_head(inventory_of({}, {}, {head_with({})})));
}

// With neither basis nor inventory the result is an ordinary first generation: no parents, no
// scopes, and sequence 1 as the next to be assigned. It must also pass the validation applied to
// any writer head.
TEST(FullRepairRebuildTest, FreshHeadWhenNothingIsStored) {
  auto head = rebuild_writer_head(std::nullopt, inventory_of({}), "w", "e", 777);
  ASSERT_TRUE(head) << head.error().display();
  EXPECT_EQ(head->generation, 1);
  EXPECT_TRUE(head->parent_generation_sha256s.empty());
  EXPECT_TRUE(head->scopes.entries.empty());
  EXPECT_EQ(head->next_sequence, 1);
  EXPECT_FALSE(head->last_commit_id);
  EXPECT_EQ(head->updated_at, 777);
  EXPECT_TRUE(log::validate_writer_head(*head, "w"));
}

TEST(FullRepairRebuildTest, TailsPerScopeAfterTheBestCheckpoint) {
  // 1 notes, 2 notes+structured, 3 structured, 4 notes; notes checkpoint
  // through 2.
  const auto t1 = transaction_at(1);
  const auto t2 = transaction_at(2, {lt::note("n2", "x"), lt::highlight("h2", "b")});
  const auto t3 = transaction_at(3, {lt::highlight("h3", "b")});
  const auto t4 = transaction_at(4);
  const auto checkpoint = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 2));
  // The basis stops at sequence 3 and knows no checkpoint, while the inventory has transaction 4
  // and a notes checkpoint. The expectations below therefore hold only if scopes are rebuilt from
  // the inventory and not copied from the basis.
  const auto basis =
      head_with({t1.reference, t2.reference, t3.reference}, {}, 4, {std::string(64, 'b')});
  auto head = rebuild_writer_head(
      basis, inventory_of({t4, t3, t1, t2}, {{CloudSyncScope::Notes, checkpoint}}), "w", "e", 50);
  ASSERT_TRUE(head) << head.error().display();
  // Notes occurs in 1, 2 and 4, and the checkpoint through 2 folds the first two, leaving 4.
  // Structured occurs in 2 and 3 and has no checkpoint, so transaction 2 stays in its tail: a
  // checkpoint folds transactions for its own scope only.
  EXPECT_EQ(tail_sequences(*head, CloudSyncScope::Notes), (std::vector<int64_t>{4}));
  EXPECT_EQ(tail_sequences(*head, CloudSyncScope::Structured), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(head->scopes.entries.at(CloudSyncScope::Notes).checkpoint->path, checkpoint.path);
  EXPECT_EQ(head->scopes.entries.at(CloudSyncScope::Notes).watermark, 4);
  EXPECT_EQ(head->scopes.entries.at(CloudSyncScope::Structured).watermark, 3);
  // A scope that no transaction touches and that has no checkpoint gets no entry at all, not an
  // empty one.
  EXPECT_FALSE(head->scopes.entries.contains(CloudSyncScope::Account));
  // One past the highest stored sequence over all scopes, 4 + 1. A lower value would hand out a
  // sequence that is already taken.
  EXPECT_EQ(head->next_sequence, 5);
  EXPECT_EQ(head->last_commit_id, "c4");
  EXPECT_EQ(head->generation, 5);
  // No generations are listed, so the basis at generation 4 is the sole parent of generation 5;
  // the basis's own parent is not carried over.
  EXPECT_EQ(head->parent_generation_sha256s, std::vector<std::string>{basis.content_sha256});
}

// The checkpoint through 2 covers both transactions, so no tail is left to read the last commit
// from. It has to come from the inventory's highest transaction, here "c2", and the next sequence
// is 2 + 1.
TEST(FullRepairRebuildTest, LastCommitFromTheHighestTransactionEvenWhenFolded) {
  const auto t1 = transaction_at(1), t2 = transaction_at(2);
  const auto checkpoint = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 2));
  auto head = rebuild_writer_head(
      std::nullopt, inventory_of({t1, t2}, {{CloudSyncScope::Notes, checkpoint}}), "w", "e", 5);
  ASSERT_TRUE(head) << head.error().display();
  EXPECT_TRUE(tail_sequences(*head, CloudSyncScope::Notes).empty());
  EXPECT_EQ(head->last_commit_id, "c2");
  EXPECT_EQ(head->next_sequence, 3);
  EXPECT_EQ(head->generation, 1);
}

TEST(FullRepairRebuildTest, RebuiltHeadComesAfterEveryListedGeneration) {
  // Neither generation is backed (transaction 2 is gone), so there is no
  // basis; the rebuilt head still follows generation 2, with it as parent.
  const auto t1 = transaction_at(1), t2 = transaction_at(2);
  const auto g1 = head_with({t1.reference, t2.reference});
  const auto g2 = head_with({t1.reference, t2.reference}, {}, 2, {g1.content_sha256});
  const auto inventory = inventory_of({t1}, {}, {g1, g2});
  // Guards the premise of the test: had a basis been found, passing nullopt below would not match
  // what a repair does.
  ASSERT_FALSE(repair_basis_head({}, inventory, "w", "e"));
  auto head = rebuild_writer_head(std::nullopt, inventory, "w", "e", 5);
  ASSERT_TRUE(head) << head.error().display();
  EXPECT_EQ(head->generation, 3);
  EXPECT_EQ(head->parent_generation_sha256s, std::vector<std::string>{g2.content_sha256});

  // A backed older generation as basis: both it and the newest are parents.
  const auto backed = head_with({t1.reference});
  // The basis is at generation 1 but the newest listed one is at 2, so the result is max(1, 2) + 1
  // = 3. Numbering from the basis alone would give a second generation 2, a fork for readers that
  // go by generations.
  head = rebuild_writer_head(backed, inventory, "w", "e", 5);
  ASSERT_TRUE(head) << head.error().display();
  EXPECT_EQ(head->generation, 3);
  auto parents = std::vector<std::string>{backed.content_sha256, g2.content_sha256};
  // Which digest is smaller depends on the contents, so the expected pair is sorted; the rebuilt
  // head keeps its parents in ascending order whichever of them was the basis.
  std::sort(parents.begin(), parents.end());
  EXPECT_EQ(head->parent_generation_sha256s, parents);
}

TEST(FullRepairRebuildTest, RefusedGenerationStep) {
  // The inventory lists no generation that could supply a parent instead, so the blank digest is
  // the only candidate for generation 4. The rebuild must return an error and not a head without
  // parents.
  auto basis = head_with({}, {}, 3, {std::string(64, 'c'), std::string(64, 'd')});
  basis.content_sha256 = "   ";  // no usable parent for a generation above 0
  auto head = rebuild_writer_head(basis, inventory_of({}), "w", "e", 5);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().display(), "invalid v3 parent generation");
}

// ---- Against a stored log ----

class FullRepairHistoryTest : public ::testing::Test {
 protected:
  // Publishes `head` as a commit would: the head document (with
  // compare-and-swap) and its committed anchor.
  void commit(const CloudFileBackedV3WriterHead& head, bool compare_and_swap = true) {
    // Without compare-and-swap only the anchor is written and no head document exists; the context
    // gets the same flag so that both agree. The ASSERT on the anchor leaves this helper but does
    // not stop the calling test.
    if (compare_and_swap) store.put_head(head);
    ASSERT_TRUE(publish_head_anchor(store.context(compare_and_swap), head, head.updated_at));
  }
  // A missing head object reads as "", so comparing the value before and after also catches a head
  // created where there was none.
  std::string head_bytes() {
    auto object = store.provider->object(std::string(kHeadPath));
    return object ? object->bytes : "";
  }

  // The fixture is constructed anew for each test, so no test sees documents stored by another.
  StoredLog store;
};

TEST_F(FullRepairHistoryTest, DeletedOwnTransactionCoveredByACheckpointIsRepaired) {
  const auto t1 = store.put(transaction_at(1));
  const auto t2 = store.put(transaction_at(2));
  const auto t3 = store.put(transaction_at(3));
  // The head names all three transactions and no checkpoint. The checkpoint stored below is
  // unknown to it and can be found only by listing.
  const auto g1 = head_with({t1, t2, t3});
  commit(g1);
  const auto checkpoint = store.put(checkpoint_doc(CloudSyncScope::Notes, 2));
  store.remove(t2.path);
  // Taken after the deletion, so that the comparison below sees only what the repair itself
  // changed.
  const auto before = store.provider->object_paths();

  auto known = repair_writer_history(store.context(), 500);
  ASSERT_TRUE(known) << known.error().display();
  const auto& notes = known->head.scopes.entries.at(CloudSyncScope::Notes);
  EXPECT_EQ(notes.checkpoint->path, checkpoint.path);
  // The checkpoint through 2 stands in for the deleted transaction 2 and also folds 1, which
  // leaves 3 as the tail.
  EXPECT_EQ(tail_sequences(known->head, CloudSyncScope::Notes), (std::vector<int64_t>{3}));
  EXPECT_EQ(known->head.generation, 2);
  EXPECT_EQ(known->head.parent_generation_sha256s, std::vector<std::string>{g1.content_sha256});
  EXPECT_EQ(known->head.last_commit_id, "c3");
  EXPECT_EQ(known->head.updated_at, 500);
  EXPECT_EQ(known->metadata.path, kHeadPath);
  ASSERT_TRUE(known->generation_metadata);
  EXPECT_TRUE(known->generation_metadata->path.starts_with("Brindlequay/v3/head-generations/w/e/"));
  // The returned head must be byte for byte what was stored, since callers go on working from the
  // returned copy.
  EXPECT_EQ(head_bytes(), records::writer_head_to_json(known->head));

  // Nothing stored was deleted; one anchor was added.
  auto after = store.provider->object_paths();
  for (const auto& path : before) {
    EXPECT_NE(std::find(after.begin(), after.end(), path), after.end()) << path;
  }
  // The head is overwritten under its existing path and adds no new one, which leaves the anchor
  // as the single extra object.
  EXPECT_EQ(after.size(), before.size() + 1);

  auto receipt = verify_repaired_head(store.context(), *known, CloudSyncRecoveryKind::FullInventory,
                                      std::nullopt, 500);
  ASSERT_TRUE(receipt) << receipt.error().display();
  EXPECT_EQ(receipt->kind, CloudSyncRecoveryKind::FullInventory);
  EXPECT_FALSE(receipt->target_reference);
  EXPECT_EQ(receipt->writer_id, "w");
  EXPECT_EQ(receipt->writer_epoch, "e");
  EXPECT_EQ(receipt->verified_head_path, kHeadPath);
  EXPECT_EQ(receipt->verified_head_etag, known->metadata.etag);
  EXPECT_EQ(receipt->verified_head_sha256, known->head.content_sha256);
  EXPECT_EQ(receipt->verified_at, 500);
}

// The same log as in the previous test but without a checkpoint, so nothing covers the deleted
// transaction. The decision has to fall before the first write: neither the head bytes nor the set
// of paths may change.
TEST_F(FullRepairHistoryTest, UnrecoverableRepairsWriteNothing) {
  const auto t1 = store.put(transaction_at(1));
  const auto t2 = store.put(transaction_at(2));
  commit(head_with({t1, t2}));
  store.remove(t2.path);
  const auto paths = store.provider->object_paths();
  const auto bytes = head_bytes();
  auto known = repair_writer_history(store.context(), 500);
  // The helper takes a Status, so the result is reduced to one. An unexpected success becomes ""
  // and fails the comparison.
  EXPECT_EQ(unrecoverable_reason(known ? Status{} : Status{tl::unexpected(known.error())}),
            "v3_repair_unrecoverable_missing_transaction");
  EXPECT_EQ(store.provider->object_paths(), paths);
  EXPECT_EQ(head_bytes(), bytes);
}

TEST_F(FullRepairHistoryTest, UndecodableHeadWithNothingStored) {
  // Cut-off JSON gives a head object that exists but has no document. Its existence is what
  // separates this from a new writer: with nothing else stored, a fresh head would silently drop
  // whatever history the object stood for.
  ASSERT_TRUE(store.provider->update_head(std::string(kHeadPath), "{\"format\":", std::nullopt));
  auto known = repair_writer_history(store.context(), 500);
  EXPECT_EQ(unrecoverable_reason(known ? Status{} : Status{tl::unexpected(known.error())}),
            "v3_repair_unrecoverable_empty_inventory");
}

TEST_F(FullRepairHistoryTest, UndecodableHeadFallsBackToTheBackedGeneration) {
  const auto t1 = store.put(transaction_at(1));
  const auto t2 = store.put(transaction_at(2));
  const auto g1 = head_with({t1});
  commit(g1);
  commit(head_with({t1, t2}, {}, 2, {g1.content_sha256}));
  store.remove(t2.path);
  // The head object is already there, so the overwrite passes its current metadata as the
  // condition.
  ASSERT_TRUE(store.provider->update_head(std::string(kHeadPath), "not json",
                                          *store.provider->stat(std::string(kHeadPath)).value()));
  auto known = repair_writer_history(store.context(), 500);
  ASSERT_TRUE(known) << known.error().display();
  // Generation 2 names the deleted transaction; generation 1 is backed and
  // is the basis; the new head still follows generation 2.
  EXPECT_EQ(known->head.generation, 3);
  // The parents are generation 1, as the basis, and generation 2, as the newest one listed.
  EXPECT_EQ(known->head.parent_generation_sha256s.size(), 2u);
  EXPECT_EQ(tail_sequences(known->head, CloudSyncScope::Notes), (std::vector<int64_t>{1}));
}

// The counterpart of the undecodable head above: here no head object exists either, so an empty
// inventory is legitimate and the repair creates and publishes generation 1.
TEST_F(FullRepairHistoryTest, FreshHeadForAWriterWithNothingStored) {
  auto known = repair_writer_history(store.context(), 42);
  ASSERT_TRUE(known) << known.error().display();
  EXPECT_EQ(known->head.generation, 1);
  EXPECT_TRUE(known->head.scopes.entries.empty());
  EXPECT_EQ(head_bytes(), records::writer_head_to_json(known->head));
  EXPECT_TRUE(verify_repaired_head(store.context(), *known, CloudSyncRecoveryKind::FullInventory,
                                   std::nullopt, 42));
}

TEST_F(FullRepairHistoryTest, InventoryKeepsOnlyVerifiedDocumentsOfThisWriterAndEpoch) {
  const auto t1 = store.put(transaction_at(1));
  store.put(transaction_at(2, {}, "w2"));       // another writer
  store.put(transaction_at(3, {}, "w", "e2"));  // another epoch
  const auto t4 = transaction_at(4);
  // A sound document stored under another name does not count.
  store.put_bytes("Brindlequay/v3/transactions/w/00000000000000000009-t9.json",
                  records::encode_transaction(t4.transaction));
  store.put_bytes("Brindlequay/v3/transactions/w/junk.json", "{not a transaction");
  // Spaces are no transaction, so both objects are dropped in the end; they differ in when. At
  // 1048576 bytes the object is still within the limit and is fetched, one byte more and it is
  // rejected by its listed size.
  store.put_bytes("Brindlequay/v3/transactions/w/limit.json", std::string(1048576, ' '));
  store.put_bytes("Brindlequay/v3/transactions/w/over.json", std::string(1048577, ' '));

  // The fault list is empty, so the wrapper changes nothing and serves only to count calls.
  auto counting = std::make_shared<storage::FaultInjectingProvider>(
      store.provider, std::vector<storage::StorageFault>{});
  EngineContext context = store.context();
  context.provider = counting;
  auto kept = list_repair_transactions(context);
  ASSERT_TRUE(kept) << kept.error().display();
  ASSERT_EQ(kept->size(), 1u);
  // The reference derived from the stored bytes must equal the one handed out when the transaction
  // was put.
  EXPECT_TRUE(json::equal(kept->front().reference, t1));
  // Read: t1, the epoch-e2 document, the misplaced copy, junk and the
  // object of exactly 1 MiB; the larger one is never read.
  EXPECT_EQ(counting->calls("get"), 5);
}

TEST_F(FullRepairHistoryTest, CheckpointsOfOtherScopesWritersAndPathsAreSkipped) {
  const auto good = store.put(checkpoint_doc(CloudSyncScope::Notes, 2));
  store.put(checkpoint_doc(CloudSyncScope::Notes, 3, 100, "w2"));
  // A structured checkpoint stored under the notes prefix.
  const auto structured = checkpoint_doc(CloudSyncScope::Structured, 4);
  // The file name carries the digest of these very bytes, so name and content agree and only the
  // scope inside the document gives the misplacement away.
  store.put_bytes(
      log::checkpoint_path(CloudSyncScope::Notes, "w", checkpoint_ref_of(structured).sha256),
      records::encode_checkpoint(structured));
  // The reverse case: scope, writer and epoch are right, but the name does not match the digest of
  // the content.
  store.put_bytes("Brindlequay/v3/checkpoints/notes/w/" + std::string(64, 'f') + ".json",
                  records::encode_checkpoint(checkpoint_doc(CloudSyncScope::Notes, 5)));
  auto listed = list_scope_checkpoints(store.context(), CloudSyncScope::Notes);
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE(json::equal(listed->front(), good));
}

TEST_F(FullRepairHistoryTest, RefusedConditionalWriteFailsTheRepair) {
  const auto t1 = store.put(transaction_at(1));
  commit(head_with({t1}));
  // Makes the head write fail as it would if another process had replaced the head after the
  // repair read it.
  auto refusing = std::make_shared<storage::FaultInjectingProvider>(
      store.provider, std::vector<storage::StorageFault>{
                          {"update_head", 1, storage::FaultAction::Fail,
                           domain::file_backed::PreconditionFailed{std::string(kHeadPath)}}});
  EngineContext context = store.context();
  context.provider = refusing;
  const auto paths = store.provider->object_paths();
  auto known = repair_writer_history(context, 500);
  ASSERT_FALSE(known);
  // The provider's error must remain findable as a typed cause under whatever context the repair
  // adds, so that a lost race can be told from other failures.
  const auto* remote = records::find_remote_error_cause(known.error());
  ASSERT_NE(remote, nullptr) << known.error().display();
  EXPECT_TRUE(std::holds_alternative<domain::file_backed::PreconditionFailed>(*remote));
  // An anchor left behind here would be listed by the next repair as a generation, although its
  // head was never in place.
  EXPECT_EQ(store.provider->object_paths(), paths);  // no anchor either
}

// A readable head of another epoch is not treated like a damaged one: there is no fallback to
// generations and no overwriting, the repair stops.
TEST_F(FullRepairHistoryTest, HeadOfAnotherEpochIsAConflict) {
  auto other = lt::empty_head("w", "e2");
  store.put_head(other);
  auto known = repair_writer_history(store.context(), 500);
  ASSERT_FALSE(known);
  EXPECT_EQ(known.error().display(), "writer_epoch_conflict");
}

TEST_F(FullRepairHistoryTest, WithoutCompareAndSwapTheRepairedGenerationIsTheNewest) {
  // The provider is replaced before anything is put; documents stored earlier would stay behind in
  // the old one.
  store.provider = std::make_shared<storage::MemoryStorageProvider>(
      storage::MemoryProviderOptions{.conditional_writes = false});
  const auto t1 = store.put(transaction_at(1));
  const auto t2 = store.put(transaction_at(2));
  const auto t3 = store.put(transaction_at(3));
  const auto g1 = head_with({t1});
  commit(g1, false);
  const auto g2 = head_with({t1, t2, t3}, {}, 2, {g1.content_sha256});
  commit(g2, false);
  const auto checkpoint = store.put(checkpoint_doc(CloudSyncScope::Notes, 2));
  store.remove(t2.path);

  auto known = repair_writer_history(store.context(false), 700);
  ASSERT_TRUE(known) << known.error().display();
  // Without conditional writes the head document could not be replaced safely against a concurrent
  // writer, so the repair publishes through the anchor alone.
  EXPECT_FALSE(store.provider->object(std::string(kHeadPath)));
  // Generation 2 names the deleted transaction and is not backed, yet numbering continues after
  // it: 2 + 1.
  EXPECT_EQ(known->head.generation, 3);
  EXPECT_EQ(known->head.scopes.entries.at(CloudSyncScope::Notes).checkpoint->path, checkpoint.path);
  EXPECT_EQ(tail_sequences(known->head, CloudSyncScope::Notes), (std::vector<int64_t>{3}));
  // Readers of the generations now find the repaired head.
  auto receipt = verify_repaired_head(store.context(false), *known,
                                      CloudSyncRecoveryKind::FullInventory, std::nullopt, 700);
  ASSERT_TRUE(receipt) << receipt.error().display();
  // The receipt names the head path even though no object is stored there; the missing etag shows
  // that the head was confirmed through its generations.
  EXPECT_EQ(receipt->verified_head_path, kHeadPath);
  EXPECT_FALSE(receipt->verified_head_etag);
  EXPECT_EQ(receipt->verified_head_sha256, known->head.content_sha256);
}

TEST_F(FullRepairHistoryTest, VerificationNoticesAHeadThatMovedOn) {
  auto known = repair_writer_history(store.context(), 42);
  ASSERT_TRUE(known);
  auto later = known->head;
  later.updated_at = 43;
  later.generation = 2;
  later.parent_generation_sha256s = {known->head.content_sha256};
  // Must follow the last field change: the digest covers the content, and a stale one would make
  // this head invalid instead of merely newer.
  records::refresh_writer_head_digest(later);
  store.put_head(later);
  auto receipt = verify_repaired_head(store.context(), *known, CloudSyncRecoveryKind::FullInventory,
                                      std::nullopt, 42);
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().display(), "v3_repair_head_changed_before_verification");

  // The anchor of the repaired generation is still stored, but with compare-and-swap the head
  // document alone decides, so its absence is reported and not bridged from the generations.
  ASSERT_TRUE(store.provider->delete_object(std::string(kHeadPath)));
  receipt = verify_repaired_head(store.context(), *known, CloudSyncRecoveryKind::FullInventory,
                                 std::nullopt, 42);
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().display(), "v3_repair_verified_head_missing");
}

}  // namespace
}  // namespace bq::sync::engine
