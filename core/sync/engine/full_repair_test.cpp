#include "core/sync/engine/full_repair.h"

#include <gtest/gtest.h>

#include "core/sync/engine/repair_test_support.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/engine_errors.h"

namespace bq::sync::engine {
namespace {

using namespace testing;
namespace re = domain::reference_error;

constexpr std::string_view kHeadPath = "Brindlequay/v3/heads/w.json";

RepairInventory inventory_of(
    const std::vector<records::CloudFileBackedV3FrozenTransaction>& transactions,
    const std::vector<std::pair<CloudSyncScope, CloudFileBackedV3CheckpointRef>>& checkpoints = {},
    std::vector<CloudFileBackedV3WriterHead> generations = {}) {
  RepairInventory inventory;
  for (const auto& t : transactions) inventory.transactions.push_back({t.transaction, t.reference});
  sort_repair_transactions(inventory.transactions);
  std::map<CloudSyncScope, std::vector<CloudFileBackedV3CheckpointRef>> by_scope;
  for (const auto& [scope, ref] : checkpoints) by_scope[scope].push_back(ref);
  for (CloudSyncScope scope : {CloudSyncScope::Account, CloudSyncScope::Catalog,
                               CloudSyncScope::Structured, CloudSyncScope::Notes,
                               CloudSyncScope::AskBook}) {
    add_scope_checkpoints(inventory, scope, by_scope[scope]);
  }
  inventory.generations = std::move(generations);
  return inventory;
}

std::string unrecoverable_reason(const Status& status) {
  if (status) return "";
  const auto* typed = records::find_typed_error_cause(status.error());
  if (!typed) return "untyped: " + status.error().display();
  const auto* e = std::get_if<re::RepairUnrecoverable>(typed);
  if (!e) return "other variant";
  EXPECT_EQ(e->path, kHeadPath);
  EXPECT_EQ(status.error().display(), e->reason);
  return e->reason;
}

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
  without_seven.erase(without_seven.begin() + 6);
  const auto checkpoint10 = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 10));
  const auto checkpoint2 = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 2));
  const auto basis_checkpoint10 = head_with({}, {{CloudSyncScope::Notes, checkpoint10}});

  struct Case {
    const char* name;
    std::optional<CloudFileBackedV3WriterHead> basis;
    bool head_exists;
    RepairInventory inventory;
    std::string reason;  // empty: recoverable
  };
  const std::vector<Case> cases = {
      {"nothing at all gives a fresh head", std::nullopt, false, inventory_of({}), ""},
      {"undecodable head and nothing stored", std::nullopt, true, inventory_of({}),
       std::string(kRepairEmptyInventory)},
      {"only generations and nothing stored", std::nullopt, false,
       inventory_of({}, {}, {head_with({t2.reference})}), std::string(kRepairEmptyInventory)},
      {"history starting at 2", std::nullopt, false, inventory_of({t2, t3}),
       std::string(kRepairTruncatedHistory)},
      {"a gap after 1 is no truncation", std::nullopt, false, inventory_of({t1, t3}), ""},
      {"a checkpoint makes a late start acceptable", std::nullopt, false,
       inventory_of({t3}, {{CloudSyncScope::Notes, checkpoint2}}), ""},
      {"gone checkpoint, every transaction up to it stored", basis_checkpoint10, true,
       inventory_of(one_to_ten), ""},
      {"gone checkpoint with transaction 7 missing", basis_checkpoint10, true,
       inventory_of(without_seven), std::string(kRepairMissingCheckpoint)},
      {"gone checkpoint, a smaller one listed, 7 missing", basis_checkpoint10, true,
       inventory_of(without_seven, {{CloudSyncScope::Notes, checkpoint2}}),
       std::string(kRepairMissingCheckpoint)},
      {"tail transaction gone and not covered", head_with({t1.reference, t2.reference}), true,
       inventory_of({t1}), std::string(kRepairMissingTransaction)},
      {"tail transaction gone but covered by a listed checkpoint",
       head_with({t1.reference, t2.reference}), true,
       inventory_of({t1}, {{CloudSyncScope::Notes, checkpoint2}}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unrecoverable_reason(
                  check_repair_recoverable(c.basis, c.head_exists, c.inventory, kHeadPath)),
              c.reason);
  }
}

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
  auto b = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Structured, 3, 100));
  const auto& greater = a.sha256 < b.sha256 ? b : a;
  for (auto order : {std::vector{a, b}, std::vector{b, a}}) {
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

  RepairCurrentHead valid{true, std::nullopt, g2};
  EXPECT_EQ(repair_basis_head(valid, inventory, "w", "e")->content_sha256, g2.content_sha256);

  auto broken = g2;
  broken.content_sha256 = std::string(64, 'a');
  for (const RepairCurrentHead& current :
       {RepairCurrentHead{true, std::nullopt, std::nullopt}, RepairCurrentHead{true, {}, broken},
        RepairCurrentHead{false, {}, {}}}) {
    EXPECT_EQ(repair_basis_head(current, inventory, "w", "e")->content_sha256, g1.content_sha256);
  }
  EXPECT_FALSE(repair_basis_head({}, inventory_of({}, {}, {g2}), "w", "e"));
  // A head without scopes is backed by anything.
  EXPECT_TRUE(backed_generation_head(inventory_of({}, {}, {head_with({})})));
}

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
  const auto basis = head_with({t1.reference, t2.reference, t3.reference}, {}, 4,
                               {std::string(64, 'b')});
  auto head = rebuild_writer_head(basis, inventory_of({t4, t3, t1, t2},
                                                      {{CloudSyncScope::Notes, checkpoint}}),
                                  "w", "e", 50);
  ASSERT_TRUE(head) << head.error().display();
  EXPECT_EQ(tail_sequences(*head, CloudSyncScope::Notes), (std::vector<int64_t>{4}));
  EXPECT_EQ(tail_sequences(*head, CloudSyncScope::Structured), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(head->scopes.entries.at(CloudSyncScope::Notes).checkpoint->path, checkpoint.path);
  EXPECT_EQ(head->scopes.entries.at(CloudSyncScope::Notes).watermark, 4);
  EXPECT_EQ(head->scopes.entries.at(CloudSyncScope::Structured).watermark, 3);
  EXPECT_FALSE(head->scopes.entries.contains(CloudSyncScope::Account));
  EXPECT_EQ(head->next_sequence, 5);
  EXPECT_EQ(head->last_commit_id, "c4");
  EXPECT_EQ(head->generation, 5);
  EXPECT_EQ(head->parent_generation_sha256s, std::vector<std::string>{basis.content_sha256});
}

TEST(FullRepairRebuildTest, LastCommitFromTheHighestTransactionEvenWhenFolded) {
  const auto t1 = transaction_at(1), t2 = transaction_at(2);
  const auto checkpoint = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 2));
  auto head = rebuild_writer_head(std::nullopt,
                                  inventory_of({t1, t2}, {{CloudSyncScope::Notes, checkpoint}}),
                                  "w", "e", 5);
  ASSERT_TRUE(head) << head.error().display();
  EXPECT_TRUE(tail_sequences(*head, CloudSyncScope::Notes).empty());
  EXPECT_EQ(head->last_commit_id, "c2");
  EXPECT_EQ(head->next_sequence, 3);
  EXPECT_EQ(head->generation, 1);
}

TEST(FullRepairRebuildTest, RefusedGenerationStep) {
  auto basis = head_with({}, {}, 3, {std::string(64, 'c'), std::string(64, 'd')});
  basis.content_sha256 = "   ";  // no usable parent for a generation above 0
  auto head = rebuild_writer_head(basis, inventory_of({}), "w", "e", 5);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().display(), "invalid v3 parent generation");
}

}  // namespace
}  // namespace bq::sync::engine
